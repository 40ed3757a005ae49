// Canonical text of a polynomial: terms of higher degree first, equal
// degrees in ascending index order, the constant last.
#pragma once

#include <algorithm>
#include <charconv>
#include <cmath>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/poly.hpp"

namespace libkavit {

namespace detail {
// Writing a polynomial sorts pointers to its table entries, lends its symbol to one global per
// variable kind while the terms go out, then puts the old symbol back. The term writers take the
// symbol from that global, not from an argument, so a term printed alone shows whatever it holds
// at the time. Each term writes its own minus sign; the loop over terms adds only the separators.
template <class V>
char& PrintSymbol() noexcept {
  if constexpr (kIsBinary<V>) return g_binary_print_symbol;
  else return g_ising_default_symbol;
}

// Restores the print symbol however printing ends.
struct SymbolRestorer {
  char& slot;
  char saved;
  ~SymbolRestorer() { slot = saved; }
};

inline void WriteMagnitude(std::ostream& os, double c) { os << std::fabs(c); }
// Takes negative values only. Unsigned subtraction gives 2147483648 for -2^31, whose negation does
// not fit an int.
inline void WriteMagnitude(std::ostream& os, int c) { os << (0u - static_cast<unsigned>(c)); }
}  // namespace detail

template <class V>
std::string TermToString(const Term& t) {
  std::string out;
  out.reserve(t.size() * 8);
  const char symbol = detail::PrintSymbol<V>();
  char digits[16];
  bool first = true;
  for (std::uint32_t i : t.indices) {
    if (!first) out += ' ';
    first = false;
    // Unsigned, so that bytes from 0x80 up pass the test below where char is signed: 0xE9 comes
    // out as 0xC3 0xA9.
    auto u = static_cast<unsigned char>(symbol);
    if (u < 0x80) {
      out += symbol;
    } else {
      // One byte of Latin-1 written as UTF-8.
      out += static_cast<char>(0xC0 | (u >> 6));
      out += static_cast<char>(0x80 | (u & 0x3F));
    }
    out += '_';
    auto [end, ec] = std::to_chars(digits, digits + sizeof(digits), i);
    out.append(digits, end);
  }
  return out;
}

// True when the term of a is written before the term of b.
template <class V, class C>
struct TermOrder {
  template <class E>
  bool operator()(const E* a, const E* b) const {
    // The sort may compare an element with itself, which must not reach the throw below.
    if (a == b) return false;
    const Term& ta = a->first;
    const Term& tb = b->first;
    if (ta.size() != tb.size()) return ta.size() > tb.size();
    for (std::size_t i = 0; i < ta.size(); ++i)
      if (ta.indices[i] != tb.indices[i]) return ta.indices[i] < tb.indices[i];
    throw std::logic_error("Duplicated key found in Expression");
  }
};

template <class V, class C>
std::ostream& PrintTerm(std::ostream& os, const Term& t, C c) {
  if (IsZero(c)) return os;
  bool constant = t.empty();
  if (IsOne(c)) {
    if (constant) os << c;
    else os << TermToString<V>(t);
  } else if (IsMinusOne(c)) {
    os << "- ";
    if (constant) detail::WriteMagnitude(os, c);
    else os << TermToString<V>(t);
  } else if (c > C(0)) {
    os << c;
    if (!constant) os << ' ' << TermToString<V>(t);
  } else {
    os << "- ";
    detail::WriteMagnitude(os, c);
    if (!constant) os << ' ' << TermToString<V>(t);
  }
  return os;
}

template <class V, class C>
std::ostream& operator<<(std::ostream& os, const Poly<V, C>& p) {
  if (p.terms.empty()) return os << '0';
  // A lone constant keeps the stream's own sign format: -3, not "- 3".
  if (p.terms.size() == 1 && p.terms.begin()->first.empty()) return os << p.terms.begin()->second;
  using Entry = typename Poly<V, C>::Table::value_type;
  std::vector<const Entry*> order;
  order.reserve(p.terms.size());
  for (const auto& e : p.terms) order.push_back(&e);
  std::sort(order.begin(), order.end(), TermOrder<V, C>());
  // The old symbol is saved before the next line overwrites it.
  detail::SymbolRestorer restore{detail::PrintSymbol<V>(), detail::PrintSymbol<V>()};
  detail::PrintSymbol<V>() = p.symbol;
  bool first = true;
  for (const Entry* e : order) {
    // With coefficients 2, -3 and 1 this gives "2 x_0 x_1 - 3 x_0 + 1".
    if (!first) os << (e->second > C(0) ? " + " : " ");
    first = false;
    PrintTerm<V, C>(os, e->first, e->second);
  }
  return os;
}

// A fresh stream means doubles show six significant digits.
template <class V, class C>
std::string ToString(const Poly<V, C>& p) {
  std::ostringstream os;
  os << p;
  return os.str();
}

}  // namespace libkavit
