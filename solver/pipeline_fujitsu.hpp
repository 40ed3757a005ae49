// The Digital Annealer clients of the first two generations in the solve
// sequence: they take the logical model whole, as a polynomial (offset 0,
// its constant travels as a term) or as a matrix with its constant, binary
// or spin (sent in binary form: a polynomial's checked to fit 32 bits first,
// CheckBinaryForm; a matrix's derived exactly by the client, whose offset is
// a double), and answer in the model's own kind of values.
#pragma once

#include <cstdint>
#include <string>
#include <type_traits>

#include "client/fujitsu/client.hpp"
#include "core/matrix_convert.hpp"
#include "core/poly_kind.hpp"
#include "solver/solver.hpp"

namespace libkavit {

template <class P, client::fujitsu::EndpointVersion E, bool B>
struct PipelineArm<client::FujitsuClient<P, E, B>> {
  using Client = client::FujitsuClient<P, E, B>;
  using Result = client::ClientResult<Client>;

  static constexpr std::uint64_t kMaxBits = Client::num_bits;

  // An answer the pipeline cannot use raises the client's own error.
  static constexpr bool kEmptyAnswerIsError = true;
  [[noreturn]] static void RefuseAnswer(const std::string& text) { throw client::FujitsuDAError(text, -1); }

  template <class V, class C>
  static Result SolveMatrix(const Client& c, const CoefficientMatrix<V, C>& matrix, C constant) {
    return pipeline::FillMissingValues<V>(c.Solve(matrix, constant), matrix.size());
  }

  template <class V, class C>
  static Result SolvePoly(const Client& c, const Poly<V, C>& poly, std::uint64_t num_vars) {
    // The service names only the variables it was sent (one it was sent
    // and left out is recorded by the client, and the answer refused).
    CheckBinaryForm(poly);
    if constexpr (std::is_same_v<V, Binary>) return pipeline::FillMissingValues<V>(c.Solve(poly, 0.0), num_vars);
    else return pipeline::FillMissingValues<V>(c.Solve(poly), num_vars);
  }

  // The solver's execution time is the service's solve time.
  static std::int64_t ExecutionTimeMs(const Result& r) { return r.timing.solve_time; }
};

}  // namespace libkavit
