/*
 * Tests arrays of polynomials and the strided views that share their storage, from shape
 * arithmetic up to einsum. Vars puts the variable q_k at row-major position k, so Indices can turn
 * a rearranged result back into a list of integers that tells which source element landed where.
 * Views are made in steps: ParseIndexKey checks a key against a shape, KeyWindow turns it into
 * extents, strides and an offset, and DeeperView binds that window to the storage. Sums and
 * products are compared term by term with Same, and refusals by exception type or by the full text
 * that MessageOf returns.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <typeinfo>
#include <vector>

#include "tests/cpp/messages.hpp"
#include "core/poly_array.hpp"
#include "core/poly_array_assign.hpp"
#include "core/poly_array_einsum.hpp"
#include "core/poly_array_index.hpp"
#include "core/poly_array_manip.hpp"
#include "core/poly_array_reduce.hpp"

using namespace libkavit;

namespace {

using BP = BinaryPoly;
using Array = PolyArray<BP>;

// Builds the one-term polynomial q_i with coefficient 1, the unit from which the expected sums and
// products are put together.
BP Var(std::uint32_t i) {
  std::vector<std::uint32_t> v{i};
  return BP(TermNode<double>{MakeTermFrom<Binary>(v), 1.0});
}

// An array of the given shape whose element k (row-major) is the variable q_k.
Array Vars(ArrayShape shape) {
  Array a = Array::OfShape(shape);
  for (std::size_t k = 0; k < a.size(); ++k) a.values().data()[k] = Var(static_cast<std::uint32_t>(k));
  return a;
}

// Variable indices of the receiver's elements in row-major order; -1 for an
// element that is not a single variable.
template <class R>
std::vector<int> Indices(const R& r) {
  std::vector<int> out;
  ForEachElement(r, [&](const BP& p) {
    // Both sizes must be 1: a zero polynomial has no term, a constant has a term without
    // variables, and q_0 + q_1 has two terms, so these give -1. The coefficient is not looked at,
    // so 2 q_3 would read as 3.
    if (p.size() == 1 && p.terms.begin()->first.size() == 1) out.push_back(static_cast<int>(p.terms.begin()->first.indices[0]));
    else out.push_back(-1);
  });
  return out;
}

// Same terms and coefficients (exact), whatever the symbols.
template <class V, class C>
bool Same(const Poly<V, C>& a, const Poly<V, C>& b) {
  // With equal term counts, finding each term of a in b is enough; without this check, terms that
  // exist in b alone would go unnoticed.
  if (a.size() != b.size()) return false;
  for (const auto& [t, c] : a.terms) {
    auto it = b.terms.find(t);
    if (it == b.terms.end() || it->second != c) return false;
  }
  return true;
}

// A slice bound that is given, as opposed to None below, which stands for one left out.
KeyBound B(int v) { return KeyBound{KeyBound::Kind::kValue, v}; }
KeyBound None() { return KeyBound{}; }

}  // namespace

TEST(PolyArrayShape, StridesAndCounts) {
  // Each stride is the product of the extents to its right: 3 * 4 = 12, then 4, then 1.
  EXPECT_EQ(Vars({2, 3, 4}).strides(), (ArrayStrides{12, 4, 1}));
  // An axis of length 1 gets stride 0 instead of 1, so the stride alone does not tell how many
  // elements lie to its right.
  EXPECT_EQ(Vars({3, 1}).strides(), (ArrayStrides{1, 0}));
  // The extent 0 in the middle makes the first stride 0 * 3 = 0, while the middle axis still gets
  // 3.
  EXPECT_EQ(Vars({2, 0, 3}).strides(), (ArrayStrides{0, 3, 1}));
  Array scalar;
  EXPECT_EQ(scalar.dimension(), 0u);
  EXPECT_EQ(scalar.size(), 1u);
  EXPECT_TRUE(scalar.values()().empty());
  // 2^40 * 2^40 is 2^80, more than a 64-bit count can hold, so the product must be refused rather
  // than wrapped.
  EXPECT_THROW(ElementCountOf(ArrayShape{1ull << 40, 1ull << 40}), std::length_error);
  // A zero extent settles the count at 0, even though the other two extents alone would overflow.
  EXPECT_EQ(ElementCountOf(ArrayShape{1ull << 40, 0, 1ull << 40}), 0u);
}

TEST(PolyArrayShape, ReshapeRule) {
  // A null error marks a request that must succeed; when error is set, expected is left empty and
  // is not read.
  struct Case {
    std::size_t n;
    std::vector<int> request;
    ArrayShape expected;
    const char* error;
  };
  // The fixed words, then both element counts.
  const std::string mismatch = "Negative axis size cannot be inferred. Shape mismatch. ";
  const std::string count = "Cannot reshape with incorrect number of elements. Do you mean to resize? ";
  // Case keeps bare pointers into these strings, so they must stay alive and unchanged until the
  // loop below has finished.
  const std::string texts[] = {
      mismatch + "(6 elements into shape (4,), which holds 4)",
      count + "(6 elements into shape (3,), which holds 3)",
      mismatch + "(6 elements into shape (12,), which holds 12)",
      count + "(6 elements into shape (), which holds 1)",
      count + "(6 elements into shape (0, 3), which holds 0)",
      mismatch + "(0 elements into shape (0, -1), whose other extents hold 0)",
      mismatch + "(6 elements into shape (2147483647, 2147483647, 2147483647), which holds more than "
                 "18446744073709551615)",
      mismatch + "(7 elements into shape (2, -1), whose other extents hold 2)",
  };
  // The wording depends on divisibility: 3 and 1 divide 6 and give the count text, while 4 and 12
  // do not and give the mismatch text. An explicit shape that holds 0 also gives the count text.
  // An extent of -1 is worked out by division, 6 / 2 = 3, so it fails for 7 with 2 and when the
  // other extents hold 0.
  std::vector<Case> cases = {
      {6, {2, -1}, {2, 3}, nullptr},   {6, {-1}, {6}, nullptr},               {6, {3, 2}, {3, 2}, nullptr},
      {6, {4}, {}, texts[0].c_str()},  {6, {3}, {}, texts[1].c_str()},        {6, {12}, {}, texts[2].c_str()},
      {6, {}, {}, texts[3].c_str()},   {1, {}, {}, nullptr},                  {0, {0, 3}, {0, 3}, nullptr},
      {0, {-1, 3}, {0, 3}, nullptr},   {6, {0, 3}, {}, texts[4].c_str()},     {0, {0, -1}, {}, texts[5].c_str()},
      {6, {-1, -1}, {}, "can only specify one unknown dimension"},
      {6, {-2, -3}, {}, "negative dimensions are not allowed in a shape"},
      {6, {2147483647, 2147483647, 2147483647}, {}, texts[6].c_str()},
      {7, {2, -1}, {}, texts[7].c_str()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.n);
    if (c.error) {
      EXPECT_EQ(MessageOf([&] { ResolveReshape(c.n, c.request); }), c.error);
    } else {
      EXPECT_EQ(ResolveReshape(c.n, c.request), c.expected);
    }
  }
}

TEST(PolyArrayShape, SetShapeKeepsStorageAndViews) {
  Array a = Vars({6});
  auto before = a.storage();
  // The view covers storage positions 1 to 3 through its own window, which is why reshaping the
  // array afterwards cannot disturb it.
  auto row = DeeperView(a, SlicedWindow(a, {xt::range(1, 4)}));
  // The -1 resolves to 6 / 2 = 3, and the elements stay where they are.
  a.SetShape({2, -1});
  EXPECT_EQ(a.shape(), (ArrayShape{2, 3}));
  EXPECT_EQ(a.storage(), before);
  EXPECT_EQ(Indices(row), (std::vector<int>{1, 2, 3}));
  // Six elements do not fit four places; the shape check that follows shows that a refused request
  // leaves the old shape in force.
  EXPECT_THROW(a.SetShape({4}), std::runtime_error);
  EXPECT_EQ(a.shape(), (ArrayShape{2, 3}));
}

TEST(PolyArrayShape, ReplaceLeavesViewsTheirElements) {
  Array a = Vars({3});
  // The view holds on to the storage it was made over, so the three polynomials outlive the
  // array's change to a one-element container.
  auto v = DeeperView(a, a.window());
  a.Replace(PolyContainer<BP>::from_shape({1}));
  EXPECT_EQ(a.size(), 1u);
  EXPECT_EQ(Indices(v), (std::vector<int>{0, 1, 2}));
}

TEST(PolyArrayView, WindowOutsideStorageIsRefused) {
  Array a = Vars({3});
  // A window is given as extents, strides and offset. Four steps of 1 from offset 0 end at
  // position 3, one past the last of three elements.
  EXPECT_THROW((PolyArrayView<BP, 1>(a.storage(), ArrayWindow{{4}, {1}, 0})), std::out_of_range);
  // The second element would lie at 0 - 1 = -1, before the storage begins.
  EXPECT_THROW((PolyArrayView<BP, 1>(a.storage(), ArrayWindow{{2}, {-1}, 0})), std::out_of_range);
  // A negative stride is fine when the offset starts high enough: the positions here are 2, 1 and
  // 0.
  EXPECT_NO_THROW((PolyArrayView<BP, 1>(a.storage(), ArrayWindow{{3}, {-1}, 2})));
  // With extent 0 no element is addressed, so even offset 7 is accepted.
  EXPECT_NO_THROW((PolyArrayView<BP, 1>(a.storage(), ArrayWindow{{0}, {1}, 7})));
}

// ---- index keys --------------------------------------------------------------

TEST(PolyArrayIndexKeys, SlicesSelectLikeNumpy) {
  // Position and variable index agree here, so the expected lists below can be read as selected
  // positions.
  Array a = Vars({5});
  struct Case {
    KeyItem item;
    std::vector<int> expected;
  };
  // Negative bounds count from the end first, so 2:-3 becomes 2:2 and is empty. Bounds still
  // outside are then clamped: -10:-20 collapses at the front and 9:7 with step -1 collapses at the
  // last element. A missing stop with a negative step runs through position 0, which no written
  // stop could express, since -1 means the last element.
  std::vector<Case> cases = {
      {KeyItem::Slice(B(1), B(3), B(1)), {1, 2}},
      {KeyItem::Slice(B(3), B(1), B(-1)), {3, 2}},
      {KeyItem::Slice(B(3), B(1), B(1)), {}},
      {KeyItem::Slice(B(1), B(3), B(-1)), {}},
      {KeyItem::Slice(B(2), B(-3), B(1)), {}},
      {KeyItem::Slice(B(-10), B(-20), B(1)), {}},
      {KeyItem::Slice(B(9), B(7), B(-1)), {}},
      {KeyItem::Slice(None(), None(), B(-2)), {4, 2, 0}},
      {KeyItem::Slice(B(-2), None(), None()), {3, 4}},
      {KeyItem::Slice(None(), B(-2), None()), {0, 1, 2}},
      {KeyItem::Slice(B(3), None(), B(-1)), {3, 2, 1, 0}},
      {KeyItem::Slice(None(), B(1), B(-1)), {4, 3, 2}},
      {KeyItem::Slice(B(0), B(1 << 30), None()), {0, 1, 2, 3, 4}},
  };
  for (const auto& c : cases) {
    IndexKey key = ParseIndexKey({c.item}, a.shape());
    // A slice keeps its axis, even when it selects one element or none, so the key does not name a
    // single element.
    EXPECT_FALSE(key.IsFullIndex(1));
    EXPECT_EQ(Indices(DeeperView(a, KeyWindow(a, key))), c.expected);
  }
}

TEST(PolyArrayIndexKeys, IntegersEllipsisAndNewAxes) {
  Array a = Vars({2, 3});
  // The new axis consumes no axis of the array, so the second integer applies to axis 1, where -2
  // becomes -2 + 3 = 1.
  IndexKey full = ParseIndexKey({KeyItem::Integer(0), KeyItem::NewAxis(), KeyItem::Integer(-2)}, a.shape());
  EXPECT_TRUE(full.IsFullIndex(2));
  EXPECT_EQ(full.indices, (std::vector<int>{0, 1}));
  // The two integers already use both axes, so the ellipsis stands for none and the key is still a
  // full index.
  EXPECT_TRUE(ParseIndexKey({KeyItem::Ellipsis(), KeyItem::Integer(0), KeyItem::Integer(1)}, a.shape()).IsFullIndex(2));

  // The new axis comes first with length 1, the slice takes axis 0 whole, and axis 1, which the
  // key does not mention, is kept whole as well.
  auto v = DeeperView(a, KeyWindow(a, ParseIndexKey({KeyItem::NewAxis(), KeyItem::Slice(None(), None(), None())}, a.shape())));
  EXPECT_EQ(v.shape(), (ArrayShape{1, 2, 3}));
  // The ellipsis stands for axis 0, so the integer picks column 1: positions 1 and 3 + 1 = 4.
  auto col = DeeperView(a, KeyWindow(a, ParseIndexKey({KeyItem::Ellipsis(), KeyItem::Integer(1)}, a.shape())));
  EXPECT_EQ(Indices(col), (std::vector<int>{1, 4}));
  // Views of views index their own axes.
  auto back = DeeperView(col, KeyWindow(col, ParseIndexKey({KeyItem::Slice(None(), None(), B(-1))}, col.shape())));
  EXPECT_EQ(Indices(back), (std::vector<int>{4, 1}));
  // The depth is part of the view's type and grows by one with each view taken of a view.
  EXPECT_EQ(decltype(back)::kDepth, 2);
}

TEST(PolyArrayIndexKeys, ErrorsInItemOrder) {
  ArrayShape s{2, 3};
  struct Case {
    std::vector<KeyItem> items;
    const char* message;
  };
  // The number of indexed axes is checked before the items themselves, so three invalid items
  // report the count. After that the first bad item from the left wins: index 5 is reported
  // although an invalid item follows it. Within one slice a bad bound is reported ahead of a zero
  // step.
  std::vector<Case> cases = {
      {{KeyItem::Integer(0), KeyItem::Integer(0), KeyItem::Integer(0)},
       "too many indices for array: array is 2-dimensional, but 3 were indexed"},
      {{KeyItem::Invalid(), KeyItem::Invalid(), KeyItem::Invalid()},
       "too many indices for array: array is 2-dimensional, but 3 were indexed"},
      {{KeyItem::Ellipsis(), KeyItem::Ellipsis()}, "an index can only have a single ellipsis ('...')"},
      {{KeyItem::Integer(0), KeyItem::Invalid()}, "Invalid index/slice"},
      {{KeyItem::Integer(5), KeyItem::Invalid()}, "index 5 is out of bounds for axis 0 with size 2"},
      {{KeyItem::Integer(0), KeyItem::Integer(-4)}, "index -4 is out of bounds for axis 1 with size 3"},
      {{KeyItem::Slice(B(0), B(1), B(0))}, "slice step cannot be zero"},
      {{KeyItem::Slice(KeyBound{KeyBound::Kind::kInvalid, 0}, B(1), B(0))}, "Invalid index/slice"},
  };
  for (const auto& c : cases) EXPECT_EQ(MessageOf([&] { ParseIndexKey(c.items, s); }), c.message);
  // The texts above do not show the exception type: a bad position is out_of_range, an item of the
  // wrong kind is invalid_argument.
  EXPECT_THROW(ParseIndexKey({KeyItem::Integer(3)}, ArrayShape{3}), std::out_of_range);
  EXPECT_THROW(ParseIndexKey({KeyItem::Invalid()}, ArrayShape{3}), std::invalid_argument);
  // Even a full slice needs an axis to act on, and a 0-dimensional array has none.
  EXPECT_THROW(ParseIndexKey({KeyItem::Slice(None(), None(), None())}, ArrayShape{}), std::out_of_range);
}

TEST(PolyArrayIndexKeys, IntegerFastPath) {
  int idx[3] = {1, -1, 0};
  // The count 2 limits the read to the first two entries, and -1 on the axis of length 3 becomes
  // 2.
  EXPECT_EQ(CheckIntegerIndices(ArrayShape{2, 3}, idx, 2), (std::vector<std::size_t>{1, 2}));
  // Here the text starts with "IndexError: ", unlike the one ParseIndexKey gives for the same
  // mistake.
  EXPECT_EQ(MessageOf([&] { CheckIntegerIndices(ArrayShape{2, 3}, idx, 3); }),
            "IndexError: too many indices for array: array is 2-dimensional, but 3 were indexed");
  int bad[2] = {0, 3};
  EXPECT_EQ(MessageOf([&] { CheckIntegerIndices(ArrayShape{2, 3}, bad, 2); }),
            "index 3 is out of bounds for axis 1 with size 3");
}

// ---- rearranging --------------------------------------------------------------

TEST(PolyArrayTranspose, ViewsAndErrors) {
  Array a = Vars({2, 3});
  // A null permutation reverses the axes. Shape (2, 3) with strides (3, 1) becomes (3, 2) with
  // strides (1, 3), which reads positions 0, 3, 1, 4, 2, 5.
  auto t = DeeperView(a, TransposedWindow(a, nullptr));
  EXPECT_EQ(t.shape(), (ArrayShape{3, 2}));
  EXPECT_EQ(Indices(t), (std::vector<int>{0, 3, 1, 4, 2, 5}));
  std::vector<int> same{0, 1};
  // A permutation that changes nothing must keep the view's own order, not fall back to that of
  // the array beneath.
  EXPECT_EQ(Indices(DeeperView(t, TransposedWindow(t, &same))), Indices(t));
  auto tt = DeeperView(t, TransposedWindow(t, nullptr));
  EXPECT_EQ(Indices(tt), (std::vector<int>{0, 1, 2, 3, 4, 5}));

  struct Case {
    std::vector<int> perm;
    const char* message;
  };
  // The length is compared before the entries, so {0, 0, 0} reports its size and not its repeats.
  // Negative axes are not counted from the end here: -1 is a wrong axis.
  std::vector<Case> cases = {{{0}, "Permutation does not have the same size as shape"},
                             {{0, 0, 0}, "Permutation does not have the same size as shape"},
                             {{0, 2}, "Permutation contains wrong axis"},
                             {{-1, 0}, "Permutation contains wrong axis"},
                             {{1, 1}, "Permutation contains axis more than once"}};
  for (const auto& c : cases) EXPECT_EQ(MessageOf([&] { TransposedWindow(a, &c.perm); }), c.message);
  // The type matters besides the text, since callers may catch the xtensor exception.
  EXPECT_THROW(TransposedWindow(a, &cases[4].perm), xt::transpose_error);
}

TEST(PolyArrayDiagonal, OffsetsAxesAndErrors) {
  Array a = Vars({2, 3});
  EXPECT_EQ(Indices(Array(Diagonal(a, 0, 0, 1))), (std::vector<int>{0, 4}));
  // The arguments after the array are the offset and the two axes. Offset 1 starts at column 1 and
  // takes (0, 1) and (1, 2), positions 1 and 3 + 2 = 5.
  EXPECT_EQ(Indices(Array(Diagonal(a, 1, 0, 1))), (std::vector<int>{1, 5}));
  EXPECT_EQ(Indices(Array(Diagonal(a, -1, 0, 1))), (std::vector<int>{3}));
  // An offset equal to the number of columns still gives an empty diagonal; offset 4, further
  // down, is refused.
  EXPECT_EQ(Indices(Array(Diagonal(a, 3, 0, 1))), (std::vector<int>{}));
  Array b = Vars({2, 3, 4});
  auto d = Array(Diagonal(b, 0, 1, 2));
  EXPECT_EQ(d.shape(), (ArrayShape{2, 3}));
  // The axis left over comes first and the diagonal last, with length min(3, 4) = 3. One diagonal
  // step moves 4 + 1 = 5 positions, and the second block starts at 12.
  EXPECT_EQ(Indices(d), (std::vector<int>{0, 5, 10, 12, 17, 22}));
  // On a view the view's own axes count.
  auto t = DeeperView(a, TransposedWindow(a, nullptr));
  EXPECT_EQ(Indices(Array(Diagonal(t, 0, 0, 1))), (std::vector<int>{0, 4}));

  EXPECT_THROW(Diagonal(Vars({3}), 0, 0, 1), std::invalid_argument);
  Array scalar = Vars({});
  // The array and the view of it, one line below, raise different exception types for the same
  // missing axes.
  EXPECT_THROW(Diagonal(scalar, 0, 0, 1), std::invalid_argument);
  EXPECT_THROW(Diagonal(DeeperView(scalar, scalar.window()), 0, 0, 1), std::length_error);
  // Axis 2 does not exist in a 2-dimensional array; the next case names the same axis twice.
  EXPECT_THROW(Diagonal(a, 0, 0, 2), std::invalid_argument);
  EXPECT_THROW(Diagonal(a, 0, 1, 1), std::invalid_argument);
  EXPECT_THROW(Diagonal(a, 4, 0, 1), std::invalid_argument);
  EXPECT_THROW(Diagonal(a, -3, 0, 1), std::invalid_argument);
}

TEST(PolyArrayRoll, FlatAndAlongAxes) {
  Array x = Vars({3});
  EXPECT_EQ(Indices(Array(Rolled(x, 1))), (std::vector<int>{2, 0, 1}));
  EXPECT_EQ(Indices(Array(Rolled(x, -1))), (std::vector<int>{1, 2, 0}));
  // Shifts count modulo the length, so 4 acts like 1 on three elements and 3 changes nothing.
  EXPECT_EQ(Indices(Array(Rolled(x, 4))), (std::vector<int>{2, 0, 1}));
  EXPECT_EQ(Indices(Array(Rolled(x, 3))), (std::vector<int>{0, 1, 2}));
  Array m = Vars({2, 2});
  // Without an axis the elements roll as one row-major sequence, so q_3 wraps from the last row to
  // the first while the shape stays (2, 2).
  Array flat(Rolled(m, 1));
  EXPECT_EQ(flat.shape(), (ArrayShape{2, 2}));
  EXPECT_EQ(Indices(flat), (std::vector<int>{3, 0, 1, 2}));
  EXPECT_EQ(Indices(Array(Rolled(m, 1, 0))), (std::vector<int>{2, 3, 0, 1}));
  EXPECT_EQ(Indices(Array(Rolled(m, 1, 1))), (std::vector<int>{1, 0, 3, 2}));
  // Axis -1 is the last one, and a shift of -5 on length 2 is odd, so it swaps the two columns
  // just as 1 does.
  EXPECT_EQ(Indices(Array(Rolled(m, -5, -1))), (std::vector<int>{1, 0, 3, 2}));
  EXPECT_EQ(MessageOf([&] { Rolled(m, 1, 2); }), "axis is no within shape dimension.");
  EXPECT_EQ(MessageOf([&] { Rolled(m, 1, -3); }), "axis is no within shape dimension.");
  // The rolled axis has length 0 here, although the other has 2; the next case has no elements for
  // a flat roll. Both are refused with the same text.
  EXPECT_EQ(MessageOf([&] { Rolled(Vars({2, 0}), 1, 1); }), kRollEmpty);
  EXPECT_EQ(MessageOf([&] { Rolled(Vars({0}), 1); }), kRollEmpty);
  // A view rolls in its own row-major order.
  auto t = DeeperView(m, TransposedWindow(m, nullptr));
  // The transposed view reads 0, 2, 1, 3, so the roll brings q_3 to the front of that order, not
  // of the storage order.
  EXPECT_EQ(Indices(Array(Rolled(t, 1))), (std::vector<int>{3, 0, 2, 1}));
}

TEST(PolyArrayReshape, CopiesInRowMajorOrder) {
  Array a = Vars({2, 3});
  auto t = DeeperView(a, TransposedWindow(a, nullptr));
  Array f(Flattened(t));
  EXPECT_EQ(f.shape(), (ArrayShape{6}));
  EXPECT_EQ(Indices(f), (std::vector<int>{0, 3, 1, 4, 2, 5}));
  // The view's (3, 2) order is laid out anew as (2, 3), so the result lists the same sequence as
  // the flattened copy.
  Array r(Reshaped(t, {-1, 3}));
  EXPECT_EQ(r.shape(), (ArrayShape{2, 3}));
  EXPECT_EQ(Indices(r), Indices(f));
  // Writing to the result and then looking at the source shows that the elements were copied, not
  // shared.
  r.values().data()[0] = Var(99);
  EXPECT_EQ(Indices(a)[0], 0);
  Array one = Vars({1, 1});
  // An empty shape holds one element, the empty product, so an array of shape (1, 1) fits it.
  EXPECT_EQ(Array(Reshaped(one, {})).dimension(), 0u);
  EXPECT_EQ(Flattened(Array()).size(), 1u);
}

TEST(PolyArrayFill, OnlyTheViewsElements) {
  Array a = Vars({2, 3});
  auto col = DeeperView(a, KeyWindow(a, ParseIndexKey({KeyItem::Slice(None(), None(), None()), KeyItem::Integer(1)},
                                                      a.shape())));
  Fill(col, BP(2.5));
  // The two filled positions hold a constant, which Indices shows as -1; the neighbours keep their
  // variables.
  EXPECT_EQ(Indices(a), (std::vector<int>{0, -1, 2, 3, -1, 5}));
  EXPECT_EQ(a.values()(1, 1).Constant(), 2.5);
  // Filling with one of the receiver's own elements.
  Fill(a, a.values()(0, 0));
  // The fill value was a reference to an element that the fill itself writes over, and it still
  // has to reach all six positions intact.
  EXPECT_EQ(Indices(a), (std::vector<int>(6, 0)));
}

// ---- sums ----------------------------------------------------------------------

TEST(PolyArraySum, AllAndAlongAxes) {
  Array a = Vars({2, 3});
  // The six variables are distinct, so no terms merge and the size counts the elements.
  EXPECT_EQ(SumAll(a).size(), 6u);
  EXPECT_TRUE(SumAll(Vars({0})).empty());

  // Summing along axis 0 adds the rows together, so column 1 becomes q_1 + q_4.
  Array cols(SumAlong(a, {CheckSumAxis(0, 2)}));
  EXPECT_EQ(cols.shape(), (ArrayShape{3}));
  EXPECT_TRUE(Same(cols.values()(1), Var(1) + Var(4)));
  Array rows(SumAlong(a, {CheckSumAxis(-1, 2)}));
  EXPECT_TRUE(Same(rows.values()(1), Var(3) + Var(4) + Var(5)));
  // The checked axes are 0 and 1, so no axis remains and the 0-dimensional result equals the
  // total.
  Array both(SumAlong(a, CheckSumAxes({0, -1}, 2)));
  EXPECT_EQ(both.dimension(), 0u);
  EXPECT_TRUE(Same(both.values()(), SumAll(a)));

  // Along axes of a view (the transposed array): the view's own axes.
  auto t = DeeperView(a, TransposedWindow(a, nullptr));
  // Axis 0 of the transposed view runs along a row of the original, which is why entry 1 is the
  // sum of row 1.
  Array tcols(SumAlong(t, {0}));
  EXPECT_TRUE(Same(tcols.values()(1), Var(3) + Var(4) + Var(5)));

  Array empty_rows = Vars({0, 3});
  // Three sums over no elements each give the zero polynomial; the result still has the extent 3
  // of the kept axis.
  Array z(SumAlong(empty_rows, {0}));
  EXPECT_EQ(z.shape(), (ArrayShape{3}));
  EXPECT_TRUE(z.values()(2).empty());
  EXPECT_EQ(Array(SumAlong(empty_rows, {1})).shape(), (ArrayShape{0}));
  // Empty along every axis, and empty with a longer axis kept: zero
  // polynomials of the default symbol, never a walk over missing data.
  Array none(SumAlong(empty_rows, {0, 1}));
  EXPECT_EQ(none.dimension(), 0u);
  EXPECT_TRUE(none.values()().empty());
  EXPECT_EQ(none.values()().symbol, 'q');
  Array wide(SumAlong(Vars({4, 0, 2}), {1}));
  EXPECT_EQ(wide.shape(), (ArrayShape{4, 2}));
  for (const auto& e : wide.values()) EXPECT_TRUE(e.empty());
  EXPECT_EQ(Array(SumAlong(Vars({4, 0, 2}), {0, 2})).shape(), (ArrayShape{0}));

  // No axes: a copy whose elements carry the default symbol.
  Array c = Vars({2});
  c.values()(0).symbol = 'x';
  Array same(SumAlong(c, {}));
  EXPECT_TRUE(Same(same.values()(0), Var(0)));
  EXPECT_EQ(same.values()(0).symbol, 'q');
}

TEST(PolyArraySum, AxisChecks) {
  // The normalised axis first, then the axis as given and the dimension.
  EXPECT_EQ(MessageOf([] { CheckSumAxis(2, 2); }),
            "Axis 2 out of bounds for reduction. (axis 2 of an array of dimension 2)");
  // The axis is normalised by adding the dimension: -3 + 2 = -1, which prints as 2^64 - 1 once it
  // is held unsigned.
  EXPECT_EQ(MessageOf([] { CheckSumAxis(-3, 2); }),
            "Axis 18446744073709551615 out of bounds for reduction. (axis -3 of an array of dimension 2)");
  // Nothing without axes has an axis to sum along, whatever the axis.
  for (int axis : {0, -1, 7}) EXPECT_THROW(CheckSumAxis(axis, 0), std::length_error);
  const char* sorted = "Reducing axes should be sorted and should not contain duplicates";
  EXPECT_EQ(MessageOf([] { CheckSumAxes({1, 0}, 2); }), sorted);
  EXPECT_EQ(MessageOf([] { CheckSumAxes({0, 0}, 2); }), sorted);
  // The order is judged after normalising: -1 becomes 1, so the list is really {1, 0}.
  EXPECT_EQ(MessageOf([] { CheckSumAxes({-1, 0}, 2); }), sorted);
  // Order is checked before range, so the 5 is not reported here; in the sorted list {0, 5} below
  // it is.
  EXPECT_EQ(MessageOf([] { CheckSumAxes({5, 0}, 2); }), sorted);
  EXPECT_EQ(MessageOf([] { CheckSumAxes({0, 5}, 2); }),
            "Axis 5 out of bounds for reduction. (axis 5 of an array of dimension 2)");
  EXPECT_THROW(CheckSumAxes({0}, 0), std::length_error);
  // Even with no dimensions the order check comes first, so this gives the text about sorting
  // where {0} alone raises length_error.
  EXPECT_EQ(MessageOf([] { CheckSumAxes({-1, 0}, 0); }), sorted);
  EXPECT_EQ(CheckSumAxes({0, -1}, 2), (std::vector<std::size_t>{0, 1}));
  EXPECT_TRUE(CheckSumAxes({}, 0).empty());
}

TEST(PolyArrayExport, ConstantValues) {
  Array a = Array::OfShape({2});
  a.values()(0) = BP(1.5);
  // The second element was never assigned and is the zero polynomial, which exports as 0.0.
  EXPECT_EQ(ConstantValues(a), (std::vector<double>{1.5, 0.0}));
  a.values()(1) = Var(0);
  EXPECT_THROW(ConstantValues(a), std::bad_cast);
  // The first element that is no constant, by position and text; a long
  // text is cut.
  Array m = Array::OfShape({2, 2});
  // The first row stays zero and counts as constant, so (1, 0) is the first element to be refused,
  // ahead of (1, 1).
  m.values()(1, 0) = Var(0) + Var(1);
  m.values()(1, 1) = Var(2);
  const std::string bad_cast = std::bad_cast().what();
  EXPECT_EQ(MessageOf([&] { ConstantValues(m); }), bad_cast + ": the element at (1, 0) is q_0 + q_1, not a constant");
  Array row = Array::OfShape({1});
  for (int k = 0; k < 40; ++k) row.values()(0) += Var(k);
  const std::string cut = MessageOf([&] { ConstantValues(row); });
  const std::string head = bad_cast + ": the element at (0,) is ", tail = "..., not a constant";
  // The element's text is cut to 80 characters with the three dots included. The tail contains
  // those dots too, hence the 3 taken off.
  ASSERT_EQ(cut.size(), head.size() + 80 + tail.size() - 3);
  EXPECT_EQ(cut.substr(0, head.size() + 6), head + "q_0 + ");
  EXPECT_EQ(cut.substr(cut.size() - tail.size()), tail);
  PolyArray<BinaryIntPoly> i = PolyArray<BinaryIntPoly>::OfShape({1});
  i.values()(0) = BinaryIntPoly(-7);
  // Integer polynomials export as integers, with no detour through double in the result type.
  EXPECT_EQ(ConstantValues(i), (std::vector<int>{-7}));
}

// ---- assignment ------------------------------------------------------------------

TEST(PolyArrayAssign, BroadcastsAndOverlaps) {
  Array a = Array::OfShape({2, 3});
  Array row = Vars({3});
  // The shape (3,) lines up with the last axis, so the row is repeated for both rows of the
  // target.
  AssignBroadcast(a, a.window(), row);
  EXPECT_EQ(Indices(a), (std::vector<int>{0, 1, 2, 0, 1, 2}));
  Array col = Vars({2, 1});
  AssignBroadcast(a, a.window(), col);
  EXPECT_EQ(Indices(a), (std::vector<int>{0, 0, 0, 1, 1, 1}));

  EXPECT_EQ(MessageOf([&] { AssignBroadcast(a, a.window(), Vars({2})); }),
            "Incompatible dimension of arrays, compile in DEBUG for more info (shapes (2, 3) and (2,))");
  auto first_row = ParseIndexKey({KeyItem::Integer(0)}, a.shape());
  // The target (3,) has fewer axes than the source (2, 3), which gives a different text from two
  // extents that disagree.
  EXPECT_EQ(MessageOf([&] { AssignBroadcast(a, KeyWindow(a, first_row), Vars({2, 3})); }),
            "Broadcast shape has fewer elements than original expression. (shapes (3,) and (2, 3))");
  auto one_row = ParseIndexKey({KeyItem::Slice(B(0), B(1), None())}, a.shape());
  // The slice keeps axis 0 with length 1, so the number of axes matches; still, a target is not
  // stretched to hold two rows.
  EXPECT_THROW(AssignBroadcast(a, KeyWindow(a, one_row), Vars({2, 3})), xt::broadcast_error);
  EXPECT_EQ(Indices(a), (std::vector<int>{0, 0, 0, 1, 1, 1}));

  // One element fills whatever the shapes.
  Array single = Vars({1, 1, 1});
  // The source has more axes than the target, which was refused above, but a single element is let
  // through.
  AssignBroadcast(a, a.window(), single);
  EXPECT_EQ(Indices(a), (std::vector<int>(6, 0)));

  // Overlapping source and target: the source is read in full first.
  Array e = Vars({5});
  auto tail = KeyWindow(e, ParseIndexKey({KeyItem::Slice(B(1), None(), None())}, e.shape()));
  auto head = DeeperView(e, KeyWindow(e, ParseIndexKey({KeyItem::Slice(None(), B(-1), None())}, e.shape())));
  // Copying forward element by element would spread q_0 over the whole array, because each write
  // would change the next value to be read.
  AssignBroadcast(e, tail, head);
  EXPECT_EQ(Indices(e), (std::vector<int>{0, 0, 1, 2, 3}));
  Array f = Vars({5});
  auto f_head = KeyWindow(f, ParseIndexKey({KeyItem::Slice(None(), B(-1), None())}, f.shape()));
  auto f_tail = DeeperView(f, KeyWindow(f, ParseIndexKey({KeyItem::Slice(B(1), None(), None())}, f.shape())));
  // The same shift in the other direction: here a backward copy would spread q_4, so neither fixed
  // order of writing would pass both cases.
  AssignBroadcast(f, f_head, f_tail);
  EXPECT_EQ(Indices(f), (std::vector<int>{1, 2, 3, 4, 4}));
}

// ---- einsum ------------------------------------------------------------------------

namespace {

// Runs einsum_core on whole arrays. The operands hold pointers to the arrays' containers, so the
// arrays must stay alive during the call.
template <class V, class C>
PolyContainer<Poly<V, C>> Einsum(const std::string& s, const std::vector<const PolyArray<Poly<V, C>>*>& arrays) {
  std::vector<EinsumOperand<V, C>> ops;
  for (const auto* a : arrays) ops.push_back({nullptr, &a->values()});
  return einsum_core<V, C>(s, ops);
}

}  // namespace

TEST(PolyArrayEinsum, ContractionsAgainstDirectSums) {
  Array A = Vars({2, 3}), B = Vars({3, 4});
  // B gets the variables 10 to 21, apart from the 0 to 5 of A, so no two products share a term and
  // a mixed-up index shows in the result.
  for (std::size_t k = 0; k < B.size(); ++k) B.values().data()[k] = Var(static_cast<std::uint32_t>(10 + k));
  auto ab = Einsum<Binary, double>("ij,jk->ik", {&A, &B});
  ASSERT_EQ(ab.shape(), (ArrayShape{2, 4}));
  for (std::size_t i = 0; i < 2; ++i)
    for (std::size_t k = 0; k < 4; ++k) {
      BP expected;
      for (std::size_t j = 0; j < 3; ++j) expected += A.values()(i, j) * B.values()(j, k);
      EXPECT_TRUE(Same(ab(i, k), expected));
    }
  auto t = Einsum<Binary, double>("ij->ji", {&A});
  EXPECT_EQ(Indices(Array(t)), (std::vector<int>{0, 3, 1, 4, 2, 5}));
  // Without an arrow the result is the sum over all labels, as with an empty output; NumPy would
  // return the matrix here.
  EXPECT_TRUE(Same(Einsum<Binary, double>("ij", {&A})(), SumAll(A)));
  EXPECT_TRUE(Same(Einsum<Binary, double>("ij->", {&A})(), SumAll(A)));

  Array S = Vars({3, 3});
  // A repeated label walks the diagonal, positions 0, 4 and 8 of the 3 by 3 array.
  EXPECT_TRUE(Same(Einsum<Binary, double>("ii", {&S})(), Var(0) + Var(4) + Var(8)));
  EXPECT_EQ(Indices(Array(Einsum<Binary, double>("ii->i", {&S}))), (std::vector<int>{0, 4, 8}));

  Array x = Vars({2}), three = Vars({3}), cube = Vars({1, 2, 3});
  // Binary variables satisfy q * q = q, so the squares fold back to q_0 + q_1.
  EXPECT_TRUE(Same(Einsum<Binary, double>("i,i", {&x, &x})(), Var(0) + Var(1)));
  auto outer = Einsum<Binary, double>("i,j->ij", {&x, &x});
  EXPECT_TRUE(Same(outer(0, 1), Var(0) * Var(1)));
  EXPECT_TRUE(Same(outer(1, 1), Var(1)));
  // An output label no operand has is refused (see Errors), not an empty axis.
  EXPECT_THROW((Einsum<Binary, double>("i->ij", {&three})), std::invalid_argument);

  // A 0-dimensional operand enters every product.
  Array p;
  p.values()() = Var(7);
  // The empty text before the comma is the subscript of the operand without axes.
  auto scaled = Einsum<Binary, double>(",i->i", {&p, &x});
  EXPECT_TRUE(Same(scaled(1), Var(7) * Var(1)));
  // "i j" is one group of three labels.
  EXPECT_TRUE(Same(Einsum<Binary, double>("i j", {&cube})(), SumAll(cube)));
}

TEST(PolyArrayEinsum, SpinAndMultiTermFactors) {
  PolyArray<IsingPoly> s = PolyArray<IsingPoly>::OfShape({2});
  for (std::uint32_t k = 0; k < 2; ++k) {
    std::vector<std::uint32_t> v{k};
    s.values()(k) = IsingPoly(TermNode<double>{MakeTermFrom<Ising>(v), 1.0});
  }
  // A spin squared is 1, so the two products add up to the constant 2, where binary variables
  // would have stayed in the result.
  auto r = Einsum<Ising, double>("i,i", {&s, &s});
  EXPECT_TRUE(Same(r(), IsingPoly(2)));

  // Factors of several terms take the general product; compare with the core.
  Array m = Array::OfShape({2});
  // The tiny constant checks that small coefficients are treated just as the polynomial operators
  // treat them, since the expected value is built with those operators.
  m.values()(0) = Var(0) + Var(1) + BP(1e-11);
  m.values()(1) = Var(1) * Var(2) + BP(-1.0);
  Array n = Vars({2});
  auto e = Einsum<Binary, double>("i,i->", {&m, &n});
  EXPECT_TRUE(Same(e(), m.values()(0) * Var(0) + m.values()(1) * Var(1)));

  PolyArray<BinaryIntPoly> w = PolyArray<BinaryIntPoly>::OfShape({2});
  w.values()(0) = BinaryIntPoly(65536);
  w.values()(1) = BinaryIntPoly(65536);
  // 2^16 * 2^16 wraps to 0 in 32 bits: the product is zero and not stored.
  auto ww = Einsum<Binary, int>("i,i", {&w, &w});
  EXPECT_TRUE(ww().empty());
}

TEST(PolyArrayEinsum, Errors) {
  Array A = Vars({2, 3}), B = Vars({4, 5}), one = Vars({1, 3}), empty = Vars({0, 3});
  struct Case {
    std::string subscripts;
    std::vector<const Array*> ops;
    const char* message;
  };
  // The rows fix the order of the checks. "ij->kaab" has an unknown label and a repeated one and
  // reports the repeat; "i,j->i," also has too few labels for its operands but reports the output
  // first. After the arrow a comma counts as a label. Extent 1 is not stretched to 2, and an
  // extent of 0 is refused even for one operand.
  std::vector<Case> cases = {
      {"ij->ii", {&A}, "einstein sum subscripts string includes output subscript 'i' multiple times"},
      {"ij->kaab", {&A}, "einstein sum subscripts string includes output subscript 'a' multiple times"},
      {"ij,jk", {&A}, "fewer operands provided to einstein sum function than specified in the subscripts string"},
      {"ij,", {&A}, "fewer operands provided to einstein sum function than specified in the subscripts string"},
      {"ij", {&A, &A}, "more operands provided to einstein sum function than specified in the subscripts string"},
      {"ijk", {&A}, "dimension of array does not match the number of indices in equation"},
      {"i", {&A}, "dimension of array does not match the number of indices in equation"},
      {"ij->k", {&A}, "einstein sum subscripts string included output subscript 'k' which never appeared in an input"},
      {"i,j->i,", {&one, &A}, "einstein sum subscripts string included output subscript ',' which never appeared in an input"},
      {"ij,jk", {&A, &B},
       "operands could not be broadcast together with remapped shapes (label 'j': operand 0 of shape (2, 3) and "
       "operand 1 of shape (4, 5))"},
      {"ij,ij", {&A, &one},
       "operands could not be broadcast together with remapped shapes (label 'i': operand 0 of shape (2, 3) and "
       "operand 1 of shape (1, 3))"},
      {"ii", {&A}, "operands could not be broadcast together with remapped shapes (label 'i': operand 0 of shape (2, 3))"},
      {"ij", {&empty}, "operands could not be broadcast together with remapped shapes (label 'i': operand 0 of shape (0, 3))"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.subscripts);
    EXPECT_EQ(MessageOf([&] { Einsum<Binary, double>(c.subscripts, c.ops); }), c.message);
  }
}
