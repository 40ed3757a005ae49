#include <gtest/gtest.h>

#include <deque>
#include <list>
#include <vector>

#include "core/poly.hpp"

using namespace libkavit;

namespace {
std::vector<std::uint32_t> Indices(const Term& t) { return {t.indices.begin(), t.indices.end()}; }
using L = std::vector<std::uint32_t>;
}  // namespace

TEST(Term, HashVectors) {
  std::uint32_t zero[] = {0}, one[] = {1}, zero_one[] = {0, 1}, one_two[] = {1, 2}, two_one[] = {2, 1};
  EXPECT_EQ(MakeTerm<Binary>(zero, zero + 1).Hash(), 0x9e3779b9ULL);
  EXPECT_EQ(MakeTerm<Binary>(one, one + 1).Hash(), 0xff51afd83134d4dfULL);
  EXPECT_EQ(MakeTerm<Binary>(zero_one, zero_one + 2).Hash(), 0xff51afff78965834ULL);
  EXPECT_EQ(MakeTerm<Binary>(one_two, one_two + 2).Hash(), 0xedb26e6aac804822ULL);
  EXPECT_EQ(MakeTerm<Ising>(two_one, two_one + 2).Hash(), 0xedb26e6aac804822ULL);
  const std::uint32_t* null = nullptr;
  Term c = MakeTerm<Binary>(null, null);
  EXPECT_TRUE(c.empty());
  EXPECT_EQ(c.Hash(), 0u);
}

TEST(Term, NormalFormByKind) {
  struct Case {
    L input, binary, ising;
  } cases[] = {
      {{3, 1, 3, 2}, {1, 2, 3}, {1, 2}},
      {{2, 2}, {2}, {}},
      {{5, 5, 5}, {5}, {5}},
      {{5, 5, 5, 5}, {5}, {}},
      {{9, 1, 7, 3, 5, 2}, {1, 2, 3, 5, 7, 9}, {1, 2, 3, 5, 7, 9}},
      // Longer than the stack buffer, and short once normalised.
      {{4, 4, 4, 4, 4, 4, 4, 4, 4, 1}, {1, 4}, {1, 4}},
      {{6, 2, 6, 2, 6, 2, 6, 2, 6, 2, 6, 2, 8}, {2, 6, 8}, {8}},
      {{}, {}, {}},
  };
  for (const auto& c : cases) {
    Term b = MakeTermFrom<Binary>(c.input);
    Term s = MakeTermFrom<Ising>(c.input);
    EXPECT_EQ(Indices(b), c.binary);
    EXPECT_EQ(Indices(s), c.ising);
  }
}

TEST(Term, SameTermFromAnyContainer) {
  L v = {4, 1, 9, 7, 2, 4};
  std::deque<std::uint32_t> d(v.begin(), v.end());
  std::list<std::uint32_t> l(v.begin(), v.end());
  Term a = MakeTerm<Binary>(v.data(), v.data() + v.size());
  Term b = MakeTerm<Binary>(d.begin(), d.end());
  Term c = MakeTerm<Binary>(l.begin(), l.end());
  Term e = MakeTerm<Binary>(a.indices.begin(), a.indices.end());
  EXPECT_EQ(a, b);
  EXPECT_EQ(a, c);
  EXPECT_EQ(a, e);
  EXPECT_EQ(Indices(a), (L{1, 2, 4, 7, 9}));
}

TEST(Term, CopyAndMoveKeepListAndHash) {
  Term longer = MakeTermFrom<Binary>(L{1, 2, 3, 4, 5, 6, 7});
  Term copy = longer;
  EXPECT_EQ(copy, longer);
  Term moved = std::move(copy);
  EXPECT_EQ(moved, longer);
  Term assigned = MakeTermFrom<Binary>(L{1});
  assigned = longer;
  EXPECT_EQ(assigned, longer);
  assigned = MakeTermFrom<Binary>(L{8});
  EXPECT_EQ(Indices(assigned), L{8});
}

// The hash skips the unused inline slots whatever they hold: lists shortened
// in place, lists shortened after spilling to the heap, and copies of those,
// must hash as their indices do and be found in a table.
TEST(Term, HashIgnoresSlotsPastTheLength) {
  std::vector<Term> terms;
  for (std::size_t n = 0; n <= 6; ++n) {
    L indices;
    for (std::size_t k = 0; k < n; ++k) indices.push_back(static_cast<std::uint32_t>(10 * k + 3));
    terms.push_back(MakeTermFrom<Binary>(indices));
    for (std::size_t cut = 0; cut < n; ++cut) {
      Term shortened = MakeTermFrom<Binary>(indices);
      shortened.indices.truncate(cut);
      terms.push_back(shortened);
      terms.push_back(std::move(shortened));
    }
  }
  // Binary products that repeat indices are made long and then cut.
  terms.push_back(MergeIndices<Binary>(MakeTermFrom<Binary>(L{1, 2, 3}), MakeTermFrom<Binary>(L{1, 2, 3})));
  terms.push_back(MergeIndices<Binary>(MakeTermFrom<Binary>(L{1, 2, 3, 4}), MakeTermFrom<Binary>(L{2, 4, 6})));
  Poly<Binary, double> p;
  for (const Term& t : terms) {
    ASSERT_EQ(t.Hash(), HashIndices(t.indices.begin(), t.indices.end())) << t.size();
    const Term fresh = TermFromSorted(t.indices.begin(), t.indices.end());
    ASSERT_EQ(t.Hash(), fresh.Hash());
    ASSERT_EQ(t.indices.TableHash(), fresh.indices.TableHash()) << t.size();
    p.AddTerm(fresh, 1.0);
    EXPECT_NE(p.FindTerm(t), p.end()) << t.size();
  }
}

// A list is held inline up to four indices (four only while the last is
// below 2^31) and on the heap otherwise, and moves back inline when it is
// shortened enough. Every way of making one list from another must keep the
// indices, and the result must hash and compare as a fresh list of them.
TEST(Term, ListsAcrossInlineAndHeapForms) {
  auto list_of = [](std::size_t n, std::uint32_t base) {
    L v;
    for (std::size_t k = 0; k < n; ++k) v.push_back(base + static_cast<std::uint32_t>(3 * k));
    return v;
  };
  auto make = [](const L& v) { return Term(IndexList::FromRange(v.data(), v.size())); };
  auto expect_list = [](const Term& t, const L& v, const char* how) {
    EXPECT_EQ(Indices(t), v) << how;
    EXPECT_EQ(t.size(), v.size()) << how;
    const Term fresh = TermFromSorted(v.data(), v.data() + v.size());
    EXPECT_EQ(t, fresh) << how;
    EXPECT_EQ(t.indices.TableHash(), fresh.indices.TableHash()) << how;
    EXPECT_EQ(t.Hash(), HashIndices(v.data(), v.data() + v.size())) << how;
  };
  // Lengths on either side of the inline limit; the large bases put the
  // fourth index at or above 2^31, which sends a list of four to the heap.
  std::vector<L> lists;
  for (std::size_t n : {0, 1, 3, 4, 5, 9}) lists.push_back(list_of(n, 1));
  lists.push_back(list_of(4, 0x80000000u - 9));
  lists.push_back(list_of(4, 0xfffffff0u));
  lists.push_back(list_of(3, 0xfffffff0u));
  for (const L& a : lists) {
    for (const L& b : lists) {
      Term target = make(a);
      target = make(b);
      expect_list(target, b, "move assignment");
      Term copied = make(a);
      const Term source = make(b);
      copied = source;
      expect_list(copied, b, "copy assignment");
      expect_list(source, b, "copy source");
      Term constructed(source);
      expect_list(constructed, b, "copy construction");
      Term moved(std::move(constructed));
      expect_list(moved, b, "move construction");
      EXPECT_TRUE(constructed.empty());
      EXPECT_EQ(constructed, Term());
    }
    for (std::size_t cut = 0; cut <= a.size(); ++cut) {
      Term shortened = make(a);
      shortened.indices.truncate(cut);
      const L front(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(cut));
      expect_list(shortened, front, "shortened");
      expect_list(Term(shortened), front, "copy of shortened");
    }
    Term self = make(a);
    const Term& alias = self;
    self = alias;
    expect_list(self, a, "self assignment");
  }
  // Built longer than the stack holds, then found short.
  const L long_list = list_of(20, 5);
  Term built(IndexList::Build(long_list.size(), [&](std::uint32_t* out) {
    for (std::size_t k = 0; k < 4; ++k) *out++ = long_list[k];
    return out;
  }));
  expect_list(built, list_of(4, 5), "built short");
}

TEST(Term, Merge) {
  Term a = MakeTermFrom<Binary>(L{1, 2});
  Term b = MakeTermFrom<Binary>(L{2, 3});
  EXPECT_EQ(Indices(MergeIndices<Binary>(a, b)), (L{1, 2, 3}));
  EXPECT_EQ(Indices(MergeIndices<Ising>(a, b)), (L{1, 3}));
  EXPECT_EQ(MergeIndices<Ising>(a, a), Term());
  EXPECT_EQ(MergeIndices<Binary>(a, a), a);
  EXPECT_EQ(MergeIndices<Binary>(a, Term()), a);
  EXPECT_EQ(MergeIndices<Ising>(Term(), b), b);
  Term big1 = MakeTermFrom<Binary>(L{1, 3, 5, 7, 9});
  Term big2 = MakeTermFrom<Binary>(L{2, 3, 4, 9, 11});
  EXPECT_EQ(Indices(MergeIndices<Binary>(big1, big2)), (L{1, 2, 3, 4, 5, 7, 9, 11}));
  EXPECT_EQ(Indices(MergeIndices<Ising>(big1, big2)), (L{1, 2, 4, 5, 7, 11}));
  EXPECT_EQ(MergeIndices<Ising>(big1, big2), MakeTermFrom<Ising>(L{1, 2, 4, 5, 7, 11}));
  // Lists longer than the stack buffer between them, merged on the heap.
  Term big3 = MakeTermFrom<Binary>(L{1, 3, 5, 7, 9, 13});
  EXPECT_EQ(MergeIndices<Ising>(big3, big3), Term());
  EXPECT_EQ(MergeIndices<Binary>(big3, big3), big3);
  EXPECT_EQ(MergeIndices<Ising>(big3, MakeTermFrom<Binary>(L{1, 3, 5, 7, 9})), MakeTermFrom<Binary>(L{13}));
}

TEST(Term, MultiplyTermsDoesNotPrune) {
  TermNode<double> a{MakeTermFrom<Binary>(L{1}), 1e-6};
  TermNode<double> b{MakeTermFrom<Binary>(L{2}), 1e-5};
  auto n = MultiplyTerms<Binary>(a, b);
  EXPECT_EQ(n.coefficient, 1e-6 * 1e-5);
  Poly<Binary, double> p;
  p.AddTerm(n);
  EXPECT_TRUE(p.empty());
  TermNode<int> s{MakeTermFrom<Ising>(L{4}), 3};
  auto sq = MultiplyTerms<Ising>(s, s);
  EXPECT_TRUE(sq.term.empty());
  EXPECT_EQ(sq.coefficient, 9);
}
