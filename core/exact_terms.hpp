// Integer coefficients that the core derives on the user's behalf (a
// reduction to degree two, the binary form a client is sent, a problem
// written onto hardware chains). The user's own integer arithmetic wraps at
// 32 bits, but a derived polynomial that wrapped would be another problem,
// one whose minimum may be the user's worst answer: so derived coefficients
// are computed in 128 bits and a polynomial with one that does not fit 32
// bits is refused with std::overflow_error, naming the term and the value.
// Real coefficients are derived with the ordinary operations.
#pragma once

#include <boost/unordered/unordered_flat_map.hpp>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>

#include "core/exact_value.hpp"
#include "core/poly.hpp"
#include "core/poly_text.hpp"
#include "core/quadratize_batch.hpp"

namespace libkavit {

using exact::Wide;

// The type a coefficient of type C is derived in. Every derivation keeps
// its integer values far inside 128 bits: a contribution is a 32-bit
// coefficient times at most 2^62, and no term gathers 2^32 contributions.
template <class C>
using Derived = std::conditional_t<std::is_floating_point_v<C>, C, Wide>;

// The coefficient operations for derived integers, so that code written once
// for every coefficient type reads the same with them.
inline Wide AddCoef(Wide a, Wide b) noexcept { return a + b; }
inline Wide MulCoef(Wide a, Wide b) noexcept { return a * b; }
inline Wide NegCoef(Wide a) noexcept { return -a; }

inline bool FitsInt32(Wide v) noexcept { return static_cast<std::int32_t>(v) == v; }

// "<what> (coefficient 4294967296 of q_0 q_3)", or "(constant ...)" for the
// term without variables; variables are written with `symbol`.
template <class V>
std::string DerivedOverflowText(const char* what, char symbol, const Term& t, const std::string& value) {
  std::string text = what;
  if (t.empty()) return text + " (constant " + value + ")";
  detail::SymbolRestorer restore{detail::PrintSymbol<V>(), detail::PrintSymbol<V>()};
  detail::PrintSymbol<V>() = symbol;
  return text + " (coefficient " + value + " of " + TermToString<V>(t) + ")";
}

template <class V>
[[noreturn]] void ThrowDerivedOverflow(const char* what, char symbol, const Term& t, Wide value) {
  throw std::overflow_error(DerivedOverflowText<V>(what, symbol, t, exact::Text(value)));
}

// Integer contributions added into a polynomial whose coefficients are
// exact, keeping them exact. A sum that leaves 32 bits on the way is carried
// on in 128 bits beside the table (later contributions may bring it back);
// Finish writes such sums back, or refuses the polynomial when one does not
// fit: of those, the term nearest the start of the polynomial's text is
// named. The table is touched as by Poly::AddTerm otherwise.
template <class V>
class ExactSum {
 public:
  ExactSum(Poly<V, int>& target, const char* what) : target_(target), what_(what) {}
  ExactSum(const ExactSum&) = delete;
  ExactSum& operator=(const ExactSum&) = delete;

  void AddTerm(Term&& t, Wide c) {
    if (c == 0) return;
    if (!outside_.empty()) [[unlikely]] {
      if (auto it = outside_.find(t); it != outside_.end()) {
        it->second += c;
        return;
      }
    }
    auto [it, inserted] = target_.terms.try_emplace(std::move(t), 0);
    const Wide sum = static_cast<Wide>(it->second) + c;
    if (FitsInt32(sum)) [[likely]] {
      if (sum == 0) target_.terms.erase(it);
      else it->second = static_cast<int>(sum);
      return;
    }
    outside_.emplace(it->first, sum);
    target_.terms.erase(it);
  }
  void AddTerm(const Term& t, Wide c) { AddTerm(Term(t), c); }

  void Finish() {
    if (auto refused = Settle()) ThrowDerivedOverflow<V>(what_, target_.symbol, refused->first, refused->second);
  }

  // Finish without the refusal: the sums that fit are written back, and the
  // term and sum of the refusal Finish would make, if any, are given.
  std::optional<std::pair<Term, Wide>> Settle() {
    std::optional<std::pair<Term, Wide>> refused;
    Drain([&](const Term& t, Wide v) {
      if (!FitsInt32(v)) {
        const std::pair<Term, Wide> e(t, v);
        if (!refused || TermOrder<V, int>()(&e, &*refused)) refused = e;
      } else if (v != 0) {
        target_.AddTerm(t, static_cast<int>(v));
      }
    });
    return refused;
  }

  // Hands every sum held beside the table (each outside 32 bits when it was
  // last added to) to f(term, sum) and forgets it, for a caller that adds
  // more to them elsewhere.
  template <class F>
  void Drain(F&& f) {
    for (const Entry& e : outside_) f(e.first, e.second);
    outside_.clear();
  }

 private:
  using Outside = boost::unordered_flat_map<Term, Wide, TermHasher, std::equal_to<Term>>;
  using Entry = typename Outside::value_type;
  Poly<V, int>& target_;
  const char* what_;
  Outside outside_;
};

// Whether a derivation must sum exactly, given a bound on the sum of the
// magnitudes of all it writes: below 2^31 (with a margin for the rounding
// of the bound; NaN is never below) no sum can leave 32 bits.
inline bool NeedsExactSums(double bound) { return !(bound < 2.1e9); }

// The sink of a derivation that writes many terms into `target`, batched
// (see TermBatch): real coefficients are added as they come, integer ones
// exactly (ExactSum). Finish ends the writing and makes the refusal, if any.
// A caller whose bound shows that no sum can leave 32 bits passes exact =
// !NeedsExactSums(bound): the terms are then added as plain integers, at the
// cost of real ones.
template <class V, class C>
class DerivedTerms;

template <class V>
class DerivedTerms<V, double> {
 public:
  DerivedTerms(Poly<V, double>& target, const char* /*what*/, bool /*exact*/ = true) : batch_(target) {}
  void AddTerm(Term&& t, double c) { batch_.AddTerm(std::move(t), c); }
  void AddTerm(const Term& t, double c) { batch_.AddTerm(t, c); }
  void Finish() { batch_.Flush(); }
  // Real sums are never refused (the type is that of the integer sink's).
  std::optional<std::pair<Term, Wide>> Settle() {
    batch_.Flush();
    return std::nullopt;
  }

 private:
  BatchedTerms<V, double> batch_;
};

template <class V>
class DerivedTerms<V, int> {
 public:
  DerivedTerms(Poly<V, int>& target, const char* what, bool exact = true)
      : exact_(exact), sum_(target, what), exact_batch_(sum_), plain_batch_(target) {}
  void AddTerm(Term&& t, Wide c) {
    if (exact_) exact_batch_.AddTerm(std::move(t), c);
    else plain_batch_.AddTerm(std::move(t), static_cast<int>(c));
  }
  void AddTerm(const Term& t, Wide c) { AddTerm(Term(t), c); }
  void Finish() {
    if (!exact_) {
      plain_batch_.Flush();
      return;
    }
    exact_batch_.Flush();
    sum_.Finish();
  }
  // Finish without the refusal, for a caller that words its own: the term
  // and sum Finish would refuse, if any (ExactSum::Settle).
  std::optional<std::pair<Term, Wide>> Settle() {
    if (!exact_) {
      plain_batch_.Flush();
      return std::nullopt;
    }
    exact_batch_.Flush();
    return sum_.Settle();
  }

 private:
  const bool exact_;
  ExactSum<V> sum_;
  TermBatch<ExactSum<V>, Wide> exact_batch_;
  BatchedTerms<V, int> plain_batch_;
};

}  // namespace libkavit
