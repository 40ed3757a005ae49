// Reading 1,000 answers of the third-generation Digital Annealer (each: 4
// solutions of 1,000 variables with penalty energies, 64 progress reports,
// timing and status): parsing the text with RapidJSON and building the
// client result, against parsing the same text with RapidJSON alone.
// Goal: reading costs at most 2x the parse.
#include <rapidjson/document.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_common.hpp"
#include "client/fujitsu/da3.hpp"

using namespace libkavit;

namespace {

constexpr int kAnswers = 1000;
constexpr int kSolutions = 4;
constexpr int kVariables = 1000;
constexpr int kProgress = 64;

// Appends one answer as JSON text. Each solution takes one energy and then one random bit per
// variable, its keys being the decimal texts "0" to "999", and frequencies count from 1 to 4.
// std::to_string prints six decimals, so progress entry 3 has the time 0.030000.
std::string Answer(std::mt19937& random) {
  std::uniform_int_distribution<int> bit(0, 1);
  std::uniform_real_distribution<double> real(-1000.0, 1000.0);
  std::string a = "{\"qubo_solution\":{\"result_status\":true,\"solutions\":[";
  for (int s = 0; s < kSolutions; ++s) {
    if (s) a += ',';
    a += "{\"energy\":" + std::to_string(real(random)) + ",\"penalty_energy\":0,\"frequency\":" +
         std::to_string(s + 1) + ",\"configuration\":{";
    for (int v = 0; v < kVariables; ++v) {
      if (v) a += ',';
      a += "\"" + std::to_string(v) + "\":" + (bit(random) ? "true" : "false");
    }
    a += "}}";
  }
  a += "],\"progress\":[";
  for (int p = 0; p < kProgress; ++p) {
    if (p) a += ',';
    a += "{\"energy\":" + std::to_string(real(random)) + ",\"penalty_energy\":0.5,\"time\":" +
         std::to_string(0.01 * p) + "}";
  }
  // The two times are quoted strings, not numbers. The first two closing braces end the timing and
  // qubo_solution objects, which leaves status as the second top-level member.
  a += "],\"timing\":{\"solve_time\":\"1234\",\"total_elapsed_time\":\"2345\"}},\"status\":\"Deleted\"}";
  return a;
}

}  // namespace

int main() {
  std::mt19937 random(7);
  std::vector<std::string> answers;
  answers.reserve(kAnswers);
  std::size_t bytes = 0;
  for (int i = 0; i < kAnswers; ++i) {
    answers.push_back(Answer(random));
    bytes += answers.back().size();
  }

  // Collects a count from every parse and ends up in the exit code, so the timed work has a
  // visible result. Two top-level members, 1,000 answers and five runs add 10,000 in the first
  // measurement alone.
  std::size_t sink = 0;
  const double parse = bench::Best([&] {
    for (const auto& a : answers) {
      rapidjson::Document d;
      d.Parse(a.data(), a.size());
      sink += d.MemberCount();
    }
  });
  // Parses again before building the result, so the ratio is one plus the cost of building
  // relative to parsing; a ratio of 2 means both cost the same.
  const double read = bench::Best([&] {
    for (const auto& a : answers) {
      rapidjson::Document d;
      d.Parse(a.data(), a.size());
      const auto r = client::fujitsu::ParseDA3Result(d, 0.0, kVariables);
      sink += r.solutions.size() + r.progress.size();
    }
  });

  std::printf("DA3 answers: %d answers, %.1f MB\n", kAnswers, bytes / 1e6);
  std::printf("  RapidJSON parse only        %8.1f ms  %7.1f MB/s\n", parse * 1e3, bytes / parse / 1e6);
  std::printf("  parse + result (client)     %8.1f ms  %7.1f MB/s\n", read * 1e3, bytes / read / 1e6);
  std::printf("  ratio read / parse          %8.2f  (goal <= 2)\n", read / parse);
  // Exits with 0 when something was counted and with 1 when nothing was.
  return sink == 0;
}
