// The exchange of the D-Wave clients with D-Wave's Python packages: the
// sampler built once per settings, the problem as dictionaries, the sampling
// call under the time-out retry rule, the sample set read back into
// solutions and timing, the solver listings and the clique embedding through
// the packages. Everything runs on the calling thread with the interpreter
// lock held (see InPackages).
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "client/dwave/dwave_clients.hpp"
#include "client/interrupt.hpp"

namespace libkavit::client::dwave {

namespace py = pybind11;

// Runs `body`, which calls the packages, holding the interpreter. The
// packages let the interpreter go while they wait for the service and take
// it back themselves: an interpreter that ends meanwhile unwinds such a
// thread, which then parks here instead of running our frames without the
// interpreter (see ParkIfHostEndsThread).
template <class Body>
auto InPackages(Body&& body) {
  return ParkIfHostEndsThread([&] {
    const InterpreterHeld held;
    return body();
  });
}

inline py::object OptionalText(const std::optional<std::string>& s) {
  if (!s) return py::none();
  return py::str(*s);
}

// Runs `body` again, at once, while it fails with a Python error whose text
// begins with `prefix`, at most three more times.
template <class Body>
auto sample_with_retry(Body&& body, const char* prefix) {
  const std::size_t length = std::strlen(prefix);
  for (int retries = 0;; ++retries) {
    try {
      return body();
    } catch (py::error_already_set& e) {
      const std::string text = e.what();
      if (retries == 3 || text.compare(0, length, prefix) != 0) throw;
    }
  }
}

// Keyword arguments from the set sampling parameters, in a fixed order.
inline py::dict ocean_parameters_to_kwargs(const QuantumSolverParametersOcean& p) {
  py::dict kw;
  auto schedule = [](const QuantumSolverParametersOcean::Schedule& s) {
    py::list out;
    for (const auto& point : s) {
      // A point is sent as its first two numbers; a shorter one is refused
      // rather than read past its end.
      if (point.size() < 2) throw std::invalid_argument("a schedule point must hold two numbers");
      out.append(py::make_tuple(point[0], point[1]));
    }
    return out;
  };
  if (const auto& v = p.anneal_offsets.get()) kw["anneal_offsets"] = py::cast(*v);
  if (const auto& v = p.anneal_schedule.get()) kw["anneal_schedule"] = schedule(*v);
  if (const auto& v = p.annealing_time.get()) kw["annealing_time"] = *v;
  if (const auto& v = p.answer_mode.get()) kw["answer_mode"] = *v == SAPI_ANSWER_MODE_HISTOGRAM ? "histogram" : "raw";
  if (const auto& v = p.auto_scale.get()) kw["auto_scale"] = *v;
  if (const auto& v = p.beta.get()) kw["beta"] = *v;
  if (const auto& v = p.chains.get()) kw["chains"] = py::cast(*v);
  if (const auto& v = p.flux_biases.get()) kw["flux_biases"] = py::cast(*v);
  if (const auto& v = p.flux_drift_compensation.get()) kw["flux_drift_compensation"] = *v;
  if (const auto& v = p.h_gain_schedule.get()) kw["h_gain_schedule"] = schedule(*v);
  const auto& state = p.initial_state.get();
  const auto& reinitialize = p.reinitialize_state.get();
  if (state && reinitialize) {
    py::list s;
    for (const auto& [q, v] : *state) s.append(py::make_tuple(q, v));
    kw["initial_state"] = s;
    kw["reinitialize_state"] = *reinitialize;
  }
  if (const auto& v = p.max_answers.get()) kw["max_answers"] = *v;
  if (const auto& v = p.num_reads.get()) kw["num_reads"] = *v;
  if (const auto& v = p.num_spin_reversal_transforms.get()) kw["num_spin_reversal_transforms"] = *v;
  if (const auto& v = p.postprocess.get()) kw["postprocess"] = EnumText(PostprocessTexts(), *v);
  if (const auto& v = p.programming_thermalization.get()) kw["programming_thermalization"] = *v;
  if (const auto& v = p.readout_thermalization.get()) kw["readout_thermalization"] = *v;
  if (const auto& v = p.reduce_intersample_correlation.get()) kw["reduce_intersample_correlation"] = *v;
  return kw;
}

inline py::dict hybrid_parameters_to_kwargs(const LeapHybridSolverParameters& p) {
  py::dict kw;
  if (const auto& v = p.time_limit.get()) kw["time_limit"] = *v;
  return kw;
}

inline py::dict ParametersToKwargs(const QuantumSolverParametersOcean& p) { return ocean_parameters_to_kwargs(p); }
inline py::dict ParametersToKwargs(const LeapHybridSolverParameters& p) { return hybrid_parameters_to_kwargs(p); }

// The sample set and the constant to add to every energy.
template <class C>
struct Sampled {
  py::object sampleset;
  C constant;
};

template <class V, class C>
Sampled<C> SamplePoly(py::object& sampler, const Poly<V, C>& p, const py::dict& kwargs) {
  C constant = C(0);
  py::dict linear, quadratic;
  for (const auto& [t, k] : p.terms) {
    if (t.size() == 0) {
      constant += k;
    } else if (t.size() == 1) {
      if constexpr (std::is_same_v<V, Binary>) quadratic[py::make_tuple(t.indices[0], t.indices[0])] = k;
      else linear[py::int_(t.indices[0])] = k;
    } else if (t.size() == 2) {
      quadratic[py::make_tuple(t.indices[0], t.indices[1])] = k;
    } else {
      throw std::invalid_argument("Input polynomial must be quadoratic");
    }
  }
  if constexpr (std::is_same_v<V, Binary>) return {sampler.attr("sample_qubo")(quadratic, **kwargs), constant};
  else return {sampler.attr("sample_ising")(py::arg("h") = linear, py::arg("J") = quadratic, **kwargs), constant};
}

template <class V, class C>
py::object SampleMatrix(py::object& sampler, const CoefficientMatrix<V, C>& m, const py::dict& kwargs) {
  py::dict linear, quadratic;
  const std::size_t n = m.size();
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = i; j < n; ++j) {
      const C v = m(i, j);
      if constexpr (std::is_same_v<C, double>) {
        if (std::fabs(v) <= 1e-10) continue;
      } else {
        if (v == 0) continue;
      }
      if (std::is_same_v<V, Ising> && i == j) linear[py::int_(i)] = v;
      else quadratic[py::make_tuple(i, j)] = v;
    }
  }
  if constexpr (std::is_same_v<V, Binary>) return sampler.attr("sample_qubo")(quadratic, **kwargs);
  else return sampler.attr("sample_ising")(py::arg("h") = linear, py::arg("J") = quadratic, **kwargs);
}

// One solution per row of the sample set's record, in the record's order:
// each row's values go into a fresh vector indexed by label (3 for an index
// below the largest label that was not sampled), with that row's own energy
// plus the constant and its own occurrence count.
template <class C>
std::vector<ClientSolution<double>> decode_sampleset(const py::object& sampleset, C constant) {
  std::vector<std::uint32_t> labels;
  for (py::handle label : sampleset.attr("variables")) {
    if (!py::isinstance<py::int_>(label) || py::isinstance<py::bool_>(label))
      throw py::cast_error("a sample label is not an integer");
    const long long l = label.cast<long long>();
    if (l < 0 || l > 0xFFFFFFFELL) throw py::cast_error("a sample label is out of range");
    labels.push_back(static_cast<std::uint32_t>(l));
  }
  const py::object record = sampleset.attr("record");
  using IntArray = py::array_t<std::int64_t, py::array::c_style | py::array::forcecast>;
  using RealArray = py::array_t<double, py::array::c_style | py::array::forcecast>;
  const IntArray samples = IntArray::ensure(record.attr("sample"));
  const RealArray energies = RealArray::ensure(record.attr("energy"));
  const IntArray occurrences = IntArray::ensure(record.attr("num_occurrences"));
  if (!samples || !energies || !occurrences) throw py::error_already_set();
  const std::size_t rows = static_cast<std::size_t>(energies.size());
  if (static_cast<std::size_t>(occurrences.size()) != rows ||
      (rows > 0 && (samples.ndim() != 2 || static_cast<std::size_t>(samples.shape(0)) != rows ||
                    static_cast<std::size_t>(samples.shape(1)) != labels.size())))
    throw std::runtime_error("The sample set's record is inconsistent");
  std::size_t width = 0;
  for (std::uint32_t l : labels) width = std::max<std::size_t>(width, std::size_t(l) + 1);
  std::vector<ClientSolution<double>> out;
  out.reserve(rows);
  // The record is a packed structured array: a field of a single-row record
  // counts as contiguous and is not copied, so its data need not be aligned.
  auto load = [](const auto* base, std::size_t i) {
    std::remove_cv_t<std::remove_pointer_t<decltype(base)>> v;
    std::memcpy(&v, reinterpret_cast<const char*>(base) + i * sizeof v, sizeof v);
    return v;
  };
  const std::int64_t* s = rows ? samples.data() : nullptr;
  for (std::size_t k = 0; k < rows; ++k) {
    ClientSolution<double> solution;
    solution.values.assign(width, 3);
    for (std::size_t c = 0; c < labels.size(); ++c) {
      const std::int64_t v = load(s, k * labels.size() + c);
      if (v < INT32_MIN || v > INT32_MAX) throw py::cast_error("a sample value does not fit 32 bits");
      solution.values[labels[c]] = static_cast<int>(v);
    }
    solution.energy = load(energies.data(), k) + static_cast<double>(constant);
    const std::int64_t f = load(occurrences.data(), k);
    if (f < 0) throw py::cast_error("a negative occurrence count");
    solution.frequency = static_cast<std::size_t>(f);
    out.push_back(std::move(solution));
  }
  return out;
}

inline DWaveTiming read_qpu_timing(const py::object& sampleset) {
  DWaveTiming t;
  const py::dict info = py::dict(sampleset.attr("info"));
  if (!info.contains("timing")) return t;
  const py::dict timing = py::dict(info["timing"]);
  auto read = [&timing](const char* key) { return timing[py::str(key)].cast<double>(); };
  t.qpu_sampling_time = read("qpu_sampling_time");
  t.qpu_anneal_time_per_sample = read("qpu_anneal_time_per_sample");
  t.qpu_readout_time_per_sample = read("qpu_readout_time_per_sample");
  t.qpu_access_time = read("qpu_access_time");
  t.qpu_access_overhead_time = read("qpu_access_overhead_time");
  t.qpu_programming_time = read("qpu_programming_time");
  t.qpu_delay_time_per_sample = read("qpu_delay_time_per_sample");
  t.total_post_processing_time = read("total_post_processing_time");
  t.post_processing_overhead_time = read("post_processing_overhead_time");
  return t;
}

inline HybridTiming read_hybrid_timing(const py::object& sampleset) {
  HybridTiming t;
  const py::dict info = py::dict(sampleset.attr("info"));
  auto read = [&info](const char* key, std::int64_t& field) {
    if (!info.contains(key)) return;
    const py::object v = info[py::str(key)];
    if (!py::isinstance<py::int_>(v)) throw py::cast_error(std::string("the hybrid timing value ") + key +
                                                           " is not an integer");
    field = v.cast<std::int64_t>();
  };
  read("run_time", t.run_time);
  read("charge_time", t.charge_time);
  read("qpu_access_time", t.qpu_access_time);
  return t;
}

template <class Client>
void ReadTiming(const py::object& sampleset, Timing<Client, std::nullptr_t>& timing) {
  if constexpr (std::is_same_v<Client, DWaveSamplerClient>) static_cast<DWaveTiming&>(timing) = read_qpu_timing(sampleset);
  else static_cast<HybridTiming&>(timing) = read_hybrid_timing(sampleset);
}

// Imports the samplers module once per client object and builds the sampler
// once per settings (with the relay credentials for a relay token).
template <class Client>
py::object& EnsureSampler(const Client& c) {
  if (!c.samplers_module) c.samplers_module = std::make_shared<py::object>(py::module_::import("dwave.system.samplers"));
  if (!c.sampler) {
    const auto [token, endpoint] = rewrite_relay_credentials(c.token_value, c.url_value);
    py::object cls = c.samplers_module->attr(Client::kSamplerClass);
    c.sampler = std::make_shared<py::object>(cls(py::arg("token") = OptionalText(token),
                                                 py::arg("endpoint") = OptionalText(endpoint),
                                                 py::arg("proxy") = OptionalText(c.proxy_value),
                                                 py::arg("solver") = OptionalText(c.solver_value)));
  }
  return *c.sampler;
}

// One sampling attempt: keyword arguments, problem, call, decoding, timing.
template <class Client, class Send>
ClientResult<Client> run_sampling(const Client& c, Send send) {
  const py::dict kwargs = ParametersToKwargs(c.parameters);
  auto [sampleset, constant] = send(*c.sampler, kwargs);
  ClientResult<Client> r;
  r.solutions = decode_sampleset(sampleset, constant);
  ReadTiming<Client>(sampleset, r.timing);
  return r;
}

// Building the dictionaries makes Python objects and the packages run Python
// code, so the collector's finalizers run here, and with them signal
// handlers and other threads, any of which may change the caller's problem.
// Every attempt reads the copy taken first (it shares the caller's table or
// cells): what is sent, retried and reported is the problem as it was when
// the solve began, and a change made meanwhile is the caller's alone.
template <class Client, class V, class C>
ClientResult<Client> SolvePoly(const Client& c, const Poly<V, C>& caller_poly) {
  const Poly<V, C> p = caller_poly;
  return InPackages([&] {
    EnsureSampler(c);
    return sample_with_retry(
        [&] {
          return run_sampling(c, [&](py::object& sampler, const py::dict& kw) { return SamplePoly(sampler, p, kw); });
        },
        "RequestTimeout");
  });
}

template <class Client, class V, class C>
ClientResult<Client> SolveMatrix(const Client& c, const CoefficientMatrix<V, C>& caller_matrix, C constant) {
  const CoefficientMatrix<V, C> m = caller_matrix;
  return InPackages([&] {
    EnsureSampler(c);
    return sample_with_retry(
        [&] {
          return run_sampling(c, [&](py::object& sampler, const py::dict& kw) {
            return Sampled<C>{SampleMatrix(sampler, m, kw), constant};
          });
        },
        "RequestTimeout");
  });
}

// The cloud client of one solver kind: "dwave.cloud.client.<kind>" in
// current releases of the cloud client, "dwave.cloud.<kind>" in older ones.
inline py::module_ ImportCloudClient(const std::string& kind) {
  try {
    return py::module_::import(("dwave.cloud.client." + kind).c_str());
  } catch (py::error_already_set& e) {
    if (!e.matches(PyExc_ImportError)) throw;
    return py::module_::import(("dwave.cloud." + kind).c_str());
  }
}

inline std::vector<std::string> ListSolverNames(const char* kind, const std::optional<std::string>& token,
                                                const std::optional<std::string>& url,
                                                const std::optional<std::string>& proxy, bool bqm_only) {
  return InPackages([&] {
    const py::module_ m = ImportCloudClient(kind);
    const auto [t, e] = rewrite_relay_credentials(token, url);
    py::object client =
        m.attr("Client")(py::arg("token") = OptionalText(t), py::arg("endpoint") = OptionalText(e),
                         py::arg("proxy") = OptionalText(proxy));
    py::object solvers = bqm_only ? client.attr("get_solvers")(py::arg("online") = true,
                                                               py::arg("supported_problem_types__contains") = "bqm")
                                  : client.attr("get_solvers")(py::arg("online") = true);
    std::vector<std::string> names;
    for (py::handle s : py::list(solvers)) names.push_back(s.attr("name").cast<std::string>());
    return names;
  });
}

inline std::vector<std::string> list_qpu_solver_names(const std::optional<std::string>& token,
                                                      const std::optional<std::string>& url,
                                                      const std::optional<std::string>& proxy) {
  return ListSolverNames("qpu", token, url, proxy, false);
}

inline std::vector<std::string> list_hybrid_solver_names(const std::optional<std::string>& token,
                                                         const std::optional<std::string>& url,
                                                         const std::optional<std::string>& proxy) {
  return ListSolverNames("hybrid", token, url, proxy, true);
}

inline std::string query_sampler_solver_id(const std::optional<std::string>& token,
                                           const std::optional<std::string>& url,
                                           const std::optional<std::string>& proxy, const char* sampler_class) {
  return InPackages([&] {
    const py::module_ m = py::module_::import("dwave.system");
    const auto [t, e] = rewrite_relay_credentials(token, url);
    py::object sampler = m.attr(sampler_class)(py::arg("token") = OptionalText(t),
                                               py::arg("endpoint") = OptionalText(e),
                                               py::arg("proxy") = OptionalText(proxy));
    return sampler.attr("solver").attr("id").cast<std::string>();
  });
}

// The qubit count of the client's solver. The token goes through the relay
// rewrite like every other call that sends it.
inline std::uint64_t query_qpu_qubit_count(const DWaveSamplerClient& c) {
  return InPackages([&] {
    const py::module_ m = py::module_::import("dwave.cloud");
    const auto [t, e] = rewrite_relay_credentials(c.token.get(), c.url.get());
    py::object client = m.attr("Client")(py::arg("token") = OptionalText(t), py::arg("endpoint") = OptionalText(e),
                                         py::arg("proxy") = OptionalText(c.proxy.get()),
                                         py::arg("solver") = OptionalText(c.solver.get()));
    const py::object count = client.attr("get_solver")().attr("num_qubits");
    if (!py::isinstance<py::int_>(count) && !py::hasattr(count, "__index__"))
      throw py::cast_error("num_qubits is not an integer");
    const long long q = py::int_(count).cast<long long>();
    if (q < 0) throw py::cast_error("num_qubits is negative");
    return static_cast<std::uint64_t>(q);
  });
}

// A clique embedding of n variables found by minorminer.busclique on the
// solver's qubit graph, with the couplers between and inside the chains.
inline void FillCliqueEmbedding(minor_embedding::CliqueEmbeddingData& record, const DWaveSamplerClient& c,
                                std::uint64_t n) {
  const std::uint64_t qubit_count = query_qpu_qubit_count(c);
  record.Reset(n, qubit_count);
  const py::module_ samplers = py::module_::import("dwave.system.samplers");
  const auto [t, e] = rewrite_relay_credentials(c.token.get(), c.url.get());
  py::object graph = [&] {
    py::object sampler = samplers.attr("DWaveSampler")(
        py::arg("token") = OptionalText(t), py::arg("endpoint") = OptionalText(e),
        py::arg("proxy") = OptionalText(c.proxy.get()), py::arg("solver") = OptionalText(c.solver.get()));
    return sampler.attr("to_networkx_graph")();
  }();
  const py::object found = py::module_::import("minorminer.busclique").attr("find_clique_embedding")(py::int_(n), graph);
  if (!py::isinstance<py::dict>(found)) throw py::cast_error("the clique embedding is not a dictionary");
  const py::dict embedding = found;
  if (static_cast<std::uint64_t>(py::len(embedding)) != n) throw std::runtime_error("Complete embedding not found.");
  // Keys must be exactly 0..n-1 and qubits below the qubit count before
  // either is used as an index.
  std::vector<std::vector<std::uint32_t>> chains(n);
  std::vector<bool> seen(n, false);
  for (auto item : embedding) {
    const long long key = item.first.cast<long long>();
    if (key < 0 || static_cast<std::uint64_t>(key) >= n || seen[key])
      throw std::runtime_error("The clique embedding names a variable outside 0.." + std::to_string(n - 1));
    seen[key] = true;
    if (py::isinstance<py::str>(item.second) || py::isinstance<py::bytes>(item.second))
      throw py::cast_error("a chain is not a sequence of qubits");
    for (py::handle q : py::iter(item.second)) {
      const long long qubit = q.cast<long long>();
      if (qubit < 0 || static_cast<std::uint64_t>(qubit) >= qubit_count)
        throw std::runtime_error("The clique embedding names a qubit outside the solver");
      chains[key].push_back(static_cast<std::uint32_t>(qubit));
    }
  }
  const py::object has_edge = graph.attr("has_edge");
  const py::object spanning_tree = py::module_::import("networkx").attr("minimum_spanning_tree");
  for (std::uint32_t i = 0; i < n; ++i) {
    for (std::uint32_t q : chains[i]) {
      record.qubit_variable[q] = i;
      record.qubits[q].variable = static_cast<std::int32_t>(i);
      record.couplers[i][i].emplace_back(q, q);
    }
    for (std::uint32_t j = 0; j < i; ++j) {
      for (std::uint32_t u : chains[i]) {
        for (std::uint32_t v : chains[j]) {
          if (!py::bool_(has_edge(u, v))) continue;
          record.couplers[i][j].emplace_back(u, v);
          record.couplers[j][i].emplace_back(v, u);
          record.qubits[u].coupled_variables.push_back(j);
          record.qubits[v].coupled_variables.push_back(i);
        }
      }
    }
    py::list qubits;
    for (std::uint32_t q : chains[i]) qubits.append(q);
    const py::object tree = spanning_tree(graph.attr("subgraph")(qubits));
    std::vector<minor_embedding::NodePair> edges;
    for (py::handle edge : py::list(tree.attr("edges")())) {
      const auto pair = edge.cast<std::pair<std::uint32_t, std::uint32_t>>();
      edges.push_back(pair);
    }
    record.chain_edges.push_back(std::move(edges));
    record.chains.push_back(chains[i]);
  }
}

inline void find_dwave_clique_embedding(minor_embedding::CliqueEmbeddingData& record, const DWaveSamplerClient& c,
                                        std::uint64_t n) {
  InPackages([&] { FillCliqueEmbedding(record, c, n); });
}

}  // namespace libkavit::client::dwave

namespace libkavit::client {

namespace py = pybind11;

inline minor_embedding::CliqueEmbeddingData DWaveSamplerClient::EmbedBySolverName(std::size_t n,
                                                                                  const DWaveSamplerClient& client) {
  const std::optional<std::string> name = client.solver.get();
  if (!name) throw std::invalid_argument("Solver name is not specified in the client");
  if (auto cached = dwave::FindCachedCliqueEmbedding(*name, n)) return std::move(*cached);
  minor_embedding::CliqueEmbeddingData record;
  dwave::find_dwave_clique_embedding(record, client, n);
  return record;
}

inline void DWaveSamplerClient::SetChains(DWaveSamplerClient& client,
                                          const std::vector<std::vector<std::uint32_t>>& chains) {
  const std::optional<std::string> name = client.solver.get();
  if (name && (*name == "Advantage_system1.1" || *name == "Advantage_system4.1")) return;
  // Current solvers list the parameters they take and refuse any other one
  // (none of them takes `chains`): the chains go out only where they are
  // taken, or where the sampler does not say.
  const bool refused = dwave::InPackages([&] {
    const py::object& sampler = dwave::EnsureSampler(client);
    if (!py::hasattr(sampler, "parameters")) return false;
    const py::object taken = sampler.attr("parameters");
    return py::isinstance<py::dict>(taken) && !taken.contains("chains");
  });
  if (refused) return;
  std::vector<std::vector<int>> list;
  list.reserve(chains.size());
  for (const auto& chain : chains) list.emplace_back(chain.begin(), chain.end());
  client.parameters.chains.set(list);
}

}  // namespace libkavit::client
