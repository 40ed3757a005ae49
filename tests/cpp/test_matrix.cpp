/*
 * Checks a square matrix that stores just its upper triangle, row after row, in one packed run of
 * cells, for two matrix kinds with integer and real cells. Many expectations compare the packed
 * cells, so a value that lands in the wrong place shows up as well as a wrong value. The tests go
 * from storage and shared copies through text, cell conversion and building to comparison and
 * arithmetic. Integer cells follow two rules: a conversion that does not fit throws, whereas sums
 * and products wrap.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "core/coefficient.hpp"
#include "core/matrix.hpp"
#include "core/matrix_build.hpp"
#include "core/matrix_compare.hpp"
#include "core/matrix_convert.hpp"
#include "core/matrix_ops.hpp"

using namespace libkavit;

namespace {
using QD = QuboMatrix<double>;
using QI = QuboMatrix<int>;
using JD = IsingMatrix<double>;
using JI = IsingMatrix<int>;

// The 3 x 3 example of the documentation: (0,1) = 1, (0,2) = 2, (1,2) = 3.
template <class M>
M Example() {
  M m(3);
  m(0, 1) = 1;
  m(0, 2) = 2;
  m(1, 2) = 3;
  return m;
}

// The const reference matters: the non-const data() counts as a write and would end cell sharing,
// while the const one leaves it alone.
template <class M>
std::vector<typename M::value_type> Cells(const M& m) {
  return {m.data(), m.data() + m.cell_count()};
}
}  // namespace

TEST(MatrixStorage, PackedRowOrder) {
  QD m(3);
  EXPECT_EQ(m.cell_count(), 6u);
  double v = 1;
  for (std::size_t i = 0; i < 3; ++i)
    for (std::size_t j = i; j < 3; ++j) m(i, j) = v++;
  EXPECT_EQ(Cells(m), (std::vector<double>{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(QD(0).cell_count(), 0u);
  // Row 0 takes positions 0 to 2 and row 1 starts with (1,1) at 3, so (1,2) is at 4.
  EXPECT_EQ(QD::Position(1, 2, 3), 4u);
}

TEST(MatrixStorage, BelowDiagonalReadsZeroAndRefusesWrites) {
  QD m = Example<QD>();
  // The const operator reads zero below the diagonal, where no cell exists. The non-const one
  // would have to hand out a reference to write through, so it throws instead.
  const QD& c = m;
  EXPECT_EQ(c(2, 1), 0.0);
  EXPECT_THROW(m(2, 1), std::out_of_range);
  EXPECT_EQ(Cells(m), Cells(Example<QD>()));
}

TEST(MatrixStorage, CheckedAccessFoldsOrderAndRefusesOutside) {
  QI m(3);
  m.At(2, 0) = 5;
  EXPECT_EQ(m(0, 2), 5);
  EXPECT_EQ(m.At(0, 2), 5);
  EXPECT_THROW(m.At(0, 3), std::out_of_range);
  EXPECT_THROW(m.At(3, 3), std::out_of_range);
  EXPECT_THROW(QI(0).At(0, 0), std::out_of_range);
}

TEST(MatrixStorage, SizeLimits) {
  // A naive count would wrap here: in 64 bits 2^32 * (2^32 + 1) comes out as 2^32, and the largest
  // size plus one as 0.
  EXPECT_THROW(QD(std::size_t(1) << 32), std::length_error);
  EXPECT_THROW(QD(std::numeric_limits<std::size_t>::max()), std::length_error);
  // 2^31 rows need just over 2^61 cells, more than the allocator can count.
  EXPECT_THROW(QD::CellCount(std::size_t(1) << 31), std::length_error);
  EXPECT_THROW(QI::CellCount(std::size_t(1) << 31), std::length_error);
  // 2^30 * (2^30 + 1) / 2 is 2^59 + 2^29 cells, far too many to allocate, so this asks for the
  // count alone.
  EXPECT_EQ(QI::CellCount(std::size_t(1) << 30), (std::size_t(1) << 59) + (std::size_t(1) << 29));
  EXPECT_EQ(QI::CellCount(3), 6u);
}

TEST(MatrixStorage, ResizeKeepsOverlapAndZeroesTheRest) {
  QD m(2);
  m(0, 1) = 1;
  // Growing lengthens each row, so cells move: (1,1) goes from position 2 to position 3.
  m.Resize(3);
  EXPECT_EQ(Cells(m), (std::vector<double>{0, 1, 0, 0, 0, 0}));
  m.Resize(2);
  EXPECT_EQ(Cells(m), (std::vector<double>{0, 1, 0}));

  QI k(3);
  k(1, 2) = 5;
  k(0, 0) = 7;
  // Shrinking drops the 5 at (1,2) for good; growing again must give zeros there and not the old
  // cells.
  k.Resize(2);
  k.Resize(3);
  EXPECT_EQ(Cells(k), (std::vector<int>{7, 0, 0, 0, 0, 0}));
  k.Resize(3);
  EXPECT_EQ(k(0, 0), 7);
  k.Resize(0);
  EXPECT_EQ(k.size(), 0u);
  EXPECT_EQ(k.cell_count(), 0u);
}

// Large matrices take another allocation path; storage must behave the same.
TEST(MatrixStorage, LargeMatrices) {
  QD m(1200);
  EXPECT_TRUE(std::all_of(m.data(), m.data() + m.cell_count(), [](double c) { return c == 0.0; }));
  m(1199, 1199) = 3;
  m(0, 1199) = 2;
  QD copy = m;
  copy.Resize(1300);
  EXPECT_EQ(copy(0, 1199), 2.0);
  EXPECT_EQ(copy(1199, 1199), 3.0);
  EXPECT_EQ(copy(1299, 1299), 0.0);
  copy.Resize(2);
  EXPECT_EQ(copy.cell_count(), 3u);
  EXPECT_EQ(m(0, 1199), 2.0);
}

// A copy shares the cells until one side writes: every way of writing makes
// the writer's cells its own first, on either side, and reading never does.
TEST(MatrixStorage, CopiesAreIndependent) {
  const std::vector<std::pair<const char*, void (*)(QD&)>> writes = {
      {"operator()", [](QD& m) { m(0, 1) = 9; }},
      {"At", [](QD& m) { m.At(1, 0) = 9; }},
      {"data", [](QD& m) { m.data()[1] = 9; }},
      {"row", [](QD& m) { m.row(0)[1] = 9; }},
      {"Resize", [](QD& m) { m.Resize(5); }},
      {"Assign", [](QD& m) { m.Assign(QD(3)); }},
      {"+=", [](QD& m) { m += Example<QD>(); }},
      {"*=", [](QD& m) { m *= 2.0; }},
  };
  for (const auto& [name, write] : writes) {
    for (bool write_the_copy : {true, false}) {
      SCOPED_TRACE(std::string(name) + (write_the_copy ? " on the copy" : " on the source"));
      QD a = Example<QD>();
      QD b = a;
      // Reading b through its non-const operator() would count as a write and split the cells
      // before the sharing check below.
      const QD& read = b;
      EXPECT_EQ(read(0, 1), 1.0);
      EXPECT_EQ(read.At(2, 1), 3.0);
      EXPECT_TRUE(a.SharesCellsWith(b));
      write(write_the_copy ? b : a);
      EXPECT_FALSE(a.SharesCellsWith(b));
      EXPECT_EQ(Cells(write_the_copy ? a : b), Cells(Example<QD>()));
    }
  }
}

TEST(MatrixStorage, ConvertingConstructors) {
  JD d(2);
  d(0, 1) = 2.9;
  d(1, 1) = -2.9;
  JI i(d);
  EXPECT_EQ(Cells(i), (std::vector<int>{0, 2, -2}));
  EXPECT_EQ(Cells(JD(i)), (std::vector<double>{0, 2, -2}));
  EXPECT_EQ(Cells(ToReal(i)), (std::vector<double>{0, 2, -2}));

  // NaN has no integer value at all and is an invalid argument; 3e9 and minus infinity lie outside
  // the range of int and count as overflow.
  JD bad(1);
  bad(0, 0) = std::nan("");
  EXPECT_THROW(JI{bad}, std::invalid_argument);
  bad(0, 0) = 3e9;
  EXPECT_THROW(JI{bad}, std::overflow_error);
  bad(0, 0) = -INFINITY;
  EXPECT_THROW(JI{bad}, std::overflow_error);
}

TEST(MatrixStorage, AssignChecksSize) {
  QD d(2);
  QI i(3);
  // Assign wants equal sizes, where += would grow the left side.
  EXPECT_THROW(d.Assign(i), std::invalid_argument);
  QI j(2);
  j(0, 1) = 2147483647;
  d.Assign(j);
  EXPECT_EQ(d(0, 1), 2147483647.0);
}

TEST(MatrixText, Forms) {
  EXPECT_EQ(MatrixToString(QD(0)), "[]");
  EXPECT_EQ(MatrixToString(Example<QI>()), "[[0, 1, 2],\n [0, 0, 3],\n [0, 0, 0]]");
  JD m(2);
  m(0, 0) = 0.5;
  m(0, 1) = 1;
  m(1, 1) = 1.0 / 3;
  EXPECT_EQ(MatrixToString(m), "[[0.5, 1],\n [0, 0.333333]]");
  QD big(1);
  // Text keeps six significant digits, so 1234567 is rounded to 1.23457e+06 and cannot be
  // recovered from it.
  big(0, 0) = 1234567.0;
  EXPECT_EQ(MatrixToString(big), "[[1.23457e+06]]");
  big(0, 0) = 1e-7;
  EXPECT_EQ(MatrixToString(big), "[[1e-07]]");
}

TEST(MatrixCellConversion, IntegerCellsRefuseWhatDoesNotFit) {
  EXPECT_EQ(CellFrom<int>(2.9), 2);
  EXPECT_EQ(CellFrom<int>(-2.9f), -2);
  EXPECT_EQ(CellFrom<int>(std::uint32_t(2147483647u)), 2147483647);
  // A plain cast would turn this into -1 without notice.
  EXPECT_THROW(CellFrom<int>(std::uint32_t(4294967295u)), std::overflow_error);
  EXPECT_THROW(CellFrom<int>(std::int64_t(4294967296)), std::overflow_error);
  EXPECT_THROW(CellFrom<int>(std::uint64_t(-1)), std::overflow_error);
  EXPECT_EQ(CellFrom<int>(std::int64_t(-2147483648LL)), std::numeric_limits<int>::min());
  EXPECT_THROW(CellFrom<int>(std::nan("")), std::invalid_argument);
  // Real cells round instead of refusing: 2^64 - 1 becomes 2^64, and 2^53 + 1 becomes 2^53.
  EXPECT_EQ(CellFrom<double>(std::uint64_t(-1)), 18446744073709551616.0);
  EXPECT_EQ(CellFrom<double>(std::int64_t(9007199254740993)), 9007199254740992.0);
}

TEST(MatrixBuild, FlatFullAndPackedLayouts) {
  // Full layout: the value left of the diagonal (3) is skipped.
  auto full = MatrixFromFlat<QD>(2, std::vector<double>{1, 2, 3, 4});
  EXPECT_EQ(Cells(full), (std::vector<double>{1, 2, 4}));
  auto packed = MatrixFromFlat<QD>(2, std::vector<double>{1, 2, 3});
  EXPECT_EQ(Cells(packed), (std::vector<double>{1, 2, 3}));
  // The number of values picks the layout, n * n for full or n(n + 1) / 2 for packed. Size 2 takes
  // 4 or 3 values and size 3 takes 9 or 6, so 2 and 7 values fit neither.
  EXPECT_THROW(MatrixFromFlat<QD>(2, std::vector<double>{1, 2}), std::invalid_argument);
  EXPECT_THROW(MatrixFromFlat<QD>(3, std::vector<double>(7)), std::invalid_argument);
  EXPECT_EQ(MatrixFromFlat<QD>(0, std::vector<double>{}).size(), 0u);
  EXPECT_THROW(MatrixFromFlat<QD>(0, std::vector<double>{1}), std::invalid_argument);
  EXPECT_EQ(Cells(MatrixFromFlat<QI>(1, std::vector<double>{7.9})), (std::vector<int>{7}));
}

TEST(MatrixBuild, FlatSkipsUnreadPositions) {
  std::vector<std::size_t> read;
  // The callback gets positions of the full 3 x 3 layout. Positions 3, 6 and 7 lie below the
  // diagonal and must not be asked for.
  auto m = MatrixFromFlat<QD>(3, 9, [&](std::size_t p) {
    read.push_back(p);
    return double(p);
  });
  EXPECT_EQ(read, (std::vector<std::size_t>{0, 1, 2, 4, 5, 8}));
  EXPECT_EQ(Cells(m), (std::vector<double>{0, 1, 2, 4, 5, 8}));
}

TEST(MatrixBuild, RowsSquareAndTriangular) {
  using R = std::vector<std::vector<double>>;
  auto sq = MatrixFromRows<JD>(R{{1, 2}, {3, 4}});
  // In the triangular form row i holds the n - i values from the diagonal on, so {4} is (1,1).
  auto tri = MatrixFromRows<JD>(R{{1, 2}, {4}});
  EXPECT_EQ(Cells(sq), (std::vector<double>{1, 2, 4}));
  EXPECT_EQ(Cells(tri), Cells(sq));
  EXPECT_THROW(MatrixFromRows<JD>(R{{1}, {2, 3}}), std::invalid_argument);
  EXPECT_THROW(MatrixFromRows<JD>(R{{1, 2}, {3, 4, 5}}), std::invalid_argument);
  EXPECT_THROW(MatrixFromRows<JD>(R{{}}), std::invalid_argument);
  EXPECT_EQ(MatrixFromRows<JD>(R{}).size(), 0u);
  EXPECT_EQ(Cells(MatrixFromRows<JD>(R{{5}})), (std::vector<double>{5}));
}

TEST(MatrixCompare, MatrixAgainstMatrix) {
  QD a = Example<QD>();
  QI b = Example<QI>();
  EXPECT_TRUE(MatrixEqualsMatrix(a, b));
  EXPECT_TRUE(MatrixEqualsMatrix(QD(0), QD(0)));
  EXPECT_FALSE(MatrixEqualsMatrix(QD(2), QD(3)));
  QD c = a;
  c(0, 0) = 1e-10;  // a difference of exactly the tolerance is a difference
  EXPECT_FALSE(MatrixEqualsMatrix(a, c));
  c(0, 0) = 5e-11;
  EXPECT_TRUE(MatrixEqualsMatrix(a, c));
  c(0, 0) = std::nan("");
  // NaN differs from itself. Both arguments are the same object, so a shortcut for shared cells
  // would give the wrong answer here.
  EXPECT_FALSE(MatrixEqualsMatrix(c, c));
}

TEST(MatrixCompare, MatrixAgainstRows) {
  QI m(2);
  m(0, 1) = 1;
  using RI = std::vector<std::vector<int>>;
  using RD = std::vector<std::vector<double>>;
  EXPECT_TRUE(MatrixEqualsRows(m, VectorRows{RI{{0, 1}, {0, 0}}}));
  EXPECT_FALSE(MatrixEqualsRows(m, VectorRows{RI{{0, 1}, {1, 0}}}));
  EXPECT_FALSE(MatrixEqualsRows(m, VectorRows{RI{{0, 1}, {0}}}));
  EXPECT_FALSE(MatrixEqualsRows(m, VectorRows{RI{{0, 1}}}));
  // Against rows a difference of exactly 1e-10 still matches, while between two matrices it does
  // not. The 1e-11 below the diagonal passes as zero.
  EXPECT_TRUE(MatrixEqualsRows(m, VectorRows{RD{{1e-10, 1}, {1e-11, 0}}}));
  EXPECT_FALSE(MatrixEqualsRows(m, VectorRows{RD{{2e-10, 1}, {0, 0}}}));
  EXPECT_FALSE(MatrixEqualsRows(m, VectorRows{RD{{0, std::nan("")}, {0, 0}}}));
  EXPECT_FALSE(MatrixEqualsRows(m, VectorRows{RD{{0, 1}, {std::nan(""), 0}}}));
  EXPECT_TRUE(MatrixEqualsRows(QI(0), VectorRows{RI{}}));
  EXPECT_FALSE(MatrixEqualsRows(QI(0), VectorRows{RI{{}}}));
}

TEST(MatrixCompare, ElementTestsByType) {
  // In C++ comparing these directly turns -1 into 4294967295 and finds them equal, so the element
  // test must respect the sign.
  EXPECT_FALSE(ElementMatches(std::uint32_t(4294967295u), -1));
  EXPECT_FALSE(ElementMatches(std::uint64_t(-1), -1));
  EXPECT_FALSE(ElementMatches(std::int64_t(4294967295), -1));
  EXPECT_TRUE(ElementMatches(std::int8_t(-1), -1));
  EXPECT_FALSE(ElementIsZero(std::int32_t(std::numeric_limits<int>::min())));
  // Single precision: 2^24 + 1 rounds to 2^24 there, not in double.
  EXPECT_TRUE(ElementMatches(16777216.0f, 16777217));
  EXPECT_FALSE(ElementMatches(16777216.0, 16777217));
  EXPECT_FALSE(ElementMatches(0.1f, 0.1));
  EXPECT_TRUE(ElementMatches(0.1, 0.1 + 1e-10));
}

TEST(MatrixArithmetic, SumsTakeTheLargerSize) {
  QI a(3), b(2);
  for (std::size_t k = 0; k < 6; ++k) a.data()[k] = int(k + 1);
  for (std::size_t k = 0; k < 3; ++k) b.data()[k] = 10 * int(k + 1);
  // Cells are matched by row and column, not by position: b's third cell, 30, is (1,1) and meets
  // the 4 of a, giving 34. Cells beyond the smaller matrix count as zero.
  EXPECT_EQ(Cells(a + b), (std::vector<int>{11, 22, 3, 34, 5, 6}));
  EXPECT_EQ(Cells(b + a), (std::vector<int>{11, 22, 3, 34, 5, 6}));
  EXPECT_EQ(Cells(b - a), (std::vector<int>{9, 18, -3, 26, -5, -6}));
  EXPECT_EQ((QD(0) + QD(0)).size(), 0u);
  auto mixed = a + QD(1);
  static_assert(std::is_same_v<decltype(mixed), QD>);
  EXPECT_EQ(mixed.size(), 3u);

  b += a;
  EXPECT_EQ(b.size(), 3u);
  EXPECT_EQ(Cells(b), (std::vector<int>{11, 22, 3, 34, 5, 6}));
  // Both operands are the same object, so the cells being read are also the ones being written.
  b -= b;
  EXPECT_EQ(Cells(b), std::vector<int>(6, 0));
}

TEST(MatrixArithmetic, IntegerCellsWrap) {
  JI a(1), b(1);
  a(0, 0) = 2147483647;
  b(0, 0) = 1;
  EXPECT_EQ((a + b)(0, 0), std::numeric_limits<int>::min());
  // 2147483647 * 2 is 4294967294, which wraps to -2. Signed overflow is undefined in C++, so a
  // plain int product could not promise this.
  EXPECT_EQ((a * 2)(0, 0), -2);
  a *= 2;
  EXPECT_EQ(a(0, 0), -2);
}

TEST(MatrixArithmetic, Scaling) {
  JI m(2);
  m(0, 0) = -7;
  m(1, 1) = 7;
  static_assert(std::is_same_v<decltype(m * 2.0), JD>);
  static_assert(std::is_same_v<decltype(m * 2), JI>);
  EXPECT_EQ(Cells(m * 2), (std::vector<int>{-14, 0, 14}));
  EXPECT_EQ(Cells(2.0 * m), (std::vector<double>{-14, 0, 14}));
  EXPECT_EQ(Cells(m / 2), (std::vector<double>{-3.5, 0, 3.5}));
  auto inf = JD(m) / 0.0;
  EXPECT_TRUE(std::isinf(inf(0, 0)) && inf(0, 0) < 0);
  EXPECT_TRUE(std::isnan(inf(0, 1)));
  // The quotient is cut toward zero: -7 / 2 is -3.5 and gives -3, and 7 / -2 gives the same.
  EXPECT_EQ(Cells(FloorDivide(m, 2)), (std::vector<int>{-3, 0, 3}));
  EXPECT_EQ(Cells(FloorDivide(m, -2)), (std::vector<int>{3, 0, -3}));
}

TEST(MatrixArithmetic, FloorDivisionRefusesBeforeChanging) {
  JI m(2);
  m(0, 0) = 4;
  m(1, 1) = std::numeric_limits<int>::min();
  EXPECT_THROW(FloorDivide(m, 0), ZeroDivisionError);
  EXPECT_THROW(FloorDivideInPlace(m, 0), ZeroDivisionError);
  // The smallest int divided by -1 does not fit. It comes after the 4, so dividing cell by cell
  // without looking ahead would already have turned that into -4.
  EXPECT_THROW(FloorDivideInPlace(m, -1), std::overflow_error);
  EXPECT_EQ(m(0, 0), 4);
  // With no cells there is nothing to divide, so even a zero divisor passes.
  EXPECT_EQ(FloorDivide(JI(0), 0).size(), 0u);
  FloorDivideInPlace(m, 2);
  EXPECT_EQ(Cells(m), (std::vector<int>{2, 0, std::numeric_limits<int>::min() / 2}));
}
