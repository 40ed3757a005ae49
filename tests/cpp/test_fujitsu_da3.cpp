// The third-generation Digital Annealer answer reader on answers that the
// job exchange never hands over whole (finished but not deleted, odd
// statuses) and the fine points of its members.
#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "client/fujitsu/da3.hpp"

namespace {

using libkavit::client::FujitsuDA3Error;
using libkavit::client::LenientElement;
using libkavit::client::fujitsu::ParseDA3Result;
using libkavit::client::fujitsu::ResultStatus;

libkavit::client::FujitsuDA3Result Read(const std::string& text, double offset = 0.0, std::size_t n = 10,
                                        const std::vector<bool>& sent = {}) {
  rapidjson::Document d;
  d.Parse(text.c_str());
  return ParseDA3Result(d, offset, n, sent);
}

std::string What(const std::string& text) {
  try {
    Read(text);
  } catch (const std::exception& e) {
    return e.what();
  }
  return "no error";
}

TEST(FujitsuDA3Answer, ReadsStatusTimingValuesAndOffset) {
  const auto r = Read(R"({"qubo_solution":{"result_status":true,"solutions":[
      {"energy":5,"frequency":3.9,"configuration":{"3":true,"3":false,"1":"x","0":false}}],
      "timing":{"solve_time":12.5,"total_elapsed_time":"12abc"}},"status":"Done"})",
                      2.0);
  EXPECT_EQ(r.status, ResultStatus::Done);
  ASSERT_EQ(r.solutions.size(), 1u);
  // The first of two equal keys holds; a key that is not a boolean is skipped.
  EXPECT_EQ(r.solutions[0].values, (std::vector<int>{0, 0, 0, 1}));
  EXPECT_EQ(r.solutions[0].energy, 7.0);
  EXPECT_EQ(r.solutions[0].frequency, 3u);
  EXPECT_EQ(r.timing.solve_time, 0);
  EXPECT_EQ(r.timing.total_elapsed_time, 12);
  EXPECT_EQ(r.penalty_energy.size(), 1u);
  EXPECT_FALSE(r.penalty_energy[0]);
}

TEST(FujitsuDA3Answer, RefusesWhatItCannotRead) {
  EXPECT_EQ(What(R"({"qubo_solution":{},"status":"deleted"})"),
            "QuboResponse[\"status\"] has neither Done nor Deleted: deleted");
  EXPECT_EQ(What(R"({"qubo_solution":{}})"), "QuboResponse does not have \"status\" key");
  EXPECT_EQ(What(R"({"qubo_solution":[],"status":"Done"})"), "QuboResponse[\"qubo_solution\"] is not in the object form.");
  EXPECT_EQ(What(R"({"qubo_solution":{"timing":{"solve_time":"3000000000"}},"status":"Done"})"),
            "QuboResponse[\"qubo_solution\"][\"timing\"][\"solve_time\"] is not a 32-bit integer: \"3000000000\"");
  EXPECT_EQ(What(R"({"qubo_solution":{"result_status":true,"solutions":{}},"status":"Done"})"),
            "QuboResponse[\"qubo_solution\"][\"solutions\"] is not in the array form.");
  EXPECT_EQ(What(R"({"qubo_solution":{"result_status":true,"solutions":[
      {"energy":1,"frequency":1,"configuration":{"10":true}}]},"status":"Done"})"),
            "QuboResponse[\"configuration\"] names variable 10 of a problem with 10 variables");
  EXPECT_EQ(What(R"({"qubo_solution":{"result_status":true,"solutions":[
      {"energy":1,"frequency":1,"configuration":{"x1":true}}]},"status":"Done"})"),
            "QuboResponse[\"configuration\"] has a member that is not a variable index: \"x1\"");
  EXPECT_EQ(What(R"({"qubo_solution":{"result_status":true,"solutions":[
      {"energy":1,"frequency":-1,"configuration":{}}]},"status":"Done"})"),
            "QuboResponse[\"frequency\"] is out of range");
  EXPECT_EQ(What(R"({"qubo_solution":{"result_status":true,"solutions":[],"progress":[{"time":1}]},"status":"Done"})"),
            "\"energy\" is missing from an element in the progress array.");
  try {
    Read("[]");
    FAIL() << "no error";
  } catch (const FujitsuDA3Error& e) {
    EXPECT_STREQ(e.what(), "response json is not in the object form.");
    EXPECT_EQ(e.code(), 0);
  }
}

// Values the reading lets pass are recorded, the first in the answer only:
// a configuration value that is not a boolean, and a variable the request
// sent that a configuration with values leaves out. A variable the request
// did not send reads 0 without a record, and so does any when what was sent
// is not known.
TEST(FujitsuDA3Answer, RecordsWhatItLetsPass) {
  using Kind = LenientElement::Kind;
  const std::string where = "qubo_solution.solutions[0].configuration";
  const struct {
    std::vector<std::string> configurations;  // one per solution, as written
    std::vector<bool> sent;
    std::vector<std::vector<int>> values;
    std::optional<LenientElement> lenient;
  } cases[] = {
      {{R"({"0":true,"2":true})"}, {true, false, true}, {{1, 0, 1}}, std::nullopt},
      {{R"({"0":true,"2":true})"}, {true, true, true}, {{1, 0, 1}}, LenientElement{where, "1", Kind::kMissingValue}},
      {{R"({"1":false})"}, {true, true}, {{0, 0}}, LenientElement{where, "0", Kind::kMissingValue}},
      {{R"({"0":true})"}, {true, false, true}, {{1}}, LenientElement{where, "2", Kind::kMissingValue}},
      {{R"({"0":true,"2":false})"}, {}, {{1, 0, 0}}, std::nullopt},
      {{R"({"0":true})"}, {true}, {{1}}, std::nullopt},
      // No boolean member: a solution without values, nothing made up.
      {{R"({})"}, {true, true}, {{}}, std::nullopt},
      // Visited backwards, yet the first member in the answer is recorded,
      // and before the variables left out.
      {{R"({"0":"x","1":7,"2":true})"}, {true, true, true}, {{0, 0, 1}},
       LenientElement{where + "[\"0\"]", "\"x\"", Kind::kNotBoolean}},
      {{R"({"a":null})"}, {true}, {{}}, LenientElement{where + "[\"a\"]", "null", Kind::kNotBoolean}},
      {{R"({"0":4294967297,"0":true})"}, {true}, {{1}},
       LenientElement{where + "[\"0\"]", "4294967297", Kind::kNotBoolean}},
      {{R"({"0":true,"1":true})", R"({"1":true})", R"({"0":1.0,"1":true})"}, {true, true}, {{1, 1}, {0, 1}, {0, 1}},
       LenientElement{"qubo_solution.solutions[1].configuration", "0", Kind::kMissingValue}},
  };
  for (const auto& c : cases) {
    std::string solutions;
    for (const auto& configuration : c.configurations)
      solutions += std::string(solutions.empty() ? "" : ",") + R"({"energy":0,"frequency":1,"configuration":)" +
                   configuration + "}";
    SCOPED_TRACE(solutions);
    const auto r = Read(R"({"qubo_solution":{"result_status":true,"solutions":[)" + solutions +
                            R"(]},"status":"Done"})",
                        0.0, 3, c.sent);
    ASSERT_EQ(r.solutions.size(), c.values.size());
    for (std::size_t i = 0; i < c.values.size(); ++i) EXPECT_EQ(r.solutions[i].values, c.values[i]);
    ASSERT_EQ(r.lenient.has_value(), c.lenient.has_value());
    if (!c.lenient) continue;
    EXPECT_EQ(r.lenient->where, c.lenient->where);
    EXPECT_EQ(r.lenient->text, c.lenient->text);
    EXPECT_EQ(r.lenient->kind, c.lenient->kind);
  }
}

}  // namespace
