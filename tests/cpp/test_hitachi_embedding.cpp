// King-graph placements (the fixed layout and the annealed search), the
// embedded problem with its chain couplings, and chain decoding.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <limits>
#include <map>
#include <mutex>
#include <numeric>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "core/minor_embedding/king_graph_embedder.hpp"
#include "core/minor_embedding/king_graph_layout.hpp"
#include "core/poly_eval.hpp"
#include "solver/embedding.hpp"

namespace me = libkavit::minor_embedding;
using libkavit::Binary;
using libkavit::Ising;
using libkavit::Poly;
using libkavit::Term;

namespace {

Term T(std::initializer_list<std::uint32_t> v) { return libkavit::MakeTerm<Binary>(v.begin(), v.end()); }

bool KingAdjacent(std::uint32_t a, std::uint32_t b) { return me::KingLattice::Direction(a, b) != 8; }

// Invariants every placement must keep: chains non-empty, disjoint, agreeing
// with the owner table and connected through their chain edges; the chain
// edges are king edges inside the chain.
template <class Layout>
void ExpectSoundChains(const Layout& layout) {
  const std::uint64_t n = layout.NumVariables();
  std::vector<int> seen(me::kKingGraphCells, -1);
  for (std::uint64_t i = 0; i < n; ++i) {
    const auto& chain = layout.Chain(i);
    ASSERT_FALSE(chain.empty()) << i;
    for (std::uint32_t c : chain) {
      ASSERT_LT(c, me::kKingGraphCells);
      ASSERT_EQ(seen[c], -1) << "cell " << c << " in two chains";
      seen[c] = static_cast<int>(i);
      ASSERT_EQ(layout.Owners()[c], i);
    }
    // Connected: union the chain edges.
    std::set<std::uint32_t> reached{chain.front()};
    bool grew = true;
    while (grew) {
      grew = false;
      for (const auto& [a, b] : layout.ChainEdges(i)) {
        ASSERT_TRUE(KingAdjacent(a, b));
        ASSERT_EQ(seen[a], static_cast<int>(i));
        ASSERT_EQ(seen[b], static_cast<int>(i));
        if (reached.count(a) != reached.count(b)) {
          reached.insert(a);
          reached.insert(b);
          grew = true;
        }
      }
    }
    ASSERT_EQ(reached.size(), chain.size()) << "chain " << i << " is not connected";
  }
}

// Every quadratic term of P has a king edge between its two chains.
template <class Layout, class C>
void ExpectEveryCouplingPlaced(const Layout& layout, const Poly<Binary, C>& P) {
  for (const auto& [t, c] : P.terms) {
    if (t.size() != 2) continue;
    const auto pairs = layout.Couplers(t.indices[0], t.indices[1]);
    ASSERT_EQ(pairs.size(), 1u) << t.indices[0] << "-" << t.indices[1];
    const auto [a, b] = pairs[0];
    EXPECT_TRUE(KingAdjacent(a, b));
    EXPECT_EQ(layout.Owners()[a], t.indices[0]);
    EXPECT_EQ(layout.Owners()[b], t.indices[1]);
  }
}

// The search's own state, checked against a recount from the cells: the
// paths cut the lattice into rows-long king paths; every chain is a non-empty
// contiguous run of its path; no cell lies in two chains and the owner table
// agrees with the chains (which still tile the lattice); the kept contacts
// between chains equal a recount over every king edge; placement and
// inverse are inverse permutations; the kept score equals a recount.
void ExpectSoundSearch(const me::KingGraphEmbedder& e) {
  constexpr std::uint32_t S = me::kKingGraphSide;
  ASSERT_EQ(e.NumPaths(), S);
  std::vector<int> on_path(me::kKingGraphCells, 0);
  for (std::uint32_t p = 0; p < S; ++p) {
    const auto& path = e.Path(p);
    ASSERT_EQ(path.size(), S);
    for (std::uint32_t k = 0; k < S; ++k) {
      ASSERT_EQ(path[k] / S, k) << "path " << p << " leaves row " << k;
      ++on_path[path[k]];
      if (k > 0) ASSERT_TRUE(KingAdjacent(path[k - 1], path[k]));
    }
  }
  for (std::uint32_t c = 0; c < me::kKingGraphCells; ++c) ASSERT_EQ(on_path[c], 1) << "cell " << c;

  const std::uint64_t n = e.NumVariables();
  std::vector<std::int64_t> chain_of(me::kKingGraphCells, -1);
  std::size_t cells = 0;
  for (std::uint64_t s = 0; s < n; ++s) {
    const auto& span = e.SpanOfSlot(s);
    ASSERT_LT(span.path, S) << "slot " << s;
    ASSERT_LE(span.lo, span.hi) << "slot " << s;
    ASSERT_LT(span.hi, S) << "slot " << s;
    const auto chain = e.ChainOfSlot(s);
    ASSERT_EQ(chain.size(), span.hi - span.lo + 1u);
    for (std::uint32_t k = span.lo; k <= span.hi; ++k) {
      const std::uint32_t c = e.Path(span.path)[k];
      ASSERT_EQ(chain[k - span.lo], c);
      ASSERT_EQ(chain_of[c], -1) << "cell " << c << " in chains " << chain_of[c] << " and " << s;
      chain_of[c] = static_cast<std::int64_t>(s);
      ASSERT_EQ(e.Owner(c), s) << "cell " << c;
    }
    cells += chain.size();
  }
  ASSERT_EQ(cells, me::kKingGraphCells) << "the chains no longer tile the lattice";

  std::map<std::pair<std::uint64_t, std::uint64_t>, std::int32_t> recount;
  std::uint32_t nb[8];
  for (std::uint32_t a = 0; a < me::kKingGraphCells; ++a) {
    const int k = me::KingLattice::Neighbours(a, nb);
    for (int i = 0; i < k; ++i) {
      const auto s = e.Owner(a), t = e.Owner(nb[i]);
      if (s != t) ++recount[{s, t}];
    }
  }
  std::vector<std::size_t> degree(n, 0);
  for (const auto& [pair, w] : recount) {
    ASSERT_EQ(e.TouchWeight(static_cast<std::uint32_t>(pair.first), static_cast<std::uint32_t>(pair.second)), w)
        << pair.first << "-" << pair.second;
    ++degree[pair.first];
  }
  for (std::uint32_t s = 0; s < n; ++s) ASSERT_EQ(e.TouchDegree(s), degree[s]) << s;

  for (std::uint32_t v = 0; v < n; ++v) ASSERT_EQ(e.Inverse(e.Placement(v)), v);
  EXPECT_EQ(e.Score(), e.ComputeScore());
}

// The placements of a search, for comparing two runs.
std::vector<std::uint64_t> Placements(const me::KingGraphEmbedder& e) {
  std::vector<std::uint64_t> out(e.NumVariables());
  for (std::uint32_t v = 0; v < out.size(); ++v) out[v] = e.Placement(v);
  return out;
}

Poly<Binary, double> RandomGraphPoly(std::uint32_t n, std::size_t edges, std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<std::uint32_t> pick(0, n - 1);
  Poly<Binary, double> p;
  while (p.size() < edges) {
    const std::uint32_t a = pick(rng), b = pick(rng);
    if (a != b) p.AddTerm(T({a, b}), 1.0);
  }
  return p;
}

template <class V>
int Spin(int bit) {
  return std::is_same_v<V, Binary> ? bit : 2 * bit - 1;
}

// The lowest energy of p over its first n variables, by enumeration.
template <class V, class C>
double BruteMinimum(const Poly<V, C>& p, std::uint32_t n, std::uint32_t max_index, std::vector<int>* best = nullptr) {
  double lowest = std::numeric_limits<double>::infinity();
  std::vector<int> x(max_index + 1, Spin<V>(0));
  for (std::uint64_t bits = 0; bits < (std::uint64_t(1) << n); ++bits) {
    for (std::uint32_t i = 0; i < n; ++i) x[i] = Spin<V>((bits >> i) & 1);
    const double e = static_cast<double>(libkavit::DecodeWith(p, [&](std::uint32_t k) { return x[k]; }));
    if (e < lowest) {
      lowest = e;
      if (best) *best = x;
    }
  }
  return lowest;
}

}  // namespace

TEST(HitachiFixedLayout, FourVariablesLayOutAsDocumented) {
  const auto d = me::MakeKingGraphEmbeddingData(4);
  const int rows[4][4] = {{0, 1, 2, 3}, {0, 1, 2, 3}, {0, 2, 1, 3}, {2, 0, 3, 1}};
  for (std::uint32_t r = 0; r < 4; ++r)
    for (std::uint32_t c = 0; c < 4; ++c) EXPECT_EQ(d.owner[me::KingCell(r, c)], std::uint32_t(rows[r][c]));
  EXPECT_EQ(d.couplers[0][1], (std::vector<me::NodePair>{{512, 513}}));
  EXPECT_EQ(d.couplers[1][0], (std::vector<me::NodePair>{{513, 512}}));
  EXPECT_EQ(d.couplers[0][3], (std::vector<me::NodePair>{{1537, 1538}}));
  EXPECT_EQ(d.couplers[2][2], (std::vector<me::NodePair>{{2, 2}}));
}

TEST(HitachiFixedLayout, EveryPairMeetsExactlyOnceOnSoundChains) {
  for (std::uint32_t n : {0u, 1u, 2u, 3u, 5u, 16u, 33u, 128u, 512u}) {
    SCOPED_TRACE(n);
    const auto d = me::MakeKingGraphEmbeddingData(n);
    ExpectSoundChains(d);
    for (std::uint32_t u = 0; u < n; ++u) {
      ASSERT_EQ(d.couplers[u][u], (std::vector<me::NodePair>{{u, u}}));
      ASSERT_EQ(d.chains[u].size(), n == 1 ? 2u : n);
      for (std::uint32_t v = 0; v < n; ++v) {
        if (u == v) continue;
        ASSERT_EQ(d.couplers[u][v].size(), 1u) << u << "," << v;
        const auto [a, b] = d.couplers[u][v][0];
        ASSERT_TRUE(KingAdjacent(a, b));
        ASSERT_EQ(d.owner[a], u);
        ASSERT_EQ(d.owner[b], v);
      }
    }
  }
  EXPECT_THROW(me::MakeKingGraphEmbeddingData(513), std::invalid_argument);
}

TEST(HitachiEmbeddedProblem, TermsLandOnTheLayoutsCells) {
  Poly<Binary, double> P;
  P.AddTerm(T({0}), 2.5);
  const auto one = me::MakeKingGraphEmbeddingData(1);
  const auto coupled = me::AddChainCouplings(one, me::BuildEmbeddedPoly(one, P), P, 2.0, 1.0);
  EXPECT_DOUBLE_EQ(coupled.poly.CoefficientOf(T({0})), 2.5 + 1.0);
  EXPECT_DOUBLE_EQ(coupled.poly.CoefficientOf(T({512})), 1.0);
  EXPECT_DOUBLE_EQ(coupled.poly.CoefficientOf(T({0, 512})), -2.0);

  Poly<Binary, double> Q;
  Q.AddTerm(T({0, 1}), 3.0);
  Q.AddTerm(Term(), 7.0);
  const auto two = me::MakeKingGraphEmbeddingData(2);
  const auto physical = me::BuildEmbeddedPoly(two, Q);
  EXPECT_EQ(physical.size(), 2u);
  EXPECT_DOUBLE_EQ(physical.CoefficientOf(T({512, 513})), 3.0);
  EXPECT_DOUBLE_EQ(physical.Constant(), 7.0);
}

TEST(HitachiEmbeddedProblem, ChainStrengthFollowsTheInteractions) {
  Poly<Binary, double> P;
  P.AddTerm(T({0, 1}), 3.0);
  P.AddTerm(T({0, 2}), -4.0);
  const auto d = me::MakeKingGraphEmbeddingData(3);
  const auto physical = me::BuildEmbeddedPoly(d, P);
  const auto m = me::AddChainCouplings(d, physical, P, 1.0, 1.0);
  for (const auto& [a, b] : d.chain_edges[0]) EXPECT_DOUBLE_EQ(m.poly.CoefficientOf(T({a, b})), -5.0);
  // Variable 1: S = 9, w = 3; at chain_strength 0 nothing is added.
  for (const auto& [a, b] : d.chain_edges[1]) EXPECT_DOUBLE_EQ(m.poly.CoefficientOf(T({a, b})), -3.0);
  const auto none = me::AddChainCouplings(d, physical, P, 0.0, 1.0);
  EXPECT_EQ(none.poly.terms, physical.terms);
  EXPECT_THROW(
      try { me::AddChainCouplings(d, physical, P, -0.5, 1.0); } catch (const std::out_of_range& e) {
        EXPECT_STREQ(e.what(), "chain_strength_ratio must be >= 0 (solver.chain_strength is -0.5)");
        throw;
      },
      std::out_of_range);

  // Integer: couplings 3 and 4 at 1.5 give H = 7; the half is rounded up to 4
  // and the pair term is twice it, so an intact chain costs nothing.
  Poly<Binary, int> Pi;
  Pi.AddTerm(T({0, 1}), 3);
  Pi.AddTerm(T({0, 2}), 4);
  const auto mi = me::AddChainCouplings(d, me::BuildEmbeddedPoly(d, Pi), Pi, 1.5, 1.0);
  const auto [a, b] = d.chain_edges[0][1];
  EXPECT_EQ(mi.poly.CoefficientOf(T({a, b})), -8);
  const auto [a1, b1] = d.chain_edges[1][1];  // S = 9, H = 4
  EXPECT_EQ(mi.poly.CoefficientOf(T({a1, b1})), -4);
  // Spin chains get -t.
  Poly<Ising, double> Ps;
  Ps.AddTerm(T({0, 1}), 2.0);
  const auto ms = me::AddChainCouplings(d, me::BuildEmbeddedPoly(d, Ps), Ps, 1.0, 1.0);
  EXPECT_DOUBLE_EQ(ms.poly.CoefficientOf(T({a, b})), -2.0);
  EXPECT_DOUBLE_EQ(ms.poly.CoefficientOf(T({a})), 0.0);
}

// A middle node of a chain carries the half strength of both its chain
// edges: with integer coefficients that sum is exact, and refused when it
// does not fit 32 bits (wrapped, broken chains would pay less than whole
// ones). The pair term of a strength of 2^31 - 1 is -2^31 exactly.
TEST(HitachiEmbeddedProblem, IntegerChainSumsAreExactOrRefused) {
  const auto d = me::MakeKingGraphEmbeddingData(3);
  Poly<Binary, int> P;
  P.AddTerm(T({0, 1}), 1);
  // The node of chain 0 that two of its edges share.
  std::map<std::uint32_t, int> edges_at;
  for (const auto& [a, b] : d.chain_edges[0]) ++edges_at[a], ++edges_at[b];
  std::uint32_t middle = 0;
  for (const auto& [node, count] : edges_at)
    if (count == 2) middle = node;
  ASSERT_EQ(edges_at[middle], 2);

  struct Case {
    double ratio;
    bool fits;
    int pair, middle;
  };
  for (const Case c : {Case{1073741823.0, true, -1073741824, 1073741824},
                       Case{2147483646.0, true, -2147483646, 2147483646}, Case{2147483647.0, false, 0, 0}}) {
    SCOPED_TRACE(c.ratio);
    if (!c.fits) {
      try {
        me::AddChainCouplings(d, me::BuildEmbeddedPoly(d, P), P, c.ratio, 1.0);
        ADD_FAILURE();
      } catch (const std::overflow_error& e) {
        EXPECT_EQ(e.what(), std::string(me::kEmbeddingOverflow) +
                                ": 2147483648 on the chain of variable 0, whose chain strength is 2147483647 "
                                "(max(coupling norm, 1) = 1, times solver.chain_strength 2147483647)");
      }
      continue;
    }
    const auto m = me::AddChainCouplings(d, me::BuildEmbeddedPoly(d, P), P, c.ratio, 1.0);
    EXPECT_EQ(m.poly.CoefficientOf(T({middle})), c.middle);
    for (const auto& [a, b] : d.chain_edges[0]) EXPECT_EQ(m.poly.CoefficientOf(T({a, b})), c.pair);
  }
  // Spin chains take -strength as it is.
  Poly<Ising, int> S;
  S.AddTerm(T({0, 1}), 1);
  const auto ms = me::AddChainCouplings(d, me::BuildEmbeddedPoly(d, S), S, 2147483647.0, 1.0);
  for (const auto& [a, b] : d.chain_edges[0]) EXPECT_EQ(ms.poly.CoefficientOf(T({a, b})), -2147483647);
}

// Real chains: a strength whose square overflows is found all the same, and
// an embedded problem that is not finite (a node gathering a linear share
// and the halves of two chain edges) is refused, never handed on.
TEST(HitachiEmbeddedProblem, RealChainsAreFiniteOrRefused) {
  const auto d = me::MakeKingGraphEmbeddingData(3);
  Poly<Binary, double> P;
  P.AddTerm(T({0, 1}), 3e200);
  P.AddTerm(T({0, 2}), 4e200);
  const auto m = me::AddChainCouplings(d, me::BuildEmbeddedPoly(d, P), P, 1.0, 1.0);
  for (const auto& [a, b] : d.chain_edges[0]) EXPECT_DOUBLE_EQ(m.poly.CoefficientOf(T({a, b})), -5e200);
  for (const auto& [a, b] : d.chain_edges[1]) EXPECT_DOUBLE_EQ(m.poly.CoefficientOf(T({a, b})), -3e200);

  auto refusal = [&](const Poly<Binary, double>& p, double ratio) -> std::string {
    try {
      me::AddChainCouplings(d, me::BuildEmbeddedPoly(d, p), p, ratio, 1.0);
    } catch (const std::invalid_argument& e) {
      return e.what();
    }
    return "not refused";
  };
  Poly<Binary, double> Q;
  Q.AddTerm(T({0}), 1.7e308);
  Q.AddTerm(T({0, 1}), 1e308);
  EXPECT_EQ(refusal(Q, 1.5), std::string(libkavit::kNonFiniteSent) +
                                 ": inf on the chain of variable 0, whose chain strength is 1.5e+308 (max(coupling "
                                 "norm, 1) = 1e+308, times solver.chain_strength 1.5) in the embedded form sent");
  Poly<Binary, double> R;
  R.AddTerm(T({0, 1}), 3.0);
  R.AddTerm(T({0, 2}), 4.0);
  EXPECT_EQ(refusal(R, std::numeric_limits<double>::infinity()),
            std::string(libkavit::kNonFiniteSent) +
                ": the chain strength inf for variable 0 (max(coupling norm, 1) = 5, times "
                "solver.chain_strength inf) in the embedded form sent");
}

// Refusals name the user's variables, not hardware nodes: logical variables
// 0 and 1 are the user's 5 and 9, logical 2 was added by the model. The
// constant of a posted form only offsets energies and is never refused.
TEST(HitachiEmbeddedProblem, RefusalsNameTheChainsByTheUsersVariables) {
  const auto d = me::MakeKingGraphEmbeddingData(3);
  const me::VariableNames names({5u, 9u, std::nullopt});
  Poly<Binary, int> P;
  P.AddTerm(T({2}), 2147483647);
  P.AddTerm(T({0, 2}), 1);
  try {
    me::AddChainCouplings(d, me::BuildEmbeddedPoly(d, P, false, names), P, 1.0, 1.0, names);
    ADD_FAILURE();
  } catch (const std::overflow_error& e) {
    EXPECT_EQ(e.what(), std::string(me::kEmbeddingOverflow) +
                            ": 2147483648 on the chain of logical variable 2 (added by the model), whose chain "
                            "strength is 1 (max(coupling norm, 1) = 1, times solver.chain_strength 1)");
  }

  Poly<Binary, double> R;
  R.AddTerm(T({0, 1}), 3.0);
  const auto m = me::AddChainCouplings(d, me::BuildEmbeddedPoly(d, R), R, 2.0, 1.0, names);
  const auto [a, b] = d.couplers[0][1][0];
  const std::uint32_t free_cell = 5000;
  ASSERT_EQ(d.owner[free_cell], me::kNoOwner);
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    Term term;
    double value;
    std::string refusal;
  };
  const std::string sent = std::string(libkavit::kNonFiniteSent) + ": ";
  for (const Case& c : {Case{Term(), inf, ""},
                        Case{T({d.chains[1][1]}), -inf,
                             "-inf on the chain of variable 9, whose chain strength is 6 (max(coupling norm, 1) = 3, "
                             "times solver.chain_strength 2)"},
                        Case{T({a, b}), inf, "inf on the coupler between the chains of variable 5 and variable 9"},
                        Case{T({free_cell}), std::nan(""), "nan at s_5000"}}) {
    SCOPED_TRACE(c.refusal);
    Poly<Ising, double> form;
    form.AddTerm(T({0, d.chains[0][1]}), -0.5);
    form.AddTerm(c.term, c.value);
    try {
      me::RefuseNonFinitePosted(form, m, names, libkavit::kSpinForm);
      EXPECT_EQ(c.refusal, "");
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(e.what(), sent + c.refusal + " in the spin form sent");
    }
  }
}

TEST(HitachiEmbeddedProblem, IntegerSharesAddUpExactly) {
  EXPECT_EQ(me::embedding_detail::Share(7, 3, 0) + me::embedding_detail::Share(7, 3, 1) +
                me::embedding_detail::Share(7, 3, 2),
            7);
  EXPECT_EQ(me::embedding_detail::Share(-5, 3, 0), -2);
  EXPECT_EQ(me::embedding_detail::Share(-5, 3, 2), -1);
  EXPECT_EQ(me::embedding_detail::Share(1, 2, 1), 0);
  EXPECT_EQ(me::embedding_detail::Share(1, 2, 0), 1);
}

TEST(HitachiDecode, MajorityPerChainWithTiesToZero) {
  me::EmbeddingData d;
  d.n = 4;
  d.chains = {{0, 1}, {2, 3, 4}, {5, 6}, {7, 8, 9}};
  Poly<Binary, double> P;
  P.AddTerm(T({0, 1}), 1.0);
  libkavit::client::ClientSolution<double> s;
  s.values = {1, 0, 1, 1, -1, 2, 1, 3, 3};  // cell 9 is past the end: reads 0
  s.frequency = 4;
  const auto l = me::DecodeChains(s, 4, P, d);
  EXPECT_EQ(l.values, (std::vector<int>{0, 1, 1, 0}));
  EXPECT_DOUBLE_EQ(l.energy, 0.0);
  EXPECT_EQ(l.frequency, 4u);
  const auto spins = me::DecodeChains(s, 4, Poly<Ising, double>(), d);
  EXPECT_EQ(spins.values, (std::vector<int>{-1, 1, 1, -1}));
  // Without variables the answer is the empty assignment, whatever cells
  // the service names, and its energy the constant.
  d.n = 0;
  d.chains.clear();
  Poly<Binary, double> constant;
  constant.AddTerm(T({}), 5.5);
  const auto none = me::DecodeChains(s, 0, constant, d);
  EXPECT_TRUE(none.values.empty());
  EXPECT_EQ(none.energy, 5.5);
  EXPECT_EQ(none.frequency, 4u);
  Poly<Ising, int> large;
  large.AddTerm(T({}), -2147483647 - 1);
  EXPECT_EQ(me::DecodeChains(s, 0, large, d).energy, -2147483648.0);
  EXPECT_EQ(me::DecodeChains(s, 0, Poly<Binary, int>(), d).energy, 0.0);
}

// The physical problem's optimum, decoded, is the logical optimum: brute
// force over every cell of a 4-variable layout (16 cells).
TEST(HitachiDecode, BruteForcedPhysicalOptimumDecodesToTheLogicalOptimum) {
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> coef(-4, 4);
  const auto d = me::MakeKingGraphEmbeddingData(4);
  auto run = [&](auto P) {
    using V = typename decltype(P)::Variable;
    const double logical = BruteMinimum(P, 4, 3);
    const auto m = me::AddChainCouplings(d, me::BuildEmbeddedPoly(d, P), P, 1.0, 1.0);
    // The 16 cells of the 4 x 4 square, enumerated through a relabelled copy.
    std::vector<std::uint32_t> cells;
    for (std::uint32_t r = 0; r < 4; ++r)
      for (std::uint32_t c = 0; c < 4; ++c) cells.push_back(me::KingCell(r, c));
    Poly<V, double> compact;
    for (const auto& [t, c] : m.poly.terms) {
      std::vector<std::uint32_t> idx;
      for (std::uint32_t v : t.indices) idx.push_back(std::find(cells.begin(), cells.end(), v) - cells.begin());
      compact.AddTerm(libkavit::MakeTerm<V>(idx.begin(), idx.end()), static_cast<double>(c));
    }
    std::vector<int> best;
    BruteMinimum(compact, 16, 15, &best);
    libkavit::client::ClientSolution<double> s;
    s.values.assign(me::kKingGraphCells, Spin<V>(0));
    for (std::size_t k = 0; k < 16; ++k) s.values[cells[k]] = best[k];
    s.frequency = 1;
    const auto l = me::DecodeChains(s, 4, P, d);
    EXPECT_DOUBLE_EQ(l.energy, logical);
  };
  for (int trial = 0; trial < 4; ++trial) {
    Poly<Binary, double> pb;
    Poly<Ising, double> ps;
    for (std::uint32_t i = 0; i < 4; ++i) {
      pb.AddTerm(T({i}), coef(rng));
      ps.AddTerm(T({i}), coef(rng));
      for (std::uint32_t j = i + 1; j < 4; ++j) {
        pb.AddTerm(T({i, j}), coef(rng));
        ps.AddTerm(T({i, j}), coef(rng));
      }
    }
    run(pb);
    run(ps);
  }
}

TEST(HitachiAnnealedLayout, InitialChainsFollowTheCutPaths) {
  const me::KingGraphEmbedder e(me::internal::UndirectedGraph(600));
  std::size_t of256 = 0, of512 = 0;
  for (std::uint64_t s = 0; s < 600; ++s) {
    const std::size_t len = e.ChainLength(s);
    of256 += len == 256;
    of512 += len == 512;
  }
  EXPECT_EQ(of256, 176u);
  EXPECT_EQ(of512, 424u);
  for (std::uint32_t s = 0; s < 512; ++s) EXPECT_EQ(e.ChainOfSlot(s).front(), s);  // slots 0..511 start in row 0
  const me::KingGraphEmbedder f(me::internal::UndirectedGraph(1024));
  for (std::uint64_t s = 0; s < 1024; ++s) ASSERT_EQ(f.ChainLength(s), 256u);
}

TEST(HitachiAnnealedLayout, SparseGraphIsPlacedWithSoundChains) {
  const std::uint32_t n = 600;
  const auto P = RandomGraphPoly(n, n + n / 2, 11);
  const auto r = me::EmbedOnKingGraph(P, n, 5000);
  EXPECT_EQ(r.embedder->Score(), static_cast<std::int32_t>(r.embedder->TargetCount()));
  EXPECT_EQ(r.embedder->Score(), r.embedder->ComputeScore());
  ExpectSoundChains(r);
  ExpectEveryCouplingPlaced(r, P);
  // Linear terms land on the lowest cell of their chain.
  const auto lin = r.Couplers(5, 5);
  ASSERT_EQ(lin.size(), 1u);
  EXPECT_EQ(lin[0].first, *std::min_element(r.Chain(5).begin(), r.Chain(5).end()));
  std::uint32_t stranger = 1;
  while (P.CoefficientOf(T({0, stranger})) != 0) ++stranger;
  EXPECT_THROW(r.Couplers(0, stranger), std::invalid_argument);
}

TEST(HitachiAnnealedLayout, SearchKeepsItsInvariantsOnLargerGraphs) {
  const std::uint32_t n = 3000;
  const auto P = RandomGraphPoly(n, 3 * n, 13);
  const auto r = me::EmbedOnKingGraph(P, n, 300);
  EXPECT_EQ(r.embedder->Score(), r.embedder->ComputeScore());
  ExpectSoundChains(r);
  std::size_t cells = 0;
  for (std::uint64_t i = 0; i < n; ++i) cells += r.Chain(i).size();
  EXPECT_EQ(cells, me::kKingGraphCells);  // the chains still tile the lattice
  std::int32_t placed = 0;
  for (const auto& [t, c] : P.terms) {
    const auto pairs = r.Couplers(t.indices[0], t.indices[1]);
    if (pairs.empty()) continue;
    ++placed;
    EXPECT_TRUE(KingAdjacent(pairs[0].first, pairs[0].second));
    EXPECT_EQ(r.Owners()[pairs[0].first], t.indices[0]);
    EXPECT_EQ(r.Owners()[pairs[0].second], t.indices[1]);
  }
  EXPECT_EQ(placed, r.embedder->Score());
}

TEST(HitachiAnnealedLayout, AnUnplacedCouplingIsAnErrorNotADroppedTerm) {
  const std::uint32_t n = 600;
  const auto P = RandomGraphPoly(n, 60000, 3);
  const auto r = me::EmbedOnKingGraph(P, n, 0);
  ASSERT_LT(r.embedder->Score(), static_cast<std::int32_t>(r.embedder->TargetCount()));
  EXPECT_THROW(me::BuildEmbeddedPoly(r, P), me::EmbeddingError);
}

TEST(HitachiAnnealedLayout, TimeLimitAndStopHoldInsideASweep) {
  using Clock = std::chrono::steady_clock;
  // One sweep of 10^8 proposals takes minutes; the bounds below only have
  // to tell an ended search from one that runs a sweep to its end, on a
  // loaded or instrumented machine too.
  const std::uint32_t n = 10000;
  const auto P = RandomGraphPoly(n, 200000, 5);
  auto start = Clock::now();
  const auto r = me::EmbedOnKingGraph(P, n, 100);
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(20));
  int calls = 0;
  start = Clock::now();
  me::EmbedOnKingGraph(P, n, 60000, [&calls] { return ++calls > 3; });
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(20));
  // Every chain a single cell: no cell can be handed over, and the search
  // must still end.
  Poly<Binary, double> sparse;
  for (std::uint32_t i = 0; i + 1 < 1000; ++i) sparse.AddTerm(T({i * 200, i * 200 + 100}), 1.0);
  start = Clock::now();
  const auto all = me::EmbedOnKingGraph(sparse, me::kKingGraphCells, 50);
  // Far above the time limit, for a loaded machine; far below the minutes
  // that a sweep takes when nothing stops it.
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(60));
  ExpectSoundChains(all);
}

TEST(HitachiAnnealedLayout, AStopDuringConstructionLeavesOutTheFurtherStarts) {
  // A random graph: the first start leaves couplings unplaced, so the
  // construction would try the two further starts.
  const std::uint32_t n = 3000;
  const auto P = RandomGraphPoly(n, 60000, 3);
  const auto graph = me::internal::UndirectedGraph::FromQuadraticTerms(P, n);
  int asked = 0;
  me::KingGraphEmbedder going(graph, [&asked] { return ++asked < 0; });
  EXPECT_EQ(asked, 2);
  asked = 0;
  me::KingGraphEmbedder stopped(graph, [&asked] { return ++asked > 0; });
  EXPECT_EQ(asked, 1);
  // What a stopped construction leaves is still a placement to search from.
  EXPECT_GT(stopped.Score(), 0);
  const auto r = me::EmbedOnKingGraph(P, n, 60000, [] { return true; });
  ExpectSoundChains(r);
}

// The search keeps the contacts between chains up to date move by move; they
// must agree with a recount from the cells once chains have grown and shrunk.
TEST(HitachiAnnealedLayout, ContactCountsAgreeWithTheCellsAfterASearch) {
  const std::uint32_t n = 3000;
  const auto P = RandomGraphPoly(n, 3 * n, 17);
  me::KingGraphEmbedder e(me::internal::UndirectedGraph::FromQuadraticTerms(P, n));
  std::vector<std::size_t> before(n);
  for (std::uint32_t s = 0; s < n; ++s) before[s] = e.ChainLength(s);
  e.Anneal(300, 0.3, 0.05);
  std::size_t reshaped = 0;
  for (std::uint32_t s = 0; s < n; ++s) reshaped += e.ChainLength(s) != before[s];
  ASSERT_GT(reshaped, 0u) << "no boundary move was made";
  ExpectSoundSearch(e);
}

// The contact lists live in shared flat arrays and move when they outgrow
// their room; a map kept beside them through random changes (lists growing
// far past their first room, entries falling to zero and coming back) must
// hold the same contacts and counts throughout.
TEST(HitachiContactLists, AgreeWithAMapThroughGrowthAndRemovals) {
  constexpr std::uint32_t kSlots = 12;
  std::vector<std::vector<std::pair<std::uint32_t, std::int32_t>>> start(kSlots);
  start[0] = {{1, 2}, {5, 1}};
  start[3] = {{0, 1}};
  std::map<std::pair<std::uint32_t, std::uint32_t>, std::int32_t> expected;
  for (std::uint32_t s = 0; s < kSlots; ++s)
    for (const auto& [t, w] : start[s]) expected[{s, t}] = w;
  me::internal::ContactLists lists;
  lists.Build(start);
  std::mt19937 rng(3);
  auto check = [&] {
    for (std::uint32_t s = 0; s < kSlots; ++s) {
      std::map<std::uint32_t, std::int32_t> held;
      for (std::uint32_t i = 0; i < lists.Size(s); ++i) {
        const std::uint32_t t = lists.Slots(s)[i];
        ASSERT_TRUE(held.emplace(t, lists.Weight(s, t)).second) << "slot " << s << " lists " << t << " twice";
      }
      std::map<std::uint32_t, std::int32_t> want;
      for (const auto& [key, w] : expected)
        if (key.first == s) want[key.second] = w;
      ASSERT_EQ(held, want) << "slot " << s;
    }
  };
  // Slot 2 collects up to 300 contacts (several moves to the end of the
  // arrays); the others stay short and change all the time.
  for (int step = 0; step < 20000; ++step) {
    const std::uint32_t s = step % 3 == 0 ? 2 : rng() % kSlots;
    const std::uint32_t t = s == 2 ? rng() % 300 : rng() % 40;
    const auto it = expected.find({s, t});
    const std::int32_t delta = it == expected.end() || rng() % 2 == 0 ? 1 : -1;
    lists.Adjust(s, t, delta);
    if ((expected[{s, t}] += delta) == 0) expected.erase({s, t});
    if (step % 997 == 0) check();
  }
  check();
  EXPECT_GT(lists.Size(2), 150u);  // the long list did grow far past its room
}

// Relocations weigh exchanges from a count of touching neighbours and which
// edges are realised now, without marking the displaced variable's contacts.
// Their gains must match a recount of the whole score with the two slots
// exchanged, for neighbours and strangers alike and for both ends of an
// edge, in the middle of a search.
TEST(HitachiAnnealedLayout, RelocationGainsMatchARecountOfTheExchange) {
  const std::uint32_t n = 2000;
  const auto P = RandomGraphPoly(n, 3 * n, 23);
  me::KingGraphEmbedder e(me::internal::UndirectedGraph::FromQuadraticTerms(P, n));
  me::PcgXshRs32 engine(11);
  e.Anneal(engine, 100, 0.3, 0.05, [] { return false; });
  std::vector<std::pair<std::uint32_t, std::uint32_t>> edges;
  for (const auto& [t, c] : P.terms) edges.emplace_back(t.indices[0], t.indices[1]);
  auto recount = [&](std::uint32_t z, std::uint32_t y) {
    auto slot = [&](std::uint32_t v) {
      return static_cast<std::uint32_t>(e.Placement(v == z ? y : v == y ? z : v));
    };
    std::int32_t score = 0;
    for (const auto& [u, v] : edges) score += e.TouchWeight(slot(u), slot(v)) != 0;
    return score;
  };
  const std::int32_t now = e.ComputeScore();
  ASSERT_EQ(now, recount(0, 0));
  std::mt19937 rng(5);
  int nonzero = 0;
  for (int trial = 0; trial < 300; ++trial) {
    std::uint32_t z, y;
    if (trial % 3 == 0) {  // the two ends of an edge
      std::tie(z, y) = edges[rng() % edges.size()];
      if (trial % 2) std::swap(z, y);
    } else if (trial % 3 == 1) {  // y on a chain that touches one of z's neighbours
      std::tie(z, y) = edges[rng() % edges.size()];
      const auto sy = static_cast<std::uint32_t>(e.Placement(y));
      std::uint32_t t = 0;
      while (e.TouchWeight(sy, t) == 0 || e.Inverse(t) == z) ++t;
      y = e.Inverse(t);
    } else {
      z = rng() % n;
      y = rng() % n;
      if (y == z) continue;
    }
    const std::int32_t gain = e.RelocationGainOf(z, y);
    ASSERT_EQ(gain, recount(z, y) - now) << "z " << z << ", y " << y;
    nonzero += gain != 0;
  }
  EXPECT_GT(nonzero, 50);
}

// A plane-like graph fits the lattice: a 30 x 30 grid, its variables numbered
// at random, is placed in full.
TEST(HitachiAnnealedLayout, GridGraphIsPlacedInFull) {
  const std::uint32_t side = 30, n = side * side;
  std::vector<std::uint32_t> label(n);
  std::iota(label.begin(), label.end(), 0u);
  std::shuffle(label.begin(), label.end(), std::mt19937(23));
  Poly<Binary, double> P;
  for (std::uint32_t r = 0; r < side; ++r)
    for (std::uint32_t c = 0; c < side; ++c) {
      const std::uint32_t a = r * side + c;
      if (c + 1 < side) P.AddTerm(T({std::min(label[a], label[a + 1]), std::max(label[a], label[a + 1])}), 1.0);
      if (r + 1 < side)
        P.AddTerm(T({std::min(label[a], label[a + side]), std::max(label[a], label[a + side])}), -1.0);
    }
  const auto r = me::EmbedOnKingGraph(P, n, 20000);
  EXPECT_EQ(r.embedder->Score(), static_cast<std::int32_t>(r.embedder->TargetCount()));
  ExpectSoundChains(r);
  ExpectEveryCouplingPlaced(r, P);
}

// Repeated arcs count once and a loop not at all: no placement could realise
// a loop, and the search must still be able to finish.
TEST(HitachiAnnealedLayout, RepeatedArcsAndLoopsDoNotRaiseTheTarget) {
  me::internal::UndirectedGraph g(600);
  for (int twice = 0; twice < 2; ++twice) {
    g.AddArc(0, 1, 1);
    g.AddArc(1, 0, 1);
  }
  g.AddArc(2, 2, 1);
  g.AddArc(3, 4, 1);
  g.AddArc(4, 3, 1);
  me::KingGraphEmbedder e(g);
  EXPECT_EQ(e.TargetCount(), 2u);
  e.Anneal(5000, 0.3, 0.05);
  EXPECT_EQ(e.Score(), 2);
  EXPECT_TRUE(e.PairEntry(0, 1).first);
  EXPECT_TRUE(e.PairEntry(4, 3).first);
}

namespace {

// A random tree on n variables, each joined to one of the 50 before it, the
// variables numbered at random.
Poly<Binary, double> RandomTreePoly(std::uint32_t n, std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<std::uint32_t> label(n);
  std::iota(label.begin(), label.end(), 0u);
  std::shuffle(label.begin(), label.end(), rng);
  Poly<Binary, double> p;
  for (std::uint32_t v = 1; v < n; ++v) {
    const std::uint32_t u = std::uniform_int_distribution<std::uint32_t>(v > 50 ? v - 50 : 0, v - 1)(rng);
    p.AddTerm(T({std::min(label[u], label[v]), std::max(label[u], label[v])}), 1.0);
  }
  return p;
}

// The lattice cells may carry a diagonal besides the right and down edges.
enum class Diagonal { kNone, kDownRight, kDownLeft };

// A rows x columns lattice numbered at random, from variable `first` on;
// several can share one polynomial as separate components.
void AddLattice(Poly<Binary, double>& p, std::uint32_t rows, std::uint32_t columns, Diagonal diagonal,
                std::uint32_t seed, std::uint32_t first = 0) {
  std::vector<std::uint32_t> label(rows * columns);
  std::iota(label.begin(), label.end(), first);
  std::shuffle(label.begin(), label.end(), std::mt19937(seed));
  auto edge = [&](std::uint32_t a, std::uint32_t b) {
    p.AddTerm(T({std::min(label[a], label[b]), std::max(label[a], label[b])}), 1.0);
  };
  for (std::uint32_t r = 0; r < rows; ++r)
    for (std::uint32_t c = 0; c < columns; ++c) {
      const std::uint32_t a = r * columns + c;
      if (c + 1 < columns) edge(a, a + 1);
      if (r + 1 < rows) edge(a, a + columns);
      if (diagonal == Diagonal::kDownRight && r + 1 < rows && c + 1 < columns) edge(a, a + columns + 1);
      if (diagonal == Diagonal::kDownLeft && r + 1 < rows && c > 0) edge(a, a + columns - 1);
    }
}

// Two side x side grids side by side, apart: plane-like, but not connected,
// so that they are placed by the search.
Poly<Binary, double> TwoGridsPoly(std::uint32_t side, std::uint32_t seed) {
  Poly<Binary, double> p;
  AddLattice(p, side, side, Diagonal::kNone, seed);
  AddLattice(p, side, side, Diagonal::kNone, seed + 1, side * side);
  return p;
}

}  // namespace

// Chains of one cell are their own front and back; handing them a cell must
// still grow them along the path, never over a neighbour or past row 0.
// Searches that reshape chains for long produce one-cell chains; with
// 200,000 variables most chains start with one cell.
TEST(HitachiAnnealedLayout, LongSearchesKeepChainsWhole) {
  struct Case {
    const char* name;
    Poly<Binary, double> poly;
    std::uint32_t n;
    std::int64_t ms;
  };
  const Case cases[] = {
      {"tree", RandomTreePoly(10000, 1), 10000, 1500},
      {"two grids", TwoGridsPoly(70, 2), 9800, 1500},
      {"random graph", RandomGraphPoly(10000, 20000, 3), 10000, 1500},
      {"mostly one-cell chains", RandomGraphPoly(200000, 300000, 4), 200000, 1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = me::EmbedOnKingGraph(c.poly, c.n, c.ms);
    ASSERT_GT(r.embedder->Proposals(), 0u) << "placed without a search";
    ExpectSoundSearch(*r.embedder);
    ExpectSoundChains(r);
  }
}

namespace {

// A search on a graph no placement realises in full, so that it runs until
// stopped.
me::KingGraphEmbedder CrowdedSearch() {
  static const auto P = RandomGraphPoly(600, 6000, 29);
  return me::KingGraphEmbedder(me::internal::UndirectedGraph::FromQuadraticTerms(P, 600));
}

// Anneals at a fixed temperature until `stop` has been asked `calls` times:
// the run then depends on nothing but the engine's sequence.
template <class Run>
void AnnealForCalls(std::uint32_t calls, Run&& run) {
  std::uint32_t asked = 0;
  run(60000, 0.3, 0.3, [&asked, calls] { return ++asked >= calls; });
}

// A crowded search drawing from an engine of its own seeded with `seed`:
// the placements it reaches and the state its engine ends in.
std::pair<std::vector<std::uint64_t>, std::uint64_t> SearchAlone(std::uint64_t seed) {
  me::PcgXshRs32 own(seed);
  auto e = CrowdedSearch();
  AnnealForCalls(20, [&](auto... a) { e.Anneal(own, a...); });
  return {Placements(e), own.state()};
}

}  // namespace

// A search on its own draws the shared sequence as it stands and leaves the
// shared engine where its own draws ended, so the next search continues it.
TEST(HitachiAnnealedLayout, ASearchContinuesTheSharedSequence) {
  const std::uint64_t seed = 0x853c49e6748fea9bULL | 3;
  const auto [placements, end] = SearchAlone(seed);
  ASSERT_NE(end, seed);
  me::embedding_random_engine.seed(seed);
  auto shared = CrowdedSearch();
  AnnealForCalls(20, [&](auto... a) { shared.Anneal(a...); });
  EXPECT_EQ(Placements(shared), placements);
  EXPECT_EQ(me::embedding_random_engine.state(), end);
  ExpectSoundSearch(shared);
}

// Two searches at once on two threads: the one that started first draws the
// shared sequence undisturbed (the same placement as alone), the other draws
// a sequence of its own, and both keep sound chains.
TEST(HitachiAnnealedLayout, TwoSearchesAtOnceOnTwoThreads) {
  const std::uint64_t seed = 0x2545f4914f6cdd1dULL | 3;
  const auto [placements, end] = SearchAlone(seed);
  me::embedding_random_engine.seed(seed);
  auto first = CrowdedSearch();
  auto second = CrowdedSearch();
  std::mutex mutex;
  std::condition_variable changed;
  bool first_running = false;
  std::uint32_t second_asked = 0;
  bool second_overlapped = false;
  constexpr auto kPatience = std::chrono::seconds(30);

  // The first search, once under way, waits (bounded) until the second has
  // drawn for a while, so their draws overlap in time.
  std::thread a([&] {
    std::uint32_t asked = 0;
    first.Anneal(60000, 0.3, 0.3, [&] {
      if (++asked == 1) {
        std::unique_lock<std::mutex> lock(mutex);
        first_running = true;
        changed.notify_all();
        second_overlapped = changed.wait_for(lock, kPatience, [&] { return second_asked >= 2; });
      }
      return asked >= 20;
    });
  });
  std::thread b([&] {
    {
      std::unique_lock<std::mutex> lock(mutex);
      if (!changed.wait_for(lock, kPatience, [&] { return first_running; })) return;
    }
    second.Anneal(60000, 0.3, 0.3, [&] {
      std::lock_guard<std::mutex> lock(mutex);
      ++second_asked;
      changed.notify_all();
      return second_asked >= 20;
    });
  });
  a.join();
  b.join();
  ASSERT_TRUE(second_overlapped) << "the two searches did not run at the same time";
  EXPECT_EQ(Placements(first), placements);
  EXPECT_EQ(me::embedding_random_engine.state(), end);
  EXPECT_NE(Placements(second), Placements(first));
  ExpectSoundSearch(first);
  ExpectSoundSearch(second);
}

// Lattices in any numbering and of any proportions are drawn without a
// search: one-cell chains at their distances from two corners, every
// coupling realised, the cells off the drawing free.
TEST(HitachiAnnealedLayout, LatticesArePlacedInFullWithoutASearch) {
  struct Case {
    const char* name;
    std::uint32_t rows, columns;
    Diagonal diagonal;
  };
  const Case cases[] = {
      {"square grid", 100, 100, Diagonal::kNone},
      {"triangular, down-right", 100, 100, Diagonal::kDownRight},
      {"triangular, down-left", 100, 100, Diagonal::kDownLeft},
      {"grid longer than wide", 90, 120, Diagonal::kNone},
      {"narrow triangular strip", 30, 400, Diagonal::kDownRight},
      {"grid filling the lattice", 256, 256, Diagonal::kNone},
  };
  for (const Case& c : cases)
    for (std::uint32_t seed : {1u, 2u}) {
      SCOPED_TRACE(std::string(c.name) + ", seed " + std::to_string(seed));
      Poly<Binary, double> P;
      AddLattice(P, c.rows, c.columns, c.diagonal, seed);
      const std::uint32_t n = c.rows * c.columns;
      const auto r = me::EmbedOnKingGraph(P, n, 0);
      EXPECT_EQ(r.embedder->Proposals(), 0u);
      EXPECT_EQ(r.embedder->Score(), static_cast<std::int32_t>(r.embedder->TargetCount()));
      EXPECT_EQ(r.embedder->Score(), r.embedder->ComputeScore());
      ExpectSoundChains(r);
      ExpectEveryCouplingPlaced(r, P);
      std::size_t owned = 0;
      for (std::uint32_t cell = 0; cell < me::kKingGraphCells; ++cell) owned += r.Owners()[cell] != me::kNoOwner;
      EXPECT_EQ(owned, n);
      for (std::uint32_t v = 0; v < n; ++v) {
        const auto span = r.embedder->SpanOfSlot(r.embedder->Placement(v));
        ASSERT_EQ(r.embedder->Path(span.path)[span.lo], r.Chain(v)[0]) << "the chain is not a cell of its path";
      }
    }
}

// Graphs whose distance drawing puts two variables on one cell, or that are
// not connected, keep the search and its tiling chains.
TEST(HitachiAnnealedLayout, OtherGraphsAreLeftToTheSearch) {
  Poly<Binary, double> with_isolated;
  AddLattice(with_isolated, 40, 40, Diagonal::kNone, 3);
  Poly<Binary, double> king;  // every cell's eight neighbours: distances collide
  AddLattice(king, 40, 40, Diagonal::kDownRight, 4);
  AddLattice(king, 40, 40, Diagonal::kDownLeft, 4);
  const struct {
    const char* name;
    const Poly<Binary, double>* poly;
    std::uint32_t n;
  } cases[] = {{"grid and an isolated variable", &with_isolated, 1601},
               {"king graph", &king, 1600},
               {"random graph", nullptr, 3000}};
  const auto random = RandomGraphPoly(3000, 9000, 7);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const me::KingGraphEmbedder e(me::internal::UndirectedGraph::FromQuadraticTerms(c.poly ? *c.poly : random, c.n));
    ExpectSoundSearch(e);
  }
}

// A random graph has no plane-like drawing; its start comes from nested
// small cuts matched to nested halves of the lattice, which realise about a
// quarter of the couplings before any search (a breadth-first greedy start
// realises a tenth). Graphs in several pieces, or with variables of no
// coupling, split the same way.
TEST(HitachiAnnealedLayout, GraphsWithoutADrawingStartFromNestedCuts) {
  const auto random = RandomGraphPoly(10000, 30000, 5);
  const me::KingGraphEmbedder e(me::internal::UndirectedGraph::FromQuadraticTerms(random, 10000));
  ExpectSoundSearch(e);
  EXPECT_GE(e.Score(), 6000) << "of " << e.TargetCount();

  Poly<Binary, double> pieces = RandomGraphPoly(3000, 6000, 6);
  for (std::uint32_t v = 3000; v + 1 < 3400; v += 2) pieces.AddTerm(T({v, v + 1}), 1.0);
  const me::KingGraphEmbedder f(me::internal::UndirectedGraph::FromQuadraticTerms(pieces, 3700));  // 300 uncoupled
  ExpectSoundSearch(f);
  EXPECT_GE(f.Score(), 2000) << "of " << f.TargetCount();
}
