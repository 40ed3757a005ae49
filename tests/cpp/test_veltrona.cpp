/*
 * Checks what VeltronaClient produces before anything is sent: the JSON text of a request, its
 * gzip form, and the settings that copies of a client carry. Objectives and constraints are built
 * from one-term polynomials or small matrices and the resulting text is compared literally, or
 * against the text made with one render thread. The thread count is state shared by the tests, so
 * they change it only through a scoped guard that puts the old count back. Compressed data is
 * unpacked with zlib itself rather than with the client's code.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "client/json.hpp"
#include "client/veltrona/veltrona.hpp"
#include "core/condition.hpp"
#include "core/constraint_builders.hpp"
#include "core/constraint_term.hpp"
#include "tests/cpp/brute_force.hpp"

using namespace libkavit;
using brute::Make;
using client::VeltronaClient;
namespace json = client::utility::json;

namespace {

// Fixes the number of render threads for one scope.
struct RenderThreads {
  // The count to put back. The destructor does so even when a failed ASSERT or an exception leaves
  // the scope early; nested guards unwind in reverse order.
  unsigned previous;
  explicit RenderThreads(unsigned n) : previous(json::SetRenderThreads(n)) {}
  ~RenderThreads() { json::SetRenderThreads(previous); }
};

// Single-term polynomials keep the texts independent of the table's order.
template <class C>
Poly<Binary, C> Single(std::vector<std::uint32_t> vars, C c) {
  // With no variables the single term is the constant one, which a request writes as [1.0].
  Poly<Binary, C> p;
  p.AddTerm(MakeTerm<Binary>(vars.begin(), vars.end()), c);
  return p;
}

// Unpacks gzip data and sets one_stream when exactly one complete stream filled the whole input.
std::string Gunzip(const std::string& data, bool& one_stream) {
  z_stream s{};
  // 15 is the largest window; adding 16 makes zlib accept only the gzip wrapper. The structure
  // must be zeroed before this call, because zlib reads its allocator fields.
  EXPECT_EQ(inflateInit2(&s, 15 + 16), Z_OK);
  std::string out(1 << 16, '\0');
  std::size_t have = 0;
  s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  s.avail_in = static_cast<uInt>(data.size());
  int rc = Z_OK;
  while (rc == Z_OK) {
    // Growing a full buffer first keeps avail_out above zero. The output pointer is taken again on
    // each pass since resize may move the data.
    if (have == out.size()) out.resize(out.size() * 2);
    s.next_out = reinterpret_cast<Bytef*>(out.data() + have);
    s.avail_out = static_cast<uInt>(out.size() - have);
    rc = inflate(&s, Z_NO_FLUSH);
    have = out.size() - s.avail_out;
  }
  // A second gzip member would leave input unread, and truncated data would never reach
  // Z_STREAM_END.
  one_stream = rc == Z_STREAM_END && s.avail_in == 0;
  inflateEnd(&s);
  out.resize(have);
  return out;
}

}  // namespace

TEST(VeltronaRequest, ConstraintObjects) {
  VeltronaClient c;
  using Term = ConstraintTerm<Binary, double, double>;
  std::vector<Term> terms;
  // A plain penalty: its penalty stands in for the condition. Built outside
  // a model, so its penalty is made over the user's variables and kept.
  terms.emplace_back(constraint::Penalty(Single<double>({0, 1}, 2.0), ""), -0.0);
  // Kinds 3 and 4 are expected as LT and GT, and 5 as an empty op. The negative zero multiplier
  // above has to lose its sign and appear as 0.0.
  for (std::int32_t kind : {3, 4, 5}) {
    Constraint<Binary, double> k = constraint::Penalty(Single<double>({1}, 1.0), Condition<double>{kind, 0.5}, "");
    terms.emplace_back(k, 1.5);
  }
  const std::string text = c.MakePolyRequest(Single<double>({}, 1.0), OwnConstraints(terms));
  EXPECT_EQ(text,
            "{\"polynomial\":[1.0],\"constraints\":["
            "{\"multiplier\":0.0,\"penalty\":[[0,1,2.0]],\"condition\":{\"left\":[[0,1,2.0]],\"op\":\"EQ\",\"right\":0.0}},"
            "{\"multiplier\":1.5,\"penalty\":[[1,1.0]],\"condition\":{\"left\":[[1,1.0]],\"op\":\"LT\",\"right\":0.5}},"
            "{\"multiplier\":1.5,\"penalty\":[[1,1.0]],\"condition\":{\"left\":[[1,1.0]],\"op\":\"GT\",\"right\":0.5}},"
            "{\"multiplier\":1.5,\"penalty\":[[1,1.0]],\"condition\":{\"left\":[[1,1.0]],\"op\":\"\",\"right\":0.5}}]}");
  ASSERT_TRUE(terms[0].constraint().penalty.has_value());  // kept in the term

  // Integer terms write integers; a real multiplier of integer terms stays real.
  std::vector<ConstraintTerm<Binary, int, int>> ints;
  ints.emplace_back(constraint::Penalty(Single<int>({2}, -3), ""), 2);
  EXPECT_EQ(c.MakeMatrixRequest(QuboMatrix<int>(1), 0, OwnConstraints(ints)),
            "{\"matrix\":[[0]],\"constant\":0,\"constraints\":[{\"multiplier\":2,\"penalty\":[[2,-3]],"
            "\"condition\":{\"left\":[[2,-3]],\"op\":\"EQ\",\"right\":0}}]}");
  std::vector<ConstraintTerm<Binary, int, double>> mixed;
  // Each number follows its own type: multiplier 1.0, but penalty 1 and bound 3. The real constant
  // 1e-10 is left out of the text, whereas the integer constant 0 above is written.
  mixed.emplace_back(constraint::Penalty(Single<int>({0}, 1), Condition<int>{1, 3}, ""), 1.0);
  EXPECT_EQ(c.MakeMatrixRequest(QuboMatrix<double>(1), 1e-10, OwnConstraints(mixed)),
            "{\"matrix\":[[0.0]],\"constraints\":[{\"multiplier\":1.0,\"penalty\":[[0,1]],"
            "\"condition\":{\"left\":[[0,1]],\"op\":\"LE\",\"right\":3}}]}");
  std::vector<Term> none;
  // Both keys stay, with empty arrays, when there are no terms and no constraints.
  EXPECT_EQ(c.MakePolyRequest(Poly<Binary, double>(), OwnConstraints(none)), "{\"polynomial\":[],\"constraints\":[]}");
}

TEST(VeltronaRequest, ErrorsLeaveNoText) {
  VeltronaClient c;
  using Term = ConstraintTerm<Binary, double, double>;
  std::vector<Term> terms;
  for (int i = 0; i < 5; ++i) terms.emplace_back(constraint::Penalty(Single<double>({0}, 1.0), ""), 1.0);
  // A cubic constraint polynomial whose penalty must be made here.
  terms[2] = Term(constraint::Penalty(Single<double>({0, 1, 2}, 1.0), ""), 1.0);
  // Stays in force to the end of the test. The failing constraint is the middle one of five, and
  // its exception must reach the caller with type and message intact.
  const RenderThreads threads(5);
  EXPECT_THROW(
      {
        try {
          // EXPECT_THROW sees only the type, so the message is checked inside and the exception
          // thrown on.
          c.MakePolyRequest(Poly<Binary, double>(), OwnConstraints(terms));
        } catch (const std::runtime_error& e) {
          EXPECT_STREQ(e.what(), "Publishing ancillary variables is prohibited.");
          throw;
        }
      },
      std::runtime_error);
  std::vector<Term> nan_term;
  // JSON has no way to write NaN, so the request is refused rather than written.
  nan_term.emplace_back(constraint::Penalty(Single<double>({0}, 1.0), ""), std::nan(""));
  EXPECT_THROW(c.MakePolyRequest(Poly<Binary, double>(), OwnConstraints(nan_term)), std::invalid_argument);
  // A cubic objective fails with another exception type than the cubic constraint above.
  EXPECT_THROW(c.MakePolyRequest(Single<double>({0, 1, 2}, 1.0)), std::out_of_range);
  // A large objective is written in chunks; a cubic term in any of them fails the whole.
  Poly<Binary, double> big;
  for (std::uint32_t i = 0; i < 10000; ++i) {
    const std::uint32_t v[1] = {i};
    big.AddTerm(MakeTerm<Binary>(v, v + 1), 1.0);
  }
  // The inner guard lowers the count to one for this call only; its destructor restores five
  // before the comparison below.
  const std::string serial = [&] {
    const RenderThreads one(1);
    return c.MakePolyRequest(big);
  }();
  EXPECT_EQ(c.MakePolyRequest(big), serial);
  const std::uint32_t cubic[3] = {1, 2, 3};
  big.AddTerm(MakeTerm<Binary>(cubic, cubic + 3), 1.0);
  EXPECT_THROW(c.MakePolyRequest(big), std::out_of_range);
}

TEST(VeltronaRequest, TextDoesNotDependOnTheThreadCount) {
  VeltronaClient c;
  c.parameters.num_gpus.set(2);
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> d(-3, 3);
  // Neither 37 rows nor 23 constraints divide evenly by 2, 3 or 8, and 64 threads outnumber both.
  QuboMatrix<double> m(37);
  for (std::size_t i = 0; i < 37; ++i)
    for (std::size_t j = i; j < 37; ++j) m(i, j) = d(rng);
  std::vector<ConstraintTerm<Binary, double, double>> terms;
  // i % 6 runs through the condition kinds 0 to 5.
  for (std::uint32_t i = 0; i < 23; ++i)
    terms.emplace_back(constraint::Penalty(Single<double>({i, i + 1}, d(rng)), Condition<double>{int(i % 6), 1.0}, ""),
                       d(rng));
  std::string expected;
  for (unsigned n : {1u, 2u, 3u, 8u, 64u}) {
    const RenderThreads threads(n);
    const std::string text = c.MakeMatrixRequest(m, 0.25, OwnConstraints(terms));
    // The single-thread text comes first and becomes the reference for the other counts.
    if (expected.empty()) expected = text;
    EXPECT_EQ(text, expected) << n << " threads";
  }
  // rfind from position 0 can match only at the start, so this is a prefix test: settings come
  // before the matrix.
  EXPECT_EQ(expected.rfind("{\"num_gpus\":2,\"matrix\":[[", 0), 0u);
}

TEST(VeltronaGzip, OneStreamOfTheWholeText) {
  std::mt19937 rng(3);
  std::string big;
  while (big.size() < (std::size_t(5) << 20)) big += std::to_string(rng() % 100000) + ",";
  // An empty text must still give a complete stream. The last text is over 5 MiB, large enough to
  // be worth slicing.
  for (const std::string& text : {std::string(), std::string("{\"polynomial\":[]}"), big}) {
    std::size_t serial_size = 0;
    for (unsigned n : {1u, 3u, 8u}) {
      const RenderThreads threads(n);
      const std::string z = client::veltrona::Gzip(text);
      // Relies on 1 being first in the list: the size limit below needs the single-thread size.
      // For tiny texts the 1% allowance is zero and only the 64 bytes count.
      if (n == 1) serial_size = z.size();
      bool one_stream = false;
      EXPECT_EQ(Gunzip(z, one_stream), text);
      EXPECT_TRUE(one_stream);
      // The gzip magic bytes followed by 8, the deflate method.
      EXPECT_EQ(z.substr(0, 3), std::string("\x1f\x8b\x08", 3));
      // Slices are primed with the text before them: hardly larger than one.
      EXPECT_LE(z.size(), serial_size + serial_size / 100 + 64);
    }
  }
}

TEST(VeltronaClientSettings, CopiesRebindAccessors) {
  VeltronaClient a;
  a.parameters.outputs.num_outputs.set(3);
  a.parameters.timeout.set(VeltronaClient::Milliseconds(5));
  a.proxy.set("http://p:1");
  // Each accessor of the copy must work on the copy's own values: setting 4 in b leaves 3 in a,
  // while the timeout and proxy set earlier carry over.
  VeltronaClient b(a);
  b.parameters.outputs.num_outputs.set(4);
  b.url.set("http://x");
  EXPECT_EQ(*a.parameters.outputs.num_outputs.get(), 3);
  EXPECT_EQ(*b.parameters.outputs.num_outputs.get(), 4);
  EXPECT_EQ(a.url.get(), VeltronaClient::kDefaultUrl);
  EXPECT_EQ(b.parameters.timeout.get()->count(), 5);
  EXPECT_EQ(*b.proxy.get(), "http://p:1");
  VeltronaClient c;
  // Assignment to a client that already exists must keep them apart in the same way, so the token
  // set in c does not show in b.
  c = b;
  c.token.set("t");
  EXPECT_EQ(b.token.get(), "");
  EXPECT_EQ(c.url.get(), "http://x");
  // A rejected value leaves the earlier one in place.
  EXPECT_THROW(c.url.set(""), std::invalid_argument);
  EXPECT_EQ(c.url.get(), "http://x");
}
