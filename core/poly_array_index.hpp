// Index keys of polynomial arrays: integers, slices, ellipsis and new axes,
// numpy's rules and messages. The key arrives as a list of items already
// read from the caller's language; an item that could not be read is kept as
// an invalid item so that errors come in the order of the items.
#pragma once

#include <xtensor/xslice.hpp>
#include <xtensor/xstrided_view.hpp>

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/poly_array.hpp"

namespace libkavit {

// One bound of a slice: absent, a 32-bit value, or a value that did not
// convert.
struct KeyBound {
  enum class Kind { kAbsent, kValue, kInvalid };
  Kind kind = Kind::kAbsent;
  int value = 0;
};

struct KeyItem {
  enum class Kind { kInteger, kSlice, kEllipsis, kNewAxis, kInvalid };
  Kind kind = Kind::kInvalid;
  int value = 0;  // kInteger: the index as given
  KeyBound start, stop, step;  // kSlice

  static KeyItem Integer(int v) { return KeyItem{Kind::kInteger, v, {}, {}, {}}; }
  static KeyItem Slice(KeyBound b, KeyBound e, KeyBound s) { return KeyItem{Kind::kSlice, 0, b, e, s}; }
  static KeyItem Ellipsis() { return KeyItem{Kind::kEllipsis, 0, {}, {}, {}}; }
  static KeyItem NewAxis() { return KeyItem{Kind::kNewAxis, 0, {}, {}, {}}; }
  static KeyItem Invalid() { return KeyItem{}; }
};

// The parsed key: the normalised integer items, and one xtensor slice per
// item. A key with as many integers as the indexed object has axes names one
// element; any other key selects a view.
struct IndexKey {
  std::vector<int> indices;
  xt::xstrided_slice_vector slices;

  bool IsFullIndex(std::size_t ndim) const noexcept { return indices.size() == ndim; }
};

inline constexpr const char* kInvalidIndex = "Invalid index/slice";

namespace detail {

inline std::string TooManyIndices(std::size_t ndim, std::size_t count) {
  return "too many indices for array: array is " + std::to_string(ndim) + "-dimensional, but " +
         std::to_string(count) + " were indexed";
}

// An index normalised against an axis of length n; the message names the
// index as it was given.
inline std::int64_t NormaliseIndex(int given, std::size_t axis, std::size_t n) {
  std::int64_t i = given;
  const std::int64_t len = static_cast<std::int64_t>(n);
  if (i < 0 && i + len >= 0) i += len;
  if (i < 0 || i >= len)
    throw std::out_of_range("index " + std::to_string(given) + " is out of bounds for axis " + std::to_string(axis) +
                            " with size " + std::to_string(n));
  return i;
}

inline std::ptrdiff_t BoundValue(const KeyBound& b) {
  if (b.kind == KeyBound::Kind::kInvalid) throw std::invalid_argument(kInvalidIndex);
  return b.value;
}

inline xt::xstrided_slice<std::ptrdiff_t> SliceEntry(const KeyItem& item, std::size_t n) {
  using xt::placeholders::_;
  using K = KeyBound::Kind;
  const bool hb = item.start.kind != K::kAbsent, he = item.stop.kind != K::kAbsent, hs = item.step.kind != K::kAbsent;
  std::ptrdiff_t b = hb ? BoundValue(item.start) : 0;
  std::ptrdiff_t e = he ? BoundValue(item.stop) : 0;
  std::ptrdiff_t s = hs ? BoundValue(item.step) : 1;
  if (hs && s == 0) throw std::invalid_argument("slice step cannot be zero");
  if (!hb && !he && !hs) return xt::all();
  if (!hb && !he) return xt::range(_, _, s);
  if (!hb && !hs) return xt::range(_, e);
  if (!hb) return xt::range(_, e, s);
  if (!he && !hs) return xt::range(b, _);
  if (!he) return xt::range(b, _, s);
  if (!hs) return xt::range(b, e);
  // A selection that runs against its step is empty: hand xtensor a range of
  // equal start and stop rather than one of negative length.
  const std::ptrdiff_t len = static_cast<std::ptrdiff_t>(n);
  const std::ptrdiff_t nb = b < 0 ? b + len : b, ne = e < 0 ? e + len : e;
  if ((s > 0 && nb >= ne) || (s < 0 && nb <= ne)) e = b;
  return xt::range(b, e, s);
}

}  // namespace detail

// Parses a key of `count` items against the shape of the indexed object.
// Nothing is changed while a key is parsed.
inline IndexKey ParseIndexKey(const KeyItem* items, std::size_t count, const ArrayShape& shape) {
  using K = KeyItem::Kind;
  const std::size_t ndim = shape.size();
  std::size_t m = 0;
  bool ellipsis = false;
  for (std::size_t i = 0; i < count; ++i) {
    if (items[i].kind == K::kEllipsis) {
      if (ellipsis) throw std::out_of_range("an index can only have a single ellipsis ('...')");
      ellipsis = true;
    } else if (items[i].kind != K::kNewAxis) {
      ++m;
    }
  }
  if (m > ndim) throw std::out_of_range(detail::TooManyIndices(ndim, m));

  IndexKey key;
  key.indices.reserve(count);
  key.slices.reserve(count);
  std::size_t axis = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const KeyItem& item = items[i];
    switch (item.kind) {
      case K::kSlice:
        key.slices.push_back(detail::SliceEntry(item, shape[axis]));
        ++axis;
        break;
      case K::kEllipsis:
        key.slices.push_back(xt::ellipsis());
        axis += ndim - m;
        break;
      case K::kNewAxis:
        key.slices.push_back(xt::newaxis());
        break;
      case K::kInteger: {
        std::int64_t v = detail::NormaliseIndex(item.value, axis, shape[axis]);
        key.indices.push_back(static_cast<int>(v));
        key.slices.push_back(static_cast<std::ptrdiff_t>(v));
        ++axis;
        break;
      }
      case K::kInvalid:
        throw std::invalid_argument(kInvalidIndex);
    }
  }
  return key;
}

inline IndexKey ParseIndexKey(const std::vector<KeyItem>& items, const ArrayShape& shape) {
  return ParseIndexKey(items.data(), items.size(), shape);
}

// The integer fast path: k integers for the first k axes, normalised and
// checked; no key record is built.
inline std::vector<std::size_t> CheckIntegerIndices(const ArrayShape& shape, const int* given, std::size_t k) {
  if (shape.size() < k)
    throw std::out_of_range("IndexError: too many indices for array: array is " + std::to_string(shape.size()) +
                            "-dimensional, but " + std::to_string(k) + " were indexed");
  std::vector<std::size_t> out(k);
  for (std::size_t a = 0; a < k; ++a) out[a] = static_cast<std::size_t>(detail::NormaliseIndex(given[a], a, shape[a]));
  return out;
}

// The window of the receiver that a parsed key selects.
template <class R>
ArrayWindow KeyWindow(const R& r, const IndexKey& key) {
  return SlicedWindow(r, key.slices);
}

// The window of the receiver with its first k axes fixed at the given
// (checked) indices.
template <class R>
ArrayWindow LeadingIndexWindow(const R& r, const std::vector<std::size_t>& idx) {
  xt::xstrided_slice_vector slices;
  slices.reserve(idx.size());
  for (std::size_t v : idx) slices.push_back(static_cast<std::ptrdiff_t>(v));
  return SlicedWindow(r, slices);
}

}  // namespace libkavit
