// The external-process client in the solve sequence: it takes only binary
// matrices, so every logical form becomes one (spin forms through s = 2x - 1,
// with the answer turned back into spins). A binary form that is not finite,
// or an integer one that does not fit 32 bits, is refused, never sent.
#pragma once

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <utility>

#include "client/external_process/external_process.hpp"
#include "client/spin_values.hpp"
#include "core/matrix_convert.hpp"
#include "core/poly_convert.hpp"
#include "core/poly_kind.hpp"
#include "core/sent_form.hpp"
#include "solver/solver.hpp"

namespace libkavit {

template <>
struct PipelineArm<client::ExternalProcessAnnealerClient> {
  using Client = client::ExternalProcessAnnealerClient;
  using Result = client::ClientResult<Client>;

  static constexpr std::uint64_t kMaxBits = Client::num_bits;

  // A command answers a line of one value per variable, so none can answer
  // a matrix without variables: a model without any is sent one variable
  // in no term (any value does, and the energy is the constant).
  template <class V, class C>
  static Result SolveMatrix(Client& c, const CoefficientMatrix<V, C>& matrix, C constant) {
    if (matrix.size() == 0) {
      CoefficientMatrix<V, C> one = matrix;
      one.Resize(1);
      return SolveMatrix(c, one, constant);
    }
    if constexpr (std::is_same_v<V, Binary>) return Take(c.Solve(matrix, constant));
    else return client::BinaryAnswerToSpins(Take(c.Solve(matrix, constant)));
  }

  // The matrix covers every logical variable (at least one), so the command
  // answers for each of them even when the highest carry no term.
  template <class V, class C>
  static Result SolvePoly(Client& c, const Poly<V, C>& poly, std::uint64_t num_vars) {
    const std::size_t size = static_cast<std::size_t>(std::max<std::uint64_t>(num_vars, 1));
    if constexpr (std::is_same_v<V, Binary>) {
      auto [q, k] = ConvertToMatrix(poly, size);
      return Take(c.Solve(q, k));
    } else {
      auto [q, k] = ConvertToMatrix(BinaryFormSent(poly), size);
      return client::BinaryAnswerToSpins(Take(c.Solve(q, k)));
    }
  }

  static std::int64_t ExecutionTimeMs(const Result& r) { return pipeline::TruncateToInt64(r.timing.annealing_time); }

 private:
  static Result Take(std::optional<Result>&& r) {
    if (!r) throw std::runtime_error("The solver command gave no result");
    return std::move(*r);
  }
};

}  // namespace libkavit
