// Sums of polynomial arrays (all elements, along axes) and the export of
// constant elements as numbers.
#pragma once

#include <xtensor/xreducer.hpp>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <typeinfo>
#include <vector>

#include "core/poly_array.hpp"

namespace libkavit {

// The sum of all elements in row-major order, a fresh polynomial.
template <class R>
typename R::Element SumAll(const R& r) {
  typename R::Element s;
  ForEachElement(r, [&](const typename R::Element& e) { s += e; });
  return s;
}

namespace detail {

// The axis as normalised (a still negative one wraps), then as given, with
// the dimension it must lie within.
inline std::runtime_error AxisOutOfBounds(std::size_t axis, int given, std::size_t ndim) {
  return std::runtime_error("Axis " + std::to_string(axis) + " out of bounds for reduction. (axis " +
                            std::to_string(given) + " of an array of dimension " + std::to_string(ndim) + ")");
}

// An element's position in row-major order k of a shape, as "(i, j)".
template <class S>
std::string PositionText(std::size_t k, const S& shape) {
  std::vector<std::size_t> index(shape.size());
  for (std::size_t d = shape.size(); d-- > 0;) {
    index[d] = k % shape[d];
    k /= shape[d];
  }
  return ShapeText(index);
}

// The export's refusal of an element that is no constant: the standard
// exception's own text, then the element's position and (at most 80
// characters of) its text.
class NotAConstant : public std::bad_cast {
 public:
  explicit NotAConstant(std::string text) : text_(std::string(std::bad_cast().what()) + ": " + std::move(text)) {}
  const char* what() const noexcept override { return text_.c_str(); }

 private:
  std::string text_;
};

// Reduction step that adds into the running sum where it lies; xtensor
// assigns the returned reference back to the same polynomial, which is a
// no-op, so no partial sum is ever copied.
struct AccumulatePoly {
  template <class P>
  P& operator()(P& acc, const P& x) const {
    acc += x;
    return acc;
  }
  template <class P>
  P operator()(P&& acc, const P& x) const {
    acc += x;
    return std::move(acc);
  }
  template <class P>
  P operator()(const P& acc, const P& x) const {
    P r(acc);
    r += x;
    return r;
  }
};

template <class P>
struct ZeroPoly {
  using value_type = P;
  P operator()() const { return P(); }
};

}  // namespace detail

// A reduction axis, negative counting from the end. Something without axes
// has none to reduce along.
inline std::size_t CheckSumAxis(int axis, std::size_t ndim) {
  std::size_t a = static_cast<std::size_t>(static_cast<std::int64_t>(axis) + (axis < 0 ? static_cast<std::int64_t>(ndim) : 0));
  if (ndim == 0) throw std::length_error(kNoAxesLeft);
  if (a > ndim - 1) throw detail::AxisOutOfBounds(a, axis, ndim);
  return a;
}

// Reduction axes: negative ones counted from the end, strictly increasing,
// the last within the array.
inline std::vector<std::size_t> CheckSumAxes(const std::vector<int>& axes, std::size_t ndim) {
  std::vector<std::size_t> out;
  out.reserve(axes.size());
  for (int a : axes)
    out.push_back(static_cast<std::size_t>(static_cast<std::int64_t>(a) + (a < 0 ? static_cast<std::int64_t>(ndim) : 0)));
  for (std::size_t k = 1; k < out.size(); ++k)
    if (out[k] <= out[k - 1]) throw std::runtime_error("Reducing axes should be sorted and should not contain duplicates");
  if (!out.empty() && ndim == 0) throw std::length_error(kNoAxesLeft);
  if (!out.empty() && out.back() > ndim - 1) throw detail::AxisOutOfBounds(out.back(), axes.back(), ndim);
  return out;
}

// Sum over the given (checked) axes: each result element is the zero
// polynomial plus every element the reduced axes run over. No axes: every
// element is re-made as a fresh sum of itself.
template <class R>
PolyContainer<typename R::Element> SumAlong(const R& r, const std::vector<std::size_t>& axes) {
  using P = typename R::Element;
  if (axes.empty()) {
    PolyContainer<P> c = PolyContainer<P>::from_shape(r.shape());
    std::size_t k = 0;
    ForEachElement(r, [&](const P& e) { c.data()[k++] += e; });
    return c;
  }
  if (r.size() == 0) {
    // Nothing to add: every result element (if any) is the zero polynomial.
    // The tensor library's reducer would step a null data pointer here.
    std::vector<std::size_t> kept;
    const auto& shape = r.shape();
    for (std::size_t d = 0; d < shape.size(); ++d)
      if (std::find(axes.begin(), axes.end(), d) == axes.end()) kept.push_back(shape[d]);
    return PolyContainer<P>::from_shape(kept);
  }
  auto functor = xt::make_xreducer_functor(detail::AccumulatePoly{}, detail::ZeroPoly<P>{}, detail::AccumulatePoly{});
  return PolyContainer<P>(xt::reduce(std::move(functor), r.values(), axes, xt::evaluation_strategy::lazy));
}

// The elements as numbers: the zero polynomial is 0, a constant its value;
// any other element is refused.
template <class R>
std::vector<typename R::Element::Coefficient> ConstantValues(const R& r) {
  using C = typename R::Element::Coefficient;
  std::vector<C> out;
  out.reserve(r.size());
  ForEachElement(r, [&](const typename R::Element& e) {
    if (e.empty()) {
      out.push_back(C(0));
    } else if (e.size() == 1 && e.terms.begin()->first.empty()) {
      out.push_back(e.terms.begin()->second);
    } else {
      std::string text = ToString(e);
      if (text.size() > 80) text = text.substr(0, 77) + "...";
      throw detail::NotAConstant("the element at " + detail::PositionText(out.size(), r.shape()) + " is " + text +
                                 ", not a constant");
    }
  });
  return out;
}

}  // namespace libkavit
