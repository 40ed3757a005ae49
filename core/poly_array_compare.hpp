// Element-wise comparison of polynomial arrays under numpy's broadcasting
// (the pairing of poly_array_ops.hpp), and the one-operand operations of
// arrays: negation and the number value of an array of one element.
#pragma once

#include <cstddef>
#include <cstdint>
#include <typeinfo>
#include <utility>
#include <vector>

#include "core/poly_array.hpp"
#include "core/poly_array_ops.hpp"
#include "core/poly_python_support.hpp"

namespace libkavit {

// ---- comparison -------------------------------------------------------------------

// One byte per position, row-major: 1 for true, 0 for false.
struct BoolMask {
  ArrayShape shape;
  std::vector<std::uint8_t> values;
};

// a == b element by element after broadcasting (or a != b with `negate`):
// equal elements hold the same terms with coefficients within 1e-10 of each
// other; symbols are not compared. Both operands are read in place.
template <class A, class B>
BoolMask EqualityMask(const A& a, const B& b, bool negate) {
  const auto ra = ReadOf(a);
  const auto rb = ReadOf(b);
  BoolMask out{BroadcastShape(ra.shape, rb.shape), {}};
  out.values.resize(ElementCountOf(out.shape));
  ForEachBroadcastPair(out.shape, ra, rb, [&](std::size_t k, std::size_t ia, std::size_t ib) {
    out.values[k] = static_cast<std::uint8_t>(PolyEqual(ra.data[ia], rb.data[ib]) != negate);
  });
  return out;
}

// Every element of a against the one polynomial p, which may have either
// coefficient type.
template <class A, class Q>
BoolMask EqualityMaskWith(const A& a, const Q& p, bool negate) {
  BoolMask out{a.shape(), {}};
  out.values.reserve(a.size());
  ForEachElement(a, [&](const typename A::Element& e) {
    out.values.push_back(static_cast<std::uint8_t>(PolyEqual(e, p) != negate));
  });
  return out;
}

// ---- one-operand operations ----------------------------------------------------

// A new array of the receiver's shape whose elements are the negated
// elements, each a fresh product with -1 (default symbol).
template <class R>
PolyContainer<typename R::Element> Negated(const R& r) {
  return Map(r, [](const typename R::Element& e) { return e * -1; });
}

// The value of the receiver's only element, which must be a number (no
// variable): std::bad_cast for an array of another size or another element.
template <class R>
typename R::Element::Coefficient OnlyValue(const R& r) {
  if (r.dimension() != 0 && r.size() != 1) throw std::bad_cast();
  return ConstantValue(ElementAt(r, r.window().offset));
}

}  // namespace libkavit
