/*
 * Pins the exact text that ArrayText produces for polynomial arrays. The helpers build arrays
 * whose element k is q_k or the number k, so a misplaced element shows up directly in the string.
 * The expectations cover bracket nesting and right alignment, then wrapping of long innermost
 * rows, then the shortening of arrays with more than 1000 elements.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "core/poly_array.hpp"
#include "core/poly_array_manip.hpp"
#include "core/poly_array_text.hpp"
#include "core/symbols.hpp"

using namespace libkavit;

namespace {

using BP = BinaryPoly;
using Array = PolyArray<BP>;

BP Var(std::uint32_t i) { return Variable<BP>(i); }

// An array of `shape` whose element k (row-major) is made by f(k).
template <class F>
Array Filled(ArrayShape shape, F&& f) {
  // The empty shape {} still has one element, so f runs once with k = 0; a shape with a zero axis
  // never calls f.
  Array a = Array::OfShape(shape);
  for (std::size_t k = 0; k < a.size(); ++k) a.values().data()[k] = f(k);
  return a;
}
Array Vars(ArrayShape shape) {
  return Filled(shape, [](std::size_t k) { return Var(static_cast<std::uint32_t>(k)); });
}
Array Numbers(ArrayShape shape) {
  return Filled(shape, [](std::size_t k) { return BP(static_cast<double>(k)); });
}

// "a, b, c, " ... for the numbers first..last (inclusive), each padded to width.
std::string NumberRun(std::size_t first, std::size_t last, std::size_t width) {
  std::string out;
  for (std::size_t k = first; k <= last; ++k) {
    std::string t = std::to_string(k);
    // The test on width keeps the unsigned subtraction from wrapping when the number is already
    // wider. With width 2, 7 becomes " 7, " and 12 becomes "12, ".
    out += std::string(width > t.size() ? width - t.size() : 0, ' ') + t + ", ";
  }
  return out;
}

}  // namespace

TEST(PolyArrayText, NestingAndAlignment) {
  EXPECT_EQ(ArrayText(Array::OfShape({0})), "[]");
  EXPECT_EQ(ArrayText(Array::OfShape({2, 0})), "[]");
  EXPECT_EQ(ArrayText(Filled({}, [](std::size_t) { return Var(3) + BP(1.0); })), "q_3 + 1");
  EXPECT_EQ(ArrayText(Vars({1})), "[q_0]");
  EXPECT_EQ(ArrayText(Vars({1, 1})), "[[q_0]]");
  // Entries are right-aligned to the widest one: "q_1 + 1" has 7 characters, so q_0 gets four
  // leading spaces.
  EXPECT_EQ(ArrayText(Filled({2}, [](std::size_t k) { return k ? Var(1) + BP(1.0) : Var(0); })), "[    q_0, q_1 + 1]");
  EXPECT_EQ(ArrayText(Vars({2, 2})), "[[q_0, q_1],\n [q_2, q_3]]");
  EXPECT_EQ(ArrayText(Numbers({2, 2, 2})), "[[[0, 1],\n  [2, 3]],\n [[4, 5],\n  [6, 7]]]");
  // A view prints in its own row-major order.
  Array a = Vars({2, 3});
  // The view reads a's storage through a transposed window, so its first row takes q_0 and q_3
  // from the two rows of a.
  PolyArrayView<BP, 1> t(a.storage(), TransposedWindow(a, nullptr));
  EXPECT_EQ(ArrayText(t), "[[q_0, q_3],\n [q_1, q_4],\n [q_2, q_5]]");
}

TEST(PolyArrayText, InnermostRowsWrapAtTheLineWidth) {
  // Width 2: 75 / 4 = 18 entries a line; the broken line ends in ", ".
  std::string thirty = ArrayText(Numbers({30}));
  std::string first = NumberRun(0, 17, 2), second = NumberRun(18, 29, 2);
  EXPECT_EQ(thirty, "[" + first + "\n " + second.substr(0, second.size() - 2) + "]");
  // Width 4 (q_19): 12 entries a line.
  std::string twenty = ArrayText(Vars({20}));
  EXPECT_EQ(twenty.find('\n'), twenty.find("q_11, ") + 6);
  EXPECT_EQ(twenty.substr(twenty.find('\n'), 6), "\n q_12");
  // A text longer than 20 characters aligns nothing and allows 37 a line.
  Array wide = Filled({40}, [](std::size_t k) { return k == 0 ? Var(100000) + Var(200000) + Var(300000) : BP(1.0); });
  std::string w = ArrayText(wide);
  EXPECT_EQ(w.substr(0, 31), "[q_100000 + q_200000 + q_300000");
  EXPECT_EQ(w.find("  "), std::string::npos) << w;
  // 37 of the 40 entries fill the first line and the other 3 go on the second, hence a single
  // newline.
  EXPECT_EQ(std::count(w.begin(), w.end(), '\n'), 1);
  EXPECT_EQ(w.substr(w.find('\n') - 2, 5), ", \n 1");
}

TEST(PolyArrayText, SummarisesAboveTheThreshold) {
  EXPECT_EQ(ArrayText(Vars({1001})), "[   q_0,    q_1,    q_2, ...,  q_998,  q_999, q_1000]");
  // 1000 elements: nothing left out.
  std::string all = ArrayText(Numbers({1000}));
  EXPECT_EQ(all.find("..."), std::string::npos);
  EXPECT_NE(all.find(" 500, "), std::string::npos);
  // Only axes longer than 6 are cut; rows are separated by ",\n ".
  std::string rows = ArrayText(Numbers({7, 143}));
  std::vector<std::string> lines;
  // Splits at newlines. After the last piece q is npos, and p takes that value to end the loop;
  // otherwise p skips past the newline.
  for (std::size_t p = 0, q; p != std::string::npos; p = q == std::string::npos ? q : q + 1) {
    q = rows.find('\n', p);
    lines.push_back(rows.substr(p, q == std::string::npos ? q : q - p));
  }
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_EQ(lines[0], "[[   0,    1,    2, ...,  140,  141,  142],");
  EXPECT_EQ(lines[3], " ..., ");
  EXPECT_EQ(lines[4], " [ 572,  573,  574, ...,  712,  713,  714],");
  EXPECT_EQ(lines[6], " [ 858,  859,  860, ...,  998,  999, 1000]]");
  std::string six = ArrayText(Numbers({6, 200}));
  // With 1200 elements the columns are shortened, but an axis of exactly 6 keeps all its rows,
  // which gives 5 newlines.
  EXPECT_EQ(std::count(six.begin(), six.end(), '\n'), 5);
  EXPECT_EQ(six.find(" ..., \n"), std::string::npos);
}
