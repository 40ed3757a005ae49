// The facts a model's refusals give about a constraint: its text, cut to a
// readable length, and a term of a polynomial over the model's logical
// indices (a penalty, the objective as the model holds it).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/constraint.hpp"
#include "core/poly_text.hpp"
#include "core/term.hpp"

namespace libkavit {

// The constraint's text (label included) in quotes. A one-hot constraint of
// ten thousand variables has a text of a hundred thousand characters: past
// 80 bytes it is cut, between characters, and ends in "...".
template <class V, class C>
std::string QuotedConstraint(const Constraint<V, C>& c) {
  std::string text = c.ToString();
  if (text.size() > 80) {
    std::size_t end = 77;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    text = text.substr(0, end) + "...";
  }
  return "'" + text + "'";
}

// "the constant" or "q_0 q_1" (written with the print symbol of V).
template <class V>
std::string TermText(const Term& t) {
  return t.empty() ? std::string("the constant") : TermToString<V>(t);
}

}  // namespace libkavit
