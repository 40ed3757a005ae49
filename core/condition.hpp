// The comparison a constraint states between its polynomial's value and a
// bound, with the text and the satisfaction test of each kind:
//
//   kind              text     holds for real values         holds for integers
//   0 equal           " == "   |x - v| <= 1e-10              x == v
//   1 less-equal      " <= "   x <= v + 1e-10                x <= v
//   2 greater-equal   " >= "   x >= v - 1e-10                x >= v
//   3 less            " < "    x < v - 1e-10                 x < v
//   4 greater         " > "    x > v + 1e-10                 x > v
//   any other         " == "   as kind 0                     as kind 0
//
// Strict kinds need the value to clear the bound by more than the tolerance.
// A NaN value satisfies no kind.
#pragma once

#include <cmath>
#include <cstdint>
#include <functional>
#include <sstream>
#include <string>
#include <type_traits>

#include "core/coefficient.hpp"
#include "core/exact_value.hpp"
#include "core/poly_text.hpp"

namespace libkavit {

// Type in which a polynomial's value at an assignment is computed: integer
// polynomials are evaluated exactly in 64 bits so that large sums are not
// wrapped.
template <class C>
using ConstraintValue = EvalValue<C>;

namespace condition_kind {
inline constexpr std::int32_t kEqual = 0;
inline constexpr std::int32_t kLessEqual = 1;
inline constexpr std::int32_t kGreaterEqual = 2;
inline constexpr std::int32_t kLess = 3;
inline constexpr std::int32_t kGreater = 4;
}  // namespace condition_kind

inline const char* ConditionText(std::int32_t kind) noexcept {
  using namespace condition_kind;
  switch (kind) {
    case kLessEqual: return " <= ";
    case kGreaterEqual: return " >= ";
    case kLess: return " < ";
    case kGreater: return " > ";
    default: return " == ";
  }
}

// The test of a kind against the bound v.
template <class C>
bool ConditionHolds(std::int32_t kind, ConstraintValue<C> x, C v) noexcept {
  using namespace condition_kind;
  if constexpr (std::is_integral_v<C>) {
    const std::int64_t b = v;
    switch (kind) {
      case kLessEqual: return x <= b;
      case kGreaterEqual: return x >= b;
      case kLess: return x < b;
      case kGreater: return x > b;
      default: return x == b;
    }
  } else {
    switch (kind) {
      case kLessEqual: return x <= v + kZeroThreshold;
      case kGreaterEqual: return x >= v - kZeroThreshold;
      case kLess: return x < v - kZeroThreshold;
      case kGreater: return x > v + kZeroThreshold;
      default: return std::fabs(x - v) <= kZeroThreshold;
    }
  }
}

template <class C>
struct Condition {
  std::int32_t kind;
  C value;

  // The constraint's text for a polynomial: its text, the kind's text, the
  // bound as a stream writes it by default (3.0 as 3, 1234567.0 as 1.23457e+06).
  template <class P>
  std::function<std::string(const P&)> StrFuncDetector() const {
    return [kind = kind, value = value](const P& p) {
      std::ostringstream os;
      os << p << ConditionText(kind) << value;
      return os.str();
    };
  }

  // The satisfaction test on the polynomial's value.
  std::function<bool(ConstraintValue<C>)> EvalFuncDetector() const {
    return [kind = kind, value = value](ConstraintValue<C> x) { return ConditionHolds<C>(kind, x, value); };
  }
};

}  // namespace libkavit
