// The small helpers every client shares: the dump-file writer and the
// reading of binary answers as spins.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "client/dump_file.hpp"
#include "client/result.hpp"
#include "client/spin_values.hpp"

namespace {

namespace fs = std::filesystem;
using libkavit::client::BinaryAnswerToSpins;
using libkavit::client::BinaryValuesToSpins;
using libkavit::client::BinaryResultToSpins;
using libkavit::client::BinaryValueToSpin;
using libkavit::client::ClientSolution;
using libkavit::client::DumpWanted;
using libkavit::client::LenientElement;
using libkavit::client::WriteDumpFile;
using libkavit::client::WriteDumpFileIfWanted;

// A fresh directory of this test's own, removed with everything in it.
class DumpDir {
 public:
  DumpDir() : path_(fs::temp_directory_path() / ("corvane_dump_" + std::to_string(::getpid()))) {
    fs::remove_all(path_);
    fs::create_directories(path_);
  }
  ~DumpDir() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  std::string operator/(const std::string& name) const { return (path_ / name).string(); }

 private:
  fs::path path_;
};

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string FailureOf(const std::string& path, const std::string& text) {
  try {
    WriteDumpFile(path, text);
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "(no error)";
}

TEST(DumpFile, WritesTheTextByteForByteAndReplacesTheOldContent) {
  DumpDir dir;
  const std::string path = dir / "dump.txt";
  // Line endings, a NUL, bytes that are not UTF-8, and no trailing newline:
  // the file holds the text exactly as it was sent or received.
  const std::string texts[] = {
      std::string("a\r\nb\nc\0d\xff\xfe", 10),
      "",
      std::string(100000, 'x'),
      "short",
  };
  {
    std::ofstream(path) << std::string(200000, 'o');  // longer than any text below
  }
  for (const std::string& text : texts) {
    WriteDumpFile(path, text);
    EXPECT_EQ(ReadAll(path), text) << "text of " << text.size() << " bytes";
  }
}

TEST(DumpFile, AFileThatCannotBeWrittenNamesThePath) {
  DumpDir dir;
  const std::string cases[] = {
      dir / "",                    // a directory
      dir / "missing/dump.json",   // a missing directory
  };
  for (const std::string& path : cases) EXPECT_EQ(FailureOf(path, "{}"), "Failed to write file: " + path);
  // A device that accepts the open and refuses the bytes: the failure shows
  // only when the written text is flushed, and must not pass silently.
  if (fs::exists("/dev/full")) {
    EXPECT_EQ(FailureOf("/dev/full", "{}"), "Failed to write file: /dev/full");
  }
}

TEST(DumpFile, OnlyASetNonEmptyPathAsksForADump) {
  DumpDir dir;
  const std::string path = dir / "dump.txt";
  struct Case {
    std::optional<std::string> setting;
    bool wanted;
  };
  const Case cases[] = {{std::nullopt, false}, {std::string(), false}, {path, true}};
  for (const Case& c : cases) {
    EXPECT_EQ(DumpWanted(c.setting), c.wanted);
    fs::remove(path);
    WriteDumpFileIfWanted(c.setting, "body");
    EXPECT_EQ(fs::exists(path), c.wanted);
  }
  // An empty path never reaches the file system, even where "" would fail.
  EXPECT_NO_THROW(WriteDumpFileIfWanted(std::string(), "body"));
}

TEST(SpinValues, ZeroReadsAsMinusOneAndEveryOtherValueIsKept) {
  // The answer of a binary service for a spin problem (s = 2x - 1). A value
  // the service should never send stays what it was (not 2v - 1, which would
  // make 7 into 13 and -1 into -3), so the answer check reports the value
  // actually received.
  const struct {
    int binary;
    int spin;
  } cases[] = {{0, -1}, {1, 1}, {-1, -1}, {7, 7}, {2, 2}, {-2147483647 - 1, -2147483647 - 1}};
  for (const auto& c : cases) EXPECT_EQ(BinaryValueToSpin(c.binary), c.spin) << c.binary;
}

TEST(SpinValues, WholeAnswersKeepEnergiesAndFrequencies) {
  std::vector<ClientSolution<double>> solutions(3);
  solutions[0].values = {0, 1, 0};
  solutions[0].energy = -2.5;
  solutions[0].frequency = 4;
  solutions[1].values = {};
  solutions[2].values = {1, 3};
  BinaryValuesToSpins(solutions);
  EXPECT_EQ(solutions[0].values, (std::vector<int>{-1, 1, -1}));
  EXPECT_EQ(solutions[0].energy, -2.5);
  EXPECT_EQ(solutions[0].frequency, 4u);
  EXPECT_TRUE(solutions[1].values.empty());
  EXPECT_EQ(solutions[2].values, (std::vector<int>{1, 3}));

  struct Result {
    std::vector<ClientSolution<double>> solutions;
    std::optional<LenientElement> lenient;
    int status = 0;
  };
  Result r;
  r.solutions.resize(1);
  r.solutions[0].values = {1, 0};
  r.status = 7;
  const Result spins = BinaryAnswerToSpins(std::move(r));
  EXPECT_EQ(spins.solutions[0].values, (std::vector<int>{1, -1}));
  EXPECT_EQ(spins.status, 7);
  EXPECT_FALSE(spins.lenient);
}

// A value that was never binary is kept, and the first one recorded: kept
// as it came, -1 would read as a spin.
TEST(SpinValues, ValuesOutsideBinaryAreRecorded) {
  struct Result {
    std::vector<ClientSolution<double>> solutions;
    std::optional<LenientElement> lenient;
  };
  Result r;
  r.solutions.resize(2);
  r.solutions[0].values = {1, 0};
  r.solutions[1].values = {0, -1, 7};
  BinaryResultToSpins(r);
  EXPECT_EQ(r.solutions[1].values, (std::vector<int>{-1, -1, 7}));
  ASSERT_TRUE(r.lenient);
  EXPECT_EQ(r.lenient->kind, LenientElement::Kind::kOutsideBinary);
  EXPECT_EQ(r.lenient->where, "position 1 of solution 1");
  EXPECT_EQ(r.lenient->text, "-1");
}

}  // namespace
