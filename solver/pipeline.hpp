// The steps of a solve that every client shares: the size check, decoding a
// client's answer into logical solutions (re-evaluating energies the client
// did not report), and translating logical solutions into the user's
// variables with the objective's energy and a feasibility flag.
#pragma once

#include <algorithm>
#include <cmath>
#include <exception>
#include <thread>
#include <type_traits>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "client/result.hpp"
#include "core/constraint.hpp"
#include "core/matrix.hpp"
#include "core/poly.hpp"
#include "core/poly_eval.hpp"
#include "solver/result.hpp"

namespace libkavit {

template <class Client>
struct PipelineArm;

}  // namespace libkavit

namespace libkavit::pipeline {

// No limit on the number of variables a client takes.
inline constexpr std::uint64_t kNoLimit = ~std::uint64_t(0);

inline void CheckProblemSize(std::uint64_t n, std::uint64_t limit) {
  if (n > limit)
    throw std::out_of_range("The problem size is " + std::to_string(n) +
                            " and exceeds the maximum number of bits of " + std::to_string(limit));
}

// A client's solution must hold a value for every logical variable, or the
// translation back to the user's variables would read past it.
inline void CheckValueCount(std::size_t have, std::uint64_t want) {
  if (have < want)
    throw std::runtime_error("The client returned a solution of " + std::to_string(have) +
                             " values for a model of " + std::to_string(want) + " variables");
}

// A time in milliseconds as a whole number, dropping the fraction; a value
// that is not finite or does not fit reads as 0.
inline std::int64_t TruncateToInt64(double ms) {
  if (!(std::fabs(ms) < 9.2e18)) return 0;
  return static_cast<std::int64_t>(ms);
}

// A client names only the variables it was sent, so an answer may stop short
// of the model's last variables. Those occur in no term: any value is as
// good, and 0 (spin -1) is taken. An empty answer stays empty.
template <class V, class Result>
Result FillMissingValues(Result&& r, std::uint64_t num_vars) {
  const int fill = std::is_same_v<V, Binary> ? 0 : -1;
  for (auto& s : r.solutions)
    if (!s.values.empty() && s.values.size() < num_vars) s.values.resize(num_vars, fill);
  return std::move(r);
}

// Logical energies are doubles whatever the model's coefficients.
template <class C>
double ToEnergy(C value) {
  return static_cast<double>(value);
}

// ---- checking a client's answer --------------------------------------------

// Raises the error the client raises for an answer it cannot use: the arm's
// RefuseAnswer(text) when it has one, else std::runtime_error.
template <class Client>
[[noreturn]] void RefuseAnswer(const std::string& text) {
  if constexpr (requires { PipelineArm<Client>::RefuseAnswer(text); }) PipelineArm<Client>::RefuseAnswer(text);
  throw std::runtime_error(text);
}

// Whether an answer without solutions is a fault of the service (the arm's
// kEmptyAnswerIsError, false when it has none): a web service that reports
// success must send something, while a local solver may find nothing.
template <class Client>
constexpr bool EmptyAnswerIsError() {
  if constexpr (requires { PipelineArm<Client>::kEmptyAnswerIsError; }) return PipelineArm<Client>::kEmptyAnswerIsError;
  else return false;
}

// What the values of an answer may be.
struct AnswerDomain {
  // Positions checked; all when null.
  const std::vector<std::uint32_t>* positions = nullptr;
  // A value that stands for "not reported" where the client fills the
  // positions the service did not name (and the decoding reads it so).
  std::optional<int> unreported;
};

// The refusal of an element the client's lenient reading let pass.
inline std::string LenientText(const client::LenientElement& e) {
  using Kind = client::LenientElement::Kind;
  switch (e.kind) {
    case Kind::kOutsideBinary:
      return "The client returned the value " + e.text + " at " + e.where + ", outside {0, 1}";
    case Kind::kNotBoolean:
      return "The client returned an element that is not a boolean at " + e.where + ": " + e.text;
    case Kind::kMissingValue:
      return "The client returned no value for variable " + e.text + " at " + e.where;
    case Kind::kNamesNothing:
      return "The client returned a solution that names no variable of the problem at " + e.where + ": " + e.text;
    case Kind::kNotInteger:
      break;
  }
  return "The client returned an element that is not an integer at " + e.where + ": " + e.text;
}

// Every answer to a model of `num_vars` logical variables passes here once
// before it becomes a result: an element the client's lenient reading let
// pass (a value that is not an integer or not a boolean, a variable the
// request sent left out, a solution naming none, a binary value outside
// {0, 1} to a spin problem), a value outside {0, 1} (binary) or {-1, +1}
// (spin), and an empty answer where the client calls that a fault are
// refused with the client's error, naming the solution, the position and
// the value.
template <class V, class Client>
void CheckAnswer(const client::ClientResult<Client>& answer, std::uint64_t num_vars, const AnswerDomain& domain = {}) {
  if (answer.lenient) RefuseAnswer<Client>(LenientText(*answer.lenient));
  if constexpr (EmptyAnswerIsError<Client>()) {
    if (answer.solutions.empty()) {
      std::string text = "The client returned neither solutions nor an error";
      // A problem without variables still has one answer, the empty
      // assignment, which some services do not send.
      if (num_vars == 0)
        text += ": the model has no variable, and the service answers a problem without variables with an empty result";
      RefuseAnswer<Client>(text);
    }
  }
  constexpr bool binary = std::is_same_v<V, Binary>;
  auto allowed = [&domain](int v) {
    if (binary ? (v == 0 || v == 1) : (v == -1 || v == 1)) return true;
    return domain.unreported && v == *domain.unreported;
  };
  auto refuse = [](std::size_t solution, std::size_t position, int v) {
    RefuseAnswer<Client>("The client returned the value " + std::to_string(v) + " at position " +
                         std::to_string(position) + " of solution " + std::to_string(solution) + ", outside " +
                         (binary ? "{0, 1}" : "{-1, +1}"));
  };
  for (std::size_t i = 0; i < answer.solutions.size(); ++i) {
    const std::vector<int>& values = answer.solutions[i].values;
    if (domain.positions) {
      for (const std::uint32_t p : *domain.positions)
        if (p < values.size() && !allowed(values[p])) refuse(i, p, values[p]);
    } else {
      for (std::size_t p = 0; p < values.size(); ++p)
        if (!allowed(values[p])) refuse(i, p, values[p]);
    }
  }
}

// One logical solution per client solution, in the client's order. A NaN
// energy of a solution with values is replaced by `energy_of(values)`: the
// energy of the logical form that was sent. Without logical variables an
// empty solution is the whole assignment, and its energy the form's
// constant.
template <class Client, class EnergyOf>
std::vector<client::LogicalSolution<double>> DecodeSolutions(const client::ClientResult<Client>& answer,
                                                             std::uint64_t num_vars, EnergyOf energy_of) {
  std::vector<client::LogicalSolution<double>> out;
  out.reserve(answer.solutions.size());
  for (const auto& s : answer.solutions) {
    if (!s.values.empty()) CheckValueCount(s.values.size(), num_vars);
    double e = s.energy;
    if (std::isnan(e) && (!s.values.empty() || num_vars == 0)) e = ToEnergy(energy_of(s.values));
    out.emplace_back(s.values, e, s.frequency);
  }
  return out;
}

template <class Client, class V, class C>
std::vector<client::LogicalSolution<double>> DecodeMatrixSolutions(const client::ClientResult<Client>& answer,
                                                                   const CoefficientMatrix<V, C>& matrix, C constant,
                                                                   std::uint64_t num_vars) {
  CheckAnswer<V>(answer, num_vars);
  return DecodeSolutions(answer, num_vars,
                         [&](const std::vector<int>& x) { return AddValue(matrix.Evaluate(x), constant); });
}

template <class Client, class V, class C>
std::vector<client::LogicalSolution<double>> DecodePolySolutions(const client::ClientResult<Client>& answer,
                                                                 const Poly<V, C>& poly, std::uint64_t num_vars) {
  CheckAnswer<V>(answer, num_vars);
  return DecodeSolutions(answer, num_vars, [&](const std::vector<int>& x) {
    return DecodeWith(poly, [&x](std::uint32_t i) -> std::int32_t {
      if (i >= x.size()) throw std::out_of_range("list size is too small");
      return x[i];
    });
  });
}

// The user's variables of a model in a fixed order, shared by every solution
// of one result, with the logical variable each one maps to.
struct UserVariables {
  std::shared_ptr<const client::VariableIndex> index;
  std::vector<std::uint32_t> logical;
};

template <class Model>
UserVariables UserVariablesOf(const Model& model) {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> pairs(model.quadratizer.index_map.begin(),
                                                            model.quadratizer.index_map.end());
  std::sort(pairs.begin(), pairs.end());
  std::vector<std::uint64_t> keys;
  UserVariables out;
  keys.reserve(pairs.size());
  out.logical.reserve(pairs.size());
  for (const auto& [input, logical] : pairs) {
    keys.push_back(input);
    out.logical.push_back(logical);
  }
  out.index = std::make_shared<const client::VariableIndex>(std::move(keys));
  return out;
}

// A polynomial over the user's variables with each variable replaced by its
// position among them, terms kept in the polynomial's own order: evaluated
// on a solution's value list with the same arithmetic, and the same order
// of additions, as the polynomial itself, without a lookup per variable.
template <class C>
using PositionalTerms = std::vector<std::pair<Term, C>>;

template <class V, class C>
PositionalTerms<C> ToPositions(const Poly<V, C>& p, const client::VariableIndex& index) {
  PositionalTerms<C> out;
  out.reserve(p.terms.size());
  for (const auto& [t, c] : p.terms) {
    IndexList positions = IndexList::Build(t.size(), [&](std::uint32_t* to) {
      for (std::uint32_t i : t.indices) {
        const std::int64_t pos = index.find(i);
        if (pos < 0) throw std::out_of_range(client::kKeyNotFound);
        *to++ = static_cast<std::uint32_t>(pos);
      }
      return to;
    });
    out.emplace_back(Term(std::move(positions)), c);
  }
  return out;
}

// What translating a model's logical solutions needs, prepared once per
// result: the user's variables, and the objective and the constraints over
// their positions.
template <class Model>
struct SolverSolutionMaker {
  using C = typename Model::Coefficient;
  // Integer objectives give exact 64-bit energies.
  using T = EvalValue<C>;

  Model& model;
  UserVariables vars;
  PositionalTerms<C> objective;
  std::vector<PositionalTerms<typename Model::ConstraintType::PolyType::Coefficient>> constraints;
  // A model without logical variables (its objective and constraints
  // constants) has one assignment, the empty one: an answer without values
  // is that assignment, not a missing answer.
  bool has_variables;

  explicit SolverSolutionMaker(Model& m)
      : model(m), vars(UserVariablesOf(m)), has_variables(m.NumLogicalVars() > 0) {
    if (m.matrix_input) m.EnsureLogicalMatrix();
    else objective = ToPositions(m.InputPoly(), *vars.index);
    constraints.reserve(m.input_constraints.size());
    for (const auto& term : m.input_constraints) constraints.push_back(ToPositions(term.constraint().poly, *vars.index));
  }

  // The solver solution of one logical solution: the user's variables only
  // (auxiliary variables dropped), the objective's energy without
  // penalties, and whether every constraint holds. A solution that lacks
  // the values of a model with variables gets the energy of no answer.
  client::SolverSolution<T> operator()(const client::LogicalSolution<double>& s) const {
    client::SolverSolution<T> out;
    out.frequency = s.frequency;
    if (s.values.empty() && has_variables) {
      out.values = client::VariableValues(vars.index, {});
      out.energy = client::EmptySolutionEnergy<T>();
      return out;
    }
    std::vector<int> values(vars.logical.size());
    for (std::size_t k = 0; k < values.size(); ++k) {
      const std::uint32_t l = vars.logical[k];
      CheckValueCount(s.values.size(), std::uint64_t(l) + 1);
      values[k] = s.values[l];
    }
    auto value_at = [&values](std::uint32_t position) { return values[position]; };
    if (model.matrix_input) out.energy = AddValue(model.input_matrix->Evaluate(s.values), model.constant);
    else out.energy = DecodeTermsWith<C>(objective, value_at);
    for (std::size_t k = 0; k < constraints.size(); ++k) {
      using CC = typename Model::ConstraintType::PolyType::Coefficient;
      if (!model.input_constraints[k].constraint().eval_func(ValueOfTerms<CC>(constraints[k], value_at))) {
        out.is_feasible = false;
        break;
      }
    }
    out.values = client::VariableValues(vars.index, std::move(values));
    return out;
  }
};

// One solver solution per logical solution, in order. Many answers of a
// large model are translated on several threads (each solution on its own,
// reading the model only).
template <class Model>
client::SolverResult<EvalValue<typename Model::Coefficient>> MakeSolverResult(
    Model& model, const std::vector<client::LogicalSolution<double>>& logical) {
  client::SolverResult<EvalValue<typename Model::Coefficient>> r;
  const SolverSolutionMaker<Model> make(model);
  const std::size_t n = logical.size();
  r.solutions.resize(n);
  const std::size_t work = n * (make.objective.size() + make.vars.logical.size() + 1);
  const std::size_t threads =
      work < (std::size_t(1) << 22) ? 1 : std::min<std::size_t>(n, std::max(1u, std::thread::hardware_concurrency()));
  auto run = [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) r.solutions[i] = make(logical[i]);
  };
  if (threads <= 1) {
    run(0, n);
    return r;
  }
  std::vector<std::exception_ptr> errors(threads);
  std::vector<std::thread> workers;
  workers.reserve(threads);
  const std::size_t chunk = (n + threads - 1) / threads;
  for (std::size_t k = 0; k < threads; ++k) {
    workers.emplace_back([&, k] {
      try {
        run(k * chunk, std::min(n, (k + 1) * chunk));
      } catch (...) {
        errors[k] = std::current_exception();
      }
    });
  }
  for (auto& w : workers) w.join();
  for (auto& e : errors)
    if (e) std::rethrow_exception(e);
  return r;
}

}  // namespace libkavit::pipeline
