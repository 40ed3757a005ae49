// The least and the greatest coefficient of a polynomial, and whether every
// coefficient is finite. A model keeps one for its objective and one for each
// penalty it builds, read off the walks that make them, so that what a weight
// or a sum of weighted penalties does to the coefficients is known at once,
// without reading the terms again.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>
#include <type_traits>

namespace libkavit {

struct CoefficientRange {
  // As doubles (integer coefficients exactly). The range always holds 0
  // (both ends are 0 for the empty polynomial), which a bound may count on.
  double lowest = 0.0;
  double highest = 0.0;
  bool finite = true;

  template <class C>
  void Take(C c) noexcept {
    const double v = static_cast<double>(c);
    if constexpr (std::is_floating_point_v<C>) finite = finite && std::isfinite(v);
    // A NaN compares false and leaves both ends as they are.
    lowest = std::min(lowest, v);
    highest = std::max(highest, v);
  }

  void Widen(const CoefficientRange& o) noexcept {
    lowest = std::min(lowest, o.lowest);
    highest = std::max(highest, o.highest);
    finite = finite && o.finite;
  }

  // The largest magnitude.
  double Magnitude() const noexcept { return std::max(-lowest, highest); }

  // The range of n values, copied to `to` on the way when it is given: the
  // walk over a large matrix copied into a model. Doubles go two at a time
  // in the compiler's vectors, which keeps the walk near the speed of a copy.
  template <class T>
  static CoefficientRange OfValues(const T* from, std::size_t n, T* to = nullptr) noexcept {
    CoefficientRange r;
    std::size_t i = 0;
    if constexpr (std::is_same_v<T, double>) {
      if (to) i = r.TakePairs<true>(from, n, to);
      else i = r.TakePairs<false>(from, n, to);
    }
    for (; i < n; ++i) {
      if (to) to[i] = from[i];
      r.Take(from[i]);
    }
    return r;
  }

  template <class Terms>
  static CoefficientRange Of(const Terms& terms) noexcept {
    CoefficientRange r;
    for (const auto& [t, c] : terms) r.Take(c);
    return r;
  }

 private:
  // Takes the values of from[0, 2k) for the largest 2k <= n and gives 2k.
  // A lane keeps its least and greatest value and whether every magnitude
  // so far is at most the largest double (false for infinities and NaN).
  template <bool kCopy>
  std::size_t TakePairs(const double* from, std::size_t n, double* to) noexcept {
    typedef double Pair __attribute__((vector_size(16)));
    typedef long long Mask __attribute__((vector_size(16)));
    constexpr double kLargest = std::numeric_limits<double>::max();
    const Pair largest = {kLargest, kLargest};
    Pair low = {lowest, lowest}, high = {highest, highest};
    Mask ok = {-1, -1};
    std::size_t i = 0;
    for (; i + 2 <= n; i += 2) {
      Pair v;
      std::memcpy(&v, from + i, sizeof v);
      if constexpr (kCopy) std::memcpy(to + i, &v, sizeof v);
      low = v < low ? v : low;
      high = high < v ? v : high;
      const Pair magnitude = v < 0 ? -v : v;
      ok &= magnitude <= largest;
    }
    lowest = std::min({lowest, low[0], low[1]});
    highest = std::max({highest, high[0], high[1]});
    finite = finite && ok[0] && ok[1];
    return i;
  }
};

}  // namespace libkavit
