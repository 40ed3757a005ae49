/*
 * Pins down the exact text the JSON writer appends for numbers, strings, objects and arrays, and
 * checks that rendering on several threads gives the same text as on one. Writers append to a
 * string the caller owns, so failure tests start from a prefix and check that it alone is left.
 * Objects keep their members until a dump renders them, so some bad values fail when appended and
 * others only when dumped. Where the thread count matters, a guard object sets it and puts it
 * back, because the setting outlasts the call.
 */
#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <array>
#include <atomic>
#include <bit>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <list>
#include <mutex>
#include <numeric>
#include <random>
#include <ranges>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "client/json.hpp"
#include "core/polynomial.hpp"

namespace json = libkavit::client::utility::json;

namespace {

std::string Real(double v) {
  std::string s;
  json::AppendReal(s, v);
  return s;
}

// Fixes the render thread count for one test and restores it afterwards.
class ThreadCount {
 public:
  // SetRenderThreads hands back the count it replaces. Keeping that value lets guards nest,
  // provided they are destroyed in reverse order, as scoped locals are.
  explicit ThreadCount(unsigned n) : previous_(json::SetRenderThreads(n)) {}
  ~ThreadCount() { json::SetRenderThreads(previous_); }

 private:
  unsigned previous_;
};

bool ParsesAsJson(const std::string& text) {
  rapidjson::Document doc;
  doc.Parse(text.c_str(), text.size());
  return !doc.HasParseError();
}

// Fewest significant digits ("%.*e") that read back as v: the length a
// shortest writer must reach.
int ShortestDigits(double v) {
  char buf[64];
  // Precision p prints p + 1 digits, so the loop tries 1 to 17 of them. For 0.1, p = 0 gives
  // "1e-01", which already reads back, so the answer is 1. Seventeen digits identify any finite
  // double, hence the fallback.
  for (int p = 0; p < 17; ++p) {
    std::snprintf(buf, sizeof buf, "%.*e", p, v);
    if (std::strtod(buf, nullptr) == v) return p + 1;
  }
  return 17;
}

// Counts mantissa digits without leading zeros: "1.5e-7" gives "15" and so 2, "0.001" gives
// "0001", then "1", and so 1. For zero nothing is left and the count is 0.
int SignificantDigits(const std::string& text) {
  std::string mantissa = text.substr(0, text.find('e'));
  std::string digits;
  for (char c : mantissa)
    if (c >= '0' && c <= '9') digits += c;
  digits.erase(0, digits.find_first_not_of('0'));
  // Padding is dropped in plain notation alone: "100.0" collects "1000" and shrinks to "1". With
  // an exponent every digit counts, so a needless zero such as "1.0e21" would show up as 2 digits
  // instead of 1.
  if (text.find('e') == std::string::npos && text.find('.') != std::string::npos) {
    // Plain notation: zeros at the end (before or after the point) only pad.
    while (!digits.empty() && digits.back() == '0') digits.pop_back();
  }
  return static_cast<int>(digits.size());
}

}  // namespace

// --- numbers -------------------------------------------------------------------

TEST(JsonNumbers, RealLayout) {
  struct Case {
    double value;
    const char* text;
  };
  // Both ends of plain notation are covered: 0.000001 and 1e20 are still written out, 1e-7 and
  // 1e21 take an exponent, with no plus sign and no ".0". Negative zero loses its sign. The last
  // three rows are the largest finite double, the smallest subnormal and the smallest normal one.
  const Case cases[] = {
      {0.0, "0.0"},
      {-0.0, "0.0"},
      {1.0, "1.0"},
      {-1.0, "-1.0"},
      {100.0, "100.0"},
      {12.5, "12.5"},
      {-2.5, "-2.5"},
      {0.1, "0.1"},
      {0.3, "0.3"},
      {0.001, "0.001"},
      {0.000125, "0.000125"},
      {0.000001, "0.000001"},
      {-0.5, "-0.5"},
      {1e-7, "1e-7"},
      {1.5e-7, "1.5e-7"},
      {1e20, "100000000000000000000.0"},
      {1e21, "1e21"},
      {1.5e21, "1.5e21"},
      {-2.5e300, "-2.5e300"},
      {123456.789, "123456.789"},
      {9007199254740992.0, "9007199254740992.0"},
      {1.7976931348623157e308, "1.7976931348623157e308"},
      {5e-324, "5e-324"},
      {2.2250738585072014e-308, "2.2250738585072014e-308"},
  };
  for (const Case& c : cases) EXPECT_EQ(Real(c.value), c.text) << c.value;
}

TEST(JsonNumbers, RealsReadBackExactlyInShortestForm) {
  std::mt19937_64 rng(20240611);
  std::uniform_real_distribution<double> moderate(-1e6, 1e6);
  for (int i = 0; i < 200000; ++i) {
    // Half random bit patterns (every exponent), half everyday magnitudes.
    double v = i % 2 ? std::bit_cast<double>(rng()) : moderate(rng) * std::pow(10.0, int(rng() % 13) - 6);
    // Random bits can form an infinity or a NaN, which AppendReal refuses by throwing.
    if (!std::isfinite(v)) continue;
    const std::string text = Real(v);
    char* end = nullptr;
    const double back = std::strtod(text.c_str(), &end);
    ASSERT_EQ(end, text.c_str() + text.size()) << text;
    ASSERT_EQ(back, v == 0 ? 0.0 : v) << text;
    ASSERT_TRUE(text.find_first_of(".e") != std::string::npos) << text;  // always reads as a real
    ASSERT_EQ(text.find('+'), std::string::npos) << text;
    // i % 8 is 0 or 1 here, one even index (moderate value) and one odd (random bits) out of
    // eight. Zero is left out because the two counters disagree on it: SignificantDigits gives 0,
    // ShortestDigits gives 1.
    if (v != 0 && i % 8 < 2) {  // the digit search is slow; a sample of each kind
      ASSERT_EQ(SignificantDigits(text), ShortestDigits(v)) << text;
    }
  }
}

TEST(JsonNumbers, IntegersInFull) {
  std::string s;
  // The argument's own type decides the text: 4294967295u must not turn into -1, and the largest
  // 64-bit unsigned value does not fit a signed one.
  json::AppendInteger(s, INT_MIN);
  s += ' ';
  json::AppendInteger(s, INT_MAX);
  s += ' ';
  json::AppendInteger(s, 0);
  s += ' ';
  json::AppendInteger(s, LLONG_MAX);
  s += ' ';
  json::AppendInteger(s, LLONG_MIN);
  s += ' ';
  json::AppendInteger(s, std::numeric_limits<std::uint64_t>::max());
  s += ' ';
  json::AppendInteger(s, 4294967295u);
  EXPECT_EQ(s,
            "-2147483648 2147483647 0 9223372036854775807 -9223372036854775808 "
            "18446744073709551615 4294967295");
}

TEST(JsonNumbers, NonFiniteIsRefused) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  for (double v : {nan, inf, -inf}) {
    std::string s = "kept";
    EXPECT_THROW(json::AppendReal(s, v), std::invalid_argument);
    EXPECT_EQ(s, "kept");
    json::Object o;
    // Refused when appended, so no request is ever assembled around it.
    EXPECT_THROW(o.Append("offset", v), std::invalid_argument);
    EXPECT_THROW(o.Append("offset", static_cast<float>(v)), std::invalid_argument);
    EXPECT_TRUE(o.empty());
  }
  json::Object o;
  try {
    o.Append("offset", -inf);
    FAIL();
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "cannot write the non-finite number -inf to JSON (member \"offset\")");
  }
  // A value reached only when rendering fails the dump and leaves no text.
  std::vector<double> values{1.0, 2.0, nan, 4.0};
  std::string out = "prefix";
  auto fn = [](std::string& text, double v) { json::AppendReal(text, v); };
  EXPECT_THROW(json::Serialize(out, values, fn, false), std::invalid_argument);
  EXPECT_EQ(out, "prefix");
  // By the plan tested below, two threads split the four values two and two, so the NaN sits in
  // the second chunk and the finished text of the first must be dropped too.
  ThreadCount threads(2);
  EXPECT_THROW(json::Serialize(out, values, fn, true), std::invalid_argument);
  EXPECT_EQ(out, "prefix");
}

// --- strings -------------------------------------------------------------------

TEST(JsonStrings, QuoteEscapesWhatJsonRequires) {
  struct Case {
    std::string text;
    const char* quoted;
  };
  const Case cases[] = {
      {"", R"("")"},
      {"plain", R"("plain")"},
      {"a\"b", R"("a\"b")"},
      {"back\\slash", R"("back\\slash")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {std::string("\0\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
      {"\x7f/ caf\xc3\xa9 \xe2\x82\xac", "\"\x7f/ caf\xc3\xa9 \xe2\x82\xac\""},  // others unchanged
  };
  for (const Case& c : cases) EXPECT_EQ(json::Quote(c.text), c.quoted);
}

TEST(JsonStrings, QuotedTextReadsBackUnchanged) {
  std::mt19937 rng(7);
  for (int i = 0; i < 2000; ++i) {
    std::string text(rng() % 20, '\0');
    for (char& c : text) c = static_cast<char>(rng() % 128);
    rapidjson::Document doc;
    const std::string quoted = json::Quote(text);
    doc.Parse(quoted.c_str(), quoted.size());
    ASSERT_FALSE(doc.HasParseError()) << quoted;
    ASSERT_EQ(std::string(doc.GetString(), doc.GetStringLength()), text);
  }
}

// --- objects -------------------------------------------------------------------

TEST(JsonObject, MemberTexts) {
  json::Object inner;
  inner.Append("spins", true).Append("num_outputs", 5);
  const std::string key = "std::string key";
  std::string_view view_key = "view";
  const char* pointer_key = "pointer";
  json::Object o;
  // The two callables supply finished JSON, one by returning it and one by appending it, so [1,2]
  // and null appear without quotes, unlike a string value. The repeated key "int" is not merged:
  // both members stay, in the order of appending.
  o.Append("int", INT_MIN)
      .Append("timeout", 9223372036854775807LL)
      .Append(key, false)
      .Append(view_key, 12.5)
      .Append(pointer_key, 0.5f)
      .Append("double", 0.5)
      .Append("mode", std::string_view("QUICK"))
      .Append("index", std::array<unsigned, 2>{3, 7})
      .Append("outputs", inner)
      .Append("moved", json::Object().Append("a", 1))
      .Append("raw", [] { return std::string("[1,2]"); })
      .Append("appended", [](std::string& out) { out += "null"; })
      .Append("int", 2);
  // The float 0.5f is written with six decimals as 0.500000, the double 0.5 in shortest form as
  // 0.5.
  const std::string expected =
      R"({"int":-2147483648,"timeout":9223372036854775807,"std::string key":false,"view":12.5,)"
      R"("pointer":0.500000,"double":0.5,"mode":"QUICK","index":[3,7],)"
      R"("outputs":{"spins":true,"num_outputs":5},"moved":{"a":1},"raw":[1,2],"appended":null,"int":2})";
  EXPECT_EQ(o.Dump(false), expected);
  EXPECT_EQ(o.Dump(false), expected);  // dumping changes nothing
  EXPECT_TRUE(ParsesAsJson(expected));
  ThreadCount threads(4);
  EXPECT_EQ(o.Dump(true), expected);
}

TEST(JsonObject, EmptyAndSingleMember) {
  ThreadCount threads(8);
  json::Object o;
  EXPECT_EQ(o.Dump(false), "{}");
  EXPECT_EQ(o.Dump(true), "{}");
  const auto caller = std::this_thread::get_id();
  std::thread::id seen;
  o.Append("only", [&] {
    seen = std::this_thread::get_id();
    return std::string("1");
  });
  EXPECT_EQ(o.Dump(true), R"({"only":1})");
  EXPECT_EQ(seen, caller);  // one member is rendered on the calling thread
}

TEST(JsonObject, KeysAreEscaped) {
  json::Object o;
  o.Append("a\"b\\c\n", 1).Append("text", std::string_view("say \"hi\"\t"));
  EXPECT_EQ(o.Dump(false), R"({"a\"b\\c\n":1,"text":"say \"hi\"\t"})");
  EXPECT_TRUE(ParsesAsJson(o.Dump(false)));
}

TEST(JsonObject, ValuesAreCopiedWhenAppended) {
  json::Object nested;
  nested.Append("x", 1);
  json::Object o;
  o.Append("first", nested).Append("second", nested);
  nested.Append("y", 2);
  {
    std::string temporary = "gone after this block";
    o.Append("text", std::string_view(temporary)).Append("copy", temporary);
    // Overwriting the characters in place would expose a kept view at once, as # signs in the
    // dump, without relying on freed memory looking different.
    temporary.assign(temporary.size(), '#');
  }
  EXPECT_EQ(o.Dump(false),
            R"({"first":{"x":1},"second":{"x":1},"text":"gone after this block","copy":"gone after this block"})");
  json::Object copy = o;
  copy.Append("extra", true);
  EXPECT_EQ(o.size(), 4u);
  EXPECT_EQ(copy.size(), 5u);
}

// --- arrays ------------------------------------------------------------------------

TEST(JsonSerialize, DefaultAndGivenItemTexts) {
  std::string out;
  EXPECT_EQ(json::Serialize(out, std::array<unsigned, 3>{0, 42, 4294967295u}, false), "[0,42,4294967295]");
  out.clear();
  EXPECT_EQ(json::Serialize(out, std::vector<unsigned>{}, true), "[]");
  out = "x=";
  auto squares = [](int i) { return std::to_string(i * i); };
  EXPECT_EQ(json::Serialize(out, std::views::iota(0, 4), squares, false), "x=[0,1,4,9]");
  out.clear();
  // Items that render empty are left out without stray commas.
  auto odd_only = [](int i) { return i % 2 ? std::to_string(i) : std::string(); };
  // Item 0 renders empty before anything is written and item 6 after the last text, so both a
  // leading and a trailing comma would show here.
  EXPECT_EQ(json::Serialize(out, std::views::iota(0, 7), odd_only, false), "[1,3,5]");
  out.clear();
  EXPECT_EQ(json::Serialize(out, std::views::iota(0, 7), [](int) { return std::string(); }, false), "[]");
}

TEST(JsonChunks, Plan) {
  struct Case {
    std::size_t n;
    unsigned threads;
    std::size_t chunk, tasks;
  };
  // Chunk size is the items divided by the threads, rounded up, and the task count is the items
  // divided by that size, rounded up. For 20 items on 8 threads that is 3 per chunk and 7 tasks,
  // the last with 2 items. Zero threads count as one.
  const Case cases[] = {
      {20, 8, 3, 7}, {3, 8, 1, 3}, {10, 4, 3, 4}, {5, 4, 2, 3},
      {9, 0, 9, 1},  {9, 1, 9, 1}, {16, 8, 2, 8}, {0, 8, 0, 0},
  };
  for (const Case& c : cases) {
    auto plan = json::detail::PlanChunks(c.n, c.threads);
    EXPECT_EQ(plan.chunk, c.chunk) << c.n << " items, " << c.threads << " threads";
    EXPECT_EQ(plan.tasks, c.tasks) << c.n << " items, " << c.threads << " threads";
  }
}

// Parallel rendering must give the serial text for every split, with empty
// items falling at chunk edges and whole chunks rendering empty.
TEST(JsonChunks, ParallelTextEqualsSerial) {
  // Items 4 to 8 are empty, as is each one with remainder 1. With 20 items on 8 threads the chunks
  // hold three, so 6 to 8 make a chunk with no text, whose neighbours must still be joined by a
  // single comma.
  auto item = [](int i) { return i % 3 == 1 || (i >= 4 && i < 9) ? std::string() : "[" + std::to_string(i) + ",1.5]"; };
  for (std::size_t n : {0, 1, 2, 3, 5, 7, 8, 9, 20, 101}) {
    std::string serial;
    json::Serialize(serial, std::views::iota(0, static_cast<int>(n)), item, false);
    json::Object object;
    for (std::size_t i = 0; i < n; ++i) object.Append("k" + std::to_string(i), [i] { return std::to_string(i); });
    const std::string object_serial = object.Dump(false);
    for (unsigned threads : {1u, 2u, 3u, 4u, 8u, 64u}) {
      ThreadCount count(threads);
      std::string parallel;
      json::Serialize(parallel, std::views::iota(0, static_cast<int>(n)), item, true);
      EXPECT_EQ(parallel, serial) << n << " items, " << threads << " threads";
      EXPECT_EQ(object.Dump(true), object_serial) << n << " members, " << threads << " threads";
    }
  }
}

TEST(JsonChunks, ChunksRunOnThreadsOfTheirOwn) {
  ThreadCount count(4);
  std::mutex mutex;
  std::set<std::thread::id> ids;
  auto fn = [&](int i) {
    std::lock_guard lock(mutex);
    ids.insert(std::this_thread::get_id());
    return std::to_string(i);
  };
  std::string out;
  json::Serialize(out, std::views::iota(0, 8), fn, true);
  EXPECT_EQ(out, "[0,1,2,3,4,5,6,7]");
  EXPECT_EQ(ids.size(), 4u);
  EXPECT_EQ(ids.count(std::this_thread::get_id()), 0u);
}

TEST(JsonChunks, ForwardRangesAndTermTables) {
  using namespace libkavit;
  Poly<Binary, double> poly;
  for (std::uint32_t i = 0; i < 500; ++i) {
    std::vector<std::uint32_t> vars{i, (i * 7 + 3) % 500};
    // The two indices never coincide, since i and 7i + 3 differ by 6i + 3, which is odd and so no
    // multiple of 500.
    poly.AddTerm(MakeTermFrom<Binary>(vars), 0.25 * i - 40);
  }
  auto term = [](std::string& out, const auto& entry) {
    const auto& [t, c] = entry;
    out += '[';
    for (std::uint32_t v : t.indices) {
      json::AppendInteger(out, v);
      out += ',';
    }
    json::AppendReal(out, c);
    out += ']';
  };
  // A std::list has no random access, so the start of a chunk can only be reached by stepping
  // through the elements.
  std::list<int> list(37);
  std::iota(list.begin(), list.end(), -5);
  for (unsigned threads : {3u, 8u}) {
    ThreadCount count(threads);
    std::string serial, parallel;
    json::Serialize(serial, poly.terms, term, false);
    json::Serialize(parallel, poly.terms, term, true);
    EXPECT_EQ(parallel, serial);
    EXPECT_TRUE(ParsesAsJson(serial));
    serial.clear();
    parallel.clear();
    EXPECT_EQ(json::Serialize(parallel, list, true), json::Serialize(serial, list, false));
  }
}

TEST(JsonChunks, NestedParallelRendering) {
  ThreadCount count(3);
  std::vector<std::vector<int>> rows(10);
  for (std::size_t r = 0; r < rows.size(); ++r)
    for (std::size_t c = r; c < rows.size(); ++c) rows[r].push_back(static_cast<int>(r * 10 + c));
  auto body = [&](bool parallel) {
    json::Object o;
    // rows is captured by reference and must outlive the dump, which it does because body dumps
    // before it returns. With parallel set, the inner Serialize calls run inside render threads of
    // the outer one, so neither level may block the other for good.
    o.Append("matrix", [&rows, parallel](std::string& out) {
       json::Serialize(
           out, rows, [parallel](std::string& row_out, const std::vector<int>& row) { json::Serialize(row_out, row, parallel); },
           parallel);
     }).Append("constant", 1.5);
    return o.Dump(parallel);
  };
  EXPECT_EQ(body(true), body(false));
}

// The first failing chunk in order wins, not the first failure in time, and
// every started task has ended when the exception arrives.
TEST(JsonChunks, FailureOfAChunk) {
  ThreadCount count(5);
  std::atomic<int> ended{0};
  auto fn = [&](int i) {
    // The destructor counts an item whether it returns or throws, so failing items are included in
    // ended.
    struct Count {
      std::atomic<int>& n;
      ~Count() { ++n; }
    } counted{ended};
    // The delay lets item 8 fail first in time, so a writer that reported the earliest failure
    // would throw the wrong exception.
    if (i == 4) {  // third chunk of five: fails late
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      throw std::out_of_range("Poly must be quadratic");
    }
    if (i == 8) throw std::logic_error("later chunk");  // fifth chunk: fails at once
    return std::to_string(i);
  };
  std::string out = "{";
  // Only std::out_of_range is caught. The later chunk's plain std::logic_error is its base class,
  // so it would pass this handler and fail the test.
  try {
    json::Serialize(out, std::views::iota(0, 10), fn, true);
    FAIL();
  } catch (const std::out_of_range& e) {
    EXPECT_STREQ(e.what(), "Poly must be quadratic");
  }
  EXPECT_EQ(ended.load(), 8);  // all but 5 and 9, which follow a failure in their chunk
  EXPECT_EQ(out, "{");

  // Serially the first failure leaves at once.
  ended = 0;
  EXPECT_THROW(json::Serialize(out, std::views::iota(0, 10), fn, false), std::out_of_range);
  // Items 0 to 4 were started, the last of them being the one that throws.
  EXPECT_EQ(ended.load(), 5);
  EXPECT_EQ(out, "{");
}

TEST(JsonChunks, FailureOfAMember) {
  ThreadCount count(3);
  json::Object o;
  o.Append("a", 1).Append("bad", []() -> std::string { throw std::out_of_range("Poly must be quadratic"); });
  o.Append("c", 3).Append("d", 4);
  for (bool parallel : {false, true}) {
    std::string out = "[";
    // Both modes must drop the text of "a", which comes before the failing member, and leave only
    // the prefix.
    EXPECT_THROW(o.DumpTo(out, parallel), std::out_of_range);
    EXPECT_EQ(out, "[");
  }
}
