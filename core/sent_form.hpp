// What a solve sends a solver is finite. A model holds only finite
// coefficients, but the form a client makes of it can still overflow: the
// binary form of 1e308 s0 s1 needs 4e308 on q_0 q_1, ten couplings of 1e307
// to one spin gather -2e308 on its diagonal cell, the spin form of a QUBO
// sums quarters of a whole row into one field, and a chain gathers the shares
// of many terms. Sent as they are, inf and NaN make the solver minimise
// another function (or none) while the solve reports success, so a form that
// is not finite is refused before anything is sent, with
// std::invalid_argument naming the cell and the form. Integer forms cannot
// hold such values; they are derived exactly instead, and refused when what
// is sent does not fit 32 bits (ToBinaryExactly, ToBinaryMatrixExactly and
// ConstantSent).
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>

#include "core/coefficient_range.hpp"
#include "core/constraint_facts.hpp"
#include "core/exact_terms.hpp"
#include "core/matrix.hpp"
#include "core/matrix_convert.hpp"
#include "core/model_checks.hpp"
#include "core/poly.hpp"
#include "core/poly_convert.hpp"
#include "core/poly_text.hpp"

namespace libkavit {

inline constexpr const char* kNonFiniteSent = "a coefficient sent to the solver must be finite";

// The forms a solve sends, as the refusal names them ("in the binary form
// sent").
inline constexpr const char* kBinaryForm = "binary form";
inline constexpr const char* kSpinForm = "spin form";
inline constexpr const char* kEmbeddedForm = "embedded form";
inline constexpr const char* kPenaltyBinaryForm = "binary form of the penalties";

namespace sent_form_detail {

[[noreturn]] inline void Refuse(double value, const std::string& where, const char* form) {
  throw std::invalid_argument(std::string(kNonFiniteSent) + ": " + model_check_detail::ValueText(value) + " " + where +
                              " in the " + form + " sent");
}

}  // namespace sent_form_detail

// Refuses a polynomial about to be sent with a coefficient that is not
// finite; of several, the one nearest the start of its text is named.
template <class V, class C>
void RefuseNonFiniteSent(const Poly<V, C>& form, const char* which) {
  if constexpr (std::is_floating_point_v<C>) {
    using Entry = typename Poly<V, C>::Table::value_type;
    const Entry* first = nullptr;
    for (const Entry& e : form.terms)
      if (!std::isfinite(e.second) && (first == nullptr || TermOrder<V, C>()(&e, first))) first = &e;
    if (first)
      sent_form_detail::Refuse(first->second,
                               first->first.empty() ? std::string("as the constant") : "at " + TermText<V>(first->first),
                               which);
  }
}

// The same for a matrix and the constant sent with it (or added to the
// energies it gives). A cell is named by its term, and of several the one
// its polynomial's text writes first (a pair before a diagonal cell), so
// that a problem is refused in the same words whichever form it is sent in.
template <class V, class C>
void RefuseNonFiniteSent(const CoefficientMatrix<V, C>& form, C constant, const char* which) {
  if constexpr (std::is_floating_point_v<C>) {
    if (!CoefficientRange::OfValues(form.data(), form.cell_count()).finite) {
      const std::size_t n = form.size();
      auto refuse = [&](std::size_t i, std::size_t j) {
        const std::uint32_t ij[2] = {static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(j)};
        sent_form_detail::Refuse(form.row(i)[j - i], "at " + TermText<V>(TermFromSorted(ij, ij + (i == j ? 1 : 2))),
                                 which);
      };
      for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = i + 1; j < n; ++j)
          if (!std::isfinite(form.row(i)[j - i])) refuse(i, j);
      for (std::size_t i = 0; i < n; ++i)
        if (!std::isfinite(form.row(i)[0])) refuse(i, i);
    }
    if (!std::isfinite(constant)) sent_form_detail::Refuse(constant, "as the constant", which);
  }
}

// The conversions a client makes before it sends (s = 2x - 1): real forms
// refused when they are not finite, integer ones exact or refused as
// CheckBinaryForm refuses them.
template <class C>
Poly<Binary, C> BinaryFormSent(const Poly<Ising, C>& p) {
  Poly<Binary, C> b = ToBinaryExactly(p, true);
  RefuseNonFiniteSent(b, kBinaryForm);
  return b;
}

// The constant sent with a form: an integer one exact, in 128 bits (a
// binary form's constant is a sum over every cell of the spin matrix, and
// can leave 32 bits while every cell fits), a real one the form's own.
template <class T>
using SentConstant = std::conditional_t<std::is_same_v<T, int>, Wide, T>;

// A matrix comes with its constant; the binary matrix is returned with the
// constant of the whole form, the caller's plus the conversion's, exact for
// integers. A client that keeps the constant in 64 bits or a double uses it
// as it is; one that sends it in 32 bits narrows it with ConstantSent. A
// real form is checked with its constant.
template <class T>
std::pair<QuboMatrix<T>, SentConstant<T>> BinaryFormSent(const IsingMatrix<T>& j, T constant) {
  if constexpr (std::is_same_v<T, int>) {
    auto [q, offset] = ToBinaryMatrixExactly(j, true);
    return {std::move(q), offset + constant};
  } else {
    auto [q, offset] = ToBinaryMatrix(j, true);
    const T total = constant + offset;
    RefuseNonFiniteSent(q, total, kBinaryForm);
    return {std::move(q), total};
  }
}

// A form's constant where it is sent in the matrix's own type: an integer
// one when it fits 32 bits, else refused (kBinaryFormOverflow, naming the
// exact value); a real one as it is (BinaryFormSent checked it).
inline int ConstantSent(Wide constant) {
  if (!FitsInt32(constant)) ThrowDerivedOverflow<Binary>(kBinaryFormOverflow, DefaultSymbol<Binary>(), Term(), constant);
  return static_cast<int>(constant);
}
inline double ConstantSent(double constant) { return constant; }

template <class C>
Poly<Ising, double> SpinFormSent(const Poly<Binary, C>& p) {
  Poly<Ising, double> s = ToIsing(p, true);
  RefuseNonFiniteSent(s, kSpinForm);
  return s;
}

inline std::pair<IsingMatrix<double>, double> SpinFormSent(const QuboMatrix<double>& q, double constant) {
  auto form = ToIsingMatrix(q, true);
  RefuseNonFiniteSent(form.first, constant + form.second, kSpinForm);
  return form;
}

}  // namespace libkavit
