// The Digital Annealer clients of the first two generations in the solve
// sequence: they take the logical model whole, as a polynomial (offset 0,
// its constant travels as a term) or as a matrix with its constant, binary
// or spin, and answer in the model's own kind of values.
#pragma once

#include <cstdint>
#include <type_traits>

#include "client/fujitsu/client.hpp"
#include "core/poly_kind.hpp"
#include "solver/solver.hpp"

namespace libkavit {

template <class P, client::fujitsu::EndpointVersion E, bool B>
struct PipelineArm<client::FujitsuClient<P, E, B>> {
  using Client = client::FujitsuClient<P, E, B>;
  using Result = client::ClientResult<Client>;

  static constexpr std::uint64_t kMaxBits = Client::num_bits;

  template <class V, class C>
  static Result SolveMatrix(const Client& c, const CoefficientMatrix<V, C>& matrix, C constant) {
    return Complete(c.Solve(matrix, constant), matrix.size(), std::is_same_v<V, Ising>);
  }

  template <class V, class C>
  static Result SolvePoly(const Client& c, const Poly<V, C>& poly, std::uint64_t num_vars) {
    if constexpr (std::is_same_v<V, Binary>) return Complete(c.Solve(poly, 0.0), num_vars, false);
    else return Complete(c.Solve(poly), num_vars, true);
  }

  // The solver's execution time is the service's solve time.
  static std::int64_t ExecutionTimeMs(const Result& r) { return r.timing.solve_time; }

 private:
  // The service names only the variables it was sent (and may leave out
  // some of them): a variable it does not name occurs in no term, so any
  // value is as good, and 0 (spin -1) is taken.
  static Result Complete(Result&& r, std::uint64_t num_vars, bool spins) {
    for (auto& s : r.solutions)
      if (!s.values.empty() && s.values.size() < num_vars) s.values.resize(num_vars, spins ? -1 : 0);
    return std::move(r);
  }
};

}  // namespace libkavit
