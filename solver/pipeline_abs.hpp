// The ABS client in the solve sequence: it takes the logical model whole, as
// a matrix when the model came from one and as a polynomial otherwise, and
// answers spin problems in spins (it solves them in binary form, derived
// exactly by the client, the constant kept in a double).
#pragma once

#include <algorithm>
#include <cstdint>

#include "client/abs/abs.hpp"
#include "core/matrix_convert.hpp"
#include "solver/solver.hpp"

namespace libkavit {

template <>
struct PipelineArm<client::ABSClient> {
  using Client = client::ABSClient;
  using Result = client::ClientResult<Client>;

  static constexpr std::uint64_t kMaxBits = Client::num_bits;

  template <class V, class C>
  static Result SolveMatrix(Client& c, const CoefficientMatrix<V, C>& matrix, C constant) {
    return c.Solve(matrix, constant);
  }

  // Sent as a matrix over every logical variable: sized by the polynomial's
  // own largest index, the highest variables without terms would get no
  // value back.
  template <class V, class C>
  static Result SolvePoly(Client& c, const Poly<V, C>& poly, std::uint64_t num_vars) {
    auto [matrix, constant] = ConvertToMatrix(poly, static_cast<std::size_t>(std::max<std::uint64_t>(num_vars, 1)));
    return SolveMatrix(c, matrix, constant);
  }

  static std::int64_t ExecutionTimeMs(const Result& r) {
    return pipeline::TruncateToInt64(r.timing.actual_time * 1000.0);
  }
};

}  // namespace libkavit
