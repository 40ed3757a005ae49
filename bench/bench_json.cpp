// JSON writing of large request bodies: a dense QUBO as a term list
// [[i,j],c] and as a row array, serial and parallel, plus the number texts
// on their own. Prints time, MB/s, items per second and memory; compare the
// figures between builds.
//
//   bench_json [variables=10000] [threads=hardware]
#include <cstdio>
#include <cstdlib>
#include <random>
#include <ranges>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_common.hpp"
#include "client/json.hpp"
#include "core/polynomial.hpp"

namespace json = libkavit::client::utility::json;

namespace {

// One term of the list, written as [[i,j],c]; DenseQubo makes them with i <= j.
struct Entry {
  std::uint32_t i, j;
  double c;
};

// The upper triangle of a dense n x n QUBO with full-precision random
// coefficients (the longest real texts), row by row.
std::vector<Entry> DenseQubo(std::uint32_t n) {
  std::mt19937_64 rng(11);
  std::uniform_real_distribution<double> coefficient(-1.0, 1.0);
  std::vector<Entry> entries;
  // Widening n first keeps the product out of 32-bit arithmetic, which would overflow from n =
  // 65,536. At n = 10,000 this reserves 50,005,000 entries.
  entries.reserve(std::size_t(n) * (n + 1) / 2);
  for (std::uint32_t i = 0; i < n; ++i)
    for (std::uint32_t j = i; j < n; ++j) entries.push_back({i, j, coefficient(rng)});
  return entries;
}

// Writes straight into the shared output, so a term needs no string of its own. It adds no comma
// after the closing bracket: what stands between terms is not this writer's work.
void AppendTerm(std::string& out, const Entry& e) {
  out += "[[";
  json::AppendInteger(out, e.i);
  out += ',';
  json::AppendInteger(out, e.j);
  out += "],";
  json::AppendReal(out, e.c);
  out += ']';
}

// Gives the same text as AppendTerm but in a new string for each term, so comparing the two shows
// what the temporary strings cost.
std::string TermText(const Entry& e) {
  std::string s;
  AppendTerm(s, e);
  return s;
}

// Runs `write` (which returns the text) `reps` times and prints the best.
template <class Write>
std::size_t Report(const char* what, std::size_t items, int reps, Write write) {
  double best = 1e300;
  std::size_t bytes = 0;
  for (int r = 0; r < reps; ++r) {
    double t0 = bench::Now();
    // The text lives until the end of the round, after dt is taken, so freeing it is not timed and
    // two rounds never hold their texts together.
    std::string text = write();
    double dt = bench::Now() - t0;
    if (dt < best) best = dt;
    bytes = text.size();
  }
  // The peak belongs to the whole process and never falls, so a line can show memory that an
  // earlier step used.
  std::printf("  %-40s %7.3f s  %8.1f MB/s  %7.1f M items/s  (%.1f MB, peak RSS %.2f GB)\n", what, best,
              bytes / best / 1e6, items / best / 1e6, bytes / 1e6, bench::PeakRss() / 1e9);
  return bytes;
}

void DenseTermList(std::uint32_t n, unsigned threads) {
  const auto entries = DenseQubo(n);
  std::printf("dense QUBO of %u variables, %zu terms, as a term list [[i,j],c]:\n", n, entries.size());
  // The length of this serial text is the reference that the parallel runs below are checked
  // against.
  std::size_t serial = Report("serial, appending item writer", entries.size(), 2, [&] {
    std::string out;
    json::Serialize(out, entries, AppendTerm, false);
    return out;
  });
  Report("serial, item writer returning strings", entries.size(), 2, [&] {
    std::string out;
    json::Serialize(out, entries, TermText, false);
    return out;
  });
  // With threads equal to 2, both passes measure the same setting.
  for (unsigned t : {2u, threads}) {
    json::SetRenderThreads(t);
    char label[64];
    std::snprintf(label, sizeof label, "parallel (%u threads), appending", t);
    std::size_t bytes = Report(label, entries.size(), 2, [&] {
      std::string out;
      json::Serialize(out, entries, AppendTerm, true);
      return out;
    });
    // Only lengths are compared, so this message means that characters were lost or added.
    if (bytes != serial) std::printf("  !! parallel text differs in length from the serial one\n");
    std::snprintf(label, sizeof label, "parallel (%u threads), returning strings", t);
    Report(label, entries.size(), 2, [&] {
      std::string out;
      json::Serialize(out, entries, TermText, true);
      return out;
    });
  }
  // Puts the setting back to 0 so that the last count tried here does not carry over into later
  // steps.
  json::SetRenderThreads(0);
}

// The engine's "matrix" member: rows in parallel, values within a row
// serially, inside an object dumped serially.
void DenseRows(std::uint32_t n, unsigned threads) {
  std::mt19937_64 rng(12);
  std::uniform_real_distribution<double> coefficient(-1.0, 1.0);
  std::vector<std::vector<double>> rows(n);
  for (std::uint32_t r = 0; r < n; ++r) {
    // Row r holds only the columns from r to n - 1: n values in row 0 and a single one in the last
    // row, n(n + 1)/2 in all.
    rows[r].resize(n - r);
    for (double& c : rows[r]) c = coefficient(rng);
  }
  const std::size_t values = std::size_t(n) * (n + 1) / 2;
  std::printf("dense QUBO of %u variables as a row array in an object:\n", n);
  for (unsigned t : {1u, threads}) {
    json::SetRenderThreads(t);
    char label[64];
    std::snprintf(label, sizeof label, "rows on %u thread%s", t, t == 1 ? "" : "s");
    // Counts values rather than rows as items, which keeps the items per second comparable with
    // the term list.
    Report(label, values, 2, [&] {
      json::Object body;
      // The rows are captured by reference and not copied; they outlive the body, which is built
      // and dumped inside this call.
      body.Append("num_unit_steps", 10).Append("matrix", [&rows](std::string& out) {
        // The parallel flag stays true even for one thread, so here the thread count alone
        // separates the two passes, unlike in TermTable.
        json::Serialize(
            out, rows,
            [](std::string& row_out, const std::vector<double>& row) {
              json::Serialize(row_out, row, [](std::string& o, double c) { json::AppendReal(o, c); }, false);
            },
            true);
      });
      return body.Dump(false);
    });
  }
  json::SetRenderThreads(0);
}

// A polynomial's term table is a forward range: chunk starts are found by
// walking it once.
void TermTable(unsigned threads) {
  using namespace libkavit;
  const std::uint32_t kTerms = 2000000;
  Poly<Binary, double> poly;
  poly.Reserve(kTerms);
  std::mt19937_64 rng(13);
  std::uniform_real_distribution<double> coefficient(-1.0, 1.0);
  for (std::uint32_t k = 0; k < kTerms; ++k) {
    // Each k gives its own pair, so no two terms merge: k = 1,234,567 becomes 1234 and 1,000,567.
    // The first index stays below 2,000 and the second starts at 1,000,000, so they are also in
    // ascending order.
    std::uint32_t vars[2] = {k / 1000, 1000000 + k % 1000};
    poly.AddTerm(MakeTerm<Binary>(vars, vars + 2), coefficient(rng));
  }
  // Reads exactly two indices, which holds because every term above has two different variables.
  auto term = [](std::string& out, const auto& entry) {
    out += "[[";
    json::AppendInteger(out, entry.first.indices[0]);
    out += ',';
    json::AppendInteger(out, entry.first.indices[1]);
    out += "],";
    json::AppendReal(out, entry.second);
    out += ']';
  };
  std::printf("polynomial term table of %zu terms:\n", poly.size());
  for (unsigned t : {1u, threads}) {
    json::SetRenderThreads(t);
    char label[64];
    std::snprintf(label, sizeof label, "%s (%u threads)", t == 1 ? "serial" : "parallel", t);
    Report(label, poly.size(), 3, [&] {
      std::string out;
      // One thread takes the serial path through the flag, not just a thread count of one.
      json::Serialize(out, poly.terms, term, t != 1);
      return out;
    });
  }
  json::SetRenderThreads(0);
}

void NumberTexts() {
  const std::size_t kCount = 10000000;
  std::mt19937_64 rng(14);
  std::vector<long long> ints(kCount);
  // The remainder is made signed before the shift, giving values from -1,000,000,000 to
  // 999,999,999.
  for (auto& v : ints) v = static_cast<long long>(rng() % 2000000000ull) - 1000000000;
  std::vector<double> reals(kCount);
  std::uniform_real_distribution<double> coefficient(-1000.0, 1000.0);
  for (auto& v : reals) v = coefficient(rng);
  std::string out;
  // Allows 26 characters per number, more than the 11 of the longest integer here, so that growing
  // the string is not part of the timing.
  out.reserve(kCount * 26);
  std::printf("number texts (into a reserved string):\n");
  double t0 = bench::Now();
  for (long long v : ints) json::AppendInteger(out, v);
  double dt = bench::Now() - t0;
  std::printf("  %-40s %7.1f M/s\n", "integers of up to ten digits", kCount / dt / 1e6);
  // Empties the string but keeps its storage, so the reals are also written without a new
  // allocation.
  out.clear();
  t0 = bench::Now();
  for (double v : reals) json::AppendReal(out, v);
  dt = bench::Now() - t0;
  std::printf("  %-40s %7.1f M/s\n", "full-precision reals", kCount / dt / 1e6);
}

}  // namespace

int main(int argc, char** argv) {
  const std::uint32_t n = argc > 1 ? static_cast<std::uint32_t>(std::strtoul(argv[1], nullptr, 10)) : 10000;
  unsigned threads = argc > 2 ? static_cast<unsigned>(std::strtoul(argv[2], nullptr, 10)) : 0;
  // A missing, zero or unreadable thread argument all arrive here as 0. The hardware count may
  // itself be reported as 0, hence the minimum of one.
  if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
  std::printf("render threads: %u\n", threads);
  NumberTexts();
  TermTable(threads);
  DenseRows(n, threads);
  DenseTermList(n, threads);
  return 0;
}
