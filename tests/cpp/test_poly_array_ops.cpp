/*
 * Tests elementwise arithmetic on polynomial arrays: Combine builds a new broadcast container, Map
 * applies a function to the elements, and CombineInPlace, UpdateWith and UpdateAllOrNothing change
 * existing ones. The operations are small function objects from the elementwise namespace, tested
 * on single polynomials as well as through arrays. In place, an array may take on a larger
 * broadcast shape in new storage, while a view must keep its shape and write through to the
 * storage it shares. Results are compared as printed text, which shows variables, coefficients and
 * symbols at once.
 */
#include <gtest/gtest.h>

#include <xtensor/xexception.hpp>

#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/cpp/messages.hpp"
#include "core/poly_array.hpp"
#include "core/poly_array_manip.hpp"
#include "core/poly_array_ops.hpp"

using namespace libkavit;

namespace {

using BP = BinaryPoly;
using BIP = BinaryIntPoly;
using Array = PolyArray<BP>;
namespace ew = elementwise;

BP Var(std::uint32_t i, double c = 1.0) {
  std::vector<std::uint32_t> v{i};
  return BP(TermNode<double>{MakeTermFrom<Binary>(v), c});
}

// An array of the given shape whose element k (row-major) is c_k q_k, with
// c_k = 1 unless given.
Array Vars(ArrayShape shape, std::vector<double> coefficients = {}) {
  // Elements beyond the end of the coefficient list get coefficient 1, so a short or empty list is
  // fine.
  Array a = Array::OfShape(shape);
  for (std::size_t k = 0; k < a.size(); ++k)
    a.values().data()[k] = Var(static_cast<std::uint32_t>(k), k < coefficients.size() ? coefficients[k] : 1.0);
  return a;
}

// Unlike Vars there is no default here: values must hold at least as many entries as the shape has
// elements.
Array Constants(ArrayShape shape, std::vector<double> values) {
  Array a = Array::OfShape(shape);
  for (std::size_t k = 0; k < a.size(); ++k) a.values().data()[k] = BP(values[k]);
  return a;
}

// The elements in row-major order as texts.
template <class R>
std::vector<std::string> Texts(const R& r) {
  std::vector<std::string> out;
  ForEachElement(r, [&](const typename R::Element& e) { out.push_back(ToString(e)); });
  return out;
}
// Wraps a bare container in an array so that results of Combine and Map can be printed by the same
// element walk.
std::vector<std::string> Texts(const PolyContainer<BP>& c) { return Texts(Array(c)); }

const std::string kIncompatible = "Incompatible dimension of arrays, compile in DEBUG for more info";
const std::string kTooLarge = "Broadcast shape has fewer elements than original expression.";

template <int D>
PolyArrayView<BP, D> Window(const Array& a, ArrayWindow w) {
  // The view shares the array's storage, so what is written through one can be read through the
  // other.
  return PolyArrayView<BP, D>(a.storage(), std::move(w));
}

}  // namespace

// ---- combining two operands ----------------------------------------------------------

TEST(PolyArrayOps, CombineBroadcastsBothWays) {
  Array row = Vars({3});
  Array column = Constants({2, 1}, {10, 20});
  // The row is repeated down the two rows and the column across the three columns: (3,) with (2,
  // 1) gives (2, 3).
  PolyContainer<BP> c = Combine(row, column, ew::Sum{});
  EXPECT_EQ(c.shape(), (ArrayShape{2, 3}));
  EXPECT_EQ(Texts(c), (std::vector<std::string>{"q_0 + 10", "q_1 + 10", "q_2 + 10", "q_0 + 20", "q_1 + 20", "q_2 + 20"}));
  EXPECT_EQ(Combine(Vars({3, 1}), Vars({1, 4}), ew::Product{}).shape(), (ArrayShape{3, 4}));
  // An extent of 1 stretches to 0 as well, so the result is empty; 0 against 2, checked below, is
  // refused.
  EXPECT_EQ(Combine(Vars({0}), Vars({1}), ew::Sum{}).shape(), (ArrayShape{0}));
  EXPECT_EQ(Combine(Array(), Vars({2, 2}), ew::Sum{}).shape(), (ArrayShape{2, 2}));
  // Both shapes follow the text.
  EXPECT_EQ(MessageOf([] { Combine(Vars({2}), Vars({3}), ew::Sum{}); }), kIncompatible + " (shapes (2,) and (3,))");
  EXPECT_EQ(MessageOf([] { Combine(Vars({4, 3}), Vars({5}), ew::Sum{}); }), kIncompatible + " (shapes (4, 3) and (5,))");
  EXPECT_EQ(MessageOf([] { Combine(Vars({0}), Vars({2}), ew::Sum{}); }), kIncompatible + " (shapes (0,) and (2,))");
}

TEST(PolyArrayOps, CombineReadsViewsThroughTheirStrides) {
  Array a = Vars({2, 3});
  // The transpose (3, 2) and a reversed column view: both walked by index.
  auto t = Window<1>(a, TransposedWindow(a, nullptr));
  // The transposed rows are (q_0, q_3), (q_1, q_4) and (q_2, q_5); the pair 1, 2 lies along the
  // last axis, so the second of each is doubled.
  PolyContainer<BP> c = Combine(t, Constants({2}, {1, 2}), ew::Product{});
  EXPECT_EQ(Texts(c), (std::vector<std::string>{"q_0", "2 q_3", "q_1", "2 q_4", "q_2", "2 q_5"}));
  // Offset 5 with stride -1 reads positions 5, 4 and 3, the last row backwards.
  auto reversed = Window<2>(a, ArrayWindow{{3}, {-1}, 5});
  EXPECT_EQ(Texts(Combine(Vars({3}), reversed, ew::Product{})),
            (std::vector<std::string>{"q_0 q_5", "q_1 q_4", "q_2 q_3"}));
}

TEST(PolyArrayOps, ElementOperationsAndTheirSymbols) {
  BP e = Var(0, 2.0);
  e.symbol = 'x';
  BP o = Var(1);
  o.symbol = 'y';
  EXPECT_EQ(ew::Sum{}(e, o).symbol, 'q');
  EXPECT_EQ(ew::SumPartnerFirst{}(e, o).symbol, 'q');
  BP d = ew::Difference{}(e, o);
  // The difference takes the symbol of its second operand, whereas the sums give the default 'q'
  // whatever their operands carry.
  EXPECT_EQ(d.symbol, 'y');
  EXPECT_EQ(ToString(d), "2 y_0 - y_1");
  BP r = ew::NegatedSum{}(e, o);
  EXPECT_EQ(r.symbol, 'q');
  EXPECT_EQ(ToString(r), "- 2 q_0 + q_1");
  EXPECT_EQ(ToString(ew::NegatedSumPartnerFirst{}(e, o)), "- 2 q_0 + q_1");
  EXPECT_EQ(ToString(ew::Product{}(Var(0), Var(0))), "q_0");
  // x | x = x and x ^ x = 0 for a binary variable; | with 1 leaves 1.
  EXPECT_EQ(ToString(ew::Or{}(Var(0), Var(0))), "q_0");
  EXPECT_TRUE(ew::Xor{}(Var(0), Var(0)).empty());
  // Or works as x + y - x y: 2 q_3 + 1 - 2 q_3 leaves 1.
  EXPECT_EQ(ToString(ew::Or{}(Var(3, 2.0), BP(1.0))), "1");
  BP n = ew::Not{}(e);
  EXPECT_EQ(n.symbol, 'x');
  EXPECT_EQ(ToString(n), "- 2 x_0 + 1");
}

TEST(PolyArrayOps, QuotientsByFlavour) {
  // Real coefficients: IEEE quotients, negligible ones dropped, zero divisor
  // not refused.
  EXPECT_TRUE(ew::Quotient{}(BP(3e-10), 4.0).empty());
  BP inf = ew::Quotient{}(Var(0, -3.0), 0.0);
  EXPECT_TRUE(std::isinf(inf.terms.begin()->second) && inf.terms.begin()->second < 0);
  // The zero polynomial has no terms to divide, so 0 / 0 is not evaluated and no NaN appears.
  EXPECT_TRUE(ew::Quotient{}(BP(), 0.0).empty());
  // Integer coefficients: truncation toward zero, by an integer or a real.
  BIP seven(TermNode<int>{Term(), 7});
  // 7 / -2 is -3.5, which is cut to -3, not rounded down to -4.
  EXPECT_EQ(ToString(ew::Quotient{}(seven, -2)), "-3");
  EXPECT_EQ(ToString(ew::Quotient{}(seven, 0.5)), "14");
  EXPECT_THROW(ew::Quotient{}(seven, 0), ZeroDivisionError);
  EXPECT_THROW(ew::Quotient{}(seven, 0.0), ZeroDivisionError);
  EXPECT_THROW(ew::Quotient{}(seven, std::nan("")), std::invalid_argument);
  BIP lowest(TermNode<int>{Term(), std::numeric_limits<int>::min()});
  // The lowest int is -2^31, and its negation 2^31 does not fit, so the quotient must be refused.
  EXPECT_THROW(ew::Quotient{}(lowest, -1), std::overflow_error);
}

TEST(PolyArrayOps, PowerRefusesNegativeExponentsFirst) {
  // The exponent is checked when the operation is constructed, before an element is touched.
  EXPECT_EQ(MessageOf([] { ew::Power(-1); }), "exponent value must be greater than or equal to 0");
  Array a = Array::OfShape({2});
  a.values().data()[1] = Var(1, 2.0) + BP(1.0);
  // The first element is the zero polynomial, and its power 0 is 1 as well.
  EXPECT_EQ(Texts(Map(a, ew::Power(0))), (std::vector<std::string>{"1", "1"}));
  // (2 q_1 + 1)^2 is 4 q_1 + 4 q_1 + 1, since q_1 squared is q_1, hence 8 q_1 + 1.
  EXPECT_EQ(Texts(Map(a, ew::Power(2))), (std::vector<std::string>{"0", "8 q_1 + 1"}));
}

// ---- in place on an array ---------------------------------------------------------------

TEST(PolyArrayOps, ArrayInPlaceKeepsStorageWhileTheShapeStays) {
  Array a = Vars({3});
  auto storage = a.storage();
  auto view = Window<1>(a, ArrayWindow{{2}, {1}, 1});
  // This reference is used again after the update, which works because the shape, and with it the
  // storage, stays.
  const BP& first = a.values().data()[0];
  CombineInPlace(a, Constants({3}, {1, 2, 3}), ew::Sum{});
  EXPECT_EQ(a.storage(), storage);
  EXPECT_EQ(ToString(first), "q_0 + 1");
  EXPECT_EQ(Texts(view), (std::vector<std::string>{"q_1 + 2", "q_2 + 3"}));
}

TEST(PolyArrayOps, ArrayInPlaceTakesTheBroadcastShapeInNewStorage) {
  Array a = Vars({3});
  auto view = Window<1>(a, a.window());
  // The result needs six elements where the storage has three, so the array moves to new storage
  // and leaves the old one to the view.
  CombineInPlace(a, Constants({2, 1}, {1, 2}), ew::Product{});
  EXPECT_EQ(a.shape(), (ArrayShape{2, 3}));
  EXPECT_EQ(Texts(a), (std::vector<std::string>{"q_0", "q_1", "q_2", "2 q_0", "2 q_1", "2 q_2"}));
  // The earlier view keeps the elements it was made over.
  EXPECT_EQ(Texts(view), (std::vector<std::string>{"q_0", "q_1", "q_2"}));
  // An extent 0 empties the array; nothing reads beyond it.
  CombineInPlace(a, Vars({0, 1, 1}), ew::Sum{});
  EXPECT_EQ(a.shape(), (ArrayShape{0, 2, 3}));
  EXPECT_EQ(a.size(), 0u);
}

TEST(PolyArrayOps, ArrayInPlaceReadsOverlappingOperandsBeforeWriting) {
  Array a = Vars({4});
  auto head = Window<1>(a, ArrayWindow{{4}, {-1}, 3});
  // The operand is the array read backwards. Writing at once would let position 2 see the new
  // value of position 1 and give q_1 + 2 q_2.
  CombineInPlace(a, head, ew::Sum{});
  EXPECT_EQ(Texts(a), (std::vector<std::string>{"q_0 + q_3", "q_1 + q_2", "q_1 + q_2", "q_0 + q_3"}));
  Array b = Vars({2});
  CombineInPlace(b, b, ew::Difference{});
  EXPECT_EQ(Texts(b), (std::vector<std::string>{"0", "0"}));
}

TEST(PolyArrayOps, FailedInPlaceLeavesTheArray) {
  Array a = Vars({2});
  EXPECT_THROW(CombineInPlace(a, Vars({3}), ew::Sum{}), xt::broadcast_error);
  EXPECT_EQ(Texts(a), (std::vector<std::string>{"q_0", "q_1"}));
  // Integer quotients are all computed before any is written.
  PolyArray<BIP> ints = PolyArray<BIP>::OfShape({2});
  ints.values().data()[0] = BIP(TermNode<int>{Term(), 4});
  ints.values().data()[1] = BIP(TermNode<int>{Term(), std::numeric_limits<int>::min()});
  // The first quotient, 4 / -1, succeeds and the second overflows; the 4 must still be there
  // afterwards.
  EXPECT_THROW(UpdateAllOrNothing(ints, -1, ew::Quotient{}), std::overflow_error);
  EXPECT_EQ(ToString(ints.values().data()[0]), "4");
}

TEST(PolyArrayOps, OnePartnerThatIsAnElementIsReadOnce) {
  // The partner is the array's own first element: every element meets its
  // value from before the update.
  Array a = Constants({3}, {2, 3, 4});
  const BP& first = a.values().data()[0];
  // Read afresh for each element, the partner would be 4 after the first step, and the second
  // element would become 12 instead of 6.
  UpdateWith(a, first, ew::Product{});
  EXPECT_EQ(Texts(a), (std::vector<std::string>{"4", "6", "8"}));
}

// ---- in place through a view ---------------------------------------------------------------

TEST(PolyArrayOps, ViewInPlaceWritesOnlyTheViewedElements) {
  Array a = Vars({2, 3});
  auto row = Window<1>(a, ArrayWindow{{3}, {1}, 3});
  CombineInPlace(row, Constants({3}, {1, 2, 3}), ew::Sum{});
  EXPECT_EQ(Texts(a), (std::vector<std::string>{"q_0", "q_1", "q_2", "q_3 + 1", "q_4 + 2", "q_5 + 3"}));
  // A (2, 3) view with a (3,) operand repeats it along the first axis.
  auto all = Window<2>(a, a.window());
  // The factor meets the sums stored above, so position 3 becomes 2 (q_3 + 1) = 2 q_3 + 2.
  CombineInPlace(all, Constants({3}, {2, 2, 2}), ew::Product{});
  EXPECT_EQ(Texts(a)[0], "2 q_0");
  EXPECT_EQ(Texts(a)[3], "2 q_3 + 2");
}

TEST(PolyArrayOps, ViewInPlaceOverlapReadsOldValues) {
  // a[1:3] += a[0:2]
  Array a = Vars({4});
  // Writing from left to right without a copy would make position 2 q_0 + q_1 + q_2, since
  // position 1 has already changed.
  CombineInPlace(Window<1>(a, ArrayWindow{{2}, {1}, 1}), Window<1>(a, ArrayWindow{{2}, {1}, 0}), ew::Sum{});
  EXPECT_EQ(Texts(a), (std::vector<std::string>{"q_0", "q_0 + q_1", "q_1 + q_2", "q_3"}));
}

TEST(PolyArrayOps, ViewInPlaceNeverChangesItsShape) {
  Array a = Vars({2, 3});
  const std::vector<std::string> before = Texts(a);
  auto row = Window<1>(a, ArrayWindow{{3}, {1}, 0});
  auto single_row = Window<1>(a, ArrayWindow{{1, 3}, {0, 1}, 0});
  struct Case {
    // The cases refer to the views declared above, which must outlive the loop.
    const PolyArrayView<BP, 1>& target;
    ArrayShape operand;
    std::string message;
  };
  // The operand (1, 3) has as many elements as the target (3,) but one axis more, and (2, 3) would
  // need the target's axis of length 1 to grow; both are refused.
  const std::vector<Case> cases = {
      {row, {1, 3}, kTooLarge + " (shapes (3,) and (1, 3))"},
      {row, {4}, kIncompatible + " (shapes (3,) and (4,))"},
      {single_row, {2, 3}, kIncompatible + " (shapes (1, 3) and (2, 3))"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(MessageOf([&] { CombineInPlace(c.target, Vars(c.operand), ew::Sum{}); }), c.message);
    EXPECT_EQ(Texts(a), before);
  }
  // Stretching a length-1 axis to extent 0 leaves nothing to write.
  EXPECT_NO_THROW(CombineInPlace(single_row, Vars({0, 3}), ew::Sum{}));
  EXPECT_EQ(Texts(a), before);
}
