// The third-generation Digital Annealer answer reader on answers that the
// job exchange never hands over whole (finished but not deleted, odd
// statuses) and the fine points of its members.
#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <stdexcept>
#include <string>

#include "client/fujitsu/da3.hpp"

namespace {

using libkavit::client::FujitsuDA3Error;
using libkavit::client::fujitsu::ParseDA3Result;
using libkavit::client::fujitsu::ResultStatus;

libkavit::client::FujitsuDA3Result Read(const std::string& text, double offset = 0.0, std::size_t n = 10) {
  rapidjson::Document d;
  d.Parse(text.c_str());
  return ParseDA3Result(d, offset, n);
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
  EXPECT_EQ(What(R"({"qubo_solution":{"timing":{"solve_time":"3000000000"}},"status":"Done"})"), "stoi");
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

}  // namespace
