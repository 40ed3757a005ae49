// Weighted constraints: a constraint with the multiplier its penalty counts
// with in a model (ConstraintTerm), a non-owning reference to a term that a
// model stores (ConstraintTermRef), and ordered lists of terms.
//
// Lists are joined by one rule, whatever the operands: single items keep
// their order ([left, right]); a list and a single item give the list's terms
// first, whichever side the list stands on; two lists give the left one's
// terms first. An integer-coefficient operand meeting a real one is promoted:
// its constraint converted to real coefficients, its multiplier widened
// exactly. A bare constraint enters with multiplier 1.
#pragma once

#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/coefficient.hpp"
#include "core/coefficient_range.hpp"
#include "core/constraint.hpp"
#include "core/constraint_facts.hpp"
#include "core/penalty_arithmetic.hpp"

namespace libkavit {

template <class A, class B>
struct Tuple2 {
  A first;
  B second;
};

// The constraint is held by a shared pointer and is never changed while
// another term shares it: copying a term, and so a list, copies a pointer
// rather than the constraint's polynomials and callables. Python's sum()
// over constraints copies the list gathered so far at every step, and this
// keeps each of those copies to a pointer per term. The multiplier is the
// term's own.
template <class V, class C, class W>
struct ConstraintTerm {
  using ConstraintType = Constraint<V, C>;
  using Multiplier = W;

  // A default constraint with multiplier 0, not 1.
  ConstraintTerm() : second(W(0)) {}
  ConstraintTerm(const ConstraintType& c, W m) : second(m), body_(std::make_shared<ConstraintType>(c)) {}
  ConstraintTerm(ConstraintType&& c, W m) : second(m), body_(std::make_shared<ConstraintType>(std::move(c))) {}
  // The real term of an integer one: constraint converted, multiplier exact.
  template <class D = W, std::enable_if_t<std::is_same_v<D, double> && std::is_same_v<C, double>, int> = 0>
  explicit ConstraintTerm(const ConstraintTerm<V, int, int>& t)
      : ConstraintTerm(ConstraintType(t.constraint()), double(t.second)) {}

  // The same constraint, shared, with a multiplier of another type.
  template <class W2>
  ConstraintTerm(const ConstraintTerm<V, C, W2>& o, W m) : second(m), body_(o.body_) {}

  // The constraint, to read. A term without one (a default or moved-from
  // term) reads as a default constraint.
  const ConstraintType& constraint() const noexcept { return body_ ? *body_ : Default(); }

  // The constraint, to change (a model stores its penalties there): first
  // made this term's own if another term shares it.
  ConstraintType& MutableConstraint() {
    if (body_ && body_.use_count() == 1) {
      // The last other owner may have let go on another thread after
      // reading the constraint; its release pairs with this acquire, so its
      // reads come before the changes made here.
      std::atomic_thread_fence(std::memory_order_acquire);
      return *body_;
    }
    body_ = std::make_shared<ConstraintType>(constraint());
    return *body_;
  }

  // True when another term holds the same constraint.
  bool SharesConstraintWith(const ConstraintTerm& o) const noexcept { return body_ && body_ == o.body_; }

  W second;

 private:
  static const ConstraintType& Default() {
    static const ConstraintType empty;
    return empty;
  }

  template <class, class, class>
  friend struct ConstraintTerm;

  std::shared_ptr<ConstraintType> body_;
};

// What a model builds for one of its terms, over the model's logical
// variables. It stays with the model: the term's constraint is the one the
// user wrote, whose own penalty (Constraint::penalty) is over the user's
// variables.
template <class V, class C>
struct BuiltPenalty {
  // The constraint's polynomial renumbered, kept only while it is quadratic
  // (clients that send constraints as such read it).
  std::optional<Poly<V, C>> poly;
  Poly<V, C> penalty;
  // The range of the penalty's coefficients, so that a weight is checked
  // against the penalty without reading it again.
  CoefficientRange range;
};

// A stored term's constraint (read only) and multiplier (writable). It owns
// nothing: whoever hands one out keeps the term alive and in place. A model's
// term comes with the penalty the model built for it, which a multiplier
// written through the reference is checked against.
template <class V, class C, class W>
struct ConstraintTermRef : Tuple2<const Constraint<V, C>&, W&> {
  using Base = Tuple2<const Constraint<V, C>&, W&>;
  explicit ConstraintTermRef(ConstraintTerm<V, C, W>& t, const BuiltPenalty<V, C>* built_ = nullptr)
      : Base{t.constraint(), t.second}, built(built_) {}
  const BuiltPenalty<V, C>* built;
};

template <class V, class C, class W = C>
using ConstraintList = std::vector<ConstraintTerm<V, C, W>>;

// ---- multipliers -------------------------------------------------------------

// An integer product that does not fit 32 bits is refused: a wrapped
// multiplier (possibly 0) would silently reweigh or drop the constraint.
// Integer quotients truncate toward zero and refuse a zero divisor and
// INT_MIN / -1.
inline constexpr const char* kMultiplierOverflow = "multiplier does not fit a 32-bit integer";
inline double ScaleMultiplier(double m, double w) noexcept { return m * w; }
inline int ScaleMultiplier(int m, int w) {
  const std::int64_t product = static_cast<std::int64_t>(m) * w;
  if (product < std::numeric_limits<std::int32_t>::min() || product > std::numeric_limits<std::int32_t>::max())
    throw std::overflow_error(kMultiplierOverflow);
  return static_cast<int>(product);
}
inline int FloorDivideMultiplier(int m, int w) { return DivInt(m, w); }

// A multiplier as text: the stream's default form, NaN always as "nan".
template <class W>
void WriteMultiplier(std::ostream& os, W m) {
  if constexpr (std::is_floating_point_v<W>) {
    if (std::isnan(m)) {
      os << "nan";
      return;
    }
  }
  os << m;
}

// ---- promotion ----------------------------------------------------------------

// A constraint of coefficient type R: a copy, or the real conversion of an
// integer one. Real constraints never narrow.
template <class R, class V, class C>
Constraint<V, R> ConstraintAs(const Constraint<V, C>& c) {
  static_assert(std::is_same_v<R, C> || std::is_same_v<R, double>, "constraints are never narrowed");
  if constexpr (std::is_same_v<R, C>) return c;
  else return Constraint<V, R>(c);
}

template <class V, class C>
ConstraintTerm<V, double, double> RealTerm(const ConstraintTerm<V, C, C>& t) {
  if constexpr (std::is_same_v<C, double>) return t;
  else return ConstraintTerm<V, double, double>(ConstraintAs<double>(t.constraint()), static_cast<double>(t.second));
}

template <class V, class C>
ConstraintList<V, double> RealList(const ConstraintList<V, C>& l) {
  ConstraintList<V, double> out;
  out.reserve(l.size());
  for (const auto& t : l) out.push_back(RealTerm(t));
  return out;
}

// ---- joining -----------------------------------------------------------------------

namespace term_detail {

template <class X>
struct Item : std::false_type {};
template <class V_, class C_>
struct Item<Constraint<V_, C_>> : std::true_type {
  using V = V_;
  using C = C_;
  static constexpr bool kList = false;
  static std::size_t Count(const Constraint<V_, C_>&) noexcept { return 1; }
};
template <class V_, class C_>
struct Item<ConstraintTerm<V_, C_, C_>> : std::true_type {
  using V = V_;
  using C = C_;
  static constexpr bool kList = false;
  static std::size_t Count(const ConstraintTerm<V_, C_, C_>&) noexcept { return 1; }
};
template <class V_, class C_>
struct Item<std::vector<ConstraintTerm<V_, C_, C_>>> : std::true_type {
  using V = V_;
  using C = C_;
  static constexpr bool kList = true;
  static std::size_t Count(const std::vector<ConstraintTerm<V_, C_, C_>>& l) noexcept { return l.size(); }
};

// Two operands of the same variable kind, each a constraint, a term or a list.
template <class A, class B>
concept Joinable = Item<A>::value && Item<B>::value && std::is_same_v<typename Item<A>::V, typename Item<B>::V>;

template <class A, class B>
using JoinedList = ConstraintList<typename Item<A>::V,
                                  std::conditional_t<std::is_same_v<typename Item<A>::C, int> &&
                                                         std::is_same_v<typename Item<B>::C, int>,
                                                     int, double>>;

}  // namespace term_detail

// Appends a constraint (multiplier 1), a copy of a term, or a list's terms in
// order, promoting integer operands of a real list. Room for a whole list is
// reserved before its first term is read, so a list appended to itself is
// doubled.
template <class V, class R, class C>
void AppendTo(ConstraintList<V, R>& out, const Constraint<V, C>& c) {
  out.emplace_back(ConstraintAs<R>(c), R(1));
}
template <class V, class R, class C>
void AppendTo(ConstraintList<V, R>& out, const ConstraintTerm<V, C, C>& t) {
  if constexpr (std::is_same_v<R, C>) {
    out.push_back(t);
  } else {
    ConstraintTerm<V, R, R> converted(ConstraintAs<R>(t.constraint()), static_cast<R>(t.second));
    out.push_back(std::move(converted));
  }
}
template <class V, class R, class C>
void AppendTo(ConstraintList<V, R>& out, const ConstraintList<V, C>& l) {
  const std::size_t n = l.size();
  out.reserve(out.size() + n);
  for (std::size_t i = 0; i < n; ++i) AppendTo(out, l[i]);
}

// The list of two operands, in the order described at the top.
template <class A, class B>
  requires term_detail::Joinable<A, B>
term_detail::JoinedList<A, B> Join(const A& a, const B& b) {
  using IA = term_detail::Item<A>;
  using IB = term_detail::Item<B>;
  term_detail::JoinedList<A, B> out;
  out.reserve(IA::Count(a) + IB::Count(b));
  if constexpr (IB::kList && !IA::kList) {
    AppendTo(out, b);
    AppendTo(out, a);
  } else {
    AppendTo(out, a);
    AppendTo(out, b);
  }
  return out;
}

template <class A, class B>
  requires term_detail::Joinable<A, B>
term_detail::JoinedList<A, B> operator+(const A& a, const B& b) {
  return Join(a, b);
}

template <class V, class R, class X>
  requires term_detail::Joinable<ConstraintList<V, R>, X>
ConstraintList<V, R>& operator+=(ConstraintList<V, R>& l, const X& x) {
  AppendTo(l, x);
  return l;
}

// ---- weighting ---------------------------------------------------------------------

// (constraint, w), the constraint copied.
template <class V, class C>
ConstraintTerm<V, C, C> operator*(const Constraint<V, C>& c, const C& w) {
  return ConstraintTerm<V, C, C>(c, w);
}
template <class V, class C>
ConstraintTerm<V, C, C> operator*(const C& w, const Constraint<V, C>& c) {
  return ConstraintTerm<V, C, C>(c, w);
}

template <class V, class C>
ConstraintTerm<V, C, C> operator*(const ConstraintTerm<V, C, C>& t, const C& w) {
  ConstraintTerm<V, C, C> out(t);
  out.second = ScaleMultiplier(t.second, w);
  return out;
}
template <class V, class C>
ConstraintTerm<V, C, C>& operator*=(ConstraintTerm<V, C, C>& t, const C& w) {
  t.second = ScaleMultiplier(t.second, w);
  return t;
}

// A multiplier a model holds. NaN there would weigh the constraint's penalty
// by NaN or, read as zero, drop the constraint from the model unnoticed; an
// infinity would give its penalty coefficients of both signs, whose sum is
// NaN at every point, feasible ones included. Both are refused wherever a
// multiplier enters a model or is written through a reference into one; the
// stored value stays as it was. Free terms and lists keep any value.
inline constexpr const char* kNaNMultiplier = "the multiplier of a constraint must not be NaN";
inline constexpr const char* kInfiniteMultiplier = "the multiplier of a constraint must not be infinite";
template <class W>
W ModelMultiplier(W m) {
  if constexpr (std::is_floating_point_v<W>) {
    if (std::isnan(m)) throw std::invalid_argument(kNaNMultiplier);
    if (std::isinf(m)) throw std::invalid_argument(kInfiniteMultiplier);
  }
  return m;
}

// The same for the multiplier of a term whose penalty a model built, checked
// against that penalty's coefficient range. A finite real multiplier whose
// product with a finite penalty coefficient overflows makes the same NaN
// model, and is refused with the pair named. (A coefficient that is infinite
// already is the constraint's own.) An integer one whose product with a
// coefficient does not fit 32 bits would make another model once wrapped: it
// is refused with std::overflow_error naming the weight, the coefficient and
// its term, and the constraint. Without a built penalty there is nothing to
// check it against.
template <class V, class C, class W>
W ModelMultiplier(const Constraint<V, C>& c, const BuiltPenalty<V, C>* built, W m) {
  ModelMultiplier(m);
  if (!built) return m;
  if constexpr (std::is_floating_point_v<W>) {
    if (std::fabs(m) <= 1.0) return m;
  } else {
    if (m == 0 || m == 1) return m;
  }
  const CoefficientRange& range = built->range;
  if constexpr (std::is_floating_point_v<W>) {
    if (!std::isinf(range.lowest * m) && !std::isinf(range.highest * m)) return m;
    for (const auto& [t, coefficient] : built->penalty.terms) {
      const double k = static_cast<double>(coefficient);
      if (std::isfinite(k) && std::isinf(k * m)) {
        std::ostringstream os;
        os << kInfiniteMultiplier << ": " << m << " times the penalty coefficient " << k << " overflows";
        throw std::invalid_argument(os.str());
      }
    }
  } else {
    auto fits = [m](double k) {
      const std::int64_t product = static_cast<std::int64_t>(k) * m;
      return product >= std::numeric_limits<std::int32_t>::min() && product <= std::numeric_limits<std::int32_t>::max();
    };
    if (fits(range.lowest) && fits(range.highest)) return m;
    for (const auto& [t, coefficient] : built->penalty.terms) {
      if (fits(coefficient)) continue;
      throw std::overflow_error(std::string(kPenaltyOverflow) + ": the weight " + std::to_string(m) +
                                " times the coefficient " + std::to_string(coefficient) + " of " +
                                TermText<V>(t) + " is " + std::to_string(static_cast<std::int64_t>(coefficient) * m) +
                                ", in the penalty (over logical indices) of the constraint " + QuotedConstraint(c));
    }
  }
  return m;
}

template <class V, class C>
ConstraintTermRef<V, C, C>& operator*=(ConstraintTermRef<V, C, C>& r, const C& w) {
  r.second = ModelMultiplier(r.first, r.built, ScaleMultiplier(r.second, w));
  return r;
}
template <class V>
ConstraintTermRef<V, double, double>& operator/=(ConstraintTermRef<V, double, double>& r, double w) {
  r.second = ModelMultiplier(r.first, r.built, r.second / w);
  return r;
}

// Every multiplier of a list replaced by f(multiplier). All new values are
// computed before the first is stored, so a failure (an integer division by
// zero, INT_MIN / -1) leaves the list unchanged.
template <class V, class C, class F>
void TransformMultipliers(ConstraintList<V, C>& l, F f) {
  std::vector<C> next;
  next.reserve(l.size());
  for (const auto& t : l) next.push_back(f(t.second));
  for (std::size_t i = 0; i < l.size(); ++i) l[i].second = next[i];
}

template <class V, class C>
ConstraintList<V, C> operator*(const ConstraintList<V, C>& l, const C& w) {
  ConstraintList<V, C> out(l);
  TransformMultipliers(out, [w](C m) { return ScaleMultiplier(m, w); });
  return out;
}
template <class V, class C>
ConstraintList<V, C>& operator*=(ConstraintList<V, C>& l, const C& w) {
  TransformMultipliers(l, [w](C m) { return ScaleMultiplier(m, w); });
  return l;
}

// ---- text --------------------------------------------------------------------------

// "(" constraint text ", " multiplier ")".
template <class V, class C, class W>
void WriteTerm(std::ostream& os, const Constraint<V, C>& c, W m) {
  os << '(' << c.ToString() << ", ";
  WriteMultiplier(os, m);
  os << ')';
}

template <class V, class C, class W>
std::ostream& operator<<(std::ostream& os, const ConstraintTerm<V, C, W>& t) {
  WriteTerm(os, t.constraint(), t.second);
  return os;
}
template <class V, class C, class W>
std::ostream& operator<<(std::ostream& os, const ConstraintTermRef<V, C, W>& r) {
  WriteTerm(os, r.first, r.second);
  return os;
}

// "[" terms separated by ", " "]"; the whole text is formed before any of it
// is written.
template <class V, class C, class W>
std::string ListToString(const ConstraintList<V, C, W>& l) {
  std::ostringstream os;
  os << '[';
  for (std::size_t i = 0; i < l.size(); ++i) {
    if (i) os << ", ";
    os << l[i];
  }
  os << ']';
  return os.str();
}

template <class T>
std::string TermToString(const T& t) {
  std::ostringstream os;
  os << t;
  return os.str();
}

}  // namespace libkavit
