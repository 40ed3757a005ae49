// The embedded problem and its chains, shared by the clients whose hardware
// has a fixed sparse graph: writing a logical polynomial onto the nodes of a
// placement, adding the couplings that hold each chain together, and reading
// a hardware answer back into logical values by a majority vote per chain.
//
// A placement (Layout) offers: NumVariables(), Chain(i) (its nodes),
// ChainEdges(i) (node pairs to couple), Couplers(u, v) (node pairs carrying
// the term of u and v; for u = v the (q, q) pairs carrying u's linear term)
// and Owners() (per node its variable, kNoOwner when free).
#pragma once

#include <charconv>
#include <cmath>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "client/result.hpp"
#include "core/minor_embedding/embedding_data.hpp"
#include "core/exact_terms.hpp"
#include "core/poly.hpp"
#include "core/poly_eval.hpp"
#include "core/sent_form.hpp"
#include "solver/result.hpp"

namespace libkavit::minor_embedding {

// The strength each chain was given and what it comes from:
// max(coupling norm, floor) times the ratio (solver.chain_strength).
struct ChainStrengths {
  struct Chain {
    double strength = 0.0;
    double base = 0.0;
    bool coupled = false;  // false for a chain without chain edges
  };
  std::vector<Chain> chains;
  double floor = 1.0;
  double ratio = 1.0;
};

// The chain-coupled problem sent to the hardware, with the chains it was
// built on, the owner of every node and the strength of every chain.
template <class V, class C>
struct EmbeddedModel {
  Poly<V, C> poly;
  std::vector<std::vector<std::uint32_t>> chains;
  std::vector<std::uint32_t> owners;
  ChainStrengths strengths;
};

// Who the logical variables are to the user, so that a refusal names the
// variable the user wrote, not a hardware node: the user's index of every
// logical variable, none for one the model added (an auxiliary or slack
// variable). Without a table the logical indices are the user's.
class VariableNames {
 public:
  VariableNames() = default;
  explicit VariableNames(std::vector<std::optional<std::uint32_t>> user) : user_(std::move(user)) {}

  // From a model's map of the user's indices to its logical ones.
  template <class Model>
  static VariableNames Of(const Model& model) {
    std::vector<std::optional<std::uint32_t>> user(model.NumLogicalVars());
    for (const auto& [input, logical] : model.quadratizer.index_map)
      if (logical < user.size()) user[logical] = input;
    return VariableNames(std::move(user));
  }

  // "variable 5", or "logical variable 7 (added by the model)".
  std::string operator()(std::uint64_t i) const {
    if (!user_) return "variable " + std::to_string(i);
    if (i < user_->size() && (*user_)[i]) return "variable " + std::to_string(*(*user_)[i]);
    return "logical variable " + std::to_string(i) + " (added by the model)";
  }

 private:
  std::optional<std::vector<std::optional<std::uint32_t>>> user_;
};

inline constexpr const char* kEmbeddingOverflow = "embedded coefficient does not fit a 32-bit integer";
inline constexpr const char* kChainStrengthOverflow = "the chain strength does not fit a 32-bit integer";
inline constexpr const char* kNegativeChainStrength = "chain_strength_ratio must be >= 0";

namespace embedding_detail {

inline Term NodeTerm(std::uint32_t a) { return TermFromSorted(&a, &a + 1); }

inline Term NodePairTerm(std::uint32_t a, std::uint32_t b) {
  const std::uint32_t t[2] = {std::min(a, b), std::max(a, b)};
  return TermFromSorted(t, t + 2);
}

// Part k of `total` split into `parts` shares. Real shares are equal; integer
// shares are exact: the remainder goes one unit each to the first couplers,
// so the shares add up to the coefficient and none of it is lost.
template <class C>
C Share(C total, std::size_t parts, std::size_t k) {
  if constexpr (std::is_same_v<C, double>) {
    return total / static_cast<double>(parts);
  } else {
    const auto p = static_cast<std::int64_t>(parts);
    const std::int64_t q = static_cast<std::int64_t>(total) / p;
    const std::int64_t r = static_cast<std::int64_t>(total) % p;  // same sign as total
    const std::int64_t extra = static_cast<std::int64_t>(k) < (r < 0 ? -r : r) ? (r < 0 ? -1 : 1) : 0;
    return static_cast<C>(q + extra);
  }
}

// The shortest text that reads back as the value, in plain digits from 1
// to 1e21 (3000000000, not 3e+09); "nan" for NaN of either sign.
inline std::string NumberText(double v) {
  if (std::isnan(v)) return "nan";
  char digits[64];
  const double m = std::fabs(v);
  const auto format = m >= 1 && m < 1e21 ? std::chars_format::fixed : std::chars_format::general;
  return std::string(digits, std::to_chars(digits, digits + sizeof digits, v, format).ptr);
}

// "(max(coupling norm, 1) = 3, times solver.chain_strength 1000000000)":
// where a chain strength comes from, for the user to choose another
// solver.chain_strength.
inline std::string StrengthOrigin(const ChainStrengths& s, double base) {
  return "(max(coupling norm, " + NumberText(s.floor) + ") = " + NumberText(base) + ", times solver.chain_strength " +
         NumberText(s.ratio) + ")";
}

// "3000000000 for variable 0 (max(coupling norm, 1) = 3, times
// solver.chain_strength 1000000000)".
inline std::string ChainStrengthFacts(double w, const std::string& variable, const ChainStrengths& s, double base) {
  return NumberText(w) + " for " + variable + " " + StrengthOrigin(s, base);
}

// Where a term of an embedded problem lies, in the user's words: "on the
// chain of variable 3, whose chain strength is 2 (...)" for a node or a
// chain edge (the strength left out when the chains are not added yet),
// "on the coupler between the chains of variable 3 and variable 8", "as the
// constant"; a node of no chain by its own name.
template <class V>
std::string PlaceOf(const Term& t, const std::vector<std::uint32_t>& owners, const ChainStrengths* strengths,
                    const VariableNames& names) {
  if (t.empty()) return "as the constant";
  auto owner = [&owners](std::uint32_t node) { return node < owners.size() ? owners[node] : kNoOwner; };
  const std::uint32_t u = owner(t.indices[0]);
  const std::uint32_t v = t.size() > 1 ? owner(t.indices[1]) : u;
  if (u == kNoOwner || v == kNoOwner || t.size() > 2) return "at " + TermText<V>(t);
  if (u != v) return "on the coupler between the chains of " + names(u) + " and " + names(v);
  std::string place = "on the chain of " + names(u);
  if (strengths && u < strengths->chains.size() && strengths->chains[u].coupled) {
    const auto& c = strengths->chains[u];
    place += ", whose chain strength is " + NumberText(c.strength) + " " + StrengthOrigin(*strengths, c.base);
  }
  return place;
}

// An integer sum on a node or coupler that does not fit 32 bits
// (std::overflow_error, kEmbeddingOverflow and the exact sum), named by the
// chain or coupler that holds it.
template <class V>
[[noreturn]] void RefuseEmbeddedSum(const Term& t, Wide value, const std::vector<std::uint32_t>& owners,
                                    const ChainStrengths* strengths, const VariableNames& names) {
  throw std::overflow_error(std::string(kEmbeddingOverflow) + ": " + exact::Text(value) + " " +
                            PlaceOf<V>(t, owners, strengths, names));
}

[[noreturn]] inline void ThrowUnplaced(std::uint32_t u, std::uint32_t v) {
  throw EmbeddingError("The embedding places no coupler between the chains of variables " + std::to_string(u) +
                       " and " + std::to_string(v) +
                       "; the problem cannot be solved on this placement (a longer embedding_time_limit may help)");
}

}  // namespace embedding_detail

// Refuses an embedded problem, or the form of it that is posted, with a
// coefficient that is not finite (std::invalid_argument, kNonFiniteSent),
// naming the chain or coupler that holds it and the chain's strength; of
// several, the one nearest the start of the form's text. The constant is
// never posted (it only offsets the energies the service reports, and the
// solve computes its energies from the model again), so it is not refused.
template <class V, class EV, class EC>
void RefuseNonFinitePosted(const Poly<V, double>& form, const EmbeddedModel<EV, EC>& model,
                           const VariableNames& names, const char* which) {
  using Entry = typename Poly<V, double>::Table::value_type;
  const Entry* first = nullptr;
  for (const Entry& e : form.terms)
    if (!e.first.empty() && !std::isfinite(e.second) && (first == nullptr || TermOrder<V, double>()(&e, first)))
      first = &e;
  if (first)
    throw std::invalid_argument(std::string(kNonFiniteSent) + ": " + embedding_detail::NumberText(first->second) +
                                " " + embedding_detail::PlaceOf<V>(first->first, model.owners, &model.strengths, names) +
                                " in the " + which + " sent");
}

// Writes every term of the logical polynomial P onto the nodes of the
// placement. `spread` (binary problems of the D-Wave path) moves the linear
// part of each coupling from the coupler ends onto the whole chains. A term
// whose variables the placement does not join raises EmbeddingError. A node
// gathers the shares of many terms: an integer sum that does not fit 32 bits
// is refused (std::overflow_error, kEmbeddingOverflow with the value and the
// variable whose chain holds the node, as `names` calls it), since the
// hardware would be sent another problem.
template <class Layout, class V, class C>
Poly<V, C> BuildEmbeddedPoly(const Layout& layout, const Poly<V, C>& P, bool spread = false,
                             const VariableNames& names = {}) {
  using namespace embedding_detail;
  Poly<V, C> out;
  out.Reserve(P.size() * 2);
  DerivedTerms<V, C> sink(out, kEmbeddingOverflow);
  for (const auto& [t, k] : P.terms) {
    if (t.size() == 0) {
      sink.AddTerm(Term(), k);
    } else if (t.size() == 1) {
      const std::uint32_t u = t.indices[0];
      const auto& linear = layout.Couplers(u, u);
      if (linear.empty()) ThrowUnplaced(u, u);
      for (std::size_t i = 0; i < linear.size(); ++i) sink.AddTerm(NodeTerm(linear[i].first), Share(k, linear.size(), i));
    } else if (t.size() == 2) {
      const std::uint32_t u = t.indices[0], v = t.indices[1];
      decltype(auto) pairs = layout.Couplers(u, v);
      if (pairs.empty()) ThrowUnplaced(u, v);
      const std::size_t m = pairs.size();
      for (std::size_t i = 0; i < m; ++i) sink.AddTerm(NodePairTerm(pairs[i].first, pairs[i].second), Share(k, m, i));
      if constexpr (std::is_same_v<V, Binary>) {
        if (spread) {
          // Each coupler end gives back half its share, and each chain gets
          // what its ends gave back, spread over its nodes: on intact chains
          // the spread adds exactly nothing. Integer halves are split so
          // that the two ends add up to the share.
          const auto& cu = layout.Chain(u);
          const auto& cv = layout.Chain(v);
          C to_u = C(0), to_v = C(0);
          for (std::size_t i = 0; i < m; ++i) {
            const C share = Share(k, m, i);
            const C half_u = share / C(2);
            const C half_v = std::is_same_v<C, double> ? half_u : share - half_u;
            sink.AddTerm(NodeTerm(pairs[i].first), -half_u);
            sink.AddTerm(NodeTerm(pairs[i].second), -half_v);
            // The halves add up to no more than half the coefficient.
            to_u += half_u;
            to_v += half_v;
          }
          for (std::size_t i = 0; i < cu.size(); ++i) sink.AddTerm(NodeTerm(cu[i]), Share(to_u, cu.size(), i));
          for (std::size_t i = 0; i < cv.size(); ++i) sink.AddTerm(NodeTerm(cv[i]), Share(to_v, cv.size(), i));
        }
      }
    } else {
      throw std::invalid_argument("Input polynomial must be quadratic");
    }
  }
  if (const auto refused = sink.Settle())
    RefuseEmbeddedSum<V>(refused->first, refused->second, layout.Owners(), nullptr, names);
  return out;
}

// A coupling norm as scale * root: the root of the summed squares (scale 1),
// or for a sum past the largest double the largest coupling and the root of
// the squares scaled by it, so that a strength the norm is multiplied down
// to is found even when the norm itself is past the largest double.
struct CouplingNorm {
  double scale = 1.0;
  double root = 0.0;
  double Value() const { return scale * root; }
  // max(norm, floor) times the ratio: the scale is multiplied by the ratio
  // before the root, so that a ratio below 1 brings a norm past the largest
  // double back inside it.
  double Times(double ratio, double floor) const {
    if (!(Value() >= floor)) return floor * ratio;
    return scale * ratio * root;
  }
};

// Per variable, the square root of the sum over the other variables of the
// squared interaction coefficients. A real coefficient past 1e154 has a
// square past the largest double; the sums that overflow are taken again,
// scaled by the variable's largest coupling, so that a finite root is found
// whenever there is one.
template <class V, class C>
std::vector<CouplingNorm> InteractionNorms(const Poly<V, C>& P, std::uint64_t n) {
  std::vector<double> s(n, 0.0);
  auto each_coupling = [&](auto&& f) {
    for (const auto& [t, k] : P.terms) {
      if (t.size() != 2) continue;
      const double v = std::fabs(static_cast<double>(k));
      if (t.indices[0] < n) f(t.indices[0], v);
      if (t.indices[1] < n) f(t.indices[1], v);
    }
  };
  each_coupling([&](std::uint32_t i, double v) { s[i] += v * v; });
  std::vector<CouplingNorm> norms(n);
  bool overflowed = false;
  for (std::uint64_t i = 0; i < n; ++i) {
    overflowed = overflowed || std::isinf(s[i]);
    norms[i].root = std::sqrt(s[i]);
  }
  if (overflowed) {
    std::vector<double> largest(n, 0.0), scaled(n, 0.0);
    each_coupling([&](std::uint32_t i, double v) {
      if (std::isinf(s[i])) largest[i] = std::max(largest[i], v);
    });
    each_coupling([&](std::uint32_t i, double v) {
      if (std::isinf(s[i])) scaled[i] += (v / largest[i]) * (v / largest[i]);
    });
    for (std::uint64_t i = 0; i < n; ++i)
      if (std::isinf(s[i])) norms[i] = {largest[i], std::sqrt(scaled[i])};
  }
  return norms;
}

// The physical polynomial plus, on every chain edge of variable i, a coupling
// of strength w_i = max(sqrt(S_i), floor) * ratio (S_i its squared
// interactions in P): binary nodes pay w_i / 2 when the two ends differ, spin
// nodes get the ferromagnetic coupling -w_i. A ratio of 0 leaves every chain
// free, however large the norm. Integer sums are exact, and refused as
// BuildEmbeddedPoly refuses them; a strength or a coefficient that cannot be
// sent is refused naming the variable (as `names` calls it) and the ratio,
// which is the solver's chain_strength.
template <class Layout, class V, class C>
EmbeddedModel<V, C> AddChainCouplings(const Layout& layout, const Poly<V, C>& physical, const Poly<V, C>& P,
                                      double ratio, double floor, const VariableNames& names = {}) {
  using namespace embedding_detail;
  if (!(ratio >= 0))
    throw std::out_of_range(std::string(kNegativeChainStrength) + " (solver.chain_strength is " + NumberText(ratio) +
                            ")");
  if (!(floor >= 0)) throw std::out_of_range(kNegativeChainStrength);
  const std::uint64_t n = layout.NumVariables();
  EmbeddedModel<V, C> out;
  out.poly = physical;
  out.owners = layout.Owners();
  out.strengths.floor = floor;
  out.strengths.ratio = ratio;
  out.strengths.chains.resize(n);
  DerivedTerms<V, C> sink(out.poly, kEmbeddingOverflow);
  out.chains.reserve(n);
  const std::vector<CouplingNorm> norms = InteractionNorms(P, n);
  for (std::uint64_t i = 0; i < n; ++i) {
    out.chains.push_back(layout.Chain(i));
    decltype(auto) edges = layout.ChainEdges(i);
    if (edges.empty()) continue;
    const double base = std::max(norms[i].Value(), floor);
    // inf times 0 would be NaN: a ratio of 0 is no chain at all.
    const double w = ratio == 0 ? 0.0 : norms[i].Times(ratio, floor);
    out.strengths.chains[i] = {w, base, true};
    C strength;
    if constexpr (std::is_same_v<C, double>) {
      if (!std::isfinite(w))
        throw std::invalid_argument(std::string(kNonFiniteSent) + ": the chain strength " +
                                    ChainStrengthFacts(w, names(i), out.strengths, base) + " in the " + kEmbeddedForm +
                                    " sent");
      strength = w;
    } else {
      if (!(std::fabs(w) < 2147483648.0))
        throw std::overflow_error(std::string(kChainStrengthOverflow) + ": " +
                                  ChainStrengthFacts(w, names(i), out.strengths, base));
      strength = static_cast<int>(w);
    }
    // On 0/1 cells half * (x_a + x_b) - 2 * half * x_a * x_b costs nothing
    // when the cells agree and `half` when they differ. With integer
    // coefficients the half is rounded up and the pair term made twice it, so
    // that an intact chain stays free whatever the parity of the strength
    // (twice the half of 2^31 - 1 is 2^31: the pair is derived exactly).
    C half = C(0);
    Derived<C> pair = strength;
    if constexpr (std::is_same_v<V, Binary>) {
      if constexpr (std::is_same_v<C, double>) {
        half = strength * 0.5;
      } else {
        half = strength / 2 + strength % 2;
        pair = 2 * static_cast<Wide>(half);
      }
    }
    for (const auto& [a, b] : edges) {
      if constexpr (std::is_same_v<V, Binary>) {
        sink.AddTerm(NodeTerm(a), half);
        sink.AddTerm(NodeTerm(b), half);
      }
      sink.AddTerm(NodePairTerm(a, b), -pair);
    }
  }
  // A node gathers the shares of many terms and the couplings of its chain.
  if (const auto refused = sink.Settle())
    RefuseEmbeddedSum<V>(refused->first, refused->second, out.owners, &out.strengths, names);
  if constexpr (std::is_same_v<C, double>) RefuseNonFinitePosted(out.poly, out, names, kEmbeddedForm);
  return out;
}

// The value of variable i by majority over its chain's nodes: 1 (binary) or
// +1 (spin) when more nodes read 1 than read 0 or -1, else 0 or -1. Other
// values count for neither side; a node past the end of `values` reads 0.
template <class V, class Layout>
int ChainValue(const Layout& layout, std::uint64_t i, const std::vector<int>& values) {
  std::size_t ones = 0, zeros = 0;
  for (std::uint32_t cell : layout.Chain(i)) {
    const int v = cell < values.size() ? values[cell] : 0;
    if (v == 1) ++ones;
    else if (v == 0 || v == -1) ++zeros;
  }
  if (ones > zeros) return 1;
  return std::is_same_v<V, Binary> ? 0 : -1;
}

// One logical solution from a hardware solution: the chain votes, P's energy
// at them (the hardware's energy is not used) and the frequency. Without
// variables the votes are the empty assignment and the energy P's constant.
template <class Layout, class V, class C>
client::LogicalSolution<double> DecodeChains(const client::ClientSolution<double>& solution, std::uint64_t n,
                                             const Poly<V, C>& P, const Layout& layout) {
  std::vector<int> values(n);
  for (std::uint64_t i = 0; i < n; ++i) values[i] = ChainValue<V>(layout, i, solution.values);
  const double energy = static_cast<double>(DecodeWith(P, [&values](std::uint32_t k) -> std::int32_t {
    if (k >= values.size()) throw std::out_of_range("list size is too small");
    return values[k];
  }));
  return client::LogicalSolution<double>(std::move(values), energy, solution.frequency);
}

}  // namespace libkavit::minor_embedding
