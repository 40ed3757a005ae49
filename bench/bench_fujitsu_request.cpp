// The Digital Annealer request and answer for 10,000-variable problems.
// Goals: the request JSON of a dense and of a sparse QUBO (matrix and
// polynomial forms) is written at >= 100 MB/s, and reading 1,000 answers
// (parse + result) costs at most 2x parsing their bytes with RapidJSON.
#include <rapidjson/document.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_common.hpp"
#include "client/fujitsu/client.hpp"
#include "client/fujitsu/qubo_response.hpp"
#include "client/json.hpp"

using namespace libkavit;
using Client = client::FujitsuDA2SolverClient;

namespace {

constexpr std::size_t kVars = 10000;

// Coefficients of a few significant digits, as models usually hold.
double Coefficient(std::mt19937_64& rng) {
  return static_cast<double>(std::uniform_int_distribution<int>(-99999, 99999)(rng)) / 1000.0;
}

QuboMatrix<double> Matrix(double density, std::mt19937_64& rng) {
  QuboMatrix<double> m(kVars);
  std::bernoulli_distribution take(density);
  for (std::size_t i = 0; i < kVars; ++i) {
    double* row = m.row(i);
    for (std::size_t k = 0; k < kVars - i; ++k)
      if (take(rng)) row[k] = Coefficient(rng);
  }
  return m;
}

Poly<Binary, double> Polynomial(std::size_t terms, std::mt19937_64& rng) {
  Poly<Binary, double> p;
  std::uniform_int_distribution<std::uint32_t> var(0, kVars - 1);
  for (std::size_t k = 0; k < terms; ++k) {
    const std::uint32_t ij[2] = {var(rng), var(rng)};
    p.AddTerm(MakeTerm<Binary>(ij, ij + 2), Coefficient(rng));
  }
  return p;
}

template <class Problem>
void Report(const char* name, const Client& c, const Problem& problem) {
  std::string text;
  const double s = bench::Best([&] { text = c.MakeRequestJson(problem); }, 3);
  const double rate = text.size() / 1e6 / s;
  std::printf("%-40s %9.1f MB in %8.1f ms: %7.1f MB/s %s\n", name, text.size() / 1e6, s * 1e3, rate,
              rate >= 100.0 ? "(goal met)" : "(goal missed)");
}

// One answer of the service: `solutions` solutions of n variables.
std::string Answer(std::size_t n, std::size_t solutions, std::mt19937_64& rng) {
  std::string out = "{\"qubo_solution\":{\"result_status\":true,\"solutions\":[";
  for (std::size_t s = 0; s < solutions; ++s) {
    if (s) out += ",";
    out += "{\"energy\":" + std::to_string(Coefficient(rng)) + ",\"frequency\":" + std::to_string(s + 1) +
           ",\"configuration\":{";
    for (std::size_t i = 0; i < n; ++i) {
      if (i) out += ",";
      out += "\"" + std::to_string(i) + "\":" + (rng() & 1 ? "true" : "false");
    }
    out += "}}";
  }
  out += "],\"timing\":{\"cpu_time\":\"120\",\"queue_time\":\"3\",\"solve_time\":\"100\",\"total_elapsed_time\":"
         "\"130\",\"detailed\":{\"anneal_time\":\"90\"}}},\"status\":\"Deleted\",\"solver_input_parameters\":"
         "{\"number_runs\":\"16\"}}";
  return out;
}

}  // namespace

int main() {
  std::mt19937_64 rng(12345);
  std::printf("render threads: %u\n", client::utility::json::RenderThreads());
  const Client c;
  {
    const QuboMatrix<double> dense = Matrix(1.0, rng);
    Report("dense 10,000-variable matrix", c, dense);
  }
  {
    const QuboMatrix<double> sparse = Matrix(0.001, rng);
    Report("sparse (0.1%) 10,000-variable matrix", c, sparse);
  }
  {
    // A tenth of all pairs (a dense polynomial of all 5e7 pairs would need
    // several GB as a hash table alone).
    const Poly<Binary, double> dense = Polynomial(kVars * (kVars - 1) / 20, rng);
    std::printf("(polynomial of %zu terms)\n", dense.size());
    Report("10%-dense 10,000-variable polynomial", c, dense);
  }
  {
    const Poly<Binary, double> sparse = Polynomial(50000, rng);
    std::printf("(polynomial of %zu terms)\n", sparse.size());
    Report("sparse 10,000-variable polynomial", c, sparse);
  }

  std::vector<std::string> answers;
  std::size_t bytes = 0;
  for (int i = 0; i < 1000; ++i) {
    answers.push_back(Answer(1024, 4, rng));
    bytes += answers.back().size();
  }
  const double parse = bench::Best([&] {
    for (const auto& a : answers) {
      rapidjson::Document d;
      d.Parse(a.data(), a.size());
    }
  });
  std::size_t solutions = 0;
  const double read = bench::Best([&] {
    solutions = 0;
    for (const auto& a : answers) {
      rapidjson::Document d;
      d.Parse(a.data(), a.size());
      solutions += client::fujitsu::ParseQuboResponse(d, 0.0, 1024).solutions.size();
    }
  });
  const double ratio = read / parse;
  std::printf("1,000 answers (%.1f MB, %zu solutions read): RapidJSON parse %.1f ms, parse + read %.1f ms: "
              "%.2fx %s\n",
              bytes / 1e6, solutions, parse * 1e3, read * 1e3, ratio, ratio <= 2.0 ? "(goal met)" : "(goal missed)");
}
