// Rearranging polynomial arrays: transposition, diagonals, rolls, reshapes,
// flattening and filling. Each works on an array or on a view of any depth
// and reads a view through its own indices.
#pragma once

#include <xtensor/xbuilder.hpp>
#include <xtensor/xmanipulation.hpp>

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include "core/poly_array.hpp"

namespace libkavit {

// ---- transposition ---------------------------------------------------------

// The window of the receiver with its axes permuted: axis k of the result is
// axis perm[k] of the receiver. An empty perm reverses the axes.
template <class R>
ArrayWindow TransposedWindow(const R& r, const std::vector<int>* perm) {
  std::vector<std::ptrdiff_t> p;
  if (perm) {
    p.assign(perm->begin(), perm->end());
  } else {
    for (std::size_t k = r.dimension(); k-- > 0;) p.push_back(static_cast<std::ptrdiff_t>(k));
  }
  // xtensor checks the length, then every entry against the axes; a repeated
  // axis it would take, so it is refused here before the window is used.
  auto t = xt::transpose(r.values(), p, xt::check_policy::none());
  for (std::size_t i = 0; i < p.size(); ++i)
    for (std::size_t j = i + 1; j < p.size(); ++j)
      if (p[i] == p[j]) throw xt::transpose_error("Permutation contains axis more than once");
  ArrayWindow w;
  w.shape.assign(t.shape().begin(), t.shape().end());
  w.strides.assign(t.strides().begin(), t.strides().end());
  w.offset = t.data_offset();
  return w;
}

// ---- copies of the whole -----------------------------------------------------

template <class R>
PolyContainer<typename R::Element> Flattened(const R& r) {
  PolyContainer<typename R::Element> c = CopyOf(r).values();
  c.reshape(ArrayShape{c.size()});
  return c;
}

template <class R>
PolyContainer<typename R::Element> Reshaped(const R& r, const std::vector<int>& request) {
  ArrayShape shape = ResolveReshape(r.size(), request);
  PolyContainer<typename R::Element> c = CopyOf(r).values();
  c.reshape(shape);
  return c;
}

// ---- diagonal ----------------------------------------------------------------

template <class R>
PolyContainer<typename R::Element> Diagonal(const R& r, int offset, std::size_t axis1, std::size_t axis2) {
  const std::size_t n = r.dimension();
  // A view without axes fails as its sums along an axis do; an array says
  // what it lacks.
  if constexpr (kIsView<R>) {
    if (n == 0) throw std::length_error(kNoAxesLeft);
  }
  if (n < 2) throw std::invalid_argument("diagonal requires an array of at least two dimensions");
  if (axis1 >= n || axis2 >= n) throw std::invalid_argument("diagonal axis is out of bounds for the array");
  if (axis1 == axis2) throw std::invalid_argument("axis1 and axis2 cannot be the same");
  const std::int64_t x = static_cast<std::int64_t>(r.shape()[axis1]) + std::min(offset, 0);
  const std::int64_t y = static_cast<std::int64_t>(r.shape()[axis2]) - std::max(offset, 0);
  if (std::min(x, y) < 0) throw std::invalid_argument("diagonal offset is out of range for the array");
  return WithContainer(r, [&](const auto& c) {
    return PolyContainer<typename R::Element>(xt::diagonal(c, offset, axis1, axis2));
  });
}

// ---- roll ----------------------------------------------------------------------

inline constexpr const char* kRollEmpty = "cannot roll an empty axis";

inline std::ptrdiff_t ReduceShift(std::int64_t shift, std::size_t n) {
  std::int64_t len = static_cast<std::int64_t>(n);
  std::int64_t r = shift % len;
  return static_cast<std::ptrdiff_t>(r < 0 ? r + len : r);
}

// Flat roll: the last `shift` elements in row-major order come first; the
// shape is kept.
template <class R>
PolyContainer<typename R::Element> Rolled(const R& r, std::int64_t shift) {
  const std::size_t n = r.size();
  if (n == 0) throw std::runtime_error(kRollEmpty);
  return WithContainer(r, [&](const auto& c) {
    return PolyContainer<typename R::Element>(xt::roll(c, ReduceShift(shift, n)));
  });
}

// Roll along one axis; a negative axis counts from the end.
template <class R>
PolyContainer<typename R::Element> Rolled(const R& r, std::int64_t shift, std::int64_t axis) {
  const std::int64_t dim = static_cast<std::int64_t>(r.dimension());
  if (axis < 0) axis += dim;
  if (axis < 0 || axis >= dim) throw std::runtime_error("axis is no within shape dimension.");
  const std::size_t d = r.shape()[static_cast<std::size_t>(axis)];
  if (d == 0) throw std::runtime_error(kRollEmpty);
  return WithContainer(r, [&](const auto& c) {
    return PolyContainer<typename R::Element>(xt::roll(c, ReduceShift(shift, d), static_cast<std::ptrdiff_t>(axis)));
  });
}

// ---- fill --------------------------------------------------------------------------

// Every element of the receiver becomes a copy of p; on a view only the
// elements it covers change.
template <class R>
void Fill(const R& r, const typename R::Element& p) {
  // p may be one of the receiver's own elements: copy it first.
  const typename R::Element value(p);
  ForEachElement(r, [&](typename R::Element& e) { e = value; });
}

}  // namespace libkavit
