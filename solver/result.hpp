// The two results of a solve: the logical result (solutions over the logical
// model's variables, as the client found them) and the solver result (the
// same solutions in the user's variables, with the objective's energy and a
// feasibility flag), and their post-processing: deduplication, filtering
// and sorting by energy.
#pragma once

#include <boost/unordered/unordered_flat_map.hpp>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "client/result.hpp"
#include "core/constraint.hpp"

namespace libkavit::client {

// ---- user-variable values ----------------------------------------------------

// The user's variables of one model, in a fixed order, with the position of
// each: shared by every solution of a result, so that a solution holds only
// its values and equal solutions compare as plain vectors.
class VariableIndex {
 public:
  explicit VariableIndex(std::vector<std::uint64_t> keys) : keys_(std::move(keys)) {
    std::uint64_t max_key = 0;
    for (std::uint64_t k : keys_) max_key = std::max(max_key, k);
    // Energies and constraints look every variable up for every solution:
    // a plain table when the indices are not too sparse, a hash map else.
    if (!keys_.empty() && max_key < 4 * keys_.size() + 1024) {
      dense_.assign(max_key + 1, -1);
      for (std::size_t i = 0; i < keys_.size(); ++i) dense_[keys_[i]] = static_cast<std::int32_t>(i);
    } else {
      position_.reserve(keys_.size());
      for (std::size_t i = 0; i < keys_.size(); ++i) position_.emplace(keys_[i], static_cast<std::uint32_t>(i));
    }
  }
  std::size_t size() const noexcept { return keys_.size(); }
  const std::vector<std::uint64_t>& keys() const noexcept { return keys_; }
  // Position of a variable, or -1 when the model has no such variable.
  std::int64_t find(std::uint64_t key) const {
    if (!dense_.empty()) return key < dense_.size() ? dense_[key] : -1;
    auto it = position_.find(key);
    return it == position_.end() ? -1 : static_cast<std::int64_t>(it->second);
  }

 private:
  std::vector<std::uint64_t> keys_;
  std::vector<std::int32_t> dense_;
  boost::unordered_flat_map<std::uint64_t, std::uint32_t> position_;
};

inline constexpr const char* kKeyNotFound = "unordered_map::at: key not found";

// A map from the user's variable index to its value. Its keys are those of a
// shared VariableIndex; iteration visits them in that index's order.
class VariableValues {
 public:
  VariableValues() = default;
  VariableValues(std::shared_ptr<const VariableIndex> index, std::vector<int> values)
      : index_(std::move(index)), values_(std::move(values)) {}

  std::size_t size() const noexcept { return values_.size(); }
  bool empty() const noexcept { return values_.empty(); }

  int at(std::uint64_t key) const {
    const std::int64_t p = index_ ? index_->find(key) : -1;
    if (p < 0 || static_cast<std::size_t>(p) >= values_.size()) throw std::out_of_range(kKeyNotFound);
    return values_[static_cast<std::size_t>(p)];
  }
  bool contains(std::uint64_t key) const {
    const std::int64_t p = index_ ? index_->find(key) : -1;
    return p >= 0 && static_cast<std::size_t>(p) < values_.size();
  }

  // (key, value) of entry i, for i below size().
  std::pair<std::uint64_t, int> entry(std::size_t i) const { return {index_->keys()[i], values_[i]}; }
  const std::vector<int>& raw_values() const noexcept { return values_; }

  // Equal as sets of (key, value) entries.
  bool operator==(const VariableValues& other) const {
    if (values_.size() != other.values_.size()) return false;
    if (index_ == other.index_) return values_ == other.values_;
    for (std::size_t i = 0; i < values_.size(); ++i) {
      const auto [key, value] = entry(i);
      if (!other.contains(key) || other.at(key) != value) return false;
    }
    return true;
  }

 private:
  std::shared_ptr<const VariableIndex> index_;
  std::vector<int> values_;
};

// ---- solutions and results ------------------------------------------------------

template <class T>
struct LogicalSolution : SolutionBase<std::vector<int>, T> {
  LogicalSolution() = default;
  LogicalSolution(std::vector<int> v, T e, std::size_t f) {
    this->values = std::move(v);
    this->energy = e;
    this->frequency = f;
  }
};

template <class T>
struct SolverSolution : SolutionBase<VariableValues, T> {
  bool is_feasible = true;
};

template <class T>
struct LogicalResultBase : ResultBase<LogicalSolution<T>> {};

template <class T>
struct LogicalResult : LogicalResultBase<T> {};

template <class T>
struct SolverResultBase : ResultBase<SolverSolution<T>> {};

// The energy of a solver solution without values.
template <class T>
constexpr T EmptySolutionEnergy() {
  if constexpr (std::is_floating_point_v<T>) return std::numeric_limits<T>::quiet_NaN();
  else return std::numeric_limits<T>::max();
}

namespace result_detail {

inline bool CloseEnergies(double a, double b) { return std::fabs(a - b) <= 1e-10; }
inline bool CloseEnergies(std::int64_t a, std::int64_t b) { return a == b; }

// Ascending energy, NaN last: a strict weak order even when NaN energies
// (solutions without values) are mixed with numbers.
template <class T>
bool EnergyBefore(T a, T b) {
  if constexpr (std::is_floating_point_v<T>) {
    if (std::isnan(a)) return false;
    if (std::isnan(b)) return true;
  }
  return a < b;
}

// Merges every later solution that `same` pairs with an earlier kept one into
// it (frequencies added); kept solutions stay in first-occurrence order.
template <class Solution, class Same>
void Deduplicate(std::vector<Solution>& solutions, Same same) {
  const std::size_t n = solutions.size();
  if (n < 2) return;
  std::vector<bool> open(n, true);
  std::vector<Solution> out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    if (!open[i]) continue;
    out.push_back(std::move(solutions[i]));
    Solution& kept = out.back();
    for (std::size_t j = i + 1; j < n; ++j) {
      if (open[j] && same(kept, solutions[j])) {
        open[j] = false;
        kept.frequency += solutions[j].frequency;
      }
    }
  }
  solutions = std::move(out);
}

}  // namespace result_detail

template <class Solution>
void SortByEnergy(std::vector<Solution>& solutions) {
  std::sort(solutions.begin(), solutions.end(), [](const Solution& a, const Solution& b) {
    return result_detail::EnergyBefore(a.energy, b.energy);
  });
}

template <class T>
void Deduplicate(LogicalResult<T>& r) {
  result_detail::Deduplicate(r.solutions, [](const LogicalSolution<T>& a, const LogicalSolution<T>& b) {
    return result_detail::CloseEnergies(a.energy, b.energy) && a.values == b.values;
  });
}

// Whether a constraint's condition holds at a solution's values; a variable
// of the constraint without a value is an error.
template <class Constraint>
bool HoldsAt(const Constraint& c, const VariableValues& values) {
  return c.eval_func(ValueAt(c.poly, [&values](std::uint32_t i) { return values.at(i); }));
}

template <class T>
using SolutionPredicate = std::function<bool(const SolverSolution<T>&)>;

template <class T>
class SolverResult : public SolverResultBase<T> {
 public:
  SolutionPredicate<T> filter_predicate = [](const SolverSolution<T>& s) { return s.is_feasible; };
  SolutionPredicate<T> any_condition_predicate = [](const SolverSolution<T>& s) { return s.values.empty(); };
  SolutionPredicate<T> no_condition_predicate = [](const SolverSolution<T>&) { return true; };

  void Deduplicate() {
    result_detail::Deduplicate(this->solutions, [](const SolverSolution<T>& a, const SolverSolution<T>& b) {
      return result_detail::CloseEnergies(a.energy, b.energy) && a.values == b.values;
    });
  }

  // How many solutions Filter() dropped: an empty result tells a user whose
  // every answer was infeasible from one to whom none came.
  std::size_t filtered_out = 0;
  // Whether the model solved has logical variables (SetModel): one without
  // has the empty assignment as its answer, which a service may not send.
  bool model_has_variables = true;

  void Filter() { Filter(filter_predicate); }
  // Every predicate call comes first, so a predicate that throws leaves the
  // list as it was; the kept solutions are then moved, not copied.
  void Filter(SolutionPredicate<T> predicate) {
    std::vector<char> keep(this->solutions.size());
    for (std::size_t i = 0; i < keep.size(); ++i) keep[i] = predicate(this->solutions[i]);
    std::vector<SolverSolution<T>> kept;
    kept.reserve(this->solutions.size());
    for (std::size_t i = 0; i < keep.size(); ++i)
      if (keep[i]) kept.push_back(std::move(this->solutions[i]));
    filtered_out += this->solutions.size() - kept.size();
    this->solutions = std::move(kept);
  }

  // Why the result holds no solution, for the text of an index past its end.
  std::string EmptyReason() const {
    if (filtered_out == 0)
      return model_has_variables ? "the client returned no solution"
                                 : "the client returned no solution for a model without variables";
    const std::string which =
        filtered_out == 1 ? "its one solution was" : "all " + std::to_string(filtered_out) + " solutions were";
    return which + " filtered out as infeasible; a solver with filter_solution = False keeps them";
  }

  void Sort() { SortByEnergy(this->solutions); }

  // Notes whether the model has variables, and binds the second and third
  // predicates to the model's constraints: whether any condition holds, and
  // whether none does (solutions without values answer true to both). The
  // predicates keep their own copies of each constraint's polynomial and
  // condition, so a result never refers to a model that is gone.
  template <class Model>
  void SetModel(const Model& model) {
    model_has_variables = model.NumLogicalVars() > 0;
    using Constraint = typename Model::ConstraintType;
    auto constraints = std::make_shared<std::vector<Constraint>>();
    constraints->reserve(model.input_constraints.size());
    for (const auto& term : model.input_constraints) {
      Constraint c;
      c.poly = term.constraint().poly;
      c.eval_func = term.constraint().eval_func;
      constraints->push_back(std::move(c));
    }
    auto holds = [constraints](const SolverSolution<T>& s) {
      return std::any_of(constraints->begin(), constraints->end(),
                         [&s](const Constraint& c) { return HoldsAt(c, s.values); });
    };
    any_condition_predicate = [holds](const SolverSolution<T>& s) { return s.values.empty() || holds(s); };
    no_condition_predicate = [holds](const SolverSolution<T>& s) { return s.values.empty() || !holds(s); };
  }
};

}  // namespace libkavit::client
