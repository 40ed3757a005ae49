// Coefficient arithmetic shared by every polynomial flavour.
//
// Real coefficients whose magnitude is at most 1e-10 count as zero and are
// never stored. Integer coefficients are 32-bit and wrap on overflow; the
// wrapping is done in unsigned arithmetic so it is well defined.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <type_traits>

namespace libkavit {

// Raised for integer division by zero; the Python layer turns it into
// ZeroDivisionError.
struct ZeroDivisionError : std::domain_error {
  using std::domain_error::domain_error;
};

inline constexpr double kZeroThreshold = 1e-10;

inline bool IsZero(double c) noexcept { return std::fabs(c) <= kZeroThreshold; }
inline bool IsZero(int c) noexcept { return c == 0; }
inline bool IsOne(double c) noexcept { return std::fabs(c - 1.0) <= kZeroThreshold; }
inline bool IsOne(int c) noexcept { return c == 1; }
inline bool IsMinusOne(double c) noexcept { return std::fabs(c + 1.0) <= kZeroThreshold; }
inline bool IsMinusOne(int c) noexcept { return c == -1; }

inline int WrapInt(std::uint32_t u) noexcept { return static_cast<int>(u); }
inline double AddCoef(double a, double b) noexcept { return a + b; }
inline int AddCoef(int a, int b) noexcept {
  return WrapInt(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}
inline double MulCoef(double a, double b) noexcept { return a * b; }
inline int MulCoef(int a, int b) noexcept {
  return WrapInt(static_cast<std::uint32_t>(a) * static_cast<std::uint32_t>(b));
}
inline double NegCoef(double a) noexcept { return -a; }
inline int NegCoef(int a) noexcept { return WrapInt(0u - static_cast<std::uint32_t>(a)); }

// Integer division truncating toward zero, refusing the two cases C++ leaves
// undefined.
inline int DivInt(int a, int b) {
  if (b == 0) throw ZeroDivisionError("integer division by zero");
  if (b == -1 && a == std::numeric_limits<int>::min())
    throw std::overflow_error("integer overflow in division");
  return a / b;
}

// A real value converted to an integer coefficient: truncation toward zero.
// NaN, infinities and values outside 32 bits are refused rather than given an
// arbitrary value.
inline int RealToInt(double v) {
  if (std::isnan(v)) throw std::invalid_argument("cannot convert float NaN to integer");
  if (std::isinf(v)) throw std::overflow_error("cannot convert float infinity to integer");
  double t = std::trunc(v);
  if (t < -2147483648.0 || t > 2147483647.0)
    throw std::overflow_error("value " + std::to_string(v) + " is out of the 32-bit integer range");
  return static_cast<int>(t);
}

// Conversion of any arithmetic value into a coefficient of type C. Integers
// wider than 32 bits keep their low 32 bits (two's complement), as a C cast
// would on every platform we build for.
template <class C, class N>
C ToCoefficient(N n) {
  static_assert(std::is_arithmetic_v<N>);
  if constexpr (std::is_same_v<C, double>) {
    return static_cast<double>(n);
  } else if constexpr (std::is_same_v<N, bool>) {
    return n ? 1 : 0;
  } else if constexpr (std::is_floating_point_v<N>) {
    return RealToInt(static_cast<double>(n));
  } else {
    return WrapInt(static_cast<std::uint32_t>(static_cast<std::uint64_t>(n)));
  }
}

}  // namespace libkavit
