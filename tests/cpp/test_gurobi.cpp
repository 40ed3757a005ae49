// The Gurobi client's own logic: the library search order, file-name
// extensions, status names, and solving through the stand-in library of the
// tests (tests/gurobi_standin), also from two threads at once.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "client/gurobi/gurobi.hpp"
#include "client/gurobi/library.hpp"
#include "core/poly.hpp"

namespace {

namespace fs = std::filesystem;
using libkavit::Binary;
using libkavit::Poly;
using libkavit::client::GurobiClient;

// Scratch files under the system's temporary folder, removed on construction and on destruction.
// The process id in the name keeps test processes that run at once apart, but two of these alive
// in one process would share a root and delete each other's files.
class ScratchTree {
 public:
  ScratchTree() : root_(fs::temp_directory_path() / ("corvane-gurobi-" + std::to_string(::getpid()))) {
    // A folder left by an earlier process with the same id would add stray candidates to the
    // listing.
    fs::remove_all(root_);
  }
  ~ScratchTree() { fs::remove_all(root_); }
  // Creates an empty file with its parent folders and returns the full path, to be compared as a
  // string with what the search lists.
  std::string Touch(const fs::path& relative) {
    const fs::path p = root_ / relative;
    fs::create_directories(p.parent_path());
    std::ofstream(p) << "";
    return p.string();
  }
  std::string Path(const fs::path& relative) const { return (root_ / relative).string(); }

 private:
  fs::path root_;
};

TEST(GurobiLibrarySearch, PlacesInOrderAndNamesNewestFirst) {
  ScratchTree t;
  const std::string bare = t.Touch("home/lib/libgurobi.so");
  const std::string v95 = t.Touch("home/lib/libgurobi95.so");
  const std::string v120 = t.Touch("home/lib/libgurobi120.so");
  const std::string v110 = t.Touch("home/lib/libgurobi110.so");
  // None of the next three may be listed: a word in place of the version, a suffix after .so, and
  // a one-digit version.
  t.Touch("home/lib/libgurobi_light.so");
  t.Touch("home/lib/libgurobi120.so.bak");
  t.Touch("home/lib/libgurobi1.so");
  fs::create_directories(t.Path("home/lib/libgurobi100.so"));  // a folder, not a library
  const std::string opt952 = t.Touch("opt/gurobi952/linux64/lib/libgurobi95.so");
  const std::string opt1200 = t.Touch("opt/gurobi1200/linux64/lib/libgurobi120.so");
  // Neither of these two may be listed: the first lies in a folder not named gurobi*, the second
  // under mac64 instead of linux64.
  t.Touch("opt/other/linux64/lib/libgurobi.so");
  t.Touch("opt/gurobi1300/mac64/lib/libgurobi130.so");
  const std::string wheel = t.Touch("site/gurobipy/.libs/libgurobi130.so");

  libkavit::client::GurobiSearchRoots roots;
  roots.gurobi_home = t.Path("home");
  roots.opt = t.Path("opt");
  roots.python_packages = {t.Path("site/gurobipy"), t.Path("site/missing")};
  // Home comes first, then opt, then the Python packages; the missing package folder adds nothing.
  // In home the unversioned name leads and versions go down as numbers: as text, 95 would come
  // before 120.
  EXPECT_EQ(libkavit::client::ListGurobiLibraryCandidates(roots),
            (std::vector<std::string>{bare, v120, v110, v95, opt1200, opt952, wheel}));

  roots.gurobi_home.clear();
  roots.python_packages.clear();
  roots.opt = t.Path("nowhere");
  EXPECT_TRUE(libkavit::client::ListGurobiLibraryCandidates(roots).empty());
}

TEST(GurobiFiles, EffectiveExtension) {
  // One compression suffix is dropped before the extension is taken: m.rlp.zip gives .rlp, while
  // model.gz leaves model and so nothing. .tar is not dropped, case is kept, and a bare .lp counts
  // as an extension, unlike in std::filesystem.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"out/model.lp.gz", ".lp"}, {"model.gz", ""},   {"dir.x/model", ""},  {"model.MPS", ".MPS"},
      {".lp", ".lp"},             {"a/.lp", ".lp"},   {"m.rlp.zip", ".rlp"}, {"m.dlp.7z", ".dlp"},
      {"m.mps.bz2", ".mps"},      {"m.lp.tar", ".tar"}, {"..", ""},         {"", ""},
  };
  for (const auto& [path, extension] : cases) EXPECT_EQ(libkavit::client::GetFileExtension(path), extension) << path;
}

TEST(GurobiStatus, NamesAndCodesOutsideTheTable) {
  EXPECT_EQ(libkavit::client::GurobiStatusName(2), "OPTIMAL");
  EXPECT_EQ(libkavit::client::GurobiStatusName(15), "USER_OBJ_LIMIT");
  // 16 is the first code past the last name, 15.
  for (int code : {0, -1, 16, 1 << 30}) EXPECT_EQ(libkavit::client::GurobiStatusName(code), "UNKNOWN");
}

TEST(GurobiClientCopies, ValuesOnlyAndAccessorsStayWithTheirObject) {
  GurobiClient a;
  a.parameters.threads.set(2);
  a.write_model.set("a.lp");
  GurobiClient b(a);
  // Fails if the copied accessors still write to a's values.
  b.parameters.threads.set(5);
  b.write_model.set("b.lp");
  EXPECT_EQ(*a.parameters.threads.get(), 2);
  EXPECT_EQ(*a.write_model.get(), "a.lp");
  a = b;
  b.parameters.threads.set(7);
  EXPECT_EQ(*a.parameters.threads.get(), 5);
  EXPECT_EQ(*b.parameters.threads.get(), 7);
}

// 2 q0 q1 - q0 - q2 + 1 has its minimum -1 at (1, 0, 1).
Poly<Binary, double> Example() {
  Poly<Binary, double> f;
  auto term = [](std::vector<std::uint32_t> v) { return libkavit::MakeTermFrom<Binary>(v); };
  f.AddTerm(term({0, 1}), 2.0);
  f.AddTerm(term({0}), -1.0);
  f.AddTerm(term({2}), -1.0);
  // The empty term is the constant: at (1, 0, 1) the others sum to -2, and this makes it -1.
  f.AddTerm(term({}), 1.0);
  return f;
}

TEST(GurobiSolve, ThroughTheStandInFromTwoThreads) {
  GurobiClient client;
  client.gurobi_path.set(CORVANE_GUROBI_STANDIN);
  const auto f = Example();
  // Sized before the threads start, so each writes its own element without a lock.
  std::vector<GurobiClient::Result> results(2);
  std::vector<std::thread> threads;
  for (int k = 0; k < 2; ++k) threads.emplace_back([&, k] { results[k] = client.Solve(f, 5); });
  for (auto& t : threads) t.join();
  for (const auto& r : results) {
    ASSERT_EQ(r.solutions.size(), 1u);
    // Five variables were asked for but f uses only 0 to 2; the last two are expected as 0.
    EXPECT_EQ(r.solutions[0].values, (std::vector<int>{1, 0, 1, 0, 0}));
    EXPECT_EQ(r.solutions[0].energy, -1.0);
    EXPECT_TRUE(r.status.optimal);
  }
}

}  // namespace
