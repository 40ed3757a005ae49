// Terms: normalised monomials over binary or spin variables.
#pragma once

#include <algorithm>
#include <bit>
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

// List of variable indices (ascending in a term) with up to four indices
// held inline. Terms are the keys of every polynomial's table, so the layout
// is kept to four 32-bit words (16 bytes; a table entry with a real
// coefficient is 24):
//   - four indices whose last is below 2^31: the four indices as they are;
//   - up to three indices: the indices, and in the last word a tag (top bit
//     set, next bit clear) with the length;
//   - anything else, on the heap: the pointer in the first two words, the
//     length in the third, and a tag (top two bits set) with the capacity.
// Every list has exactly one form: a list that can be held inline is, and
// its unused words are zero, so equal inline lists are equal word for word.
// Indices are only written through the builders (FromRange, Build), which
// pick the form.
class IndexList {
 public:
  static constexpr std::size_t kInline = 4;
  // Lists up to this long are built on the stack before they take their form.
  static constexpr std::size_t kStack = 8;

  IndexList() noexcept : words_{0, 0, 0, kShortTag} {}
  IndexList(const IndexList& o) : IndexList() {
    if (o.is_inline()) {
      // Short lists (nearly all terms) copy as one block, no branch on size.
      std::memcpy(words_, o.words_, sizeof(words_));
      return;
    }
    const std::uint32_t n = o.words_[2];
    std::uint32_t* p = Allocate(n);
    std::memcpy(p, o.heap(), n * sizeof(std::uint32_t));
    SetHeap(p, n, n);
  }
  IndexList(IndexList&& o) noexcept {
    std::memcpy(words_, o.words_, sizeof(words_));
    o.SetShort(0);
  }
  IndexList& operator=(const IndexList& o) {
    if (this == &o) return *this;
    if (o.is_inline()) {
      release();
      std::memcpy(words_, o.words_, sizeof(words_));
    } else if (!is_inline() && capacity() >= o.words_[2]) {
      std::memcpy(heap(), o.heap(), o.words_[2] * sizeof(std::uint32_t));
      words_[2] = o.words_[2];
    } else {
      const std::uint32_t n = o.words_[2];
      std::uint32_t* p = Allocate(n);
      std::memcpy(p, o.heap(), n * sizeof(std::uint32_t));
      release();
      SetHeap(p, n, n);
    }
    return *this;
  }
  IndexList& operator=(IndexList&& o) noexcept {
    if (this != &o) {
      release();
      std::memcpy(words_, o.words_, sizeof(words_));
      o.SetShort(0);
    }
    return *this;
  }
  ~IndexList() { release(); }

  // The list of the n indices from p, in that order.
  static IndexList FromRange(const std::uint32_t* p, std::size_t n) {
    IndexList l;
    if (n < kInline) {
      if (n) std::memcpy(l.words_, p, n * sizeof(std::uint32_t));
      l.words_[3] = kShortTag | static_cast<std::uint32_t>(n);
    } else if (n == kInline && p[3] < kTagBit) {
      std::memcpy(l.words_, p, sizeof(l.words_));
    } else {
      CheckLength(n);
      std::uint32_t* h = Allocate(n);
      std::memcpy(h, p, n * sizeof(std::uint32_t));
      l.SetHeap(h, static_cast<std::uint32_t>(n), static_cast<std::uint32_t>(n));
    }
    return l;
  }
  // The list that fill(out) writes: fill gets room for n indices and returns
  // the end of what it wrote.
  template <class Fill>
  static IndexList Build(std::size_t n, Fill&& fill) {
    if (n <= kStack) {
      std::uint32_t buffer[kStack];
      const std::uint32_t* end = fill(static_cast<std::uint32_t*>(buffer));
      return FromRange(buffer, static_cast<std::size_t>(end - buffer));
    }
    CheckLength(n);
    IndexList l;
    std::uint32_t* h = Allocate(n);
    l.SetHeap(h, static_cast<std::uint32_t>(n), static_cast<std::uint32_t>(n));
    const std::uint32_t* end = fill(h);
    l.truncate(static_cast<std::size_t>(end - h));
    return l;
  }

  const std::uint32_t* data() const noexcept { return is_inline() ? words_ : heap(); }
  std::size_t size() const noexcept {
    const std::uint32_t tag = words_[3];
    if (!(tag & kTagBit)) return kInline;
    return (tag & kHeapBit) ? words_[2] : (tag & 3u);
  }
  bool empty() const noexcept { return size() == 0; }
  const std::uint32_t* begin() const noexcept { return data(); }
  const std::uint32_t* end() const noexcept { return data() + size(); }
  std::uint32_t operator[](std::size_t i) const noexcept { return data()[i]; }
  std::uint32_t back() const noexcept { return data()[size() - 1]; }

  // An inline list and a heap one always differ: a list that can be held
  // inline is, and then its unused words are zero.
  friend bool operator==(const IndexList& a, const IndexList& b) noexcept {
    if (a.is_inline() || b.is_inline()) return std::memcmp(a.words_, b.words_, sizeof(a.words_)) == 0;
    return a.words_[2] == b.words_[2] && std::memcmp(a.heap(), b.heap(), a.words_[2] * sizeof(std::uint32_t)) == 0;
  }

  // Shortens the list to its first n indices (never grows it). A list that
  // becomes short enough moves back inline.
  void truncate(std::size_t n) noexcept {
    if (n >= size()) return;
    if (is_inline()) {
      SetShort(n);
      return;
    }
    std::uint32_t* p = heap();
    if (n < kInline || (n == kInline && p[3] < kTagBit)) {
      std::memcpy(words_, p, n * sizeof(std::uint32_t));
      if (n < kInline) SetShort(n);
      ::operator delete(p);
      return;
    }
    words_[2] = static_cast<std::uint32_t>(n);
  }

  // HashIndices of the list; the slots past the length are never read.
  std::uint64_t Hash() const noexcept { return HashIndices(begin(), end()); }

  // The hash tables place the list by. A list of up to four indices is read
  // as two words with the slots past its length masked out (an inline list
  // is read with its tag word, a heap one has room for at least four), so
  // equal lists hash equally whatever their unused words hold; longer lists
  // fold in index by index.
  std::uint64_t TableHash() const noexcept {
    std::uint64_t x;
    const std::size_t n = size();
    if (n <= kInline) {
      static constexpr std::uint64_t kLow[] = {0, 0xffffffffu, ~0ull, ~0ull, ~0ull};
      static constexpr std::uint64_t kHigh[] = {0, 0, 0, 0xffffffffu, ~0ull};
      std::uint64_t w[2];
      std::memcpy(w, data(), sizeof(w));
      x = (w[0] & kLow[n]) * 0x9e3779b97f4a7c15ULL + (w[1] & kHigh[n]) * 0xc2b2ae3d27d4eb4fULL + n;
    } else {
      x = HashIndices(begin(), end());
    }
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdULL;
    x ^= x >> 33;
    x *= 0xc4ceb9fe1a85ec53ULL;
    x ^= x >> 33;
    return x;
  }

 private:
  static constexpr std::uint32_t kTagBit = 0x80000000u;
  static constexpr std::uint32_t kHeapBit = 0x40000000u;
  static constexpr std::uint32_t kShortTag = kTagBit;
  static constexpr std::uint32_t kHeapTag = kTagBit | kHeapBit;

  static void CheckLength(std::size_t n) {
    if (n >= kHeapBit) throw std::length_error("term too long");
  }
  static std::uint32_t* Allocate(std::size_t n) {
    return static_cast<std::uint32_t*>(::operator new(n * sizeof(std::uint32_t)));
  }
  bool is_inline() const noexcept { return (words_[3] & kHeapTag) != kHeapTag; }
  std::uint32_t* heap() const noexcept {
    std::uint32_t* p;
    std::memcpy(&p, words_, sizeof(p));
    return p;
  }
  std::uint32_t capacity() const noexcept { return words_[3] & ~kHeapTag; }
  void SetHeap(std::uint32_t* p, std::uint32_t size, std::uint32_t capacity) noexcept {
    std::memcpy(words_, &p, sizeof(p));
    words_[2] = size;
    words_[3] = kHeapTag | capacity;
  }
  // Marks the first n < 4 words as the list; the others are cleared, so an
  // inline list is the same four words however it was made.
  void SetShort(std::size_t n) noexcept {
    for (std::size_t k = n; k < kInline - 1; ++k) words_[k] = 0;
    words_[3] = kShortTag | static_cast<std::uint32_t>(n);
  }
  void release() noexcept {
    if (!is_inline()) ::operator delete(heap());
  }

  std::uint32_t words_[4];
};

static_assert(sizeof(std::uint32_t*) <= 2 * sizeof(std::uint32_t), "a heap pointer fits in two index words");
// The table hash reads index words as halves of 64-bit words.
static_assert(std::endian::native == std::endian::little, "the table hash assumes a little-endian machine");

// The hash is not stored: a table entry is the index list and the
// coefficient (24 bytes), and hashing two or three indices again costs less
// than the memory an extra word in every entry of every table would.
struct Term {
  IndexList indices;

  Term() = default;
  explicit Term(IndexList list) noexcept : indices(std::move(list)) {}

  std::size_t size() const noexcept { return indices.size(); }
  bool empty() const noexcept { return indices.empty(); }
  std::uint64_t Hash() const noexcept { return indices.Hash(); }

  friend bool operator==(const Term& a, const Term& b) noexcept { return a.indices == b.indices; }
};

// A term with its coefficient: the entry of a term table and the result of a
// term product.
template <class C>
struct TermNode {
  Term term;
  C coefficient;
};

static_assert(sizeof(Term) == 16, "a term is its index list alone");
static_assert(sizeof(TermNode<double>) == 24, "a table entry with a real coefficient takes 24 bytes");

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

// Builds a term from indices that are already ascending and distinct.
inline Term TermFromSorted(const std::uint32_t* first, const std::uint32_t* last) {
  return Term(IndexList::FromRange(first, static_cast<std::size_t>(last - first)));
}

// Builds a normalised term of kind V from indices in any order, repeats allowed.
template <class V, class It>
Term MakeTerm(It first, It last) {
  const auto n = static_cast<std::size_t>(std::distance(first, last));
  return Term(IndexList::Build(n, [&](std::uint32_t* out) {
    std::uint32_t* p = out;
    for (; first != last; ++first) *p++ = static_cast<std::uint32_t>(*first);
    return out + detail::Normalise<V>(out, n);
  }));
}

template <class V, class Range>
Term MakeTermFrom(const Range& r) {
  return MakeTerm<V>(std::begin(r), std::end(r));
}

inline Term ConstantTerm() { return Term(); }

namespace detail {
// Writes the merged indices of a and b from `out` on; returns the end.
template <class V>
std::uint32_t* MergeInto(const Term& a, const Term& b, std::uint32_t* out) noexcept {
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
  return out;
}
}  // namespace detail

// Index list of the product of two normalised terms: union for binary
// variables, symmetric difference for spins.
template <class V>
Term MergeIndices(const Term& a, const Term& b) {
  if (b.empty()) return a;
  if (a.empty()) return b;
  return Term(IndexList::Build(a.size() + b.size(), [&](std::uint32_t* out) { return detail::MergeInto<V>(a, b, out); }));
}

}  // namespace libkavit
