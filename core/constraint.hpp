// A constraint: a polynomial, the rule that turns it into a quadratic
// penalty, its text and its satisfaction test, and a label. Everything that
// differs between kinds of constraint lives in the three callables, which hold
// only numbers, so one value type serves every builder.
#pragma once

#include <cmath>
#include <concepts>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/condition.hpp"
#include "core/missing_value.hpp"
#include "core/poly.hpp"
#include "core/poly_ops.hpp"
#include "core/poly_text.hpp"
#include "core/quadratize_state.hpp"

namespace libkavit {

// ---- values of a polynomial at an assignment, in 64 bits -------------------

// ValueOfTerms (core/exact_value.hpp) gives the value of (term, coefficient)
// pairs: integer coefficients exactly in 64 bits rather than in 32.
template <class V, class C, class F>
  requires std::invocable<F&, std::uint32_t>
ConstraintValue<C> ValueAt(const Poly<V, C>& p, F&& value_of) {
  return ValueOfTerms<C>(p.terms, std::forward<F>(value_of));
}

// Values listed by variable index; every variable needs an entry.
template <class V, class C>
ConstraintValue<C> ValueAt(const Poly<V, C>& p, const std::vector<std::int32_t>& values) {
  for (const auto& [t, c] : p.terms)
    if (!t.empty() && t.indices.back() >= values.size()) ThrowListTooSmall(p.MaxIndex(), values.size());
  return ValueAt(p, [&values](std::uint32_t i) { return values[i]; });
}

// Values from a map from variable index to value (any map with find/end).
template <class V, class C, class Map>
  requires requires(const Map& m, std::uint32_t i) { m.find(i) == m.end(); }
ConstraintValue<C> ValueAt(const Poly<V, C>& p, const Map& values) {
  return ValueAt(p, [&values](std::uint32_t i) {
    auto it = values.find(i);
    if (it == values.end()) ThrowKeyNotFound(i);
    return static_cast<std::int32_t>(it->second);
  });
}

// ---- a constraint without a penalty ---------------------------------------

// A model of a constraint without a penalty generator (a default-constructed
// one) fails as calling the empty generator would, with bad_function_call,
// whose words come first; then the constraint and the way to make one.
class MissingPenalty : public std::bad_function_call {
 public:
  explicit MissingPenalty(const std::string& quoted_constraint)
      : text_("bad_function_call: the constraint " + quoted_constraint +
              " has no penalty, as a default-constructed constraint has none; make constraints with the "
              "constraint functions, such as equal_to(poly, value), less_equal(poly, value), one_hot(poly) "
              "or penalty(poly)") {}
  const char* what() const noexcept override { return text_.what(); }

 private:
  // Copies share the text and never throw.
  std::runtime_error text_;
};

// ---- the constraint value type -------------------------------------------

template <class V, class C>
struct Constraint {
  using PolyType = Poly<V, C>;
  using Value = ConstraintValue<C>;
  using PenaltyFunc = std::function<PolyType(const PolyType&, Quadratizer&)>;
  using StringFunc = std::function<std::string(const PolyType&)>;
  using EvalFunc = std::function<bool(Value)>;

  PolyType poly;
  PenaltyFunc penalty_func;
  StringFunc string_func = DefaultStringFunc();
  EvalFunc eval_func = DefaultEvalFunc();
  // The penalty over the constraint's own variables, once read. A model
  // keeps the penalty it builds over its logical variables to itself
  // (BuiltPenalty), so this is the one the user would compute.
  std::optional<PolyType> penalty;
  std::string label;
  std::optional<Condition<C>> condition;

  // The class's own text and test: "== 0".
  static StringFunc DefaultStringFunc() {
    return [](const PolyType& p) {
      std::ostringstream os;
      os << p << " == 0";
      return os.str();
    };
  }
  static EvalFunc DefaultEvalFunc() {
    return [](Value x) { return ConditionHolds<C>(condition_kind::kEqual, x, C(0)); };
  }

  Constraint() = default;
  Constraint(PolyType&& p, PenaltyFunc gen, const std::string& label_)
      : poly(std::move(p)), penalty_func(std::move(gen)), label(label_) {}
  Constraint(PolyType&& p, PenaltyFunc gen, Condition<C> cond, const std::string& label_)
      : poly(std::move(p)),
        penalty_func(std::move(gen)),
        string_func(cond.template StrFuncDetector<PolyType>()),
        eval_func(cond.EvalFuncDetector()),
        label(label_),
        condition(cond) {}
  // A builder's own text with the test of a condition.
  Constraint(PolyType&& p, PenaltyFunc gen, StringFunc text, Condition<C> cond, const std::string& label_)
      : poly(std::move(p)),
        penalty_func(std::move(gen)),
        string_func(std::move(text)),
        eval_func(cond.EvalFuncDetector()),
        label(label_),
        condition(cond) {}
  // A builder's own text and test, without a condition.
  Constraint(PolyType&& p, PenaltyFunc gen, StringFunc text, EvalFunc test, const std::string& label_)
      : poly(std::move(p)),
        penalty_func(std::move(gen)),
        string_func(std::move(text)),
        eval_func(std::move(test)),
        label(label_) {}

  // The real twin of an integer constraint. Its callables adapt the integer
  // ones: polynomials are truncated to integers on the way in and widened on
  // the way out, values truncated toward zero.
  template <class D = C, std::enable_if_t<std::is_same_v<D, double>, int> = 0>
  explicit Constraint(const Constraint<V, int>& source)
      : poly(ToReal(source.poly)),
        penalty_func([f = source.penalty_func](const PolyType& p, Quadratizer& q) {
          Poly<V, int> i;
          AssignTruncated(i, p);
          return ToReal(f(i, q));
        }),
        string_func([f = source.string_func](const PolyType& p) {
          Poly<V, int> i;
          AssignTruncated(i, p);
          return f(i);
        }),
        eval_func(source.eval_func ? EvalFunc([f = source.eval_func](double x) {
          if (std::isnan(x)) return false;
          constexpr double kLimit = 9223372036854775807.0;
          const double t = std::trunc(x);
          if (t >= kLimit) return f(std::numeric_limits<std::int64_t>::max());
          if (t <= -kLimit) return f(std::numeric_limits<std::int64_t>::min());
          return f(static_cast<std::int64_t>(t));
        })
                                   : EvalFunc()),
        label(source.label) {
    if (source.condition) condition = Condition<double>{source.condition->kind, double(source.condition->value)};
  }

  // Satisfaction test at an assignment (a value list, a map, or a callable
  // giving the value of a variable index).
  template <class Values>
  bool IsSatisfied(const Values& values) const {
    return eval_func(ValueAt(poly, values));
  }

  // The text: the label and ": " when there is a label, then the formatter's text.
  std::string ToString() const {
    std::string text = string_func(poly);
    return label.empty() ? text : label + ": " + text;
  }
};

template <class V, class C>
std::ostream& operator<<(std::ostream& os, const Constraint<V, C>& c) {
  return os << c.ToString();
}

}  // namespace libkavit
