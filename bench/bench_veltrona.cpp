// The annealing engine's request for problems of 10^6 terms: building the
// JSON text and gzipping it, against writing the same numbers with
// RapidJSON's Writer alone. Goal: build + gzip at most 3x RapidJSON.
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_common.hpp"
#include "client/json.hpp"
#include "client/veltrona/veltrona.hpp"

using namespace libkavit;
using client::VeltronaClient;

using bench::Best;

namespace {

// The polynomial's terms written as the engine's term array by RapidJSON.
std::size_t RapidJsonPoly(const Poly<Binary, double>& p) {
  // The buffer starts empty on each call, so its growth is part of the time measured.
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> w(buffer);
  w.StartArray();
  for (const auto& [t, c] : p.terms) {
    // A term without variables is written as a bare number. The others become arrays of their
    // indices followed by the coefficient, such as [3,17,2.5].
    if (t.empty()) {
      w.Double(c);
      continue;
    }
    w.StartArray();
    for (std::size_t k = 0; k < t.size(); ++k) w.Uint(t.indices[k]);
    w.Double(c);
    w.EndArray();
  }
  w.EndArray();
  return buffer.GetSize();
}

std::size_t RapidJsonMatrix(const QuboMatrix<double>& m) {
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> w(buffer);
  w.StartArray();
  for (std::size_t r = 0; r < m.size(); ++r) {
    w.StartArray();
    const double* row = m.row(r);
    // Row r starts at the diagonal, so row[k] is the cell in column r + k and the row has size - r
    // cells: 1414 in the first row, one in the last.
    for (std::size_t k = 0; k < m.size() - r; ++k) w.Double(row[k]);
    w.EndArray();
  }
  w.EndArray();
  return buffer.GetSize();
}

// Times building and zipping separately and compares their sum with the RapidJSON time passed in,
// in seconds. The text outlives the first lambda because the second one zips it.
template <class Build>
void Report(const char* name, double rapidjson_s, Build build) {
  std::string text;
  const double build_s = Best([&] { text = build(); });
  std::string zipped;
  const double gzip_s = Best([&] { zipped = client::veltrona::Gzip(text); });
  // With 50 ms for RapidJSON, 40 ms to build and 80 ms to gzip, the ratio is 120 / 50 = 2.40 and
  // the goal is met.
  const double ratio = (build_s + gzip_s) / rapidjson_s;
  std::printf("%-34s text %7.1f MB  gzip %6.1f MB | RapidJSON %7.1f ms  build %7.1f ms  gzip %7.1f ms  "
              "build+gzip / RapidJSON %.2f %s\n",
              name, text.size() / 1e6, zipped.size() / 1e6, rapidjson_s * 1e3, build_s * 1e3, gzip_s * 1e3, ratio,
              ratio <= 3.0 ? "(goal met)" : "(goal missed)");
}

}  // namespace

int main() {
  std::mt19937_64 rng(11);
  std::uniform_real_distribution<double> value(-10, 10);

  Poly<Binary, double> poly;
  const std::uint32_t n = 4000;
  std::uniform_int_distribution<std::uint32_t> var(0, n - 1);
  while (poly.terms.size() < 1000000) {
    std::uint32_t i = var(rng), j = var(rng);
    // Equal indices are skipped and the rest put in ascending order, so each term added has two
    // distinct variables with i < j.
    if (i == j) continue;
    if (i > j) std::swap(i, j);
    const std::uint32_t ij[2] = {i, j};
    poly.AddTerm(MakeTerm<Binary>(ij, ij + 2), value(rng));
  }

  QuboMatrix<double> matrix(1414);  // 1,000,405 cells
  for (std::size_t i = 0; i < matrix.size(); ++i)
    for (std::size_t j = i; j < matrix.size(); ++j) matrix(i, j) = value(rng);

  VeltronaClient client;
  client.parameters.timeout.set(VeltronaClient::Milliseconds(1000));
  std::printf("hardware threads: %u\n", std::thread::hardware_concurrency());

  // The RapidJSON times are taken once, before the loop, so both thread settings are judged
  // against the same reference.
  const double rj_poly = Best([&] { RapidJsonPoly(poly); });
  const double rj_matrix = Best([&] { RapidJsonMatrix(matrix); });
  for (unsigned threads : {1u, 0u}) {
    // The setting belongs to the JSON utility and not to the client, so it has to be made before
    // the reports it should affect. The next line prints the count that RenderThreads gives for
    // it.
    client::utility::json::SetRenderThreads(threads);
    std::printf("render and gzip threads: %u\n", client::utility::json::RenderThreads());
    Report("polynomial, 10^6 terms", rj_poly, [&] { return client.MakePolyRequest(poly); });
    Report("matrix 1414 x 1414 (10^6 cells)", rj_matrix,
           [&] { return client.MakeMatrixRequest(matrix, 1.5); });
  }
  std::printf("peak RSS %.0f MB\n", bench::PeakRss() / 1e6);
  return 0;
}
