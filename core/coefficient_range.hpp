// The least and the greatest coefficient of a polynomial, and whether every
// coefficient is finite. A model keeps one for its objective and one for each
// penalty it builds, read off the walks that make them, so that what a weight
// or a sum of weighted penalties does to the coefficients is known at once,
// without reading the terms again.
#pragma once

#include <algorithm>
#include <cmath>
#include <type_traits>

namespace libkavit {

struct CoefficientRange {
  // As doubles (integer coefficients exactly); both 0 for the empty
  // polynomial, and never beyond 0 on either side, which a bound may count.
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

  template <class T>
  static CoefficientRange OfValues(const T* first, const T* last) noexcept {
    CoefficientRange r;
    for (; first != last; ++first) r.Take(*first);
    return r;
  }

  template <class Terms>
  static CoefficientRange Of(const Terms& terms) noexcept {
    CoefficientRange r;
    for (const auto& [t, c] : terms) r.Take(c);
    return r;
  }
};

}  // namespace libkavit
