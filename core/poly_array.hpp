// Arrays of polynomials: an owning row-major array and its views.
//
// The elements of an array live in one xtensor container held by shared
// ownership. A view is a window (shape, strides, offset) over that same
// container and owns a share of it, so a view, or an element handed out in
// place, never outlives the elements it reads. An array never resizes its
// container in place: an operation that changes the element count gives the
// array a new container (Replace) and leaves the old one to the views that
// still read it. Reshaping in place (SetShape) keeps the container, so views
// made before it stay valid and keep their own window.
#pragma once

#include <xtensor/xarray.hpp>
#include <xtensor/xexception.hpp>
#include <xtensor/xstrided_view.hpp>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "core/polynomial.hpp"

namespace libkavit {

using ArrayShape = xt::svector<std::size_t, 4>;
using ArrayStrides = xt::svector<std::ptrdiff_t, 4>;

// Views nest at most this deep; the deepest view class builds no further view.
inline constexpr int kMaxViewNestDepth = 3;
// The size reported for one stored element, whatever the flavour.
inline constexpr std::size_t kPolyItemSize = 80;

inline constexpr const char* kNestedViewTooDeep = "Nested array view too deep";

// Product of the extents; a shape whose element count does not fit 64 bits
// is refused before anything is allocated.
template <class S>
std::size_t ElementCountOf(const S& shape) {
  std::size_t n = 1;
  bool empty = false;
  for (auto e : shape) empty = empty || e == 0;
  if (empty) return 0;
  for (auto e : shape) {
    if (n > std::numeric_limits<std::size_t>::max() / static_cast<std::size_t>(e))
      throw std::length_error("array is too big; the element count does not fit 64 bits");
    n *= static_cast<std::size_t>(e);
  }
  return n;
}

// A shape as Python writes it in a tuple: "(4, 3)", "(5,)", "()".
template <class S>
std::string ShapeText(const S& shape) {
  std::string out = "(";
  for (std::size_t k = 0; k < shape.size(); ++k) {
    if (k != 0) out += ", ";
    out += std::to_string(shape[k]);
  }
  if (shape.size() == 1) out += ',';
  return out + ')';
}

inline constexpr const char* kIncompatibleDimensions = "Incompatible dimension of arrays, compile in DEBUG for more info";
inline constexpr const char* kBroadcastExceedsTarget = "Broadcast shape has fewer elements than original expression.";

// A broadcast error's text followed by the two shapes that do not fit.
template <class A, class B>
xt::broadcast_error BroadcastError(const char* text, const A& a, const B& b) {
  // The exception copies the text it is given.
  const std::string full = std::string(text) + " (shapes " + ShapeText(a) + " and " + ShapeText(b) + ")";
  return xt::broadcast_error(full.c_str());
}

namespace reshape_detail {
inline constexpr const char* kMismatch = "Negative axis size cannot be inferred. Shape mismatch.";
inline constexpr const char* kWrongCount = "Cannot reshape with incorrect number of elements. Do you mean to resize?";

// A refused reshape's text followed by both element counts: the array's and
// the request's (or, with a -1, the count that fails to divide the array's).
[[noreturn]] inline void Refuse(const char* text, std::size_t n, const std::vector<int>& request, const char* what,
                                unsigned __int128 count) {
  const std::string counted = count > std::numeric_limits<std::uint64_t>::max()
                                  ? "more than " + std::to_string(std::numeric_limits<std::uint64_t>::max())
                                  : std::to_string(static_cast<std::uint64_t>(count));
  throw std::runtime_error(std::string(text) + " (" + std::to_string(n) + " elements into shape " +
                           ShapeText(request) + ", " + what + " " + counted + ")");
}
}  // namespace reshape_detail

// The shape requested by a reshape, with -1 standing for the extent that
// makes the element count n. Zero extents are taken only by arrays without
// elements; a -1 beside a zero has no extent to stand for.
inline ArrayShape ResolveReshape(std::size_t n, const std::vector<int>& request) {
  using reshape_detail::kMismatch;
  using reshape_detail::kWrongCount;
  using reshape_detail::Refuse;
  int negatives = 0;
  bool zero = false;
  for (int q : request) {
    if (q < -1) throw std::runtime_error("negative dimensions are not allowed in a shape");
    negatives += q == -1;
    zero = zero || q == 0;
  }
  if (negatives > 1) throw std::runtime_error("can only specify one unknown dimension");
  ArrayShape shape(request.size());
  if (zero) {
    if (negatives) Refuse(kMismatch, n, request, "whose other extents hold", 0);
    if (n != 0) Refuse(kWrongCount, n, request, "which holds", 0);
    std::copy(request.begin(), request.end(), shape.begin());
    return shape;
  }
  // |product|, saturated just above n: any larger value fails the same tests.
  // The exact one, saturated past 64 bits, is counted for the text only.
  using Wide = unsigned __int128;
  Wide p = 1;
  for (int q : request) p = std::min<Wide>(p * static_cast<Wide>(q < 0 ? 1 : q), Wide(n) + 1);
  auto exact = [&] {
    Wide e = 1;
    const Wide cap = Wide(std::numeric_limits<std::uint64_t>::max()) + 1;
    for (int q : request) e = std::min<Wide>(e * static_cast<Wide>(q < 0 ? 1 : q), cap);
    return e;
  };
  if (Wide(n) % p != 0)
    Refuse(kMismatch, n, request, negatives ? "whose other extents hold" : "which holds", exact());
  for (std::size_t k = 0; k < request.size(); ++k)
    shape[k] = request[k] == -1 ? static_cast<std::size_t>(Wide(n) / p) : static_cast<std::size_t>(request[k]);
  if (!negatives && Wide(n) != p) Refuse(kWrongCount, n, request, "which holds", exact());
  return shape;
}

template <class P>
using PolyContainer = xt::xarray<P>;

// A window over shared element storage: what every view and the array have
// in common. Offsets and strides count elements of the storage.
struct ArrayWindow {
  ArrayShape shape;
  ArrayStrides strides;
  std::size_t offset = 0;
};

// Refuses a window that reaches outside a storage of `size` elements; a
// window without elements reaches nothing.
inline void CheckWindow(const ArrayWindow& w, std::size_t size) {
  if (ElementCountOf(w.shape) == 0) return;
  std::ptrdiff_t lo = static_cast<std::ptrdiff_t>(w.offset), hi = lo;
  for (std::size_t k = 0; k < w.shape.size(); ++k) {
    std::ptrdiff_t span = static_cast<std::ptrdiff_t>(w.shape[k] - 1) * w.strides[k];
    (span < 0 ? lo : hi) += span;
  }
  if (lo < 0 || hi >= static_cast<std::ptrdiff_t>(size))
    throw std::out_of_range("array view reaches outside the array's storage");
}

template <class P, int Depth>
class PolyArrayView;

// The owning array: row-major, contiguous, strides 0 on axes of extent 1.
template <class P>
class PolyArray {
 public:
  using Element = P;
  using Container = PolyContainer<P>;
  static constexpr int kDepth = 0;

  // A 0-dimensional array holding the zero polynomial.
  PolyArray() : storage_(std::make_shared<Container>(Container::from_shape(ArrayShape{}))) {}
  explicit PolyArray(Container c) : storage_(std::make_shared<Container>(std::move(c))) {}
  // An array of `shape` whose elements are the zero polynomial.
  static PolyArray OfShape(const ArrayShape& shape) {
    ElementCountOf(shape);
    return PolyArray(Container::from_shape(shape));
  }

  // Deep copy: the copy shares nothing with the source.
  PolyArray(const PolyArray& o) : storage_(std::make_shared<Container>(*o.storage_)) {}
  PolyArray& operator=(const PolyArray& o) {
    if (this != &o) Replace(Container(*o.storage_));
    return *this;
  }
  PolyArray(PolyArray&&) noexcept = default;
  PolyArray& operator=(PolyArray&&) noexcept = default;

  // Elements may be written through values(); shape and size change only
  // through SetShape and Replace.
  const Container& values() const noexcept { return *storage_; }
  Container& values() noexcept { return *storage_; }
  const std::shared_ptr<Container>& storage() const noexcept { return storage_; }

  const ArrayShape& shape() const noexcept { return storage_->shape(); }
  ArrayStrides strides() const { return ArrayStrides(storage_->strides().begin(), storage_->strides().end()); }
  std::size_t size() const noexcept { return storage_->size(); }
  std::size_t dimension() const noexcept { return storage_->dimension(); }
  ArrayWindow window() const { return ArrayWindow{shape(), strides(), 0}; }

  // New contents. Views made earlier keep reading the old elements.
  void Replace(Container c) {
    if (storage_.use_count() == 1) *storage_ = std::move(c);
    else storage_ = std::make_shared<Container>(std::move(c));
  }

  // Reshape in place by the reshape rule; elements do not move.
  void SetShape(const std::vector<int>& request) {
    ArrayShape s = ResolveReshape(size(), request);
    storage_->reshape(s);
  }

 private:
  std::shared_ptr<Container> storage_;
};

// A view of depth 1 to kMaxViewNestDepth: a window over an array's storage,
// made from an array (depth 1) or from a view one level shallower.
template <class P, int Depth>
class PolyArrayView {
  static_assert(Depth >= 1 && Depth <= kMaxViewNestDepth);

 public:
  using Element = P;
  using Container = PolyContainer<P>;
  static constexpr int kDepth = Depth;

  PolyArrayView(std::shared_ptr<Container> storage, ArrayWindow w) : storage_(std::move(storage)), w_(std::move(w)) {
    CheckWindow(w_, storage_->size());
  }

  // The xtensor view over the storage; it reads and writes the array's
  // elements.
  auto values() const {
    return xt::strided_view(*storage_, ArrayShape(w_.shape), ArrayStrides(w_.strides), w_.offset,
                            xt::layout_type::dynamic);
  }
  const std::shared_ptr<Container>& storage() const noexcept { return storage_; }

  const ArrayShape& shape() const noexcept { return w_.shape; }
  const ArrayStrides& strides() const noexcept { return w_.strides; }
  std::size_t offset() const noexcept { return w_.offset; }
  std::size_t size() const { return ElementCountOf(w_.shape); }
  std::size_t dimension() const noexcept { return w_.shape.size(); }
  const ArrayWindow& window() const noexcept { return w_; }

 private:
  std::shared_ptr<Container> storage_;
  ArrayWindow w_;
};

template <class R>
inline constexpr bool kIsView = R::kDepth > 0;

// What a result with fewer than no axes (a sum along an axis, or a diagonal,
// of something without axes) reports: no shape can be allocated for it.
inline constexpr const char* kNoAxesLeft = "allocator<T>::allocate(size_t n) 'n' exceeds maximum supported size";

// ---- element addressing ----------------------------------------------------

// Offset into the storage of the element at a multi-index of the receiver.
template <class R, class Index>
std::size_t OffsetOf(const R& r, const Index& index) {
  ArrayWindow w = r.window();
  std::ptrdiff_t off = static_cast<std::ptrdiff_t>(w.offset);
  for (std::size_t k = 0; k < index.size(); ++k) off += static_cast<std::ptrdiff_t>(index[k]) * w.strides[k];
  return static_cast<std::size_t>(off);
}

template <class R>
typename R::Element& ElementAt(const R& r, std::size_t offset) {
  return r.storage()->data()[offset];
}

// Storage offsets of the receiver's elements in its row-major order.
template <class R, class F>
void ForEachOffset(const R& r, F&& f) {
  const ArrayWindow w = r.window();
  const std::size_t n = ElementCountOf(w.shape);
  if (n == 0) return;
  const std::size_t dim = w.shape.size();
  ArrayShape index(dim, 0);
  std::ptrdiff_t off = static_cast<std::ptrdiff_t>(w.offset);
  for (std::size_t i = 0; i < n; ++i) {
    f(static_cast<std::size_t>(off));
    for (std::size_t k = dim; k-- > 0;) {
      if (++index[k] < w.shape[k]) {
        off += w.strides[k];
        break;
      }
      off -= static_cast<std::ptrdiff_t>(w.shape[k] - 1) * w.strides[k];
      index[k] = 0;
    }
  }
}

// The receiver's elements in row-major order.
template <class R, class F>
void ForEachElement(const R& r, F&& f) {
  auto* data = r.storage()->data();
  ForEachOffset(r, [&](std::size_t off) { f(data[off]); });
}

// ---- views -----------------------------------------------------------------

// The view one level deeper than the receiver over the window w of its
// storage.
template <class R>
PolyArrayView<typename R::Element, R::kDepth + 1> DeeperView(const R& r, ArrayWindow w) {
  return PolyArrayView<typename R::Element, R::kDepth + 1>(r.storage(), std::move(w));
}

// The window that xtensor's slice list selects from the receiver's window.
template <class R>
ArrayWindow SlicedWindow(const R& r, const xt::xstrided_slice_vector& slices) {
  const ArrayWindow w = r.window();
  xt::detail::strided_view_args<xt::detail::no_adj_strides_policy> args;
  args.fill_args(w.shape, w.strides, w.offset, xt::layout_type::dynamic, slices);
  ArrayWindow out;
  out.shape.assign(args.new_shape.begin(), args.new_shape.end());
  out.strides.assign(args.new_strides.begin(), args.new_strides.end());
  out.offset = args.new_offset;
  return out;
}

// A new array holding copies of the receiver's elements, row-major.
template <class R>
PolyArray<typename R::Element> CopyOf(const R& r) {
  if constexpr (kIsView<R>) return PolyArray<typename R::Element>(typename R::Container(r.values()));
  else return PolyArray<typename R::Element>(r.values());
}

// The receiver's elements as a row-major container: the array's own, or a
// copy of a view's. Calls f with it.
template <class R, class F>
decltype(auto) WithContainer(const R& r, F&& f) {
  if constexpr (kIsView<R>) {
    const typename R::Container c(r.values());
    return f(c);
  } else {
    return f(r.values());
  }
}

}  // namespace libkavit
