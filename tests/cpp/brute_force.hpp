// Brute force over small polynomials: every assignment of a few binary or
// spin variables, and minima over auxiliary variables. The oracle for the
// quadratization and penalty tests.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <limits>
#include <random>
#include <set>
#include <vector>

#include "core/poly.hpp"

namespace brute {

using Vars = std::vector<std::uint32_t>;

// The value a variable of kind V takes for one bit of an assignment.
template <class V>
int BitValue(bool bit) {
  if constexpr (libkavit::kIsBinary<V>) return bit ? 1 : 0;
  else return bit ? 1 : -1;
}

template <class V, class C>
Vars VariablesOf(const libkavit::Poly<V, C>& p) {
  std::set<std::uint32_t> s;
  for (const auto& [t, c] : p.terms) s.insert(t.indices.begin(), t.indices.end());
  return Vars(s.begin(), s.end());
}

// Variables of p that are not in `known`.
template <class V, class C>
Vars OtherVariables(const libkavit::Poly<V, C>& p, const Vars& known) {
  Vars all = VariablesOf(p), out;
  for (std::uint32_t v : all)
    if (std::find(known.begin(), known.end(), v) == known.end()) out.push_back(v);
  return out;
}

// A polynomial from (indices, coefficient) pairs.
template <class V, class C>
libkavit::Poly<V, C> Make(std::initializer_list<std::pair<Vars, C>> terms) {
  libkavit::Poly<V, C> p;
  for (const auto& [vars, c] : terms) p.AddTerm(libkavit::MakeTerm<V>(vars.begin(), vars.end()), c);
  return p;
}

// A polynomial flattened for fast repeated evaluation over a value array.
class Dense {
 public:
  template <class V, class C>
  explicit Dense(const libkavit::Poly<V, C>& p) {
    for (const auto& [t, c] : p.terms) {
      terms_.push_back({Vars(t.indices.begin(), t.indices.end()), static_cast<double>(c)});
      for (std::uint32_t i : t.indices) size_ = std::max<std::size_t>(size_, i + 1);
    }
  }
  std::size_t size() const { return size_; }
  double At(const std::vector<int>& values) const {
    double sum = 0;
    for (const auto& [vars, c] : terms_) {
      double product = c;
      for (std::uint32_t i : vars) product *= values[i];
      sum += product;
    }
    return sum;
  }

 private:
  std::vector<std::pair<Vars, double>> terms_;
  std::size_t size_ = 0;
};

template <class V>
void Assign(std::vector<int>& values, const Vars& vars, std::uint64_t mask) {
  for (std::size_t k = 0; k < vars.size(); ++k) values[vars[k]] = BitValue<V>((mask >> k) & 1u);
}

// Calls f(values) for each of the 2^n assignments of `vars` (other entries
// of the value array stay as they are).
template <class V, class F>
void ForEachAssignment(std::vector<int>& values, const Vars& vars, F&& f) {
  for (std::uint64_t mask = 0; mask < (std::uint64_t{1} << vars.size()); ++mask) {
    Assign<V>(values, vars, mask);
    f(values);
  }
}

template <class V>
double MinOver(const Dense& d, std::vector<int>& values, const Vars& aux) {
  double best = std::numeric_limits<double>::infinity();
  ForEachAssignment<V>(values, aux, [&](const std::vector<int>& v) { best = std::min(best, d.At(v)); });
  return best;
}

// For every assignment of `original`: f(values, min over `aux` of reduced).
template <class V, class C, class F>
void ForEachMinimum(const libkavit::Poly<V, C>& reduced, const Vars& original, const Vars& aux, std::size_t size,
                    F&& f) {
  const Dense d(reduced);
  std::vector<int> values(std::max(size, d.size()), 0);
  for (std::uint64_t mask = 0; mask < (std::uint64_t{1} << original.size()); ++mask) {
    Assign<V>(values, original, mask);
    std::vector<int> scratch = values;
    const double m = MinOver<V>(d, scratch, aux);
    f(values, m);
  }
}

// Random polynomial over variables 0..n-1 with `terms` terms of degree up to
// max_degree and non-zero integer coefficients in [-range, range].
template <class V, class C>
libkavit::Poly<V, C> Random(std::mt19937& rng, std::uint32_t n, std::size_t terms, std::size_t max_degree, int range) {
  libkavit::Poly<V, C> p;
  std::uniform_int_distribution<int> coef(-range, range);
  std::uniform_int_distribution<std::size_t> degree(0, max_degree);
  Vars all(n);
  for (std::uint32_t i = 0; i < n; ++i) all[i] = i;
  for (std::size_t k = 0; k < terms; ++k) {
    std::shuffle(all.begin(), all.end(), rng);
    const std::size_t d = std::min<std::size_t>(degree(rng), n);
    int c = 0;
    while (c == 0) c = coef(rng);
    p.AddTerm(libkavit::MakeTerm<V>(all.begin(), all.begin() + d), static_cast<C>(c));
  }
  return p;
}

}  // namespace brute
