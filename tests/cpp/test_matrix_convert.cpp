/*
 * Checks how polynomials become matrices of coefficients and back, what energy a matrix gives an
 * assignment, and how a problem moves between 0/1 and -1/+1 variables. Small helpers build
 * polynomials from index lists, flatten a matrix into its cells and enumerate assignments.
 * Expected values are worked by hand or come from a second route, such as evaluating the
 * polynomial or doing the same conversion in doubles. A conversion returns a matrix and a
 * constant, and only the two together keep the energy, so comparisons carry the constant along.
 * The last tests cover integer results that must fit 32 bits or be refused with an exception.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <cstdint>
#include <random>
#include <stdexcept>
#include <vector>

#include "core/matrix.hpp"
#include "core/matrix_convert.hpp"
#include "core/polynomial.hpp"
#include "core/sent_form.hpp"

using namespace libkavit;

namespace {
using QD = QuboMatrix<double>;
using QI = QuboMatrix<int>;
using JD = IsingMatrix<double>;
using JI = IsingMatrix<int>;

// V appears only in the return type, so each call has to name it, as in T<Ising>({0, 2}).
template <class V>
Term T(std::vector<std::uint32_t> v) {
  return MakeTermFrom<V>(v);
}

// An empty index list stands for the constant term, so {{0, 2}, 1.0} with {{}, -2.0} is the
// product of variables 0 and 2, minus 2.
template <class V, class C>
Poly<V, C> P(std::initializer_list<std::pair<std::vector<std::uint32_t>, C>> terms) {
  Poly<V, C> p;
  for (const auto& [idx, c] : terms) p.AddTerm(T<V>(idx), c);
  return p;
}

// Copies the storage in its own order, the upper triangle row by row. For size 3 that is (0,0),
// (0,1), (0,2), (1,1), (1,2), (2,2), and the literal lists in the tests follow this order.
template <class M>
std::vector<typename M::value_type> Cells(const M& m) {
  return {m.data(), m.data() + m.cell_count()};
}

// Every assignment of n variables of the kind (0/1 or -1/+1), as int vectors.
template <class V>
std::vector<std::vector<int>> Assignments(std::size_t n) {
  std::vector<std::vector<int>> all;
  // The shift limits n to less than 32, and the result holds 2^n vectors, so n has to stay small.
  for (std::uint32_t bits = 0; bits < (1u << n); ++bits) {
    std::vector<int> x(n);
    for (std::size_t i = 0; i < n; ++i) {
      // Bit i of the counter is variable i. With n = 2 and bits = 1 this gives {1, 0} for 0/1
      // variables and {1, -1} for spins.
      int b = (bits >> i) & 1;
      x[i] = kIsBinary<V> ? b : 2 * b - 1;
    }
    all.push_back(x);
  }
  return all;
}

// Evaluates the polynomial without a matrix, as the reference for Evaluate. The lookup is
// unchecked, so x needs a value for each index that occurs in p.
template <class V, class C>
C ValueOf(const Poly<V, C>& p, const std::vector<int>& x) {
  return DecodeWith(p, [&](std::uint32_t i) { return x[i]; });
}

// Fills diagonal and pairs alike with whole numbers from -5 to 5 times scale. The template
// parameter T hides the helper function T here, so T(...) in the loop is a plain conversion.
template <class T>
QuboMatrix<T> RandomQubo(std::size_t n, std::mt19937& rng, int scale) {
  std::uniform_int_distribution<int> d(-5, 5);
  QuboMatrix<T> q(n);
  for (std::size_t k = 0; k < q.cell_count(); ++k) q.data()[k] = T(d(rng) * scale);
  return q;
}
}  // namespace

// Without a size argument the matrix reaches the highest index in use and never has fewer than one
// row, even for an empty or constant polynomial.
TEST(ConvertToMatrix, DefaultSize) {
  auto [empty, c0] = ConvertToMatrix(Poly<Binary, double>());
  EXPECT_EQ(empty.size(), 1u);
  EXPECT_EQ(Cells(empty), (std::vector<double>{0}));
  EXPECT_EQ(c0, 0.0);

  auto [five, c5] = ConvertToMatrix(Poly<Binary, int>(5));
  EXPECT_EQ(five.size(), 1u);
  EXPECT_EQ(c5, 5);

  // q0 q2 + 3 q1 - 2
  auto p = P<Binary, double>({{{0, 2}, 1.0}, {{1}, 3.0}, {{}, -2.0}});
  // The highest index is 2, so the size is 3. The pair lands in cell (0,2), the linear term in the
  // diagonal cell (1,1), and -2 is returned beside the matrix.
  auto [m, c] = ConvertToMatrix(p);
  EXPECT_EQ(Cells(m), (std::vector<double>{0, 0, 1, 3, 0, 0}));
  EXPECT_EQ(c, -2.0);

  auto [six, c6] = ConvertToMatrix(P<Ising, int>({{{5}, 2}}));
  EXPECT_EQ(six.size(), 6u);
  EXPECT_EQ(six(5, 5), 2);
  EXPECT_EQ(c6, 0);
}

TEST(ConvertToMatrix, ExplicitSizeAndStart) {
  // 2 + 3 s0 - s0 s2 with size 3
  auto p = P<Ising, double>({{{}, 2.0}, {{0}, 3.0}, {{0, 2}, -1.0}});
  auto [m, c] = ConvertToMatrix(p, 3);
  EXPECT_EQ(Cells(m), (std::vector<double>{3, 0, -1, 0, 0, 0}));
  EXPECT_EQ(c, 2.0);

  // A size above the highest index is kept, and the extra variables simply have no terms.
  auto [big, cb] = ConvertToMatrix(P<Binary, int>({{{0, 1}, 1}}), 4);
  EXPECT_EQ(big.size(), 4u);
  EXPECT_EQ(big(0, 1), 1);
  EXPECT_EQ(cb, 0);

  // Size 0 is accepted because a constant uses no variable.
  auto [none, cn] = ConvertToMatrix(Poly<Binary, double>(7.0), 0);
  EXPECT_EQ(none.size(), 0u);
  EXPECT_EQ(cn, 7.0);

  JD start(2);
  start(0, 1) = 5;
  // The terms are added onto the start matrix, 5 + 1 = 6 in cell (0,1). Growing from size 2 to 3
  // changes the flat layout from 3 to 6 cells, so cells must move by row and column and not by
  // position.
  auto [grown, cg] = ConvertToMatrix(P<Ising, double>({{{0, 1}, 1.0}}), 3, start);
  EXPECT_EQ(Cells(grown), (std::vector<double>{0, 6, 0, 0, 0, 0}));
  EXPECT_EQ(start(0, 1), 5.0);  // the caller's matrix is not touched
  JD four(4);
  four(1, 1) = 9;
  four(2, 3) = 8;
  // A start larger than the requested size is cut to its upper left block: (1,1) survives, (2,3)
  // falls away.
  auto [cut, cc] = ConvertToMatrix(Poly<Ising, double>(), 2, four);
  EXPECT_EQ(Cells(cut), (std::vector<double>{0, 0, 9}));
}

TEST(ConvertToMatrix, Refusals) {
  auto cubic = P<Binary, double>({{{0, 1, 2}, 1.0}, {{7}, 1.0}});
  EXPECT_THROW(ConvertToMatrix(cubic), std::invalid_argument);
  // The degree is refused whatever the other terms are, even with a size
  // too small for them.
  try {
    // Indices 2 and 7 do not fit size 2 either, so the exception type shows which check runs
    // first.
    ConvertToMatrix(cubic, 2);
    FAIL();
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "argument poly must be quadratic equation");
  }
  // An index equal to the size is already out of range; the last line of this test shows that size
  // - 1 is accepted.
  EXPECT_THROW(ConvertToMatrix(P<Binary, double>({{{0, 3}, 1.0}}), 3), std::out_of_range);
  EXPECT_THROW(ConvertToMatrix(P<Ising, int>({{{2}, 1}}), 2), std::out_of_range);
  EXPECT_NO_THROW(ConvertToMatrix(P<Ising, int>({{{1}, 1}}), 2));
}

TEST(PolyFromMatrix, CellsBecomeTerms) {
  QD q(2);
  q(0, 0) = 1;
  q(0, 1) = -2;
  q(1, 1) = 3;
  auto p = PolyFromMatrix(q);
  EXPECT_EQ(ToString(p), "- 2 q_0 q_1 + q_0 + 3 q_1");
  EXPECT_EQ(p.symbol, 'q');
  EXPECT_TRUE(PolyFromMatrix(QD(0)).empty());
  // Zero cells make no terms, so a matrix of zeros gives the empty polynomial whatever its size.
  EXPECT_TRUE(PolyFromMatrix(QI(4)).empty());

  JD j(3);
  // A nearly zero cell is dropped: 1e-11 leaves no term while 2e-10 below does, so two terms
  // remain.
  j(1, 1) = 1e-11;
  j(0, 2) = 2;
  j(0, 1) = 2e-10;
  auto s = PolyFromMatrix(j);
  EXPECT_EQ(s.size(), 2u);
  EXPECT_EQ(s.CoefficientOf(T<Ising>({0, 2})), 2.0);

  auto with5 = PolyFromMatrix(q, 5.0);
  EXPECT_EQ(with5.Constant(), 5.0);
  // A zero constant adds no term, leaving just the three from the cells.
  EXPECT_EQ(PolyFromMatrix(q, 0.0).size(), 3u);
}

TEST(PolyFromMatrix, RoundTripThroughConvert) {
  auto p = P<Ising, int>({{{0, 1}, 1}, {{0, 2}, 2}, {{1, 2}, 3}, {{}, 4}});
  auto [m, c] = ConvertToMatrix(p);
  EXPECT_EQ(c, 4);
  auto back = PolyFromMatrix(m, c);
  // Equal sizes plus equal coefficients for each term of p rule out both lost and additional
  // terms.
  EXPECT_EQ(back.size(), p.size());
  for (const auto& [t, k] : p.terms) EXPECT_EQ(back.CoefficientOf(t), k);
}

TEST(MatrixEvaluate, QuboEnergy) {
  QD q(3);
  q(0, 1) = 1;
  q(0, 2) = 2;
  q(1, 2) = 3;
  // With variable 0 at zero only cell (1,2) contributes, which gives 3.
  EXPECT_EQ(q.Evaluate(std::vector<int>{0, 1, 1}), 3.0);
  EXPECT_EQ(q.Evaluate(std::vector<int>{1, 1, 1}), 6.0);
  EXPECT_EQ(q.Evaluate(std::vector<int>{1, 1, 1, 1}), 6.0);  // surplus values are ignored
  EXPECT_THROW(q.Evaluate(std::vector<int>{1, 1}), std::invalid_argument);
  EXPECT_EQ(QD(0).Evaluate(std::vector<int>{}), 0.0);

  QI d(1);
  d(0, 0) = 5;
  // The diagonal cell multiplies the square, 5 * 2 * 2 = 20. For 0 and 1 the square is the value
  // itself, so the difference shows only outside the domain.
  EXPECT_EQ(d.Evaluate(std::vector<int>{2}), 20);  // x^2 on the diagonal
}

TEST(MatrixEvaluate, SpinEnergy) {
  JD j(2);
  j(0, 0) = 1;
  j(0, 1) = 2;
  j(1, 1) = -1;
  // For spins the diagonal acts as a linear term: 1 * 1 + 2 * (1 * -1) + (-1) * (-1) = 0.
  EXPECT_EQ(j.Evaluate(std::vector<int>{1, -1}), 0.0);
  JI k(3);
  k(0, 1) = 1;
  k(0, 2) = 2;
  k(1, 2) = 3;
  EXPECT_EQ(k.Evaluate(std::vector<int>{0, 1, 1}), 3);
}

// Integer energies are exact in 64 bits: they rank answers.
TEST(MatrixEvaluate, IntegerEnergiesDoNotWrap) {
  constexpr int kMax = 2147483647;
  QI q(2);
  q(0, 0) = kMax;
  q(1, 1) = kMax;
  EXPECT_EQ(q.Evaluate(std::vector<int>{1, 1}), 4294967294);
  EXPECT_EQ(q.Evaluate(std::vector<int>{0, 0}), 0);
  JI j(2);
  j(0, 0) = kMax;
  j(0, 1) = kMax;
  j(1, 1) = kMax;
  EXPECT_EQ(j.Evaluate(std::vector<int>{1, 1}), 3 * std::int64_t(kMax));
  // The two linear terms turn negative while the pair stays positive, so -kMax + kMax - kMax is
  // left.
  EXPECT_EQ(j.Evaluate(std::vector<int>{-1, -1}), -std::int64_t(kMax));
  // Values far outside the domain: x - 1 at the smallest int stays exact, and
  // an energy past 64 bits (about 2^93 here) is refused.
  JI d(1);
  d(0, 0) = -1;
  // The expected number is -(x * x + x - 1) at x = -2^31. On -1 and +1 that bracket equals x, so
  // the diagonal is linear for real spins and grows quadratically only outside them.
  EXPECT_EQ(d.Evaluate(std::vector<int>{-kMax - 1}), -(std::int64_t(1) << 62) + (std::int64_t(1) << 31) + 1);
  d(0, 0) = kMax;
  // The second value is surplus for a matrix of size 1 and plays no part; the first alone makes
  // the energy too large.
  EXPECT_THROW(d.Evaluate(std::vector<int>{-kMax - 1, 0}), std::overflow_error);
}

TEST(MatrixEvaluate, AgreesWithPolynomialOnEveryAssignment) {
  std::mt19937 rng(7);
  for (int round = 0; round < 5; ++round) {
    QD q = RandomQubo<double>(5, rng, 1);
    auto pq = PolyFromMatrix(q);
    for (const auto& x : Assignments<Binary>(5)) EXPECT_DOUBLE_EQ(q.Evaluate(x), ValueOf(pq, x));
    JI j(5);
    j.Assign(RandomQubo<int>(5, rng, 1));
    auto pj = PolyFromMatrix(j);
    for (const auto& x : Assignments<Ising>(5)) EXPECT_EQ(j.Evaluate(x), ValueOf(pj, x));
  }
}

// The spin form of a QUBO matrix and the binary form of a spin matrix keep
// every energy (plus the returned constant), for both correspondences.
TEST(MatrixKindConversion, EnergiesArePreservedByBruteForce) {
  std::mt19937 rng(11);
  const std::size_t n = 5;
  for (bool ascending : {true, false}) {
    for (int round = 0; round < 4; ++round) {
      QD q = RandomQubo<double>(n, rng, 1);
      auto [j, c] = ToIsingMatrix(q, ascending);
      for (const auto& s : Assignments<Ising>(n)) {
        std::vector<int> x(n);
        // Ascending pairs -1 with 0 and +1 with 1; descending swaps them. Both integer divisions
        // are exact because s[i] is -1 or +1.
        for (std::size_t i = 0; i < n; ++i) x[i] = ascending ? (s[i] + 1) / 2 : (1 - s[i]) / 2;
        EXPECT_NEAR(q.Evaluate(x), j.Evaluate(s) + c, 1e-9);
      }
      auto [back, c2] = ToBinaryMatrix(j, ascending);
      // The constants add up over both steps: q(x) = j(s) + c and j(s) = back(x) + c2.
      for (const auto& x : Assignments<Binary>(n)) EXPECT_NEAR(back.Evaluate(x) + c2 + c, q.Evaluate(x), 1e-9);

      // Integer matrices whose halves and quarters are exact.
      QI qi(n);
      std::uniform_int_distribution<int> d(-5, 5);
      // With x = (1 + s) / 2 a diagonal cell is halved and a pair is quartered, hence the
      // multiples of 2 and 4. Other values would make ToIsingMatrix throw.
      for (std::size_t i = 0; i < n; ++i)
        for (std::size_t k = i; k < n; ++k) qi(i, k) = d(rng) * (i == k ? 2 : 4);
      auto [ji, ci] = ToIsingMatrix(qi, ascending);
      auto [qb, cb] = ToBinaryMatrix(ji, ascending);
      for (const auto& x : Assignments<Binary>(n)) EXPECT_EQ(qb.Evaluate(x) + cb + ci, qi.Evaluate(x));
    }
  }
}

TEST(MatrixKindConversion, DocumentedValues) {
  QD q(2);
  q(0, 0) = 1;
  q(0, 1) = 2;
  q(1, 1) = 3;
  // Cell (0,0) becomes 1/2 + 2/4 = 1, the pair 2/4 = 0.5, cell (1,1) 3/2 + 2/4 = 2, and the
  // constant 1/2 + 3/2 + 2/4 = 2.5.
  auto [j, c] = ToIsingMatrix(q, true);
  EXPECT_EQ(Cells(j), (std::vector<double>{1.0, 0.5, 2.0}));
  EXPECT_EQ(c, 2.5);
  // Swapping the correspondence negates the linear cells; the pair and the constant stay.
  auto [jf, cf] = ToIsingMatrix(q, false);
  EXPECT_EQ(Cells(jf), (std::vector<double>{-1.0, 0.5, -2.0}));
  EXPECT_EQ(cf, 2.5);

  JD s(3);
  s(0, 1) = 1;
  s(0, 2) = 2;
  s(1, 2) = 3;
  // With s = 2x - 1 a pair J gives 4J on the pair, -2J on each of its two variables and J to the
  // constant. Variable 0 gets -2 * (1 + 2) = -6, and the constant is 1 + 2 + 3 = 6.
  auto [b, cb] = ToBinaryMatrix(s, true);
  EXPECT_EQ(Cells(b), (std::vector<double>{-6, 4, 8, -8, 12, -10}));
  EXPECT_EQ(cb, 6.0);

  JI one(1);
  one(0, 0) = 5;
  auto [b1, c1] = ToBinaryMatrix(one, true);
  EXPECT_EQ(b1(0, 0), 10);
  EXPECT_EQ(c1, -5);
  auto [b2, c2] = ToBinaryMatrix(one, false);
  EXPECT_EQ(b2(0, 0), -10);
  EXPECT_EQ(c2, 5);

  EXPECT_EQ(ToBinaryMatrix(JD(0)).first.size(), 0u);
  QI qi(2);
  qi(0, 0) = 4;
  qi(0, 1) = 8;
  qi(1, 1) = -6;
  auto [ji, ci] = ToIsingMatrix(qi, true);
  EXPECT_EQ(Cells(ji), (std::vector<int>{4, 2, -1}));
  EXPECT_EQ(ci, 1);
  auto [jn, cn] = ToIsingMatrix(qi, false);
  EXPECT_EQ(Cells(jn), (std::vector<int>{-4, 2, 1}));
  EXPECT_EQ(cn, 1);
}

// Half of -3 and a quarter of 2 are not integers, so the conversion throws instead of rounding.
TEST(MatrixKindConversion, IntegerIsingFormMustBeExact) {
  QI odd(1);
  odd(0, 0) = -3;
  EXPECT_THROW(ToIsingMatrix(odd), std::invalid_argument);
  QI quarter(2);
  quarter(0, 1) = 2;
  EXPECT_THROW(ToIsingMatrix(quarter), std::invalid_argument);
  auto [e, ce] = ToIsingMatrix(QI(0));
  EXPECT_EQ(e.size(), 0u);
  EXPECT_EQ(ce, 0);
}

TEST(MatrixKindConversion, SameKindIsACopy) {
  JD s(2);
  s(0, 1) = 3;
  auto [copy, c] = ToIsingMatrix(s, false);
  // Writing to the result must not reach the source matrix.
  copy(0, 1) = 4;
  EXPECT_EQ(s(0, 1), 3.0);
  EXPECT_EQ(c, 0.0);
  auto [qcopy, qc] = ToBinaryMatrix(QI(2));
  EXPECT_EQ(qcopy.size(), 2u);
  EXPECT_EQ(qc, 0);
}

// ---- the exact forms a solver is sent ---------------------------------------

namespace {
// The constant is a term of the polynomial too, so it is held to the same limits as the other
// coefficients.
template <class V>
bool FitsInt(const Poly<V, double>& p) {
  for (const auto& [t, c] : p.terms)
    if (c < INT32_MIN || c > INT32_MAX) return false;
  return true;
}

// The constant a client that sends it in 32 bits makes of a spin matrix and
// its constant.
int ConstantSentIn32Bits(const JI& j, int constant, bool ascending = true) {
  // The conversion throws first if a cell does not fit; only then is the complete constant, offset
  // plus the problem's own, checked against 32 bits.
  return ConstantSent(ToBinaryMatrixExactly(j, ascending).second + constant);
}
}  // namespace

// The binary form of an integer spin problem, as a polynomial and as a matrix
// with its constant: the real form of the same numbers is exact in doubles,
// so the integer one is that form when every coefficient fits 32 bits and
// refused otherwise. The user's own conversion keeps wrapping.
TEST(ExactBinaryForm, IsTheRealFormOrRefused) {
  struct Case {
    const char* what;
    std::initializer_list<std::pair<std::vector<std::uint32_t>, int>> terms;
  };
  const Case cases[] = {
      {"4e9 on the pair", {{{0, 1}, 1000000000}, {{0}, -1}}},
      {"2e9 on the pair fits", {{{0, 1}, 500000000}, {{0}, -1}}},
      {"a linear sum of three pairs", {{{0, 1}, 400000000}, {{0, 2}, 400000000}, {{0, 3}, 400000000}}},
      {"the same sum brought back by the field", {{{0, 1}, 400000000}, {{0, 2}, 400000000}, {{0, 3}, 400000000},
                                                  {{0}, 1000000000}}},
      {"the constant", {{{}, INT32_MAX}, {{0}, -1}}},
      {"twice -2^31", {{{0}, INT32_MIN}}},
      {"a cubic term's 8c", {{{0, 1, 2}, 300000000}}},
      {"a cubic term's 8c fits", {{{0, 1, 2}, 250000000}}},
      // 4 (2^29 - 1) fits every cell; the constant, five of them, does not.
      {"the constant past 32 bits, every cell fitting",
       {{{0, 1}, 536870911}, {{1, 2}, 536870911}, {{2, 3}, 536870911}, {{3, 4}, 536870911}, {{4, 5}, 536870911}}},
  };
  for (const Case& c : cases) {
    const auto p = P<Ising, int>(c.terms);
    // The direction can decide the outcome. The field of 1e9 brings -2.4e9 back to -4e8 when
    // ascending but pushes it to -4.4e9 when descending, and the constant INT32_MAX is raised by 1
    // in the first case and lowered by 1 in the second.
    for (bool ascending : {true, false}) {
      SCOPED_TRACE(std::string(c.what) + (ascending ? ", ascending" : ", descending"));
      const auto real = ToBinary(ToReal(p), ascending);
      if (FitsInt(real)) {
        EXPECT_EQ(ToReal(ToBinaryExactly(p, ascending)).terms, real.terms);
        EXPECT_NO_THROW(CheckBinaryForm(p, ascending));
      } else {
        EXPECT_THROW(ToBinaryExactly(p, ascending), std::overflow_error);
        EXPECT_THROW(CheckBinaryForm(p, ascending), std::overflow_error);
      }
      // A cubic polynomial has no matrix, so ConvertToMatrix would throw; only the polynomial
      // checks above apply to it.
      if (p.Degree() > 2) continue;
      const auto [j, constant] = ConvertToMatrix(p);
      const auto [jr, cr] = ConvertToMatrix(ToReal(p));
      const auto [qr, offset] = ToBinaryMatrix(jr, ascending);
      const auto cells = Cells(qr);
      const bool cells_fit =
          std::all_of(cells.begin(), cells.end(), [](double v) { return v >= INT32_MIN && v <= INT32_MAX; });
      // What counts is the sum of the problem's constant and the conversion's offset, since each
      // may fit while the sum does not.
      const bool fits = cells_fit && cr + offset >= INT32_MIN && cr + offset <= INT32_MAX;
      // The form a client is sent: its cells exact or refused, its constant
      // exact whether or not it fits, and refused where it is sent in 32
      // bits and does not fit.
      if (cells_fit) {
        const auto [q, k] = ToBinaryMatrixExactly(j, ascending);
        EXPECT_EQ(Cells(ToReal(q)), cells);
        EXPECT_EQ(static_cast<double>(k + constant), cr + offset);
      } else {
        EXPECT_THROW(ToBinaryMatrixExactly(j, ascending), std::overflow_error);
      }
      if (fits) EXPECT_EQ(ConstantSentIn32Bits(j, constant, ascending), cr + offset);
      else EXPECT_THROW(ConstantSentIn32Bits(j, constant, ascending), std::overflow_error);
    }
  }
  // The plain integer conversion wraps modulo 2^32: 4000000000 - 4294967296 = -294967296.
  EXPECT_EQ(ToBinary(P<Ising, int>({{{0, 1}, 1000000000}})).CoefficientOf(T<Binary>({0, 1})), -294967296);
}

TEST(ExactBinaryForm, RefusalNamesTheTermAndTheValue) {
  const std::string text = kBinaryFormOverflow;
  // Only overflow_error is turned into text; another exception type escapes and fails the test.
  auto refusal = [](auto&& f) {
    try {
      f();
    } catch (const std::overflow_error& e) {
      return std::string(e.what());
    }
    return std::string("no refusal");
  };
  const auto p = P<Ising, int>({{{0, 1}, 1000000000}, {{0}, -1}});
  EXPECT_EQ(refusal([&] { ToBinaryExactly(p); }), text + " (coefficient 4000000000 of q_0 q_1)");
  const auto [j, constant] = ConvertToMatrix(p);
  EXPECT_EQ(refusal([&] { ConstantSentIn32Bits(j, constant); }), text + " (coefficient 4000000000 of q_0 q_1)");
  const auto linear = P<Ising, int>({{{1, 2}, 400000000}, {{1, 3}, 400000000}, {{1, 4}, 400000000}});
  const auto [jl, cl] = ConvertToMatrix(linear);
  // The three pairs share variable 1, so its linear cell is -2 * 3 * 400000000, while each pair
  // cell, 1600000000, still fits.
  EXPECT_EQ(refusal([&] { ConstantSentIn32Bits(jl, cl); }), text + " (coefficient -2400000000 of q_1)");
  EXPECT_EQ(refusal([&] { ConstantSentIn32Bits(JI(1), INT32_MAX - 1); }), "no refusal");
  JI field(1);
  field(0, 0) = -2;
  // The field -2 becomes -4x + 2, and 2 + 2147483646 is one past the largest 32-bit value.
  EXPECT_EQ(refusal([&] { ConstantSentIn32Bits(field, INT32_MAX - 1); }), text + " (constant 2147483648)");
}

// The cells a model's penalties add onto its objective's matrix are sums the
// solver is sent: exact, or refused.
TEST(ConvertToMatrix, IntegerSumsOntoAStartAreExact) {
  QI start(2);
  start(0, 1) = 2000000000;
  start(1, 1) = -2000000000;
  // Both sums land exactly on the limits: 2000000000 + 147483647 = 2147483647 and -2000000000 -
  // 147483648 = -2147483648. The checks below go one further on each side.
  auto [sum, c] = ConvertToMatrix(P<Binary, int>({{{0, 1}, 147483647}, {{1}, -147483648}, {{}, 5}}), 2, start);
  EXPECT_EQ(sum(0, 1), INT32_MAX);
  EXPECT_EQ(sum(1, 1), INT32_MIN);
  EXPECT_EQ(c, 5);
  try {
    ConvertToMatrix(P<Binary, int>({{{0, 1}, 147483648}}), 2, start);
    ADD_FAILURE();
  } catch (const std::overflow_error& e) {
    EXPECT_EQ(e.what(), std::string(kMatrixSumOverflow) + " (coefficient 2147483648 of q_0 q_1)");
  }
  EXPECT_THROW(ConvertToMatrix(P<Binary, int>({{{1}, -147483649}}), 2, start), std::overflow_error);
  // The extra parentheses keep the macro from splitting its arguments at the comma between the
  // template arguments.
  EXPECT_EQ((SumOfConstants<Binary, int>(INT32_MAX, -1)), INT32_MAX - 1);
  try {
    SumOfConstants<Ising, int>(INT32_MIN, -1);
    ADD_FAILURE();
  } catch (const std::overflow_error& e) {
    EXPECT_EQ(e.what(), std::string(kMatrixSumOverflow) + " (constant -2147483649)");
  }
  // Real constants have no 32-bit limit, so the same function simply adds them.
  EXPECT_EQ((SumOfConstants<Binary, double>(3e9, 3e9)), 6e9);
}
