// The polynomial value: a symbol and a table from terms to non-zero
// coefficients, for binary or spin variables and real or integer coefficients.
#pragma once

#include <boost/unordered/unordered_flat_map.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/coefficient.hpp"
#include "core/memory.hpp"
#include "core/shared_table.hpp"
#include "core/term.hpp"

namespace libkavit {

// Symbol given to freshly made spin polynomials. Printing a spin polynomial
// sets it to that polynomial's symbol while it writes (and restores it after),
// which is how term texts find their letter.
inline char g_ising_default_symbol = 's';
// Letter used by term texts of binary polynomials while one is being printed.
inline char g_binary_print_symbol = 'q';

template <class V>
inline char DefaultSymbol() noexcept {
  if constexpr (kIsBinary<V>) return 'q';
  else return g_ising_default_symbol;
}

struct TermHasher {
  // The hash is mixed to the full width already; the table need not mix again.
  using is_avalanching = void;
  std::size_t operator()(const Term& t) const noexcept { return static_cast<std::size_t>(t.indices.TableHash()); }
};

template <class V, class C>
class Poly {
 public:
  using Variable = V;
  using Coefficient = C;
  using Node = TermNode<C>;
  using Table = boost::unordered_flat_map<Term, C, TermHasher, std::equal_to<Term>,
                                           LargeBlockAllocator<std::pair<const Term, C>>>;

  char symbol;
  // Copies of a large polynomial share one table until either changes.
  SharedTable<Table> terms;

  static const Poly zero;
  static const Poly one;

  Poly() noexcept : symbol(DefaultSymbol<V>()) {}
  explicit Poly(const Node& n) : Poly() { AddTerm(n.term, n.coefficient); }
  explicit Poly(Node&& n) : Poly() { AddTerm(std::move(n.term), n.coefficient); }
  template <class N, std::enable_if_t<std::is_arithmetic_v<N>, int> = 0>
  explicit Poly(N number) : Poly() {
    AddTerm(Term(), ToCoefficient<C>(number));
  }
  Poly(std::initializer_list<Node> nodes) : Poly() {
    for (const Node& n : nodes) AddTerm(n.term, n.coefficient);
  }
  Poly(const Node* nodes, std::size_t count) : Poly() {
    for (std::size_t i = 0; i < count; ++i) AddTerm(nodes[i].term, nodes[i].coefficient);
  }
  Poly(const Node& a, const Node& b) : Poly() {
    AddTerm(a.term, a.coefficient);
    AddTerm(b.term, b.coefficient);
  }

  Poly(const Poly&) = default;
  Poly& operator=(const Poly&) = default;
  // A moved-from polynomial is left empty with its symbol.
  Poly(Poly&& o) noexcept : symbol(o.symbol), terms(std::move(o.terms)) {}
  Poly& operator=(Poly&& o) noexcept {
    if (this != &o) {
      symbol = o.symbol;
      terms = std::move(o.terms);
    }
    return *this;
  }

  std::size_t size() const noexcept { return terms.size(); }
  bool empty() const noexcept { return terms.empty(); }
  void Clear() noexcept { terms.clear(); }
  void Reserve(std::size_t n) { terms.reserve(n); }

  // The insert-or-add rule: the one way a coefficient enters a table.
  void AddTerm(const Term& t, C c) { AddTermAt(t, c); }
  void AddTerm(Term&& t, C c) { AddTermAt(std::move(t), c); }
  // The same, returning the address of the term's entry (0 when nothing was
  // added). Inserts that fill a table front to back fetch the memory ahead
  // of it from there. The entry is gone when the sum cancelled, so the
  // address is only a number to reckon with, never to read.
  template <class T>
  std::uintptr_t AddTermAt(T&& t, C c) {
    if (IsZero(c)) return 0;
    auto [it, inserted] = terms.try_emplace(std::forward<T>(t), c);
    const auto at = reinterpret_cast<std::uintptr_t>(&*it);
    if (!inserted) Accumulate(it, c);
    return at;
  }
  void AddTerm(const Node& n) { AddTerm(n.term, n.coefficient); }
  void AddTerm(Node&& n) { AddTerm(std::move(n.term), n.coefficient); }
  Poly& AddTerm(Term&& t) {
    AddTerm(std::move(t), C(1));
    return *this;
  }

  typename SharedTable<Table>::const_iterator FindTerm(const Term& t) const { return terms.find(t); }
  typename SharedTable<Table>::const_iterator end() const { return terms.end(); }

  // Coefficient of a term, 0 when absent.
  C CoefficientOf(const Term& t) const {
    auto it = terms.find(t);
    return it == terms.end() ? C(0) : it->second;
  }
  C Constant() const { return CoefficientOf(Term()); }

  std::int64_t Degree() const noexcept {
    std::int64_t d = -1;
    for (const auto& [t, c] : terms) d = std::max<std::int64_t>(d, static_cast<std::int64_t>(t.size()));
    return d;
  }
  std::uint32_t MaxIndex() const noexcept {
    std::uint32_t m = 0;
    for (const auto& [t, c] : terms)
      if (!t.empty()) m = std::max(m, t.indices.back());
    return m;
  }

 private:
  void Accumulate(typename SharedTable<Table>::iterator it, C c) {
    C s = AddCoef(it->second, c);
    if (IsZero(s)) terms.erase(it);
    else it->second = s;
  }
};

template <class V, class C>
const Poly<V, C> Poly<V, C>::zero(C(0));
template <class V, class C>
const Poly<V, C> Poly<V, C>::one(C(1));

using BinaryPoly = Poly<Binary, double>;
using BinaryIntPoly = Poly<Binary, int>;
using IsingPoly = Poly<Ising, double>;
using IsingIntPoly = Poly<Ising, int>;

// Product of two term nodes; the coefficient is not tested for zero here,
// the insert-or-add rule of the receiving table takes care of it.
template <class V, class C>
TermNode<C> MultiplyTerms(const TermNode<C>& a, const TermNode<C>& b) {
  return TermNode<C>{MergeIndices<V>(a.term, b.term), MulCoef(a.coefficient, b.coefficient)};
}

}  // namespace libkavit
