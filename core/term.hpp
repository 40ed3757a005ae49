// Terms: normalised monomials over binary or spin variables.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <new>
#include <stdexcept>
#include <type_traits>
#include <utility>

namespace libkavit {

// Variable kinds. A binary variable takes 0 or 1 (x*x == x); a spin variable
// takes -1 or +1 (s*s == 1).
struct Binary {};
struct Ising {};

template <class V>
inline constexpr bool kIsBinary = std::is_same_v<V, Binary>;

// The term hash of an ascending index list: an integer mix of each index
// folded in with a hash-combine step. It is part of the system's contract
// (equal terms hash equally whatever container they were built from).
inline std::uint64_t HashStep(std::uint64_t seed, std::uint32_t index) noexcept {
  std::uint64_t h = static_cast<std::uint64_t>(index) * 0xff51afd7ed558ccdULL;
  h ^= h >> 33;
  return seed ^ (h + 0x9e3779b9ULL + (seed << 6) + (seed >> 2));
}
inline std::uint64_t HashIndices(const std::uint32_t* first, const std::uint32_t* last) noexcept {
  std::uint64_t seed = 0;
  for (; first != last; ++first) seed = HashStep(seed, *first);
  return seed;
}

// Sorted list of variable indices with four indices held inline. Terms are
// the keys of every polynomial's table, so the layout is kept small (24 bytes):
// an inline buffer that doubles as the heap pointer once the list spills.
class IndexList {
 public:
  static constexpr std::uint32_t kInline = 4;

  IndexList() noexcept : store_{}, size_(0), capacity_(kInline) {}
  explicit IndexList(std::size_t n) : IndexList() { resize_uninitialised(n); }
  IndexList(const IndexList& o) : IndexList() {
    if (o.size_ <= kInline) {
      // Short lists (nearly all terms) copy as one block, no branch on size.
      std::memcpy(store_.local, o.data(), sizeof(store_.local));
      size_ = o.size_;
      return;
    }
    resize_uninitialised(o.size_);
    std::memcpy(data(), o.data(), size_ * sizeof(std::uint32_t));
  }
  IndexList(IndexList&& o) noexcept : size_(o.size_), capacity_(o.capacity_) {
    std::memcpy(&store_, &o.store_, sizeof(store_));
    o.size_ = 0;
    o.capacity_ = kInline;
  }
  IndexList& operator=(const IndexList& o) {
    if (this != &o) {
      size_ = 0;
      resize_uninitialised(o.size_);
      if (size_) std::memcpy(data(), o.data(), size_ * sizeof(std::uint32_t));
    }
    return *this;
  }
  IndexList& operator=(IndexList&& o) noexcept {
    if (this != &o) {
      release();
      size_ = o.size_;
      capacity_ = o.capacity_;
      std::memcpy(&store_, &o.store_, sizeof(store_));
      o.size_ = 0;
      o.capacity_ = kInline;
    }
    return *this;
  }
  ~IndexList() { release(); }

  std::uint32_t* data() noexcept { return is_inline() ? store_.local : store_.heap; }
  const std::uint32_t* data() const noexcept { return is_inline() ? store_.local : store_.heap; }
  std::size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }
  std::uint32_t* begin() noexcept { return data(); }
  std::uint32_t* end() noexcept { return data() + size_; }
  const std::uint32_t* begin() const noexcept { return data(); }
  const std::uint32_t* end() const noexcept { return data() + size_; }
  std::uint32_t operator[](std::size_t i) const noexcept { return data()[i]; }
  std::uint32_t& operator[](std::size_t i) noexcept { return data()[i]; }
  std::uint32_t back() const noexcept { return data()[size_ - 1]; }

  // Sets the length to n; existing contents up to min(n, size) are kept.
  void resize_uninitialised(std::size_t n) {
    if (n > 0xffffffffu) throw std::length_error("term too long");
    if (n > capacity_) {
      auto* p = static_cast<std::uint32_t*>(::operator new(n * sizeof(std::uint32_t)));
      if (size_) std::memcpy(p, data(), size_ * sizeof(std::uint32_t));
      release();
      store_.heap = p;
      capacity_ = static_cast<std::uint32_t>(n);
    }
    size_ = static_cast<std::uint32_t>(n);
  }
  // Shortens the list (never grows it).
  void truncate(std::size_t n) noexcept { size_ = static_cast<std::uint32_t>(n); }

  // HashIndices of the list; the slots past the length are never read.
  std::uint64_t Hash() const noexcept { return HashIndices(data(), data() + size_); }

  // The hash tables place the list by. A list of up to four indices is read
  // as two words (an inline list has four slots, a heap one at least five)
  // with the slots past its length masked out, so equal lists hash equally
  // wherever they are stored; longer lists fold in index by index.
  std::uint64_t TableHash() const noexcept {
    std::uint64_t x;
    if (size_ <= kInline) {
      static constexpr std::uint64_t kLow[] = {0, 0xffffffffu, ~0ull, ~0ull, ~0ull};
      static constexpr std::uint64_t kHigh[] = {0, 0, 0, 0xffffffffu, ~0ull};
      std::uint64_t w[2];
      std::memcpy(w, data(), sizeof(w));
      x = (w[0] & kLow[size_]) * 0x9e3779b97f4a7c15ULL + (w[1] & kHigh[size_]) * 0xc2b2ae3d27d4eb4fULL + size_;
    } else {
      x = HashIndices(data(), data() + size_);
    }
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdULL;
    x ^= x >> 33;
    x *= 0xc4ceb9fe1a85ec53ULL;
    x ^= x >> 33;
    return x;
  }

 private:
  bool is_inline() const noexcept { return capacity_ <= kInline; }
  void release() noexcept {
    if (!is_inline()) ::operator delete(store_.heap);
    capacity_ = kInline;
  }
  union Store {
    std::uint32_t local[kInline];
    std::uint32_t* heap;
  } store_;
  std::uint32_t size_;
  std::uint32_t capacity_;
};

// The hash is not stored: a table entry is the index list and the
// coefficient (32 bytes), and hashing two or three indices again costs less
// than the memory an extra word in every entry of every table would.
struct Term {
  IndexList indices;

  Term() = default;
  explicit Term(IndexList list) noexcept : indices(std::move(list)) {}

  std::size_t size() const noexcept { return indices.size(); }
  bool empty() const noexcept { return indices.empty(); }
  std::uint64_t Hash() const noexcept { return indices.Hash(); }

  friend bool operator==(const Term& a, const Term& b) noexcept {
    return a.indices.size() == b.indices.size() &&
           std::equal(a.indices.begin(), a.indices.end(), b.indices.begin());
  }
};

// A term with its coefficient: the entry of a term table and the result of a
// term product.
template <class C>
struct TermNode {
  Term term;
  C coefficient;
};

static_assert(sizeof(Term) == 24, "a term is its index list alone");
static_assert(sizeof(TermNode<double>) == 32, "a table entry with a real coefficient takes 32 bytes");

namespace detail {
template <class V>
inline std::size_t Normalise(std::uint32_t* p, std::size_t n) noexcept {
  std::sort(p, p + n);
  if constexpr (kIsBinary<V>) {
    return static_cast<std::size_t>(std::unique(p, p + n) - p);
  } else {
    // Equal pairs cancel: keep the indices that occur an odd number of times.
    std::size_t out = 0;
    bool pending = false;
    for (std::size_t i = 0; i < n; ++i) {
      if (pending && p[out - 1] == p[i]) {
        --out;
        pending = false;
      } else {
        p[out++] = p[i];
        pending = true;
      }
    }
    return out;
  }
}
}  // namespace detail

// Builds a normalised term of kind V from indices in any order, repeats allowed.
template <class V, class It>
Term MakeTerm(It first, It last) {
  IndexList list(static_cast<std::size_t>(std::distance(first, last)));
  std::uint32_t* p = list.data();
  for (; first != last; ++first) *p++ = static_cast<std::uint32_t>(*first);
  list.truncate(detail::Normalise<V>(list.data(), list.size()));
  return Term(std::move(list));
}

template <class V, class Range>
Term MakeTermFrom(const Range& r) {
  return MakeTerm<V>(std::begin(r), std::end(r));
}

inline Term ConstantTerm() { return Term(); }

// Builds a term from indices that are already ascending and distinct.
inline Term TermFromSorted(const std::uint32_t* first, const std::uint32_t* last) {
  IndexList list(static_cast<std::size_t>(last - first));
  if (first != last) std::memcpy(list.data(), first, (last - first) * sizeof(std::uint32_t));
  return Term(std::move(list));
}

// Index list of the product of two normalised terms: union for binary
// variables, symmetric difference for spins.
template <class V>
Term MergeIndices(const Term& a, const Term& b) {
  if (b.empty()) return a;
  if (a.empty()) return b;
  IndexList list(a.size() + b.size());
  std::uint32_t* out = list.data();
  const std::uint32_t *pa = a.indices.begin(), *ea = a.indices.end();
  const std::uint32_t *pb = b.indices.begin(), *eb = b.indices.end();
  while (pa != ea && pb != eb) {
    if (*pa < *pb) {
      *out++ = *pa++;
    } else if (*pb < *pa) {
      *out++ = *pb++;
    } else {
      if constexpr (kIsBinary<V>) *out++ = *pa;
      ++pa;
      ++pb;
    }
  }
  while (pa != ea) *out++ = *pa++;
  while (pb != eb) *out++ = *pb++;
  list.truncate(static_cast<std::size_t>(out - list.data()));
  return Term(std::move(list));
}

}  // namespace libkavit
