// The JSON form of a binary polynomial in Digital Annealer requests:
// {"terms":[{"coefficient":c,"polynomials":[i,j]},...]}, a constant term
// with "coefficient" alone, terms in the order of the polynomial's table,
// rendered in ordered parallel chunks (the text never depends on the
// thread count).
#pragma once

#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "client/json.hpp"
#include "core/poly.hpp"

namespace libkavit::client::fujitsu {

inline constexpr const char* kNotQuadratic = "Poly must be quadratic";

// Appends {"terms":[...]} of `poly`. A term of degree three or more throws
// std::out_of_range "Poly must be quadratic", a coefficient that is not
// finite std::invalid_argument; `out` is then left as it was.
template <class T>
void AppendPolyTerms(std::string& out, const Poly<Binary, T>& poly) {
  static_assert(std::is_same_v<T, double> || std::is_same_v<T, int>);
  const std::size_t mark = out.size();
  out += "{\"terms\":";
  try {
    utility::json::Serialize(
        out, poly.terms,
        [](std::string& text, const auto& entry) {
          const auto& [term, c] = entry;
          if (term.size() > 2) throw std::out_of_range(kNotQuadratic);
          text += "{\"coefficient\":";
          if constexpr (std::is_same_v<T, double>) utility::json::AppendReal(text, c);
          else utility::json::AppendInteger(text, c);
          if (!term.empty()) {
            text += ",\"polynomials\":[";
            utility::json::AppendInteger(text, term.indices[0]);
            if (term.size() == 2) {
              text.push_back(',');
              utility::json::AppendInteger(text, term.indices[1]);
            }
            text.push_back(']');
          }
          text.push_back('}');
        },
        true);
  } catch (...) {
    out.resize(mark);
    throw;
  }
  out.push_back('}');
}

// Marks the variables the terms of `poly` name in `named` (by index, grown
// as needed): what the service learns of a problem sent as AppendPolyTerms
// writes it.
template <class T>
void MarkVariables(std::vector<bool>& named, const Poly<Binary, T>& poly) {
  for (const auto& [term, c] : poly.terms) {
    for (const auto i : term.indices) {
      if (named.size() <= i) named.resize(std::size_t(i) + 1, false);
      named[i] = true;
    }
  }
}

template <class T>
std::vector<bool> VariablesOf(const Poly<Binary, T>& poly) {
  std::vector<bool> named;
  MarkVariables(named, poly);
  return named;
}

}  // namespace libkavit::client::fujitsu
