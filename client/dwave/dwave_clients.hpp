// The D-Wave clients: DWaveSamplerClient (quantum annealers) and
// LeapHybridSamplerClient (Leap hybrid solvers). Both reach D-Wave only
// through D-Wave's Python packages, called through the interpreter that
// hosts the module; the packages are imported on first use, so the module
// loads without them.
#pragma once

#include <pybind11/pybind11.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client/accessor.hpp"
#include "client/dwave/builtin_tables.hpp"
#include "client/dwave/parameters.hpp"
#include "client/dwave/relay.hpp"
#include "client/result.hpp"
#include "core/matrix.hpp"
#include "core/minor_embedding/clique_embedding_data.hpp"
#include "core/poly.hpp"

namespace libkavit::client {

class DWaveSamplerClient;
class LeapHybridSamplerClient;

template <>
struct Timing<DWaveSamplerClient, std::nullptr_t> : TimingBase<Timing<DWaveSamplerClient, std::nullptr_t>>,
                                                     dwave::DWaveTiming {
  double AnnealingTimeMs() const { return qpu_access_time / 1000.0; }
};

template <>
struct Timing<LeapHybridSamplerClient, std::nullptr_t>
    : TimingBase<Timing<LeapHybridSamplerClient, std::nullptr_t>>, dwave::HybridTiming {
  double AnnealingTimeMs() const { return static_cast<double>(run_time) / 1000.0; }
};

namespace dwave {

using PyHandle = std::shared_ptr<pybind11::object>;

// The solver name as the `solver` accessor gives it: by value, resolved on
// every read.
struct SolverAccessor {
  std::function<std::optional<std::string>()> get;
  std::function<void(const std::string&)> set;
};

struct NamesAccessor {
  std::function<std::vector<std::string>()> get;
  std::function<void(const std::vector<std::string>&)> set;
};

inline std::vector<std::string> list_qpu_solver_names(const std::optional<std::string>& token,
                                               const std::optional<std::string>& url,
                                               const std::optional<std::string>& proxy);
inline std::vector<std::string> list_hybrid_solver_names(const std::optional<std::string>& token,
                                                  const std::optional<std::string>& url,
                                                  const std::optional<std::string>& proxy);
inline std::string query_sampler_solver_id(const std::optional<std::string>& token, const std::optional<std::string>& url,
                                    const std::optional<std::string>& proxy, const char* sampler_class);

// The sampling entries of both clients (sampling.hpp).
template <class Client, class V, class C>
ClientResult<Client> SolvePoly(const Client& c, const Poly<V, C>& p);
template <class Client, class V, class C>
ClientResult<Client> SolveMatrix(const Client& c, const CoefficientMatrix<V, C>& m, C constant);

// The settings, cached Python handles and accessors both D-Wave clients
// share. Copies share the handles until a setter of one of them empties its
// own; accessors are never copied (each object's act on that object).
template <class Derived, class Params>
class OceanClient : public IClient<Derived> {
 public:
  using Result = ClientResult<Derived, std::nullptr_t>;

  explicit OceanClient(const std::string& token = "") : token_value(token) {}
  OceanClient(const OceanClient& o) { *this = o; }
  OceanClient& operator=(const OceanClient& o) {
    parameters = o.parameters;
    solver_value = o.solver_value;
    token_value = o.token_value;
    proxy_value = o.proxy_value;
    url_value = o.url_value;
    samplers_module = o.samplers_module;
    sampler = o.sampler;
    return *this;
  }

  std::optional<std::string> solver_value = std::string();
  std::optional<std::string> token_value;
  std::optional<std::string> proxy_value;
  std::optional<std::string> url_value = std::string(kDefaultUrl);
  // "dwave.system.samplers", imported by the first solve; and the sampler
  // built from the four settings, emptied by every setter.
  mutable PyHandle samplers_module;
  mutable PyHandle sampler;

  SolverAccessor solver{[this] { return ResolveSolver(); },
                        [this](const std::string& v) { Store(solver_value, v); }};
  Accessor<std::optional<std::string>, std::string> url{[this]() -> const std::optional<std::string>& { return url_value; },
                                                        [this](const std::string& v) { Store(url_value, v); }};
  Accessor<std::optional<std::string>, std::string> token{
      [this]() -> const std::optional<std::string>& { return token_value; },
      [this](const std::string& v) { Store(token_value, v); }};
  Accessor<std::optional<std::string>, std::string> proxy{
      [this]() -> const std::optional<std::string>& { return proxy_value; },
      [this](const std::string& v) { Store(proxy_value, v); }};
  NamesAccessor solver_names{[this] { return Derived::kListSolverNames(token_value, url_value, proxy_value); },
                             [](const std::vector<std::string>&) {}};
  Params parameters;

  // One sampling of a polynomial (binary or spin, real or integer) or of a
  // matrix with a constant added to every energy.
  template <class V, class C>
  Result Solve(const Poly<V, C>& p) const {
    return SolvePoly(static_cast<const Derived&>(*this), p);
  }
  template <class V, class C>
  Result Solve(const CoefficientMatrix<V, C>& m, C constant) const {
    return SolveMatrix(static_cast<const Derived&>(*this), m, constant);
  }

 private:
  void Store(std::optional<std::string>& field, const std::string& v) {
    field = v;
    sampler.reset();
  }
  // The set name; with none chosen and a token, the service's default solver
  // (asked anew on every read).
  std::optional<std::string> ResolveSolver() const {
    if (!solver_value) return std::nullopt;
    if (!solver_value->empty()) return solver_value;
    if (token_value && !token_value->empty())
      return query_sampler_solver_id(token_value, url_value, proxy_value, Derived::kSamplerClass);
    return std::nullopt;
  }
};

}  // namespace dwave

class DWaveSamplerClient : public dwave::OceanClient<DWaveSamplerClient, dwave::QuantumSolverParametersOcean> {
 public:
  static constexpr const char* version = "2.1.1";
  static constexpr std::uint64_t num_bits = ~std::uint64_t(0);
  static constexpr const char* kSamplerClass = "DWaveSampler";

  using OceanClient::OceanClient;

  static constexpr auto kListSolverNames = &dwave::list_qpu_solver_names;

  // The clique embedding of n variables on the client's solver: from the
  // built-in tables when they know the solver, else through the D-Wave
  // packages. Throws std::invalid_argument when no solver name is set.
  static minor_embedding::CliqueEmbeddingData EmbedBySolverName(std::size_t n, const DWaveSamplerClient& client);
  static std::optional<minor_embedding::CliqueEmbeddingData> FindCachedCliqueEmbedding(const std::string& name,
                                                                                       std::size_t n) {
    return dwave::FindCachedCliqueEmbedding(name, n);
  }
  // Hands the chains to the sampler parameters, except for the solvers that
  // do not take them.
  static void SetChains(DWaveSamplerClient& client, const std::vector<std::vector<std::uint32_t>>& chains);
};

class LeapHybridSamplerClient
    : public dwave::OceanClient<LeapHybridSamplerClient, dwave::LeapHybridSolverParameters> {
 public:
  static constexpr const char* version = "2.1.1";
  static constexpr std::uint64_t num_bits = 1000000;
  static constexpr const char* kSamplerClass = "LeapHybridSampler";

  using OceanClient::OceanClient;

  static constexpr auto kListSolverNames = &dwave::list_hybrid_solver_names;

};

}  // namespace libkavit::client

#include "client/dwave/sampling.hpp"
