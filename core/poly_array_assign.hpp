// Writing into polynomial arrays: one polynomial into a region, and an
// array-like value into a region with numpy's broadcasting.
#pragma once

#include <xtensor/xbroadcast.hpp>
#include <xtensor/xexception.hpp>
#include <xtensor/xnoalias.hpp>

#include <cstddef>
#include <vector>

#include "core/poly_array.hpp"
#include "core/poly_array_manip.hpp"

namespace libkavit {

// Copies a one-element value into every element of the target window, or
// broadcasts a value of several elements to the target's shape. The value is
// read in full before the first element is written, so a value that shares
// elements with the target (the array itself, a view of it) is safe.
template <class R, class E>
void AssignBroadcast(const R& receiver, const ArrayWindow& target, const E& value) {
  using P = typename R::Element;
  PolyArrayView<P, kMaxViewNestDepth> t(receiver.storage(), target);
  if (value.size() == 1) {
    const P* one = nullptr;
    ForEachElement(value, [&](const P& e) { one = &e; });
    Fill(t, *one);
    return;
  }
  const ArrayShape& vs = value.shape();
  const ArrayShape& ts = t.shape();
  if (vs.size() > ts.size()) throw BroadcastError(kBroadcastExceedsTarget, ts, vs);
  for (std::size_t k = 1; k <= vs.size(); ++k) {
    std::size_t e = vs[vs.size() - k], d = ts[ts.size() - k];
    if (e != d && e != 1) throw BroadcastError(kIncompatibleDimensions, ts, vs);
  }
  PolyContainer<P> temp = WithContainer(value, [&](const auto& c) {
    return PolyContainer<P>(xt::broadcast(c, ts));
  });
  std::size_t k = 0;
  ForEachElement(t, [&](P& e) { e = std::move(temp.data()[k++]); });
}

}  // namespace libkavit
