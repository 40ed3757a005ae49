// The SBM client in the solve sequence: it takes the logical model whole, as
// a polynomial or as a matrix with its constant, binary or spin (sent in
// binary form: a polynomial's checked to fit 32 bits first, CheckBinaryForm;
// a matrix's derived exactly by the client, the constant kept in a double).
#pragma once

#include <cstdint>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "client/toshiba/toshiba.hpp"
#include "core/matrix_convert.hpp"
#include "core/poly_kind.hpp"
#include "solver/solver.hpp"

namespace libkavit {

template <>
struct PipelineArm<client::ToshibaSbmClient> {
  using Client = client::ToshibaSbmClient;
  using Result = client::ClientResult<Client>;

  static constexpr std::uint64_t kMaxBits = Client::num_bits;

  // An answer the pipeline cannot use raises the client's own error.
  static constexpr bool kEmptyAnswerIsError = true;
  [[noreturn]] static void RefuseAnswer(const std::string& text) { throw client::ToshibaSbmClientError(text, -1); }

  template <class V, class C>
  static Result SolveMatrix(Client& c, const CoefficientMatrix<V, C>& matrix, C constant) {
    return c.Solve(matrix, constant);
  }

  // The problem text of a polynomial reaches only as far as its highest
  // variable, so the answer may stop short of the model's last variables.
  template <class V, class C>
  static Result SolvePoly(Client& c, const Poly<V, C>& poly, std::uint64_t num_vars) {
    CheckBinaryForm(poly);
    return pipeline::FillMissingValues<V>(c.Solve(poly), num_vars);
  }

  static std::int64_t ExecutionTimeMs(const Result& r) { return pipeline::TruncateToInt64(r.timing.time * 1000.0); }
};

}  // namespace libkavit
