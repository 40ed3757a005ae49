// Logical operations on binary polynomials, written as arithmetic (none of
// them checks that its operands are 0/1-valued), and folds over sequences.
#pragma once

#include <cstddef>
#include <utility>

#include "core/poly.hpp"
#include "core/poly_ops.hpp"

namespace libkavit {

// a | b = a + b - a b
template <class C>
Poly<Binary, C> operator|(const Poly<Binary, C>& a, const Poly<Binary, C>& b) {
  Poly<Binary, C> s = a + b;
  Poly<Binary, C> p = a * b;
  NegateInPlace(p);
  s += p;
  return s;
}

// a ^ b = a + b - 2 a b
template <class C>
Poly<Binary, C> operator^(const Poly<Binary, C>& a, const Poly<Binary, C>& b) {
  Poly<Binary, C> s = a + b;
  Poly<Binary, C> p = (a * 2) * b;
  NegateInPlace(p);
  s += p;
  return s;
}

// ~a = 1 - a, keeping a's symbol.
template <class C>
Poly<Binary, C> operator~(const Poly<Binary, C>& a) {
  Poly<Binary, C> n = -a;
  n += 1;
  return n;
}

// a |= b: a + (1 - a) b
template <class C>
Poly<Binary, C>& operator|=(Poly<Binary, C>& a, const Poly<Binary, C>& b) {
  Poly<Binary, C> t = -a;
  t += 1;
  Poly<Binary, C> u = t * b;
  a += u;
  return a;
}

// a ^= b: a + (1 - 2a) b
template <class C>
Poly<Binary, C>& operator^=(Poly<Binary, C>& a, const Poly<Binary, C>& b) {
  Poly<Binary, C> t = a * 2;
  NegateInPlace(t);
  t += 1;
  Poly<Binary, C> u = t * b;
  a += u;
  return a;
}

template <class It>
auto SumPoly(It first, It last) {
  using P = std::decay_t<decltype(*first)>;
  P acc;
  for (; first != last; ++first) acc += *first;
  return acc;
}

template <class It>
auto PairSum(It first, It last) {
  using P = std::decay_t<decltype(*first)>;
  P acc;
  for (It i = first; i != last; ++i) {
    It j = i;
    for (++j; j != last; ++j) acc += (*i) * (*j);
  }
  return acc;
}

template <class It>
auto Product(It first, It last) {
  using P = std::decay_t<decltype(*first)>;
  P acc;
  acc += 1;
  for (; first != last; ++first) acc *= *first;
  return acc;
}

template <class It>
auto Union(It first, It last) {
  using P = std::decay_t<decltype(*first)>;
  P acc;
  for (; first != last; ++first) acc |= *first;
  return acc;
}

template <class It>
auto Intersection(It first, It last) {
  return Product(first, last);
}

template <class It>
auto SymmetricDifference(It first, It last) {
  using P = std::decay_t<decltype(*first)>;
  P acc;
  for (; first != last; ++first) acc ^= *first;
  return acc;
}

}  // namespace libkavit
