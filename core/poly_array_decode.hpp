// A solution put into every element of a polynomial array or view (as
// numbers, or substituted into polynomials), and the elements as one range
// for the folds of many polynomials into one.
#pragma once

#include <boost/iterator/indirect_iterator.hpp>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/poly_array.hpp"
#include "core/poly_eval.hpp"
#include "core/poly_python_support.hpp"

namespace libkavit {

// The values of the elements: real for real coefficients, 32-bit integers
// for integer ones.
template <class R>
using DecodedValue = std::conditional_t<std::is_same_v<typename R::Element::Coefficient, int>, std::int32_t, double>;

namespace decode_detail {
inline constexpr const char* kDecodedOverflow = "decoded value does not fit a 32-bit integer";

// The integer value of a polynomial, computed exactly: a value that wrapped
// would be a wrong answer, so one outside 32 bits is refused
// (std::overflow_error).
template <class V, class F>
std::int32_t ExactIntegerValue(const Poly<V, int>& p, F&& value_of) {
  return exact::IntegerValue<std::int32_t>(p.terms, value_of, kDecodedOverflow);
}

// The value of every element in the receiver's row-major order; value_of(i)
// is the value of variable i.
template <class R, class F>
std::vector<DecodedValue<R>> ElementValues(const R& r, F&& value_of) {
  std::vector<DecodedValue<R>> out;
  out.reserve(r.size());
  ForEachElement(r, [&](const typename R::Element& e) {
    if constexpr (std::is_same_v<DecodedValue<R>, std::int32_t>) out.push_back(ExactIntegerValue(e, value_of));
    else out.push_back(DecodeWith(e, value_of));
  });
  return out;
}
}  // namespace decode_detail

// Values under an assignment; variables it lacks take `fallback`.
template <class R>
std::vector<DecodedValue<R>> DecodeElements(const R& r, const Assignment& values, std::int32_t fallback) {
  return decode_detail::ElementValues(r, [&](std::uint32_t i) {
    auto it = values.find(i);
    return it == values.end() ? fallback : it->second;
  });
}

// Values with variable i taking values[i], or `fallback` past the list's end.
template <class R>
std::vector<DecodedValue<R>> DecodeElements(const R& r, const std::vector<std::int32_t>& values,
                                            std::int32_t fallback) {
  return decode_detail::ElementValues(
      r, [&](std::uint32_t i) { return i < values.size() ? values[i] : fallback; });
}

// A new array of the receiver's shape with the assigned variables of every
// element replaced by their values; each element is fresh (default symbol).
template <class R>
PolyContainer<typename R::Element> SubstituteElements(const R& r, const Assignment& values) {
  PolyContainer<typename R::Element> c = PolyContainer<typename R::Element>::from_shape(r.shape());
  std::size_t k = 0;
  ForEachElement(r, [&](const typename R::Element& e) { c.data()[k++] = Replace(e, values); });
  return c;
}

// Calls fold(first, last) with the receiver's elements in row-major order,
// read in place: an array's own storage, or the elements a view reaches.
template <class R, class Fold>
decltype(auto) WithElementRange(const R& r, Fold&& fold) {
  using P = typename R::Element;
  if constexpr (kIsView<R>) {
    std::vector<const P*> items;
    items.reserve(r.size());
    ForEachElement(r, [&](const P& e) { items.push_back(&e); });
    return fold(boost::make_indirect_iterator(items.cbegin()), boost::make_indirect_iterator(items.cend()));
  } else {
    const P* data = r.storage()->data();
    return fold(data, data + r.size());
  }
}

}  // namespace libkavit
