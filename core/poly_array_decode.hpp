// A solution put into every element of a polynomial array or view (as
// numbers, or substituted into polynomials), and the elements as one range
// for the folds of many polynomials into one.
#pragma once

#include <boost/iterator/indirect_iterator.hpp>

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "core/poly_array.hpp"
#include "core/poly_eval.hpp"
#include "core/poly_python_support.hpp"

namespace libkavit {

// The value of every element in the receiver's row-major order; value(e)
// evaluates one element.
template <class R, class Value>
std::vector<double> ElementValues(const R& r, Value&& value) {
  std::vector<double> out;
  out.reserve(r.size());
  ForEachElement(r, [&](const typename R::Element& e) { out.push_back(static_cast<double>(value(e))); });
  return out;
}

// Values under an assignment; variables it lacks take `fallback`.
template <class R>
std::vector<double> DecodeElements(const R& r, const Assignment& values, std::int32_t fallback) {
  return ElementValues(r, [&](const typename R::Element& e) { return Decode(e, values, fallback); });
}

// Values with variable i taking values[i], or `fallback` past the list's end.
template <class R>
std::vector<double> DecodeElements(const R& r, const std::vector<std::int32_t>& values, std::int32_t fallback) {
  return ElementValues(r, [&](const typename R::Element& e) { return DecodeList(e, values, fallback); });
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
