// The built-in D-Wave solver tables, the relay credentials and the embedded
// problem on clique embeddings.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "brute_force.hpp"
#include "client/dwave/builtin_tables.hpp"
#include "client/dwave/relay.hpp"
#include "solver/embedding.hpp"

namespace {

namespace dwave = libkavit::client::dwave;
using libkavit::Binary;
using libkavit::Ising;
using libkavit::Poly;
using libkavit::minor_embedding::CliqueEmbeddingData;
using libkavit::minor_embedding::kNoOwner;

// Finds a row by exact name and returns a reference into the cache. An unknown name throws, so a
// mistyped name fails the test instead of yielding an empty graph.
const dwave::GraphRow& Graph(const std::string& name) {
  for (const auto& r : dwave::graph_cache())
    if (r.solver_name == name) return r;
  throw std::runtime_error("no row " + name);
}

std::size_t EdgeCount(const dwave::HardwareGraph& g) {
  std::size_t degree = 0;
  // Each coupler appears in the neighbour lists of both its ends, so the degrees add up to twice
  // the coupler count: 5974 couplers give 11948 entries. The halving is exact only for a symmetric
  // graph.
  for (std::uint32_t q = 0; q < g.qubit_count; ++q) degree += g.end(q) - g.begin(q);
  return degree / 2;
}

TEST(DWaveTables, GraphsHaveTheirSizesAndAreSymmetric) {
  struct Want {
    const char* name;
    std::uint64_t qubits;
    std::size_t working, couplers;
  };
  // The Advantage row is the full Pegasus P16 graph (its real working graph
  // is not public).
  for (const Want& w : {Want{"DW_2000Q_6", 2048, 2041, 5974}, Want{"DW_2000Q_VFYC_6", 2048, 2048, 6016},
                        Want{"Advantage_system4.1", 5760, 5640, 40484}}) {
    SCOPED_TRACE(w.name);
    const auto& row = Graph(w.name);
    ASSERT_EQ(row.qubit_count, w.qubits);
    ASSERT_EQ(row.graph->qubit_count, w.qubits);
    std::size_t working = 0;
    for (std::uint32_t q = 0; q < w.qubits; ++q) {
      // A qubit that does not work keeps its number but has no neighbours, so 2041 working qubits
      // out of 2048 means seven empty ranges.
      if (row.graph->begin(q) != row.graph->end(q)) ++working;
      std::set<std::uint32_t> seen;
      for (auto b = row.graph->begin(q); b != row.graph->end(q); ++b) {
        // No self-loop, no repeated neighbour and a reverse entry for each edge: together these
        // make the halved degree sum below a true coupler count.
        EXPECT_NE(*b, q);
        EXPECT_TRUE(seen.insert(*b).second);
        EXPECT_TRUE(row.graph->HasEdge(*b, q));
      }
    }
    EXPECT_EQ(working, w.working);
    EXPECT_EQ(EdgeCount(*row.graph), w.couplers);
  }
  const auto& full = *Graph("DW_2000Q_VFYC_6").graph;
  // Comparing whole vectors pins the order of the neighbours as well as their values.
  EXPECT_EQ(std::vector<std::uint32_t>(full.begin(0), full.end(0)), (std::vector<std::uint32_t>{4, 5, 6, 7, 128}));
  const auto& working = *Graph("DW_2000Q_6").graph;
  EXPECT_EQ(working.begin(43), working.end(43));
  EXPECT_FALSE(working.HasEdge(14, 22));
  EXPECT_TRUE(full.HasEdge(14, 22));
  const auto& advantage = *Graph("Advantage_system4.1").graph;
  EXPECT_EQ(std::vector<std::uint32_t>(advantage.begin(30), advantage.end(30)),
            (std::vector<std::uint32_t>{31, 45, 2940, 2955, 2970, 2985}));
}

// Every embedding of every size on every graph its family serves: n disjoint
// chains of working qubits, each a tree of couplers, every two joined.
void CheckFamily(const std::string& name, std::size_t max_size) {
  const auto& graph = *Graph(name).graph;
  // A failed ASSERT returns from this helper only, so the calling test still goes on to its next
  // family.
  for (std::size_t n = 1; n <= max_size; ++n) {
    const auto e = dwave::FindCachedCliqueEmbedding(name, n);
    ASSERT_TRUE(e);
    ASSERT_EQ(e->chains.size(), n);
    std::vector<int> owner(graph.qubit_count, -1);
    for (std::uint32_t i = 0; i < n; ++i) {
      const auto& chain = e->chains[i];
      ASSERT_FALSE(chain.empty());
      for (std::uint32_t q : chain) {
        // Owner -1 means the qubit is still free. This catches a qubit shared by two chains and
        // also one listed twice in the same chain.
        ASSERT_EQ(owner[q], -1) << "chains overlap at n = " << n;
        ASSERT_NE(graph.begin(q), graph.end(q)) << "qubit " << q << " does not work";
        owner[q] = static_cast<int>(i);
        ASSERT_EQ(e->qubit_variable[q], i);
      }
      // The subtraction is unsigned and relies on the chain having been found non-empty above.
      ASSERT_EQ(e->chain_edges[i].size(), chain.size() - 1);
      // A tree: k - 1 couplers inside the chain that connect all k qubits.
      std::map<std::uint32_t, std::uint32_t> root;
      for (std::uint32_t q : chain) root[q] = q;
      // Follows parents up to the representative of a qubit's component. At the start each qubit
      // is its own root.
      auto find = [&root](std::uint32_t q) {
        while (root[q] != q) q = root[q];
        return q;
      };
      for (const auto& [a, b] : e->chain_edges[i]) {
        ASSERT_TRUE(graph.HasEdge(a, b));
        ASSERT_EQ(owner[a], static_cast<int>(i));
        ASSERT_EQ(owner[b], static_cast<int>(i));
        // Each edge must join two components that are still separate. A chain of three qubits
        // starts as three components, and its two edges leave one, so the chain is connected and
        // has no cycle.
        ASSERT_NE(find(a), find(b));
        root[find(a)] = find(b);
      }
      // The diagonal entry holds one pair per qubit of the chain rather than couplers; for a
      // single-qubit chain it is the qubit paired with itself.
      ASSERT_EQ(e->couplers[i][i].size(), chain.size());
    }
    for (std::uint32_t i = 0; i < n; ++i)
      for (std::uint32_t j = 0; j < i; ++j) {
        ASSERT_FALSE(e->couplers[i][j].empty()) << "chains " << i << " and " << j << " of K" << n << " never meet";
        ASSERT_EQ(e->couplers[i][j].size(), e->couplers[j][i].size());
        for (std::size_t k = 0; k < e->couplers[i][j].size(); ++k) {
          const auto [a, b] = e->couplers[i][j][k];
          ASSERT_TRUE(graph.HasEdge(a, b));
          ASSERT_EQ(owner[a], static_cast<int>(i));
          ASSERT_EQ(owner[b], static_cast<int>(j));
          // Both orders of a chain pair list the same couplers at the same positions with the ends
          // swapped, so the first qubit always belongs to the chain of the first index.
          ASSERT_EQ(e->couplers[j][i][k], std::make_pair(b, a));
        }
      }
  }
}

TEST(DWaveTables, EveryCliqueEmbeddingIsSound) {
  CheckFamily("DW_2000Q_6", 64);
  CheckFamily("DW_2000Q_VFYC_6", 64);
  CheckFamily("Advantage_system4.1", 177);
}

TEST(DWaveTables, LookupByExactNameAndSize) {
  const auto k64 = dwave::FindCachedCliqueEmbedding("DW_2000Q_6", 64);
  ASSERT_TRUE(k64);
  for (const auto& chain : k64->chains) EXPECT_EQ(chain.size(), 17u);
  EXPECT_EQ(dwave::FindCachedCliqueEmbedding("DW_2000Q_VFYC_6", 64)->chains, k64->chains);
  // One above the largest size checked for each family. For a known name an excessive size throws,
  // whereas an unknown name gives an empty result.
  for (auto [name, n] : {std::pair{"DW_2000Q_6", 65}, std::pair{"DW_2000Q_VFYC_6", 65},
                         std::pair{"Advantage_system4.1", 178}}) {
    try {
      dwave::FindCachedCliqueEmbedding(name, n);
      // ADD_FAILURE records the failure and lets the loop try the remaining names, where FAIL
      // would leave the test.
      ADD_FAILURE() << name;
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "The polynomial size is too big to embed.");
    }
  }
  for (const char* name : {"dw_2000q_6", "DW_2000Q_6 ", "Advantage_system1.1", ""})
    EXPECT_FALSE(dwave::FindCachedCliqueEmbedding(name, 3)) << name;

  const auto one = dwave::FindCachedCliqueEmbedding("DW_2000Q_6", 1);
  ASSERT_EQ(one->chains.size(), 1u);
  ASSERT_EQ(one->chains[0].size(), 1u);
  const std::uint32_t q = one->chains[0][0];
  EXPECT_TRUE(one->chain_edges[0].empty());
  EXPECT_EQ(one->couplers[0][0], (std::vector<libkavit::minor_embedding::NodePair>{{q, q}}));
  // The owner table covers all 2048 qubit numbers, including those that do not work, so one used
  // qubit leaves 2047 without an owner.
  EXPECT_EQ(std::count(one->qubit_variable.begin(), one->qubit_variable.end(), kNoOwner), 2047);

  // Size zero is valid: there are no chains, but the owner table still has the full size of the
  // graph.
  const auto empty = dwave::FindCachedCliqueEmbedding("Advantage_system4.1", 0);
  EXPECT_EQ(empty->qubit_variable.size(), 5760u);
  EXPECT_TRUE(empty->chains.empty() && empty->couplers.empty());
}

// With chains intact, the physical problem (spread terms and chain couplings
// included) has the logical energy at every assignment, for real and integer
// coefficients: shares and halves are split so that nothing is lost.
template <class V, class C>
void CheckIntactChainsKeepTheEnergy(const Poly<V, C>& P, std::size_t n, double strength) {
  const auto e = dwave::FindCachedCliqueEmbedding("DW_2000Q_6", n);
  const auto physical = libkavit::minor_embedding::BuildEmbeddedPoly(*e, P, std::is_same_v<V, Binary>);
  const auto model = libkavit::minor_embedding::AddChainCouplings(*e, physical, P, strength, 1.0);
  const brute::Dense logical(P), hardware(model.poly);
  // Entries of y outside the chains stay 0 for spins too, so unused qubits add nothing to the
  // energy.
  std::vector<int> x(n), y(2048, 0);
  // Tries all 2^n assignments, 64 for n = 6. The shift is on a 32-bit value, so n must stay below
  // 32.
  for (std::uint64_t mask = 0; mask < (1u << n); ++mask) {
    for (std::size_t i = 0; i < n; ++i) {
      x[i] = brute::BitValue<V>((mask >> i) & 1u);
      for (std::uint32_t q : e->chains[i]) y[q] = x[i];
    }
    const double want = logical.At(x);
    double chain_terms = 0;
    if constexpr (std::is_same_v<V, Ising>) {
      // Spin chains add -w on every edge whatever the chain: remove it.
      Poly<V, C> couplings = model.poly;
      // Subtracting the problem without chains from the full model leaves just the chain
      // couplings, whose energy at the same y is then taken off.
      couplings -= physical;
      chain_terms = brute::Dense(couplings).At(y);
    }
    ASSERT_NEAR(hardware.At(y) - chain_terms, want, 1e-9) << "assignment " << mask;
  }
}

TEST(DWaveEmbeddedProblem, IntactChainsKeepTheLogicalEnergy) {
  std::mt19937 rng(5);
  std::uniform_int_distribution<int> coef(-7, 7);
  for (int round = 0; round < 5; ++round) {
    const std::size_t n = 6;  // chains of 3 qubits, several couplers per pair
    Poly<Binary, int> bi;
    Poly<Binary, double> br;
    Poly<Ising, int> si;
    for (std::uint32_t i = 0; i < n; ++i) {
      // The binary and spin integer polynomials share each drawn coefficient. A draw may be 0 and
      // an odd one such as 7 has no equal integer halves, so the splitting must handle a
      // remainder.
      const int c = coef(rng);
      bi += brute::Make<Binary, int>({{{i}, c}});
      si += brute::Make<Ising, int>({{{i}, c}});
      for (std::uint32_t j = i + 1; j < n; ++j) {
        const int d = coef(rng);
        bi += brute::Make<Binary, int>({{{i, j}, d}});
        si += brute::Make<Ising, int>({{{i, j}, d}});
        // Thirds are not exact in floating point, which is why the energies are compared with a
        // tolerance. This polynomial has no linear terms.
        br += brute::Make<Binary, double>({{{i, j}, d / 3.0}});
      }
    }
    CheckIntactChainsKeepTheEnergy(bi, n, 1.5);
    CheckIntactChainsKeepTheEnergy(br, n, 1.0);
    CheckIntactChainsKeepTheEnergy(si, n, 2.0);
  }
}

TEST(DWaveRelay, DigestAndRewrite) {
  // SHA-256 of "abc" (empty salt), and salt and text joined without a
  // separator.
  EXPECT_EQ(dwave::sha256_hex("abc", ""), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // The salt is the second argument but comes first in the hashed text: "c" with salt "ab" hashes
  // "abc".
  EXPECT_EQ(dwave::sha256_hex("c", "ab"), dwave::sha256_hex("abc", ""));

  const std::string salt(64, 'a');
  const std::string endpoint = "https://relay.example.com/api/dwave";
  const std::string token = std::string("DWAVE/") + std::string(32, 'z');
  // Relay settings are shared by the whole process, so both they and the two environment variables
  // are cleared before checking that a relay token without settings throws.
  dwave::SetRelaySettings({});
  unsetenv(dwave::kRelaySaltVariable);
  unsetenv(dwave::kRelayEndpointVariable);
  EXPECT_THROW(dwave::rewrite_relay_credentials(token, std::string(dwave::kDefaultUrl)), std::runtime_error);
  // Other tokens pass unchanged without any relay settings.
  auto plain = dwave::rewrite_relay_credentials(std::string("DEV-123"), std::string(dwave::kDefaultUrl));
  EXPECT_EQ(plain.first, "DEV-123");
  EXPECT_EQ(plain.second, dwave::kDefaultUrl);
  plain = dwave::rewrite_relay_credentials(std::nullopt, std::nullopt);
  EXPECT_FALSE(plain.first || plain.second);

  // This salt has the accepted length and differs from the valid one only in letter case. The
  // plain http endpoint is refused as well.
  EXPECT_THROW(dwave::SetRelaySettings({std::string(64, 'A'), std::nullopt}), std::invalid_argument);
  EXPECT_THROW(dwave::SetRelaySettings({std::nullopt, std::string("http://relay/api/dwave")}), std::invalid_argument);
  dwave::SetRelaySettings({salt, endpoint});
  auto relayed = dwave::rewrite_relay_credentials(token, std::string(dwave::kDefaultUrl));
  EXPECT_EQ(relayed.first, dwave::sha256_hex(token, salt));
  EXPECT_EQ(relayed.second, endpoint);
  // Without a URL the token is still replaced by its digest, but the endpoint is not filled in.
  relayed = dwave::rewrite_relay_credentials(token, std::nullopt);
  EXPECT_EQ(relayed.first, dwave::sha256_hex(token, salt));
  EXPECT_FALSE(relayed.second);
  // Clears the shared settings again so that tests run later in this process do not inherit them.
  dwave::SetRelaySettings({});
}

}  // namespace
