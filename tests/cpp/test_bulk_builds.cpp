// Large builds that take shortcuts (cycles of powers, threads, direct
// matrix writes) give exactly what the plain step-by-step build gives.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "core/constraint_builders.hpp"
#include "core/constraint_square.hpp"
#include "core/constraint_term.hpp"
#include "core/matrix_convert.hpp"
#include "core/model.hpp"
#include "core/poly_array.hpp"
#include "core/poly_array_einsum.hpp"
#include "core/poly_ops.hpp"
#include "core/slot_order.hpp"

using namespace libkavit;

namespace {

template <class V, class C>
Poly<V, C> Monomial(std::vector<std::uint32_t> vars, C c) {
  return Poly<V, C>(TermNode<C>{MakeTermFrom<V>(vars), c});
}

// Same terms with bit-identical coefficients (NaN equals NaN).
template <class V, class C>
::testing::AssertionResult Identical(const Poly<V, C>& a, const Poly<V, C>& b) {
  if (a.size() != b.size())
    return ::testing::AssertionFailure() << "sizes " << a.size() << " and " << b.size();
  for (const auto& [t, c] : a.terms) {
    auto it = b.terms.find(t);
    if (it == b.terms.end()) return ::testing::AssertionFailure() << "a term is missing";
    if (std::memcmp(&c, &it->second, sizeof(C)) != 0)
      return ::testing::AssertionFailure() << "coefficients " << c << " and " << it->second;
  }
  return ::testing::AssertionSuccess();
}

template <class V, class C>
Poly<V, C> PowByMultiplying(const Poly<V, C>& a, std::size_t n) {
  if (n == 0) return Poly<V, C>::one;
  Poly<V, C> r(a);
  for (std::size_t i = 1; i < n; ++i) r *= a;
  return r;
}

template <class V, class C>
void ExpectPowersAsMultiplied(const std::vector<Poly<V, C>>& bases) {
  for (const auto& a : bases)
    for (std::size_t n : {0, 1, 2, 3, 4, 5, 6, 7, 8, 13, 16, 40, 1100, 2200}) {
      const Poly<V, C> p = Pow(a, n);
      EXPECT_TRUE(Identical(p, PowByMultiplying(a, n))) << "power " << n;
      if (n > 0) {
        EXPECT_EQ(p.symbol, a.symbol);
      }
    }
}

}  // namespace

TEST(BulkPow, EveryFlavourAsRepeatedMultiplication) {
  using BPd = Poly<Binary, double>;
  using SPd = Poly<Ising, double>;
  using BPi = Poly<Binary, int>;
  using SPi = Poly<Ising, int>;
  BPd x = Monomial<Binary, double>({0}, 1.0), y = Monomial<Binary, double>({1}, 1.0);
  SPd s = Monomial<Ising, double>({0}, 1.0), t = Monomial<Ising, double>({1}, 1.0);
  BPd shifted = x + y;
  AddConstant(shifted, -0.7);
  // Fixed points, growth to infinity, decay to zero, sign cycles, a slow
  // fixed point reached by rounding, and a coefficient that turns NaN.
  ExpectPowersAsMultiplied<Binary, double>({x, x * 2.0, x * 0.5, x * -1.0, x * 1.1, (x + y) * 0.5, shifted,
                                            x - y * 3.0, BPd()});
  SPd spins = s * t;
  AddConstant(spins, 1.5);
  ExpectPowersAsMultiplied<Ising, double>({s, s * -1.0, s * 3.0, spins, s - t, SPd(1.0)});
  BPi xi = Monomial<Binary, int>({0}, 3), yi = Monomial<Binary, int>({1}, -2);
  BPi mixed = xi + yi;
  mixed += 5;
  ExpectPowersAsMultiplied<Binary, int>({xi, mixed, xi + yi, BPi(-1)});
  SPi si = Monomial<Ising, int>({0}, 3), ti = Monomial<Ising, int>({1}, 7);
  ExpectPowersAsMultiplied<Ising, int>({si, si + ti, si * ti});
}

TEST(BulkPow, LargeExponentsEndQuickly) {
  constexpr std::size_t kBig = 2147483647;  // 2^31 - 1
  BinaryPoly x = Monomial<Binary, double>({3}, 1.0);
  EXPECT_TRUE(Identical(Pow(x, kBig), x));
  IsingPoly s = Monomial<Ising, double>({2, 5}, 1.0);
  EXPECT_TRUE(Identical(Pow(s, kBig), s));
  EXPECT_TRUE(Identical(Pow(s, kBig - 1), IsingPoly(1.0)));
  EXPECT_TRUE(Identical(Pow(s * -1.0, kBig - 1), IsingPoly(1.0)));
  EXPECT_TRUE(Identical(Pow(s * -1.0, kBig), s * -1.0));
  EXPECT_EQ(Pow(x * 2.0, kBig).CoefficientOf(x.terms.begin()->first), std::numeric_limits<double>::infinity());
  EXPECT_TRUE(Pow(x * 0.5, kBig).empty());
  // Integers wrap: 3^(2^31 - 1) modulo 2^32.
  std::uint32_t expected = 1;
  for (std::uint64_t base = 3, e = kBig; e > 0; e >>= 1, base = (base * base) & 0xffffffffu)
    if (e & 1) expected = static_cast<std::uint32_t>((expected * base) & 0xffffffffu);
  BinaryIntPoly xi = Monomial<Binary, int>({0}, 3);
  EXPECT_EQ(Pow(xi, kBig).CoefficientOf(xi.terms.begin()->first), static_cast<int>(expected));
}

TEST(BulkEinsum, ThreadedContractionsMatchDirectSums) {
  // 48 x 60 times 60 x 64: 184,320 products, enough to be split over threads.
  using Array = PolyArray<BinaryPoly>;
  std::mt19937 rng(5);
  std::uniform_real_distribution<double> u(-1, 1);
  Array a = Array::OfShape({48, 60}), b = Array::OfShape({60, 64});
  for (std::size_t k = 0; k < a.size(); ++k)
    a.values().data()[k] = Monomial<Binary, double>({static_cast<std::uint32_t>(k % 97)}, u(rng));
  for (std::size_t k = 0; k < b.size(); ++k) {
    // Some elements of several terms take the general product path.
    BinaryPoly e = Monomial<Binary, double>({static_cast<std::uint32_t>(100 + k % 89)}, u(rng));
    if (k % 7 == 0) e += Monomial<Binary, double>({static_cast<std::uint32_t>(k % 97)}, u(rng));
    b.values().data()[k] = e;
  }
  std::vector<EinsumOperand<Binary, double>> ops{{nullptr, &a.values()}, {nullptr, &b.values()}};
  auto ab = einsum_core<Binary, double>("ij,jk->ik", ops);
  ASSERT_EQ(ab.shape(), (ArrayShape{48, 64}));
  for (std::size_t i = 0; i < 48; i += 5)
    for (std::size_t k = 0; k < 64; ++k) {
      BinaryPoly expected;
      for (std::size_t j = 0; j < 60; ++j) expected += a.values()(i, j) * b.values()(j, k);
      ASSERT_TRUE(Identical(ab(i, k), expected)) << i << ", " << k;
    }

  // A sum whose products nearly all coincide keeps one term per distinct product.
  Array c = Array::OfShape({400, 400});
  for (std::size_t k = 0; k < c.size(); ++k)
    c.values().data()[k] = Monomial<Binary, double>({static_cast<std::uint32_t>(k % 3)}, 1.0);
  std::vector<EinsumOperand<Binary, double>> one{{nullptr, &c.values()}};
  BinaryPoly total = einsum_core<Binary, double>("ij->", one)();
  ASSERT_EQ(total.size(), 3u);
  EXPECT_EQ(total.CoefficientOf(c.values().data()[0].terms.begin()->first), 53334.0);
}

namespace {

// Terms over few keys with real coefficients that round differently in
// another order, pairs that cancel to exactly zero (the term leaves the table
// and comes back), NaN, and long terms kept off the inline buffer.
std::vector<TermNode<double>> TermsToDeal(std::size_t count, std::mt19937& rng) {
  std::uniform_real_distribution<double> u(-1, 1);
  std::vector<TermNode<double>> made;
  for (std::size_t k = 0; k < count; ++k) {
    std::vector<std::uint32_t> vars{static_cast<std::uint32_t>(rng() % 700), static_cast<std::uint32_t>(rng() % 700)};
    if (k % 1000 == 0) vars = {1, 2, 3, 4, 5, 6, static_cast<std::uint32_t>(rng() % 9)};
    double c = u(rng) / 3;
    if (k % 997 == 0) c = std::nan("");
    made.push_back({MakeTermFrom<Binary>(vars), c});
    if (k % 5 == 0) made.push_back({made.back().term, -c});
  }
  return made;
}

BinaryPoly TermByTerm(const std::vector<TermNode<double>>& made) {
  BinaryPoly expected;
  for (const auto& n : made) expected.AddTerm(n.term, n.coefficient);
  return expected;
}

}  // namespace

TEST(BulkSlotOrder, SameTableAsAddingTermByTerm) {
  // Below and above the size where the deal starts, over several tasks.
  std::mt19937 rng(17);
  for (std::size_t count : {std::size_t(1000), std::size_t(300000)}) {
    const std::vector<TermNode<double>> made = TermsToDeal(count, rng);
    const BinaryPoly expected = TermByTerm(made);
    for (std::size_t tasks : {std::size_t(1), std::size_t(3), std::size_t(40)}) {
      BinaryPoly dealt;
      dealt.Reserve(made.size());
      AddInSlotOrder(dealt, tasks, made.size(), [&](std::size_t k, auto& sink) {
        for (std::size_t i = made.size() * k / tasks; i < made.size() * (k + 1) / tasks; ++i)
          sink.AddTerm(made[i].term, made[i].coefficient);
      });
      ASSERT_TRUE(Identical(dealt, expected)) << count << " terms, " << tasks << " tasks";
    }
  }
}

TEST(BulkSlotOrder, LargeSumsAsTermByTerm) {
  // Sums of large polynomials walk one table into another and fetch ahead:
  // each coefficient still comes out as when added term by term.
  std::mt19937 rng(23);
  const std::vector<TermNode<double>> a_terms = TermsToDeal(150000, rng), b_terms = TermsToDeal(150000, rng);
  const BinaryPoly a = TermByTerm(a_terms), b = TermByTerm(b_terms);
  std::vector<TermNode<double>> sum = a_terms, difference = a_terms;
  for (const auto& [t, c] : b.terms) {
    sum.push_back({t, c});
    difference.push_back({t, -c});
  }
  ASSERT_TRUE(Identical(a + b, TermByTerm(sum)));
  BinaryPoly in_place = a;
  in_place += b;
  ASSERT_TRUE(Identical(in_place, TermByTerm(sum)));
  in_place = a;
  in_place -= b;
  ASSERT_TRUE(Identical(in_place, TermByTerm(difference)));
}

TEST(BulkSlotOrder, DealsInPassesAsInOne) {
  // A deal cut into passes of runs of buckets adds every term once, in the
  // same order, borrowed or copied; so does one where every bucket holds
  // more than a pass (terms over a few keys, each bucket a pass of its own).
  // One buffer of each kind serves all the deals: it grows for a larger
  // deal and is emptied for a smaller one.
  std::mt19937 rng(19);
  slot_order_detail::NodeBuffer<slot_order_detail::BorrowedNode<double>> borrowed;
  SlotOrderBuffer<double> copied;
  std::vector<TermNode<double>> few_keys;
  for (std::size_t k = 0; k < 70000; ++k)
    few_keys.push_back({MakeTermFrom<Binary>(std::vector<std::uint32_t>{static_cast<std::uint32_t>(k % 50)}), 1.0 / (k + 3)});
  const std::vector<std::pair<std::vector<TermNode<double>>, std::vector<std::size_t>>> cases{
      {TermsToDeal(200000, rng), {20000, 70000}}, {few_keys, {10}}};
  for (const auto& [made, pass_sizes] : cases) {
    const BinaryPoly expected = TermByTerm(made);
    auto deal = [&](auto& buffer, std::size_t tasks, std::size_t pass_nodes) {
      BinaryPoly dealt;
      dealt.Reserve(made.size());
      auto produce = [&](std::size_t k, auto& sink) {
        for (std::size_t i = made.size() * k / tasks; i < made.size() * (k + 1) / tasks; ++i)
          sink.AddTerm(made[i].term, made[i].coefficient);
      };
      slot_order_detail::Deal(dealt, tasks, made.size(), produce, pass_nodes, buffer);
      return dealt;
    };
    for (std::size_t tasks : {std::size_t(1), std::size_t(40)}) {
      for (std::size_t pass_nodes : pass_sizes) {
        EXPECT_TRUE(Identical(deal(borrowed, tasks, pass_nodes), expected))
            << made.size() << " terms, borrowed, " << tasks << " tasks, passes of " << pass_nodes;
        EXPECT_TRUE(Identical(deal(copied, tasks, pass_nodes), expected))
            << made.size() << " terms, copied, " << tasks << " tasks, passes of " << pass_nodes;
      }
    }
  }
}

TEST(BulkSlotOrder, RefusesAProducerThatChangesItsTerms) {
  // Once more or fewer terms the second time: the places no longer fit.
  for (int extra : {1, -1}) {
    std::atomic<int> calls{0};
    BinaryPoly target;
    const std::size_t count = 100000;
    EXPECT_THROW(AddInSlotOrder(target, 1, count,
                                [&](std::size_t, auto& sink) {
                                  const bool second = calls++ > 0;
                                  const std::size_t n = second ? count + extra : count;
                                  for (std::uint32_t i = 0; i < n; ++i)
                                    sink.AddTerm(MakeTermFrom<Binary>(std::vector<std::uint32_t>{i}), 1.0);
                                }),
                 std::logic_error)
        << extra;
    EXPECT_TRUE(target.empty());
  }
}

TEST(BulkSlotOrder, RefusesAProducerThatChangesItsTermsInALaterPass) {
  // The terms are made once to count them and once more for every pass. In
  // its third call (the second pass of four) the producer leaves out or adds
  // a term of the first buckets, which the first pass took: caught all the
  // same.
  const std::size_t count = 100000;
  auto term = [](std::uint32_t i) { return MakeTermFrom<Binary>(std::vector<std::uint32_t>{i}); };
  auto early = [&](std::uint32_t i) { return slot_order_detail::BucketOf(term(i)) < slot_order_detail::kBuckets / 8; };
  std::uint32_t left_out = 0, added = count;
  while (!early(left_out)) ++left_out;
  while (!early(added)) ++added;
  for (int extra : {1, -1}) {
    std::atomic<int> calls{0};
    auto produce = [&](std::size_t, auto& sink) {
      const bool changed = calls++ == 2;
      for (std::uint32_t i = 0; i < count; ++i)
        if (!(changed && extra < 0 && i == left_out)) sink.AddTerm(term(i), 1.0);
      if (changed && extra > 0) sink.AddTerm(term(added), 1.0);
    };
    BinaryPoly target;
    target.Reserve(count);
    SlotOrderBuffer<double> buffer;
    EXPECT_THROW(slot_order_detail::Deal(target, 1, count, produce, count / 4, buffer), std::logic_error) << extra;
    EXPECT_EQ(calls.load(), 3) << extra;
  }
}

TEST(BulkEinsum, ManyProductsAnElementMatchTheProductsAddedInOrder) {
  // Scalar and two-element sums of more products than one stretch, over few
  // variables (every product recurs), with real coefficients summed in
  // order, for binary and spin variables.
  std::mt19937 rng(23);
  std::uniform_real_distribution<double> u(-1, 1);
  auto check = [&]<class V>(V) {
    using P = Poly<V, double>;
    using Array = PolyArray<P>;
    Array a = Array::OfShape({2, 150}), b = Array::OfShape({90}), c = Array::OfShape({80});
    for (std::size_t k = 0; k < a.size(); ++k)
      a.values().data()[k] = Monomial<V, double>({static_cast<std::uint32_t>(k % 31)}, u(rng));
    for (std::size_t k = 0; k < b.size(); ++k)
      b.values().data()[k] = Monomial<V, double>({static_cast<std::uint32_t>(20 + k % 37)}, u(rng));
    for (std::size_t k = 0; k < c.size(); ++k)
      c.values().data()[k] = k % 11 == 0 ? P() : Monomial<V, double>({static_cast<std::uint32_t>(k % 43)}, u(rng));
    std::vector<EinsumOperand<V, double>> ops{{nullptr, &a.values()}, {nullptr, &b.values()}, {nullptr, &c.values()}};
    auto sums = einsum_core<V, double>("ai,j,k->a", ops);
    ASSERT_EQ(sums.shape(), (ArrayShape{2}));
    for (std::size_t e = 0; e < 2; ++e) {
      P expected;
      for (std::size_t i = 0; i < 150; ++i)
        for (std::size_t j = 0; j < 90; ++j)
          for (std::size_t k = 0; k < 80; ++k) {
            const P& x = a.values()(e, i);
            const P& y = b.values()(j);
            const P& z = c.values()(k);
            if (z.empty()) continue;
            const auto& [tx, cx] = *x.terms.begin();
            const auto& [ty, cy] = *y.terms.begin();
            const auto& [tz, cz] = *z.terms.begin();
            expected.AddTerm(MergeIndices<V>(MergeIndices<V>(tx, ty), tz), MulCoef(MulCoef(MulCoef(1.0, cx), cy), cz));
          }
      ASSERT_TRUE(Identical(sums(e), expected)) << e;
    }
  };
  check(Binary{});
  check(Ising{});
}

TEST(BulkSquare, LargeSquaresAreTheRowByRowSum) {
  // Terms of one and two variables whose pair products coincide, with real
  // coefficients: every product counted twice and added row by row.
  std::mt19937 rng(43);
  std::uniform_real_distribution<double> u(-1, 1);
  auto check = [&]<class V>(V) {
    using P = Poly<V, double>;
    for (std::uint32_t n : {40u, 900u}) {
      P p;
      for (std::uint32_t k = 0; k < n; ++k) {
        std::vector<std::uint32_t> vars{static_cast<std::uint32_t>(rng() % 400)};
        if (k % 3 == 0) vars.push_back(static_cast<std::uint32_t>(rng() % 400));
        p += Monomial<V, double>(vars, u(rng));
      }
      std::vector<const std::pair<const Term, double>*> entries;
      for (const auto& e : p.terms) entries.push_back(&e);
      if (n > 40) {
        ASSERT_GT(entries.size() * (entries.size() + 1) / 2, slot_order_detail::kMinTerms);
      }
      P expected;
      for (std::size_t i = 0; i < entries.size(); ++i) {
        const auto& [ti, ci] = *entries[i];
        expected.AddTerm(kIsBinary<V> ? ti : Term(), ci * ci);
        for (std::size_t j = i + 1; j < entries.size(); ++j) {
          const auto& [tj, cj] = *entries[j];
          expected.AddTerm(MergeIndices<V>(ti, tj), ci * cj + ci * cj);
        }
      }
      ASSERT_TRUE(Identical(SquareOf(p), expected)) << n;
    }
  };
  check(Binary{});
  check(Ising{});
}

TEST(BulkModelMatrix, DirectWritesMatchConvertingThePenaltySum) {
  // Objective and penalties with real coefficients that round differently in
  // another order, cells shared by several constraints, a penalty that
  // leaves only a residue under the zero rule in each cell of another one,
  // and multipliers that drop a penalty.
  std::mt19937 rng(9);
  std::uniform_real_distribution<double> u(-1, 1);
  for (std::uint32_t vars : {12u, 1600u}) {
    BinaryPoly objective;
    for (std::uint32_t k = 0; k < 6 * vars; ++k) {
      std::uint32_t i = rng() % vars, j = rng() % vars;
      objective += Monomial<Binary, double>({i, j}, u(rng) / 3);
    }
    AddConstant(objective, 0.25);
    using Model = QuadraticModel<Binary, double>;
    Model::TermList terms;
    for (int c = 0; c < 24; ++c) {
      BinaryPoly sum;
      for (int k = 0; k < 9; ++k) sum += Monomial<Binary, double>({static_cast<std::uint32_t>(rng() % vars)}, u(rng));
      const double w = c % 8 == 3 ? 0.0 : c % 8 == 5 ? 1e-11 : 1.0 + u(rng) / 7;
      terms.emplace_back(constraint::EqualToImpl(sum, 0.5, false, ""), w);
      // Nearly cancelling: what is left of each cell is below the zero rule.
      if (c % 6 == 0) terms.emplace_back(constraint::EqualToImpl(sum, 0.5, false, ""), -w * (1 + 1e-13));
    }
    Model model(objective, terms);
    const std::size_t n = model.NumLogicalVars();
    auto [direct, direct_constant] = model.LogicalModelMatrix();
    auto [start, c1] = ConvertToMatrix(model.LogicalObjective(), n);
    auto [expected, c2] = ConvertToMatrix(model.PenaltyPart(), n, std::move(start));
    ASSERT_EQ(direct.size(), n);
    EXPECT_EQ(std::memcmp(direct.data(), expected.data(), expected.cell_count() * sizeof(double)), 0) << vars;
    EXPECT_EQ(direct_constant, AddCoef(c1, c2));
  }
}

TEST(BulkModelPoly, LogicalModelPolyIsTheSumInOrder) {
  // The objective, then each kept penalty times its multiplier, term by
  // term: sums that round differently in another order, penalties that
  // cancel each other to exactly zero, and multipliers that drop a penalty;
  // small and large enough to be dealt in the result's slot order, with
  // parts large enough to go in directly before, between and after dealt
  // runs of small ones.
  std::mt19937 rng(31);
  std::uniform_real_distribution<double> u(-1, 1);
  for (std::uint32_t vars : {30u, 900u}) {
    BinaryPoly objective;
    for (std::uint32_t k = 0; k < 60 * vars; ++k)
      objective += Monomial<Binary, double>({static_cast<std::uint32_t>(rng() % vars), static_cast<std::uint32_t>(rng() % vars)}, u(rng) / 3);
    AddConstant(objective, 0.25);
    using Model = QuadraticModel<Binary, double>;
    Model::TermList terms;
    for (int c = 0; c < 40; ++c) {
      BinaryPoly sum;
      // One penalty large enough to go in as it is walked, between the others.
      const int size = c == 20 ? 300 : 60;
      for (int k = 0; k < size; ++k) sum += Monomial<Binary, double>({static_cast<std::uint32_t>(rng() % vars)}, u(rng));
      const double w = c % 8 == 3 ? 0.0 : c % 8 == 5 ? 1e-11 : 1.0 + u(rng) / 7;
      terms.emplace_back(constraint::EqualToImpl(sum, 0.5, false, ""), w);
      if (c % 6 == 0) terms.emplace_back(constraint::EqualToImpl(sum, 0.5, false, ""), -w);
    }
    Model model(objective, terms);
    BinaryPoly expected;
    for (const auto& [t, c] : model.LogicalObjective().terms) expected.AddTerm(t, c * 1.0);
    for (std::size_t i = 0; i < model.input_constraints.size(); ++i) {
      const double w = model.input_constraints[i].second;
      if (IsZero(w)) continue;
      for (const auto& [t, c] : model.Built(i).penalty.terms) expected.AddTerm(t, c * w);
    }
    EXPECT_TRUE(Identical(model.LogicalModelPoly(), expected)) << vars;
  }
}

TEST(BulkModelMatrix, RefusesWhatConvertToMatrixRefuses) {
  using Penalties = std::vector<std::pair<const BinaryPoly*, double>>;
  const BinaryPoly cubic = Monomial<Binary, double>({0, 1, 2}, 1.0);
  const BinaryPoly far = Monomial<Binary, double>({0, 5}, 1.0);
  const BinaryPoly both = cubic + far;
  const BinaryPoly fine = Monomial<Binary, double>({0, 1}, 1.0);
  struct Case {
    const BinaryPoly* objective;
    const BinaryPoly* penalty;
    double multiplier;
    const char* error;  // nullptr: accepted
  };
  const Case cases[] = {
      {&cubic, &fine, 1.0, kNotQuadratic},
      {&far, &fine, 1.0, kIndexBeyondSize},
      {&both, &fine, 1.0, kNotQuadratic},  // degree is checked before indices
      {&fine, &cubic, 1.0, kNotQuadratic},
      {&fine, &far, 2.0, kIndexBeyondSize},
      {&fine, &far, 1e-12, nullptr},  // a contribution the zero rule drops
  };
  for (const Case& c : cases) {
    Penalties penalties{{c.penalty, c.multiplier}};
    try {
      ModelMatrix(*c.objective, penalties, 3);
      EXPECT_EQ(c.error, nullptr);
    } catch (const std::exception& e) {
      ASSERT_NE(c.error, nullptr) << e.what();
      EXPECT_STREQ(e.what(), c.error);
    }
  }

  // A matrix large enough to gather the objective and runs of penalties side
  // by side: the refusal is still the first in objective-then-penalty order.
  const std::uint32_t n = 1600;
  const BinaryPoly cubic_in_range = Monomial<Binary, double>({0, 1, 2}, 1.0);
  const BinaryPoly beyond_size = Monomial<Binary, double>({1, n + 5}, 1.0);
  const BinaryPoly cells = Monomial<Binary, double>({3, 900}, 1.0) + Monomial<Binary, double>({7}, 2.0);
  struct Order {
    std::size_t cubic_at, beyond_at;
    bool cubic_objective;
    const char* error;
  };
  for (const Order& o : {Order{3, 14, false, kNotQuadratic}, Order{14, 3, false, kIndexBeyondSize},
                         Order{15, 2, true, kNotQuadratic}}) {
    Penalties penalties;
    for (std::size_t i = 0; i < 16; ++i)
      penalties.emplace_back(i == o.cubic_at ? &cubic_in_range : i == o.beyond_at ? &beyond_size : &cells, 1.0);
    try {
      ModelMatrix(o.cubic_objective ? cubic_in_range : cells, penalties, n);
      ADD_FAILURE() << "accepted";
    } catch (const std::exception& e) {
      EXPECT_STREQ(e.what(), o.error) << o.cubic_at << " " << o.beyond_at;
    }
  }
}
