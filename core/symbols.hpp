// Fresh variables: polynomials of one term of one variable, handed out with
// consecutive indices by a counter.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/poly.hpp"

namespace libkavit {

// The variable with index i of a kind: one term, coefficient 1, the default
// symbol of the kind at this moment.
template <class P>
P Variable(std::uint32_t i) {
  P p;
  p.AddTerm(TermFromSorted(&i, &i + 1), typename P::Coefficient(1));
  return p;
}

// Number of elements of an array of the given shape (1 for no axes). A shape
// whose count does not fit a size_t is refused rather than wrapped, since the
// count sizes the storage that the shape then indexes.
inline std::size_t ElementCount(const std::vector<std::size_t>& shape) {
  std::size_t n = 1;
  for (std::size_t extent : shape) {
    if (extent == 0) return 0;
  }
  for (std::size_t extent : shape) {
    if (n > std::numeric_limits<std::size_t>::max() / extent)
      throw std::overflow_error("array is too big; the element count does not fit 64 bits");
    n *= extent;
  }
  return n;
}

// The number of distinct variable indices a generator hands out.
inline constexpr std::uint64_t kSymbolIndexCount = std::uint64_t(1) << 32;

// Hands out variables of one kind. The counter is the only state and wraps
// from 4294967295 to 0; nothing records which indices are in use.
template <class V, class C>
class SymbolGenerator2 {
 public:
  using PolyType = Poly<V, C>;

  SymbolGenerator2() noexcept = default;
  explicit SymbolGenerator2(std::uint32_t start) noexcept : counter_(start) {}

  std::uint32_t counter() const noexcept { return counter_; }

  PolyType NextSymbol() { return Variable<PolyType>(counter_++); }

  // Variables for every element of an array of `shape` in row-major order:
  // element k holds the index counter + k; the counter ends past the last.
  // More variables than there are indices would repeat some (and could not
  // be held anyway): such a shape is refused before anything is made.
  std::vector<PolyType> MakeSymbols(const std::vector<std::size_t>& shape) {
    std::size_t n = ElementCount(shape);
    if (n > kSymbolIndexCount)
      throw std::overflow_error("array is too big: " + std::to_string(n) + " variables, more than the " +
                                std::to_string(kSymbolIndexCount) + " indices of a generator");
    std::vector<PolyType> out;
    out.reserve(n);
    for (std::size_t k = 0; k < n; ++k) out.push_back(NextSymbol());
    return out;
  }

 private:
  std::uint32_t counter_ = 0;
};

}  // namespace libkavit
