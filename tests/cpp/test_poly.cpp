/*
 * Checks polynomials over binary variables (x*x = x) and Ising variables (s*s = 1) with real or
 * 32-bit integer coefficients, from building them term by term to arithmetic, text, conversion
 * between the two kinds and evaluation. Most tests build small polynomials from one-variable
 * pieces and compare their sorted text, so a failure shows the whole polynomial. The tests of
 * table storage compare iteration order and bucket counts as well, because later numbering of
 * variables follows that order. Copies may share one table, so many tests change one side and then
 * read the other.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/poly_python_support.hpp"
#include "core/polynomial.hpp"

using namespace libkavit;

namespace {
using L = std::vector<std::uint32_t>;
// V stands nowhere in the parameters, so each call has to name it, as in T<Binary>({1, 2}); the
// braces become the index list.
template <class V>
Term T(L v) { return MakeTermFrom<V>(v); }

// Gives the polynomial c * x_i, the building block of the tests below. It goes through AddTerm, so
// a coefficient that counts as zero gives an empty polynomial, not a stored zero.
template <class V, class C>
Poly<V, C> Var(std::uint32_t i, C c = C(1)) {
  Poly<V, C> p;
  p.AddTerm(T<V>({i}), c);
  return p;
}
using BP = Poly<Binary, double>;
using BI = Poly<Binary, int>;
using SP = Poly<Ising, double>;
using SI = Poly<Ising, int>;
}  // namespace

TEST(ZeroRule, RealCoefficients) {
  BP p;
  p.AddTerm(T<Binary>({0}), 1e-10);
  p.AddTerm(T<Binary>({0}), -1e-10);
  EXPECT_TRUE(p.empty());
  // The bound is inclusive: 1e-10 itself counts as zero, as the construction test below shows,
  // while this value just above it is stored.
  p.AddTerm(T<Binary>({0}), 1.0000000000000002e-10);
  EXPECT_EQ(p.size(), 1u);

  BP q;
  q.AddTerm(T<Binary>({0}), 1);
  // What is left is 1 - 0.99999999995 = 5e-11, not exactly 0 but under the bound, so the term is
  // erased.
  q.AddTerm(T<Binary>({0}), -0.99999999995);
  EXPECT_TRUE(q.empty());
  // The erased remainder must not linger: 0.5 + 0.5 gives exactly 1.0, where a kept 5e-11 would
  // show in the sum.
  q.AddTerm(T<Binary>({0}), 0.5);
  q.AddTerm(T<Binary>({0}), 0.5);
  EXPECT_EQ(q.CoefficientOf(T<Binary>({0})), 1.0);

  BP n;
  // A NaN compares false with every bound, so the zero test must not drop it, and adding 1 leaves
  // it NaN.
  n.AddTerm(T<Binary>({0}), std::nan(""));
  n.AddTerm(T<Binary>({0}), 1);
  EXPECT_TRUE(std::isnan(n.CoefficientOf(T<Binary>({0}))));
}

TEST(ZeroRule, IntegerCoefficients) {
  BI p;
  p.AddTerm(T<Binary>({0}), 0);
  EXPECT_TRUE(p.empty());
  p.AddTerm(T<Binary>({0}), 3);
  p.AddTerm(T<Binary>({0}), -3);
  EXPECT_TRUE(p.empty());
  // INT_MIN has no positive counterpart in int, so a zero test that took its absolute value would
  // overflow; the value has to be stored like any other.
  p.AddTerm(T<Binary>({0}), std::numeric_limits<int>::min());
  EXPECT_EQ(p.size(), 1u);
  // Wrapping sum is defined: INT_MIN + INT_MIN == 0 and erases the term.
  p.AddTerm(T<Binary>({0}), std::numeric_limits<int>::min());
  EXPECT_TRUE(p.empty());
}

TEST(Construction, NumbersIntoCoefficients) {
  EXPECT_TRUE(BP(0).empty());
  EXPECT_TRUE(BP(1e-10).empty());
  EXPECT_EQ(BP(-3).Constant(), -3.0);
  EXPECT_EQ(BP(true).Constant(), 1.0);
  // 2^53 + 1 has no exact double and rounds to the even neighbour 2^53. In the same way the
  // largest 64-bit unsigned value, 2^64 - 1, becomes 2^64 on the next line.
  EXPECT_EQ(BP(static_cast<long>((1LL << 53) + 1)).Constant(), 9007199254740992.0);
  EXPECT_EQ(BP(std::numeric_limits<unsigned long>::max()).Constant(), 18446744073709551616.0);
  // A real number is cut toward zero on its way into an integer coefficient, so -2.9 gives -2, not
  // -3, and 0.5 gives 0, which is not stored.
  EXPECT_EQ(BI(2.9).Constant(), 2);
  EXPECT_EQ(BI(-2.9).Constant(), -2);
  EXPECT_TRUE(BI(0.5).empty());
  // Integers that are too wide keep their low 32 bits and are not refused: 2^32 - 1 reads as -1,
  // 2^32 + 1 as 1, and 2^32 as 0, which leaves the polynomial empty.
  EXPECT_EQ(BI(4294967295u).Constant(), -1);
  EXPECT_EQ(BI(4294967297L).Constant(), 1);
  EXPECT_TRUE(BI(4294967296L).empty());
  // Real numbers follow a stricter rule than wide integers: one without a 32-bit value throws,
  // with a separate exception type for NaN.
  EXPECT_THROW(BI(std::nan("")), std::invalid_argument);
  EXPECT_THROW(BI(1e20), std::overflow_error);
  EXPECT_THROW(BI(-std::numeric_limits<double>::infinity()), std::overflow_error);
}

TEST(Construction, NodeListsAndConstants) {
  TermNode<double> x1{T<Binary>({0}), 1}, xm1{T<Binary>({0}), -1}, x2{T<Binary>({0}), 2};
  // Nodes naming the same term are summed, not overwritten: 1 - 1 erases the term, and with x2
  // added the next line reads 1 - 1 + 2 = 2.
  EXPECT_TRUE((BP{x1, xm1}).empty());
  EXPECT_EQ((BP{x1, xm1, x2}).CoefficientOf(T<Binary>({0})), 2.0);
  TermNode<double> tiny{T<Binary>({0}), 1e-11}, y{T<Binary>({1}), 1};
  BP p{tiny, y};
  // The zero rule holds for node lists too: 1e-11 is dropped and only the term of variable 1
  // remains.
  EXPECT_EQ(p.size(), 1u);
  EXPECT_TRUE(BP::zero.empty());
  EXPECT_EQ(BP::one.size(), 1u);
  EXPECT_EQ(BP::one.Constant(), 1.0);
  // The default symbol depends on the kind of variable, not on the coefficient type: 's' for
  // Ising, 'q' for binary.
  EXPECT_EQ(SI::one.symbol, 's');
  EXPECT_EQ(BI::zero.symbol, 'q');
}

TEST(Poly, CopyAndMove) {
  BP p = Var<Binary, double>(1) + Var<Binary, double>(2, 3.0);
  p.symbol = 'x';
  BP c = p;
  EXPECT_EQ(c.symbol, 'x');
  EXPECT_EQ(ToString(c), ToString(p));
  c.AddTerm(T<Binary>({5}), 1);
  EXPECT_EQ(p.size(), 2u);
  BP m = std::move(c);
  // Reading the moved-from polynomial is intended: it has to be empty and usable, and it keeps its
  // symbol.
  EXPECT_TRUE(c.empty());
  EXPECT_EQ(c.symbol, 'x');
  EXPECT_EQ(m.size(), 3u);
  EXPECT_NE(p.FindTerm(T<Binary>({2})), p.end());
  // The two sides come from two different temporaries, so a failed search in an empty polynomial
  // must give an end that does not depend on the object.
  EXPECT_EQ(BP().FindTerm(T<Binary>({2})), BP().end());
  EXPECT_NE(m.FindTerm(T<Binary>({5})), m.end());
}

// Copies of a large polynomial share one table until either changes (small
// ones are copied at once): every way of changing a polynomial must leave its
// copies as they were, whichever side changes, for both kinds.
TEST(Poly, CopiesShareUntilEitherChanges) {
  BP small = Var<Binary, double>(1) + Var<Binary, double>(2, 3.0) + BP(4.0);
  small.AddTerm(T<Binary>({1, 2}), -2.0);
  BP large = small;
  // Starting at 100 keeps the 3000 added pairs apart from the terms of small, so each change in
  // the list below meets the same terms 1, 2 and {1, 2} in both polynomials.
  for (std::uint32_t i = 100; i < 3100; ++i) large.AddTerm(T<Binary>({i, i + 1}), 0.5);

  // Each entry is one way of writing to a polynomial, through its operators or straight through
  // its table. In the entry that erases at an iterator, std::as_const takes the iterator from the
  // table as it stands before the write, so erase must still hit the right entry if the polynomial
  // then gets a table of its own.
  const std::vector<std::pair<const char*, std::function<void(BP&)>>> changes = {
      {"add a new term", [](BP& p) { p.AddTerm(T<Binary>({7}), 1.0); }},
      {"add to a term", [](BP& p) { p.AddTerm(T<Binary>({1}), 5.0); }},
      {"cancel a term", [](BP& p) { p.AddTerm(T<Binary>({2}), -3.0); }},
      {"+= a polynomial", [](BP& p) { p += Var<Binary, double>(9); }},
      {"+= itself", [](BP& p) { p += p; }},
      {"+= a moved polynomial into an empty one", [](BP& p) { p.Clear(); p += Var<Binary, double>(9); }},
      {"*= a polynomial", [](BP& p) { p *= Var<Binary, double>(3); }},
      {"*= a number", [](BP& p) { p *= 2.0; }},
      {"/= a number", [](BP& p) { p /= 4.0; }},
      {"negate", [](BP& p) { p = -std::move(p); }},
      {"clear", [](BP& p) { p.Clear(); }},
      {"reserve", [](BP& p) { p.Reserve(5000); p.AddTerm(T<Binary>({8}), 1.0); }},
      {"rehash", [](BP& p) { p.terms.rehash(0); p.AddTerm(T<Binary>({8}), 1.0); }},
      {"erase by key", [](BP& p) { p.terms.erase(T<Binary>({1})); }},
      {"erase at an iterator found before the change",
       [](BP& p) { p.terms.erase(std::as_const(p).FindTerm(T<Binary>({1, 2}))); }},
      {"the plain table", [](BP& p) { p.terms.Mutable().clear(); }},
      {"assign a small plain table", [](BP& p) { p.terms = BP::Table{{T<Binary>({6}), 1.0}}; }},
      {"assign a large plain table", [](BP& p) {
         BP::Table t;
         for (std::uint32_t i = 0; i < 3000; ++i) t.emplace(T<Binary>({i}), 1.0);
         p.terms = std::move(t);
       }},
  };
  for (BP* base : {&small, &large}) {
    const bool is_large = base == &large;
    // The text serves as the snapshot because it is sorted, so it does not depend on the order of
    // entries in the table.
    const std::string text = ToString(*base);
    for (const auto& [name, change] : changes) {
      SCOPED_TRACE(std::string(name) + (is_large ? ", large" : ", small"));
      BP copy = *base;
      // This pins the precondition: without sharing in the large case, the checks below would pass
      // without testing separation at all.
      EXPECT_EQ(copy.terms.Shared(), is_large);
      change(copy);
      EXPECT_EQ(ToString(*base), text);
      BP other = *base;
      // Now the original changes while the copy is held, the opposite direction of the step above.
      // The base is then restored from that copy, so every change starts from the same polynomial.
      change(*base);
      EXPECT_EQ(ToString(other), text);
      // The same change made on either side must give the same result, whichever of the two had to
      // part from the shared table.
      EXPECT_EQ(ToString(*base), ToString(copy));
      *base = other;
    }
  }

  // Swapping and moving hand the shared table on; the moved-from side is empty.
  BP a = large, b;
  a.terms.swap(b.terms);
  EXPECT_TRUE(a.empty());
  // large still holds the same table, so b shares it after the swap, and moving b to c hands that
  // share on without copying entries.
  EXPECT_TRUE(b.terms.Shared());
  BP c = std::move(b);
  EXPECT_TRUE(b.empty());
  EXPECT_FALSE(b.terms.Shared());
  EXPECT_EQ(ToString(c), ToString(large));
  EXPECT_TRUE(BP().terms == BP().terms);
  EXPECT_TRUE(c.terms == large.terms);

  // A table grown term by term, or reserved, past the bound is shared.
  BP grown, reserved;
  // The bound is included, so this loop adds kShareFrom + 1 terms, one at a time, to reach the
  // shared form by growth.
  for (std::uint32_t i = 0; i <= BP::Table::size_type(decltype(grown.terms)::kShareFrom); ++i)
    grown.AddTerm(T<Binary>({i}), 1.0);
  // Only one term is added after this, so it is the reserved room and not the number of entries
  // that has to bring about sharing.
  reserved.Reserve(decltype(reserved.terms)::kShareFrom);
  reserved.AddTerm(T<Binary>({0}), 1.0);
  BP grown_copy = grown, reserved_copy = reserved;
  EXPECT_TRUE(grown.terms.Shared());
  EXPECT_TRUE(reserved.terms.Shared());
}

namespace {
// A table's entries in iteration order with its bucket count: equal layouts
// give equal sequences, which is what later numbering of variables follows.
std::pair<std::vector<std::pair<L, double>>, std::size_t> Layout(const BP& p) {
  std::vector<std::pair<L, double>> entries;
  for (const auto& [t, c] : p.terms) entries.emplace_back(L(t.indices.begin(), t.indices.end()), c);
  // The bucket count is compared too, since two tables can list their entries alike now and still
  // diverge once they grow.
  return {entries, p.terms.bucket_count()};
}

// Coefficients are c + i, so they differ from term to term and an entry paired with the wrong
// coefficient shows up. Terms(10, 2) gives 11 on {10, 17} and 12 on {11, 18}.
BP Terms(std::uint32_t first, std::uint32_t count, double c = 1.0) {
  BP p;
  for (std::uint32_t i = first; i < first + count; ++i) p.AddTerm(T<Binary>({i, i + 7}), c + i);
  return p;
}
}  // namespace

// A table of one entry is held in place of a hash table; through any
// sequence of changes it must lay entries out exactly as the plain table
// does, since variables are later numbered in iteration order.
TEST(Poly, LoneEntryLaysOutAsThePlainTable) {
  const auto key = [](std::uint32_t i) { return T<Binary>({i, i + 3}); };
  // The table is a generic parameter, so one body fills both the plain table and the polynomial's
  // own. try_emplace leaves an entry that is already there as it is.
  const auto fill = [&](auto& t, std::uint32_t first, std::uint32_t count) {
    for (std::uint32_t i = first; i < first + count; ++i) t.try_emplace(key(i), 0.5 + i);
  };
  using Step = std::function<void(BP::Table&)>;
  using Same = std::function<void(decltype(BP().terms)&)>;
  // Holds one sequence of changes twice, once for each table type, because a std::function cannot
  // hold a template.
  struct Case {
    const char* name;
    Step plain;
    Same ours;
  };
// Pastes the body into two lambdas, one for each type, which fill the two function members of
// Case. Commas in a body must stand inside parentheses; a bare one, such as between template
// arguments, would split the macro's argument.
#define BOTH(body) [&](BP::Table & t) { body; }, [&](decltype(BP().terms) & t) { body; }
  std::vector<Case> cases = {
      {"one entry", BOTH(fill(t, 0, 1))},
      {"reserved for none", BOTH(t.reserve(0); fill(t, 0, 1))},
      {"reserved for one", BOTH(t.reserve(1); fill(t, 0, 1))},
      {"reserved for the first size", BOTH(t.reserve(25); fill(t, 0, 1))},
      {"reserved past it", BOTH(t.reserve(26); fill(t, 0, 1))},
      {"reserved after the entry", BOTH(fill(t, 0, 1); t.reserve(25))},
      {"reserved large after the entry", BOTH(fill(t, 0, 1); t.reserve(3000))},
      {"rehashed", BOTH(fill(t, 0, 1); t.rehash(0))},
      {"rehashed larger", BOTH(fill(t, 0, 1); t.rehash(40))},
      {"the entry again", BOTH(fill(t, 0, 1); t.try_emplace(key(0), 9.0))},
      {"erased by key", BOTH(fill(t, 0, 1); t.erase(key(0)))},
      {"erased by iterator", BOTH(fill(t, 0, 1); t.erase(t.find(key(0))))},
      {"erased and refilled", BOTH(fill(t, 0, 1); t.erase(key(0)); fill(t, 7, 1))},
      {"cleared", BOTH(fill(t, 0, 1); t.clear())},
      {"a copy", BOTH(fill(t, 0, 1); auto c = t; t = std::move(c))},
      {"a copy of what is left after erasures", BOTH(fill(t, 0, 30); for (std::uint32_t i = 1; i < 30; ++i)
                                                           t.erase(key(i));
                                                       auto c = t; t = std::move(c))},
      {"a moved one", BOTH(fill(t, 0, 1); auto c = std::move(t); t = std::move(c))},
      {"swapped", BOTH(fill(t, 0, 1); std::remove_reference_t<decltype(t)> c; c.swap(t); t.swap(c))},
  };
#undef BOTH
  for (const auto& c : cases) {
    // The counts lie around the first size of 25 entries: with one entry already there, 24 more
    // fill it exactly and 25 more go past it. With 0 the sequence itself is compared.
    for (std::uint32_t more : {0u, 1u, 2u, 24u, 25u, 60u}) {
      SCOPED_TRACE(std::string(c.name) + ", then " + std::to_string(more) + " more");
      BP::Table plain;
      BP ours;
      c.plain(plain);
      c.ours(ours.terms);
      // Keys start at 100, clear of those used in the sequences, so each of these insertions adds
      // an entry.
      fill(plain, 100, more);
      fill(ours.terms, 100, more);
      std::vector<std::pair<L, double>> want, got;
      for (const auto& [t, k] : plain) want.emplace_back(L(t.indices.begin(), t.indices.end()), k);
      for (const auto& [t, k] : ours.terms) got.emplace_back(L(t.indices.begin(), t.indices.end()), k);
      // Comparing vectors checks the order of the entries as well as their contents.
      EXPECT_EQ(got, want);
      EXPECT_EQ(ours.size(), plain.size());
      // Equal iteration does not prove that lookup works, so each entry is also searched by its
      // key.
      for (const auto& [t, k] : plain) EXPECT_EQ(ours.CoefficientOf(t), k);
    }
  }
}

// A polynomial emptied for reuse; whatever is then
// written into it (a copy, a product) and whatever it goes through after
// (growth, reserves) must lay its table out exactly as a fresh one would.
TEST(Poly, EmptiedForReuseBehavesAsFresh) {
  // Takes its argument by value, so the caller's polynomial keeps its terms while the copy is
  // emptied.
  const auto kept = [](BP p) {
    p.terms.EmptyForReuse();
    EXPECT_TRUE(p.empty());
    // At most the first size of storage may be kept. An emptied table with more buckets would lay
    // out the next entries differently from a fresh one, so the cases with 200 and 3000 terms must
    // give up their larger storage.
    EXPECT_LE(p.terms.bucket_count(), decltype(p.terms)::FirstBuckets());
    return p;
  };
  BP churned = Terms(0, 25);
  // Erases 24 of the 25 terms and leaves only {24, 31}: a single entry in a table that had grown
  // for many, unlike a polynomial that never had more than one.
  for (std::uint32_t i = 0; i < 24; ++i) churned.terms.erase(T<Binary>({i, i + 7}));
  const std::vector<std::pair<const char*, BP>> reused = {
      {"fresh", BP()},
      {"one term", kept(Var<Binary, double>(3))},
      {"full first storage", kept(Terms(0, 25))},
      {"after erasures", kept(churned)},
      {"larger storage", kept(Terms(0, 200))},
      {"shared storage", kept(Terms(0, 3000))},
  };
  // The sizes 25 and 26 stand on both sides of the first storage size, 2500 gives a large source,
  // and churned has one entry with a past.
  const std::vector<BP> sources = {BP(), Var<Binary, double>(5), Terms(10, 2), Terms(10, 25), Terms(10, 26),
                                   Terms(10, 300), Terms(10, 2500), churned};
  // Records the layout at once, then after a reserve and 40 more terms, then after 500 more. A
  // difference hidden in the table's state may not show in the current order, but it does when the
  // table grows.
  const auto then = [](BP p) {
    std::vector<decltype(Layout(p))> steps{Layout(p)};
    for (std::size_t n : {0u, 1u, 20u, 25u, 26u, 100u}) {
      // Each reserve size starts from its own copy, so one step does not affect the next.
      BP r = p;
      r.Reserve(n);
      r += Terms(1000, 40);
      steps.push_back(Layout(r));
    }
    p += Terms(5000, 500);
    steps.push_back(Layout(p));
    return steps;
  };
  for (const auto& [name, start] : reused) {
    for (std::size_t k = 0; k < sources.size(); ++k) {
      SCOPED_TRACE(std::string(name) + ", source " + std::to_string(k));
      const BP& a = sources[k];
      // fresh is the result of the ordinary operator; fill writes the same result into a copy of
      // the reused polynomial, and the two must then match now and through later growth.
      const auto expect_as_fresh = [&](const BP& fresh, const std::function<void(BP&)>& fill) {
        BP r = start;
        fill(r);
        // With an empty result the emptied table may have kept its buckets, so the direct
        // comparison is skipped. The comparison in the next line still covers it, but on copies,
        // since then takes its argument by value.
        if (!fresh.empty()) EXPECT_EQ(Layout(r), Layout(fresh));
        EXPECT_EQ(then(r), then(fresh));
      };
      expect_as_fresh(BP(a), [&](BP& r) { r.terms.CopyIntoEmpty(a.terms); });
      // A factor of one term, one of several terms, a real number, zero and an integer are tried
      // in turn; the zero must leave the reused target empty.
      expect_as_fresh(a * Var<Binary, double>(9), [&](BP& r) { MultiplyInto(r, a, Var<Binary, double>(9)); });
      expect_as_fresh(a * Terms(0, 3), [&](BP& r) { MultiplyInto(r, a, Terms(0, 3)); });
      expect_as_fresh(a * 2.5, [&](BP& r) { MultiplyInto(r, a, 2.5); });
      expect_as_fresh(a * 0.0, [&](BP& r) { MultiplyInto(r, a, 0.0); });
      expect_as_fresh(a * 3, [&](BP& r) { MultiplyInto(r, a, 3); });
    }
  }
}

// The integer forms that change coefficients in place, and a refused
// division that must leave both sides unchanged.
TEST(Poly, IntegerCopiesShareUntilEitherChanges) {
  // The second coefficient is there for the division by -1 below: -2147483648 / -1 is 2147483648,
  // one more than an int can hold.
  BI base = Var<Binary, int>(1, 6) + Var<Binary, int>(2, std::numeric_limits<int>::min());
  const std::string text = ToString(base);
  BI copy = base;
  copy *= 3;
  EXPECT_EQ(ToString(base), text);
  copy = base;
  copy /= 2;
  EXPECT_EQ(ToString(base), text);
  copy = base;
  // The coefficient 6 could be divided, so a division that stopped halfway would leave it at -6.
  // The refusal has to come before any coefficient is written, or the copy would differ from its
  // former text.
  EXPECT_ANY_THROW(copy /= -1);
  EXPECT_EQ(ToString(copy), text);
  EXPECT_EQ(ToString(base), text);
}

// Threads changing copies of one shared table at once each get a table of
// their own, the last one possibly changing the shared one in place: no side
// may see another's change, and the table must be freed once (the address
// sanitizer watches that part).
TEST(Poly, CopiesChangedOnSeveralThreads) {
  BP base;
  for (std::uint32_t i = 0; i < 5000; ++i) base.AddTerm(T<Binary>({i, i + 1}), 1.0);
  for (int round = 0; round < 20; ++round) {
    // A table of their own, shared by the six copies alone.
    BP table;
    // Adding into an empty polynomial, in place of copying base, is meant to keep base out of the
    // sharing. Clearing table afterwards leaves the six copies as the only holders.
    table += base;
    std::vector<BP> copies(6, table);
    table.Clear();
    // If the copies had tables of their own from the start, the threads would have nothing to
    // contend for and the rest would prove nothing.
    ASSERT_TRUE(copies[0].terms.Shared());
    std::vector<std::thread> threads;
    for (std::size_t k = 0; k < copies.size(); ++k)
      threads.emplace_back([&copies, k] {
        // Each thread touches only its own element and the vector is not resized while they run,
        // so the shared table is the only thing they have in common.
        BP& p = copies[k];
        p.AddTerm(T<Binary>({static_cast<std::uint32_t>(10000 + k)}), 1.0);
        p *= static_cast<double>(k + 2);
      });
    for (std::thread& t : threads) t.join();
    for (std::size_t k = 0; k < copies.size(); ++k) {
      // 5000 shared terms and the thread's own one.
      ASSERT_EQ(copies[k].size(), 5001u);
      EXPECT_EQ(copies[k].CoefficientOf(T<Binary>({0, 1})), static_cast<double>(k + 2));
      // Looks for the term added by the next thread, with the last one wrapping round to the
      // first; an absent term reads as 0.
      EXPECT_EQ(copies[k].CoefficientOf(T<Binary>({static_cast<std::uint32_t>(10000 + (k + 1) % copies.size())})), 0.0);
    }
  }
  EXPECT_EQ(base.size(), 5000u);
  EXPECT_EQ(base.CoefficientOf(T<Binary>({0, 1})), 1.0);
}

TEST(Arithmetic, SymbolsOfResults) {
  BP a = Var<Binary, double>(0), b = Var<Binary, double>(1);
  a.symbol = 'x';
  b.symbol = 'y';
  // A sum of two named polynomials takes the default symbol, while negation and adding a plain
  // number keep the operand's.
  EXPECT_EQ((a + b).symbol, 'q');
  EXPECT_EQ((-a).symbol, 'x');
  EXPECT_EQ((a + 1).symbol, 'x');
  // For a difference it matters whether the operands are named or temporary: two named ones give
  // the right-hand symbol, two temporaries the left-hand one.
  EXPECT_EQ((a - b).symbol, 'y');
  EXPECT_EQ((BP(a) - BP(b)).symbol, 'x');
  EXPECT_EQ((1 - BP(b)).symbol, 'y');
  EXPECT_EQ((a * b).symbol, 'q');
  EXPECT_EQ((a * 2).symbol, 'q');
  EXPECT_EQ(Pow(a, 3).symbol, 'x');
  // The zeroth power is the constant 1 with the default symbol; nothing of the base remains in it.
  EXPECT_EQ(Pow(a, 0).symbol, 'q');
  BP c = a;
  // The in-place product keeps the symbol of its left side, unlike a * b, which falls back to the
  // default.
  c *= b;
  EXPECT_EQ(c.symbol, 'x');
}

TEST(Arithmetic, SumsAndCancellation) {
  BP p = Var<Binary, double>(0, 2.0) + Var<Binary, double>(1, -1.0) + BP(3);
  EXPECT_TRUE((p + (-p)).empty());
  EXPECT_TRUE((p - p).empty());
  BP d = p;
  // The right side is the very object being changed, so each coefficient must be doubled exactly
  // once: 2, -1 and 3 become 4, -2 and 6.
  d += d;
  EXPECT_EQ(ToString(d), "4 q_0 - 2 q_1 + 6");
  BP one = BP(1) + Var<Binary, double>(0);
  // 1 - 0.99999999999 leaves 1e-11, under the zero bound, so the constant term goes and only q_0
  // stays.
  one += -0.99999999999;
  EXPECT_EQ(one.Constant(), 0.0);
  EXPECT_EQ(one.size(), 1u);
  BI i = Var<Binary, int>(0, 2);
  i += 2;
  i += -2;
  EXPECT_EQ(i.size(), 1u);
  i -= TermNode<int>{T<Binary>({0}), 2};
  EXPECT_TRUE(i.empty());
}

TEST(Poly, AddTermAtGivesWhereTheEntryIs) {
  BP p;
  const Term t = T<Binary>({3, 5});
  // A zero added to an absent term stores nothing, so there is no entry to point at and the result
  // is 0.
  EXPECT_EQ(p.AddTermAt(t, 0.0), 0u);
  EXPECT_TRUE(p.empty());
  const std::uintptr_t at = p.AddTermAt(t, 1.5);
  // An ASSERT, because the next line dereferences the iterator that FindTerm returns.
  ASSERT_EQ(p.size(), 1u);
  EXPECT_EQ(at, reinterpret_cast<std::uintptr_t>(&*p.FindTerm(t)));
  // Passes a temporary term where the other calls pass a named one; both must reach the same
  // entry, and adding to it must not move it.
  EXPECT_EQ(p.AddTermAt(Term(t), 1.0), at);
  EXPECT_EQ(p.CoefficientOf(t), 2.5);
  // A sum that cancels still tells where the entry was.
  EXPECT_EQ(p.AddTermAt(t, -2.5), at);
  EXPECT_TRUE(p.empty());
}

TEST(Arithmetic, ProductsByKind) {
  BP x = Var<Binary, double>(0);
  SP s = Var<Ising, double>(0);
  // (x + 1)(x - 1) = x*x - 1, which is x - 1 for a binary variable; for an Ising one the square is
  // 1 and nothing is left.
  EXPECT_EQ(ToString((x + 1) * (x - 1)), "q_0 - 1");
  EXPECT_TRUE(((s + 1) * (s - 1)).empty());
  // x*x + 2x + 1 becomes 3x + 1 for a binary variable, while s*s + 2s + 1 becomes 2s + 2 for an
  // Ising one.
  EXPECT_EQ(ToString(Pow(x + 1, 2)), "3 q_0 + 1");
  EXPECT_EQ(ToString(Pow(s + 1, 2)), "2 s_0 + 2");
  EXPECT_EQ(ToString(Pow(BP(), 0)), "1");
  BP sq = x + 1;
  // Both factors are the target itself, so the product must not read terms that it has already
  // overwritten.
  sq *= sq;
  EXPECT_EQ(ToString(sq), "3 q_0 + 1");
}

TEST(Arithmetic, ScalarsAndDivision) {
  BI x3 = Var<Binary, int>(0, 3);
  // An integer polynomial times a real number gives a real polynomial, under the real zero rule:
  // 3e-11 is dropped, and 3 * 0.5 gives 1.5 without being cut to an integer.
  EXPECT_TRUE((x3 * 1e-11).empty());
  EXPECT_EQ(ToString(x3 * 0.5), "1.5 q_0");
  BI z = x3;
  z *= 0;
  EXPECT_TRUE(z.empty());
  EXPECT_TRUE((Var<Binary, double>(0) / 1e11).empty());
  // Dividing real coefficients by zero follows floating point and gives infinity; only the integer
  // form below throws.
  EXPECT_TRUE(std::isinf((Var<Binary, double>(0) / 0.0).CoefficientOf(T<Binary>({0}))));
  // Integer division cuts toward zero: -3 / 2 is -1, where rounding down would give -2. For the
  // same reason 1 / 2 is 0 and its term disappears.
  EXPECT_EQ(ToString(Var<Binary, int>(0, -3) / 2), "- q_0");
  EXPECT_TRUE((Var<Binary, int>(0) / 2).empty());
  EXPECT_THROW(BI(1) / 0, ZeroDivisionError);
  // Only the first coefficient overflows when divided by -1, yet the whole division is refused,
  // and the in-place form must leave the 4 as it was too.
  BI mn = Var<Binary, int>(0, std::numeric_limits<int>::min()) + Var<Binary, int>(1, 4);
  EXPECT_THROW(mn / -1, std::overflow_error);
  BI before = mn;
  EXPECT_THROW(mn /= -1, std::overflow_error);
  EXPECT_EQ(ToString(mn), ToString(before));
  BI w;
  w.symbol = 'w';
  // Each coefficient is cut toward zero: 2.9 gives 2, -2.9 gives -2, and 0.5 gives 0 and is not
  // stored. The target keeps its own symbol.
  AssignTruncated(w, Var<Binary, double>(0, 2.9) + Var<Binary, double>(1, -2.9) + Var<Binary, double>(2, 0.5));
  EXPECT_EQ(w.symbol, 'w');
  w.symbol = 'q';
  EXPECT_EQ(ToString(w), "2 q_0 - 2 q_1");
  BP inplace = Var<Binary, double>(0, 1e-5);
  // 1e-5 * 1e-6 is 1e-11, so the zero rule must be applied again after scaling in place.
  inplace *= 1e-6;
  EXPECT_TRUE(inplace.empty());
  BI wrap = Var<Binary, int>(0, 65536);
  wrap *= 65536;  // wraps to 0 and must not be stored
  EXPECT_TRUE(wrap.empty());
}

// A NaN factor is not zero: every term of a real polynomial stays, with a
// NaN coefficient, as it does when the polynomial is divided by NaN. The
// integer classes' product with a real NaN is the empty real polynomial.
template <class V>
void ExpectNaNFactorKeepsEveryTerm() {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Three terms: 2 on variable 0, -1.5 on the pair {1, 2}, and the constant 3, so terms of degree
  // zero, one and two are covered.
  const auto p = Var<V, double>(0, 2.0) + Var<V, double>(1, -1.5) * Var<V, double>(2) + 3.0;
  auto in_place = p;
  in_place *= nan;
  for (const auto& scaled : {p * nan, p / nan, in_place}) {
    ASSERT_EQ(scaled.size(), p.size());
    for (const auto& [t, c] : p.terms) EXPECT_TRUE(std::isnan(scaled.CoefficientOf(t)));
  }
  EXPECT_TRUE((Var<V, int>(0, 3) * nan).empty());
  // Division by NaN keeps the integer polynomial's term, unlike the product in the line above.
  EXPECT_EQ((Var<V, int>(0, 3) / nan).size(), 1u);
}

TEST(Arithmetic, NaNFactorKeepsEveryTerm) {
  ExpectNaNFactorKeepsEveryTerm<Binary>();
  ExpectNaNFactorKeepsEveryTerm<Ising>();
}

TEST(Text, WorkedExamples) {
  auto q = [](std::uint32_t i, double c) { return Var<Binary, double>(i, c); };
  EXPECT_EQ(ToString(BP()), "0");
  EXPECT_EQ(ToString(BP(-3)), "-3");
  EXPECT_EQ(ToString(BP(2.5)), "2.5");
  // A coefficient of 1 or -1 is left out before a variable. A leading minus before a variable is
  // set off by a space, but a constant on its own is written "-3".
  EXPECT_EQ(ToString(q(0, -1)), "- q_0");
  EXPECT_EQ(ToString(q(0, 2)), "2 q_0");
  EXPECT_EQ(ToString(q(0, 1) * q(1, 1) + q(0, -2) + BP(3)), "q_0 q_1 - 2 q_0 + 3");
  EXPECT_EQ(ToString(q(1, 3) + q(0, -1)), "- q_0 + 3 q_1");
  EXPECT_EQ(ToString(q(0, 1) + BP(-1)), "q_0 - 1");
  EXPECT_EQ(ToString(q(0, 0.5) - q(1, 1) * q(2, 1) + BP(1)), "- q_1 q_2 + 0.5 q_0 + 1");
  // Numbers are written with six significant digits, so 1234567 appears rounded, in exponent form.
  EXPECT_EQ(ToString(q(0, 1e-7) + q(1, 1234567)), "1e-07 q_0 + 1.23457e+06 q_1");
  SP s = Var<Ising, double>(2, 0.5) - Var<Ising, double>(0) * Var<Ising, double>(1);
  EXPECT_EQ(ToString(s), "- s_0 s_1 + 0.5 s_2");
  // Whether the 1 is left out depends on the stored value, not on the digits shown. 1.0000001 is
  // 1e-7 away from 1 and prints as "1 q_0"; 1.00000000005 on the next line is only 5e-11 away and
  // counts as 1.
  EXPECT_EQ(ToString(q(0, 1.0000001)), "1 q_0");
  EXPECT_EQ(ToString(q(0, 1.00000000005)), "q_0");
  // A NaN is written with a minus sign in front of "nan".
  EXPECT_EQ(ToString(q(0, std::nan("")) + q(1, 1)), "- nan q_0 + q_1");
  EXPECT_EQ(ToString(q(0, -std::numeric_limits<double>::infinity())), "- inf q_0");
  EXPECT_EQ(ToString(q(4294967295u, 1)), "q_4294967295");
  // The number printed after the sign, 2147483648, does not fit an int, so the text cannot be made
  // by negating the coefficient in its own type.
  EXPECT_EQ(ToString(Var<Binary, int>(0, std::numeric_limits<int>::min())), "- 2147483648 q_0");
  EXPECT_EQ(ToString(BI(std::numeric_limits<int>::min())), "-2147483648");
  EXPECT_EQ(ToString(BP(1) + q(0, -1) * 0 + q(3, 1) - BP(2)), "q_3 - 1");
}

TEST(Text, OrderAndSymbols) {
  BP p;
  // The expected text shows the order: terms with more variables first, then by index compared as
  // numbers, so 2 comes before 10 although "10" would sort first as text, and the constant last.
  for (L t : std::vector<L>{{}, {10}, {2}, {3, 4}, {0, 5}, {0, 1, 2}}) p.AddTerm(T<Binary>(t), 1);
  EXPECT_EQ(ToString(p), "q_0 q_1 q_2 + q_0 q_5 + q_3 q_4 + q_2 + q_10 + 1");
  SP s = Var<Ising, double>(0);
  s.symbol = 'z';
  SP t = s;
  t += 1;
  EXPECT_EQ(ToString(t), "z_0 + 1");
  // Adding the constant as a polynomial gives the default symbol, whereas the in-place addition of
  // a number above kept 'z'.
  EXPECT_EQ(ToString(s + SP(1)), "s_0 + 1");
  EXPECT_EQ(SP().symbol, 's');
  BP u = Var<Binary, double>(1);
  u.symbol = static_cast<char>(0xE9);
  // The symbol is one byte, 0xE9, but the text is UTF-8, so code point U+00E9 comes out as the two
  // bytes C3 A9.
  EXPECT_EQ(ToString(u), "\xC3\xA9_1");
}

TEST(Convert, BinaryToIsing) {
  auto x = [](std::uint32_t i) { return Var<Binary, double>(i); };
  EXPECT_EQ(ToString(ToIsing(BP(1), true)), "1");
  // With true, 0 maps to -1 and 1 to +1, so x = (s + 1) / 2. With false the direction is turned
  // round and x = (1 - s) / 2, which changes the sign of every term with an odd number of
  // variables.
  EXPECT_EQ(ToString(ToIsing(x(3), true)), "0.5 s_3 + 0.5");
  EXPECT_EQ(ToString(ToIsing(x(3), false)), "- 0.5 s_3 + 0.5");
  EXPECT_EQ(ToString(ToIsing(x(1) * x(2), true)), "0.25 s_1 s_2 + 0.25 s_1 + 0.25 s_2 + 0.25");
  EXPECT_EQ(ToString(ToIsing(x(1) * x(2), false)), "0.25 s_1 s_2 - 0.25 s_1 - 0.25 s_2 + 0.25");
  BP t = x(0) * x(1) * x(2);
  t.symbol = 'y';
  SP up = ToIsing(t, false);
  // The symbol 'y' of the source is not carried over; the result has the Ising default.
  EXPECT_EQ(up.symbol, 's');
  EXPECT_EQ(ToString(up),
            "- 0.125 s_0 s_1 s_2 + 0.125 s_0 s_1 + 0.125 s_0 s_2 + 0.125 s_1 s_2 - 0.125 s_0 - 0.125 s_1 - 0.125 s_2 + 0.125");
}

// Both directions agree with the original on every assignment.
TEST(Convert, RoundTripsByBruteForce) {
  BP p = Var<Binary, double>(0, 3) * Var<Binary, double>(1) * Var<Binary, double>(2) * Var<Binary, double>(3) -
         Var<Binary, double>(1, 2) * Var<Binary, double>(3) + Var<Binary, double>(2, 0.5) + BP(7);
  for (bool asc : {true, false}) {
    SP s = ToIsing(p, asc);
    BP back = ToBinary(s, asc);
    // The four lowest bits of the counter give the values of variables 0 to 3, so 16 rounds cover
    // every assignment.
    for (int bits = 0; bits < 16; ++bits) {
      Assignment xv, sv;
      for (std::uint32_t i = 0; i < 4; ++i) {
        int x = (bits >> i) & 1;
        xv[i] = x;
        // Uses the same mapping as the conversion: with asc, x = 0 gives s = -1; without it, s =
        // +1.
        sv[i] = asc ? 2 * x - 1 : 1 - 2 * x;
      }
      EXPECT_NEAR(Decode(p, xv, 0), Decode(s, sv, 0), 1e-9);
      EXPECT_NEAR(Decode(p, xv, 0), Decode(back, xv, 0), 1e-9);
    }
  }
}

TEST(Convert, IsingToBinary) {
  auto s = [](std::uint32_t i) { return Var<Ising, int>(i); };
  // The inverse mappings are s = 2x - 1 with true and s = 1 - 2x with false; they need no
  // fractions, so integer coefficients suffice here.
  EXPECT_EQ(ToString(ToBinary(s(0), true)), "2 q_0 - 1");
  EXPECT_EQ(ToString(ToBinary(s(0), false)), "- 2 q_0 + 1");
  EXPECT_EQ(ToString(ToBinary(s(0) * s(1), false)), "4 q_0 q_1 - 2 q_0 - 2 q_1 + 1");
  EXPECT_EQ(ToString(ToBinary(s(0) * s(1) * s(2), true)),
            "8 q_0 q_1 q_2 - 4 q_0 q_1 - 4 q_0 q_2 - 4 q_1 q_2 + 2 q_0 + 2 q_1 + 2 q_2 - 1");
  EXPECT_EQ(ToString(ToBinary(s(0) * s(1) * s(2), false)),
            "- 8 q_0 q_1 q_2 + 4 q_0 q_1 + 4 q_0 q_2 + 4 q_1 q_2 - 2 q_0 - 2 q_1 - 2 q_2 + 1");
  // The first term gives 2 q_0 - 1 and the second 4 q_0 q_1 - 2 q_0 - 2 q_1 + 1, so q_0 and the
  // constant cancel between them.
  EXPECT_EQ(ToString(ToBinary(s(0) + s(0) * s(1), true)), "4 q_0 q_1 - 2 q_1");
}

TEST(Eval, DecodeAndReplace) {
  BP p = Var<Binary, double>(0, 2) * Var<Binary, double>(1) + BP(3);
  p.symbol = 'z';
  EXPECT_EQ(ToString(Replace(p, {{0, 1}})), "2 q_1 + 3");
  EXPECT_EQ(ToString(Replace(p, {{0, 0}})), "3");
  EXPECT_EQ(ToString(Replace(p, {{0, 1}, {1, 1}})), "5");
  EXPECT_EQ(Decode(p, {{0, 1}}, 0), 3.0);
  EXPECT_EQ(Decode(p, {{0, 1}}, 1), 5.0);
  EXPECT_EQ(Decode(BP(), {{0, 1}}, 1), 0.0);
  auto x = [](std::uint32_t i) { return Var<Binary, double>(i); };
  // Substituting makes both products the same term q_0, so their coefficients must be added; with
  // opposite signs, on the next line, they cancel and the term goes.
  EXPECT_EQ(ToString(Replace(x(0) * x(1) + x(0) * x(2), {{1, 1}, {2, 1}})), "2 q_0");
  EXPECT_TRUE(Replace(x(0) * x(1) - x(0) * x(2), {{1, 1}, {2, 1}}).empty());
  SI s = Var<Ising, int>(0, 7) * Var<Ising, int>(1);
  // Values are not limited to the two an Ising variable has: 7 * 3 * -1 = -21.
  EXPECT_EQ(Decode(s, {{0, 3}}, -1), -21);
  // 1e-10 * 0.6 is under the zero bound, so nothing is stored for variable 0 and only the term of
  // variable 1 remains.
  BP small = Var<Binary, double>(0, 1e-10 * 0.6);
  small += Var<Binary, double>(1, 1);
  EXPECT_EQ(Replace(small, {{0, 1}}).size(), 1u);
}

// Building keeps 32-bit coefficients, but every value read is exact: sums past
// 2^31 are handed out in 64 bits, a value past 64 bits is refused, and a
// real polynomial multiplies values as doubles.
TEST(Eval, IntegerValuesAreExactIn64Bits) {
  constexpr int kMax = 2147483647;
  const BI q = Var<Binary, int>(0, kMax) + Var<Binary, int>(1, kMax);
  const std::vector<std::int32_t> ones{1, 1};
  const Assignment both{{0, 1}, {1, 1}};
  // The braced list compiles only if all six calls return the same type, so it also pins their
  // 64-bit result. The value is 2 * (2^31 - 1) = 4294967294.
  for (const std::int64_t v : {Decode(q, both, 0), Decode(q, {}, 1), DecodeList(q, ones, 0), EvaluateStrict(q, ones),
                               EvaluateStrict(q, both), DecodeWith(q, [](std::uint32_t) { return 1; })})
    EXPECT_EQ(v, 4294967294);
  // 4294967294 - 2^32 = -2.
  EXPECT_EQ(ToString(Replace(q, both)), "-2");  // substitution builds a polynomial: it wraps
  const SI s = Var<Ising, int>(0, -kMax - 1) * Var<Ising, int>(1) + Var<Ising, int>(2, -kMax - 1);
  EXPECT_EQ(Decode(s, {{0, 1}, {1, 1}, {2, 1}}, 0), -4294967296);
  EXPECT_EQ(Decode(Var<Binary, int>(0, 1 << 30), {{0, 4}}, 0), std::int64_t(1) << 32);
  const BI product = Var<Binary, int>(0, kMax) * Var<Binary, int>(1) * Var<Binary, int>(2);
  // Variables 0 and 1 take the default 2^16 each, so the result is kMax * 2^32, just under the
  // 64-bit limit of 2^63.
  EXPECT_EQ(Decode(product, {{2, 1}}, 65536), std::int64_t(kMax) << 32);
  try {
    Decode(product, {}, kMax);  // about 2^93
    ADD_FAILURE();
  } catch (const std::overflow_error& e) {
    EXPECT_STREQ(e.what(), "decoded value does not fit a 64-bit integer");
  }
  const BP real = Var<Binary, double>(0) * Var<Binary, double>(1);
  EXPECT_EQ(Decode(real, {}, 65536), 4294967296.0);

  // decode(dict, None) gives a number only when no variable is left.
  EXPECT_EQ(ExactValueIfAssigned(q, both), 4294967294);
  // A variable set to 0 is still assigned: the value is a real 0, not the empty result that stands
  // for variables left over.
  EXPECT_EQ(ExactValueIfAssigned(q * Var<Binary, int>(2), {{0, 1}, {1, 1}, {2, 0}}), 0);
  EXPECT_FALSE(ExactValueIfAssigned(q, {{0, 1}}).has_value());
  // 2^30 q_0 q_1 at q_1 = 4 wraps to nothing when substituted, but is 2^32 q_0.
  EXPECT_FALSE(ExactValueIfAssigned(Var<Binary, int>(0, 1 << 30) * Var<Binary, int>(1), {{1, 4}}).has_value());
}

// Only the value is judged: a zero factor makes its term 0 wherever it
// stands, terms past 128 bits that cancel give what they sum to, and the
// road past 128 bits reads each value once, in the order of the others.
TEST(Eval, IntegerValuesRefuseOnlyAValueThatDoesNotFit) {
  constexpr std::int32_t kMax = 2147483647;
  auto term = [](L v, int c) {
    BI p;
    p.AddTerm(T<Binary>(v), c);
    return p;
  };
  auto all = [](std::int32_t v, std::size_t n) { return std::vector<std::int32_t>(n, v); };
  auto with_zero_at = [&](std::size_t k) {
    // Five values of kMax with one zero among them. Times a coefficient of kMax the product would
    // reach about 2^186 without the zero, so a zero that comes late must still undo an overflow
    // already met.
    auto v = all(kMax, 5);
    v[k] = 0;
    return v;
  };
  const BI five = term({0, 1, 2, 3, 4}, kMax) + BI(7);
  const BI cancelling = term({0, 1, 2, 3, 4}, kMax) - term({5, 6, 7, 8, 9}, kMax) + BI(7);
  // Twenty terms of about 2^124 and one of -20 times that: in any order of
  // the table a partial sum or product leaves 128 bits, yet they cancel.
  BI many = term({60, 61, 62, 63}, -20) + BI(7);
  // The twenty terms use variables 0 to 59, three each, and the balancing term uses 60 to 63. With
  // all values at kMax they sum to 20 * kMax^4 - 20 * kMax^4, and only the 7 remains.
  for (std::uint32_t k = 0; k < 20; ++k) many += term({3 * k, 3 * k + 1, 3 * k + 2}, kMax);
  // The lowest 32-bit value tests the negative end, where the magnitude is 2^31 and the sign flips
  // with each factor.
  const BI lowest = term({0, 1, 2, 3, 4}, -kMax - 1) + BI(7);
  struct Case {
    const char* name;
    // The last case binds this reference to a temporary. Brace initialization of the aggregate
    // extends its lifetime to that of the array; giving Case a constructor would end that and
    // leave the reference dangling.
    const BI& p;
    std::vector<std::int32_t> values;
    std::optional<std::int64_t> value;  // nothing: refused
  };
  const Case cases[] = {
      {"zero first", five, with_zero_at(0), 7},
      {"zero second", five, with_zero_at(1), 7},
      {"zero in the middle", five, with_zero_at(2), 7},
      {"zero fourth", five, with_zero_at(3), 7},
      {"zero last", five, with_zero_at(4), 7},
      {"lowest values, zero last", lowest, {-kMax - 1, -kMax - 1, -kMax - 1, -kMax - 1, 0}, 7},
      {"too large", five, all(kMax, 5), std::nullopt},
      {"cancelling past 128 bits", cancelling, all(kMax, 10), 7},
      {"one side past 128 bits", cancelling, {kMax, kMax, kMax, kMax, kMax, kMax, kMax, kMax, kMax, 1}, std::nullopt},
      {"sums past 128 bits", many, all(kMax, 64), 7},
      {"past 64 bits, within 128", term({0, 1}, kMax), {kMax, kMax}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Counts reads per variable. In each case a variable stands in one term only, so one decode
    // must read it exactly once.
    std::vector<int> reads(c.values.size(), 0);
    auto value_of = [&](std::uint32_t i) {
      ++reads[i];
      return c.values[i];
    };
    if (c.value) {
      EXPECT_EQ(DecodeWith(c.p, value_of), *c.value);
      // Reads the values straight from the list, so it adds nothing to the counts; the two calls
      // around it account for the 2 expected below, and a refused decode for the 1.
      EXPECT_EQ(DecodeList(c.p, c.values, 1), *c.value);
      EXPECT_EQ(exact::IntegerValue<std::int32_t>(c.p.terms, value_of, "32 bits"), *c.value);
    } else {
      EXPECT_THROW(DecodeWith(c.p, value_of), std::overflow_error);
    }
    // Each variable read once per decode on every road.
    for (std::size_t i = 0; i < reads.size(); ++i)
      EXPECT_EQ(reads[i], c.value ? 2 : 1) << "variable " << i;
  }
  // 2^33 fits 64 bits but not the 32 of an array's element.
  EXPECT_THROW(exact::IntegerValue<std::int32_t>(term({0}, 1 << 30).terms, [](std::uint32_t) { return 8; }, "32 bits"),
               std::overflow_error);
}

// decode(dict, None) reads a number when the assignment leaves no variable:
// every term assigned, or the terms left over cancelling exactly.
TEST(Eval, ExactValueWhenTheTermsLeftCancel) {
  constexpr int kMax = 2147483647;
  const BI q0 = Var<Binary, int>(0), q1 = Var<Binary, int>(1), q2 = Var<Binary, int>(2), q3 = Var<Binary, int>(3);
  // With q_0 = 1 the first two terms become q_1 - q_1, so the 5 is the value although variable 1
  // has none.
  EXPECT_EQ(ExactValueIfRestCancels(q0 * q1 - q1 + BI(5), {{0, 1}}), 5);
  // The q_1 terms cancel at kMax - kMax while the two assigned ones add up to 2 * kMax, so the
  // value read is past 32 bits.
  EXPECT_EQ(ExactValueIfRestCancels(q0 * q1 * kMax - q1 * kMax + q2 * kMax + q3 * kMax, {{0, 1}, {2, 1}, {3, 1}}),
            std::int64_t(2) * kMax);
  const SI s0 = Var<Ising, int>(0), s1 = Var<Ising, int>(1);
  // Here the sign comes from the value: s_0 = -1 turns the first term into -s_1, which cancels the
  // second.
  EXPECT_EQ(ExactValueIfRestCancels(s0 * s1 + s1 + SI(3), {{0, -1}}), 3);
  // Left over, not cancelled: q_1, and 2^32 q_0 that a substitution wraps to 0.
  EXPECT_FALSE(ExactValueIfRestCancels(q0 * q1, {{0, 1}}).has_value());
  EXPECT_FALSE(ExactValueIfRestCancels(Var<Binary, int>(0, 1 << 30) * q1, {{1, 4}}).has_value());
  // A coefficient left past 64 bits is no 0 either.
  EXPECT_FALSE(ExactValueIfRestCancels(q0 * q1 * q2 * q3 * kMax, {{0, kMax}, {1, kMax}, {2, kMax}}).has_value());
}

// A strict evaluation names what is missing after the standard words.
TEST(Eval, StrictEvaluationSaysWhatIsMissing) {
  const BI p = Var<Binary, int>(0) * Var<Binary, int>(5) + Var<Binary, int>(3);
  // Runs the call and returns the message of an out_of_range. An exception of another type is not
  // caught and fails the test.
  auto text = [](auto call) {
    try {
      call();
    } catch (const std::out_of_range& e) {
      return std::string(e.what());
    }
    return std::string("no error");
  };
  EXPECT_EQ(text([&] { EvaluateStrict(p, Assignment{{0, 1}, {5, 1}}); }),
            "unordered_map::at: key not found: variable 3 has no value");
  // Neither variable 3 nor 5 is within a list of two elements. The message names the larger, so
  // the size it asks for, 5 + 1 = 6, is enough for the whole polynomial.
  EXPECT_EQ(text([&] { EvaluateStrict(p, std::vector<std::int32_t>{1, 1}); }),
            "list size is too small: variable 5 needs a list of at least 6 elements, this one has 2");
}

// A callback that changes the polynomial being read: its first call adds 40
// terms (which end a lone entry and make any table grow). The read must give
// the value and the calls of the polynomial as it was, for a lone entry, a
// small table, a full one at its first size and a large shared one; the
// polynomial keeps the change.
TEST(Eval, CallbacksReadThePolynomialAsItWas) {
  const std::vector<std::pair<const char*, BP>> cases = {
      {"lone entry", Terms(0, 1)},
      {"small table", Terms(0, 3)},
      {"full first size", Terms(0, 25)},
      {"large table", Terms(0, 3000)},
  };
  for (const auto& [name, original] : cases) {
    SCOPED_TRACE(name);
    std::vector<std::uint32_t> expected_calls;
    // The calls have to come in table order and, within a term, in the order of its indices.
    for (const auto& [t, c] : original.terms) expected_calls.insert(expected_calls.end(), t.indices.begin(), t.indices.end());
    const double expected = DecodeWith(original, [](std::uint32_t) { return 1; });
    const BP renamed = ChangeVariables(original, [](std::uint32_t i) { return i + 1; });

    // The first run decodes and the second renames variables, each on a new copy, because the
    // callback changes the polynomial.
    for (int run = 0; run < 2; ++run) {
      BP p = original;
      std::vector<std::uint32_t> calls;
      const auto changing = [&](std::uint32_t i) {
        calls.push_back(i);
        // The call has just been recorded, so a size of 1 means the first one. The indices from
        // 10000 up are not used in any case, so exactly 40 terms are added.
        for (std::uint32_t k = 0; k < (calls.size() == 1 ? 40u : 0u); ++k) p.AddTerm(T<Binary>({10000 + k}), 1.0);
        return i;
      };
      if (run == 0) {
        // The factor 0 discards the index, so each variable reads as 1, as in the expected value.
        EXPECT_EQ(DecodeByCallback(p, [&](std::uint32_t i) { return changing(i) * 0 + 1; }), expected);
      } else {
        EXPECT_TRUE(PolyEqual(ChangeVariablesByCallback(p, [&](std::uint32_t i) { return changing(i) + 1; }), renamed));
      }
      EXPECT_EQ(calls, expected_calls);
      EXPECT_EQ(p.size(), original.size() + 40);
    }
  }
}

// A copy for reading shares the table whatever its size, in the same order,
// and neither side sees the other's later changes.
TEST(Poly, ShareForReadingKeepsTheEntriesAndTheirOrder) {
  for (std::uint32_t n : {0u, 1u, 2u, 30u, 3000u}) {
    SCOPED_TRACE(n);
    BP p = Terms(0, n);
    const auto before = Layout(p);
    const auto read = p.terms.ShareForReading();
    EXPECT_EQ(read.size(), n);
    // With no entry or just one there is no table to share, so such a copy holds its contents
    // itself.
    EXPECT_EQ(read.Shared(), n > 1);
    std::vector<std::pair<L, double>> order;
    for (const auto& [t, c] : read) order.emplace_back(L(t.indices.begin(), t.indices.end()), c);
    EXPECT_EQ(order, before.first);
    // Sharing for reading must leave the polynomial's own order and bucket count as they were.
    EXPECT_EQ(Layout(p), before);
    // The write comes while the reading copy is still held: the polynomial has to part from it,
    // and the copy keeps its n entries.
    p.AddTerm(T<Binary>({90000}), 1.0);
    EXPECT_EQ(read.size(), n);
    EXPECT_FALSE(read.contains(T<Binary>({90000})));
  }
}

TEST(Logic, OperationsAndFolds) {
  auto x = [](std::uint32_t i) { return Var<Binary, double>(i); };
  // On 0 and 1 the operations are a | b = a + b - a b, a ^ b = a + b - 2 a b and ~a = 1 - a. The
  // results are polynomials, and x*x = x reduces cases such as x | x to x.
  EXPECT_EQ(ToString(x(0) | x(1)), "- q_0 q_1 + q_0 + q_1");
  EXPECT_EQ(ToString(x(0) ^ x(1)), "- 2 q_0 q_1 + q_0 + q_1");
  EXPECT_EQ(ToString(~x(0)), "- q_0 + 1");
  EXPECT_EQ(ToString(x(0) | x(0)), "q_0");
  EXPECT_TRUE((x(0) ^ x(0)).empty());
  EXPECT_EQ(ToString(~~x(0)), "q_0");
  EXPECT_TRUE((~BP(1)).empty());
  EXPECT_EQ(ToString(~BP()), "1");
  std::vector<BP> v = {x(0), x(1), x(2)};
  EXPECT_EQ(ToString(Union(v.begin(), v.end())),
            "q_0 q_1 q_2 - q_0 q_1 - q_0 q_2 - q_1 q_2 + q_0 + q_1 + q_2");
  EXPECT_EQ(ToString(SymmetricDifference(v.begin(), v.end())),
            "4 q_0 q_1 q_2 - 2 q_0 q_1 - 2 q_0 q_2 - 2 q_1 q_2 + q_0 + q_1 + q_2");
  EXPECT_EQ(ToString(Intersection(v.begin(), v.end())), "q_0 q_1 q_2");
  // Each unordered pair is multiplied once, and no element is paired with itself.
  EXPECT_EQ(ToString(PairSum(v.begin(), v.end())), "q_0 q_1 + q_0 q_2 + q_1 q_2");
  std::vector<BP> xx = {x(0), x(0)};
  // Equal elements at different positions still form a pair, which gives x*x = x here and s*s = 1
  // for the Ising case below.
  EXPECT_EQ(ToString(PairSum(xx.begin(), xx.end())), "q_0");
  std::vector<SP> ss = {Var<Ising, double>(0), Var<Ising, double>(0)};
  EXPECT_EQ(ToString(PairSum(ss.begin(), ss.end())), "1");
  std::vector<BP> none;
  // An empty range gives the neutral element: 1 for a product, 0 for a sum.
  EXPECT_EQ(ToString(Product(none.begin(), none.end())), "1");
  EXPECT_EQ(ToString(SumPoly(none.begin(), none.end())), "0");
  BP a = x(0);
  a.symbol = 'a';
  std::vector<BP> one = {a};
  // The sum starts from a new polynomial, so even a single element does not pass on its symbol.
  EXPECT_EQ(SumPoly(one.begin(), one.end()).symbol, 'q');
  EXPECT_TRUE(PairSum(one.begin(), one.end()).empty());
  BP b = a;
  b |= x(1);
  EXPECT_EQ(b.symbol, 'a');
  EXPECT_EQ((a | a).symbol, 'q');
  EXPECT_EQ((~a).symbol, 'a');
  // The formula is applied to coefficients as they are, without checking that the operands stay
  // within 0 and 1: 2 q_0 + 3 q_1 - 2 * 3 q_0 q_1.
  BI two = Var<Binary, int>(0, 2) | Var<Binary, int>(1, 3);
  EXPECT_EQ(ToString(two), "- 6 q_0 q_1 + 2 q_0 + 3 q_1");
}
