// The external-process client against small solver commands of our own
// (tests/commands/): the problem text, the answer grammar, the command line,
// the bounded exchange with the child and its end.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "client/external_process/external_process.hpp"
#include "core/matrix_convert.hpp"
#include "core/poly.hpp"
#include "tests/cpp/forked_child.hpp"
#include "tests/cpp/messages.hpp"

namespace {

namespace fs = std::filesystem;
using libkavit::Binary;
using libkavit::Ising;
using libkavit::IsingMatrix;
using libkavit::Poly;
using libkavit::QuboMatrix;
using libkavit::client::ExternalProcessAnnealerClient;
namespace ep = libkavit::client::external_process;
using Clock = std::chrono::steady_clock;
using Ms = ExternalProcessAnnealerClient::Milliseconds;

const std::string kInvalid = "This solver result is invalid. [";

std::string CommandPath(const std::string& name) {
  return std::string(CORVANE_SOURCE_DIR) + "/tests/commands/" + name;
}

// "python3 <script> <args...>", the script path quoted as a whole.
std::string Command(const std::string& script, const std::string& args = "") {
  std::string c = "python3 \"" + CommandPath(script) + "\"";
  if (!args.empty()) c += " " + args;
  return c;
}

// The default timeout only bounds a command that hangs: a loaded machine
// may take seconds to start an interpreter.
ExternalProcessAnnealerClient MakeClient(const std::string& command, long long timeout_ms = 120000) {
  ExternalProcessAnnealerClient client;
  client.parameters.command.set(command);
  client.parameters.timeout.set(Ms(timeout_ms));
  return client;
}

template <class V>
libkavit::Term T(std::vector<std::uint32_t> indices) {
  return libkavit::MakeTermFrom<V>(indices);
}

template <class T>
QuboMatrix<T> Upper(std::size_t n, const std::vector<T>& cells) {
  QuboMatrix<T> m(n);
  std::copy(cells.begin(), cells.end(), m.data());
  return m;
}

// True when this process has no child left, running or unreaped.
bool NoChildren() {
  int status = 0;
  return ::waitpid(-1, &status, WNOHANG) == -1 && errno == ECHILD;
}

std::string ReadFile(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string DefaultStream(double v) {
  std::ostringstream os;
  os << v;
  return os.str();
}

// A temporary directory and environment for one test; the record file of
// record.py lives in it.
class CommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "corvane-extproc-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    ::setenv("CORVANE_TEST_RECORD", (dir_ / "record").c_str(), 1);
    ::unsetenv("CORVANE_TEST_ANSWER");
    ::unsetenv("CORVANE_TEST_PIDFILE");
  }
  void TearDown() override {
    ::unsetenv("CORVANE_TEST_RECORD");
    ::unsetenv("CORVANE_TEST_ANSWER");
    ::unsetenv("CORVANE_TEST_PIDFILE");
    std::error_code ec;
    fs::remove_all(dir_, ec);
    EXPECT_TRUE(NoChildren());
  }

  // The arguments and the problem text record.py saw.
  std::pair<std::vector<std::string>, std::string> Record() const {
    std::istringstream in(ReadFile(dir_ / "record"));
    std::string line;
    std::getline(in, line);
    std::vector<std::string> args(std::stoul(line));
    for (auto& a : args) std::getline(in, a);
    std::stringstream rest;
    rest << in.rdbuf();
    return {args, rest.str()};
  }

  fs::path dir_;
};

// ---- problem text -------------------------------------------------------------

TEST(ExternalProcessText, LayoutOfRealAndIntegerMatrices) {
  const auto real = Upper<double>(3, {1, -2, 0.5, 3, 0, 4});
  EXPECT_EQ(ExternalProcessAnnealerClient::MakeProblemText(real, 1.5, 1000), "1000\n3\n1 -2 0.5\n3 0\n4\n1.5\n");
  const auto integer = Upper<int>(2, {7, -3, 0});
  EXPECT_EQ(ExternalProcessAnnealerClient::MakeProblemText(integer, -2147483647 - 1, 0), "0\n2\n7 -3\n0\n-2147483648\n");
  EXPECT_EQ(ExternalProcessAnnealerClient::MakeProblemText(QuboMatrix<double>(), 2.5, 7), "7\n0\n2.5\n");
}

TEST(ExternalProcessText, RealNumbersAsADefaultStreamWritesThem) {
  std::vector<double> values = {1,       0.5,      3.14159265, 1234567,  0.0001,      0.00001, -0.0,
                                999999,  999999.5, 1e6,        -999999,  123456.5,    1e-5,    1e15,
                                1e16,    2.5e-300, 5e-324,     1.797e308, std::numeric_limits<double>::infinity(),
                                -std::numeric_limits<double>::infinity(), std::nan(""), -std::nan(""),
                                9.9999951e-5, 0.000999999, 99999.95,  -1e-4, 1e-4, 123457.5, 2.5, 0.0001234565, 999999.4999,
                                1.0000005, 9.9999949999e5};
  std::mt19937_64 random(7);
  for (int k = 0; k < 20000; ++k) {
    values.push_back(std::bit_cast<double>(random()));                                // any bit pattern
    values.push_back(std::ldexp(static_cast<double>(random() % 2000001) - 1e6, -static_cast<int>(random() % 24)));
    values.push_back(std::round(std::uniform_real_distribution<double>(-2e6, 2e6)(random)));
    values.push_back(std::uniform_real_distribution<double>(-10, 10)(random));
    values.push_back(std::exp(std::uniform_real_distribution<double>(-12, 16)(random)));
  }
  // A text many times the size of the formatting buffer, with rows of every
  // length; the constant is formatted the same way.
  const std::size_t n = 400;
  QuboMatrix<double> m(n);
  for (std::size_t k = 0; k < m.cell_count(); ++k) m.data()[k] = values[k % values.size()];
  std::string expected = "60000\n400\n";
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t j = i; j < n; ++j) expected += DefaultStream(m.At(i, j)) + (j + 1 < n ? " " : "\n");
  expected += DefaultStream(-1.5e-5) + "\n";
  ASSERT_EQ(ExternalProcessAnnealerClient::MakeProblemText(m, -1.5e-5, 60000), expected);
  for (std::size_t k = 0; k < values.size(); k += 97) {
    const std::string text = ExternalProcessAnnealerClient::MakeProblemText(QuboMatrix<double>(), values[k], 1);
    ASSERT_EQ(text, "1\n0\n" + DefaultStream(values[k]) + "\n");
  }
}

// ---- answer grammar -------------------------------------------------------------

TEST(ExternalProcessAnswer, ValidAndInvalidAnswers) {
  const std::vector<int> expected = {0, 1, 1};
  for (const char* ok : {"0 1 1", "0 1 1\n", "  0 1 1 \r\n", "\t0 1 1\v\f"})
    EXPECT_EQ(ep::ParseAnswer(ok, 3), expected) << ok;
  struct Case {
    std::string output;
    std::size_t n;
    std::string inside;
  };
  // After the trimmed answer: what a valid one is.
  const std::string three = "] (expected 3 values, each 0 or 1)";
  const std::string one = "] (expected 1 value, 0 or 1)";
  const std::string none = "] (a problem without variables has no valid answer)";
  const std::vector<Case> invalid = {
      {"0  1 1", 3, "0  1 1" + three},
      {"0\n1\n1\n", 3, "0\n1\n1" + three},
      {"0,1,1", 3, "0,1,1" + three},
      {"0 1", 3, "0 1" + three},
      {"0 1 1 0", 3, "0 1 1 0" + three},
      {"0 1\t1", 3, "0 1\t1" + three},
      {"", 1, one},
      {"2", 1, "2" + one},
      {"01", 1, "01" + one},
      {"0 \xa0", 2, "0 \xa0] (expected 2 values, each 0 or 1)"},
      {"\n", 0, none},
      {"1 0 ", 0, "1 0" + none},
  };
  for (const Case& c : invalid)
    EXPECT_EQ(MessageOf([&] { ep::ParseAnswer(c.output, c.n); }), kInvalid + c.inside) << c.output;
}

// ---- command line ------------------------------------------------------------------

TEST(ExternalProcessCommandLine, SplitsAtBlanksOutsideQuotes) {
  using Args = std::vector<std::string>;
  const std::vector<std::pair<std::string, Args>> cases = {
      {"solver", {"solver"}},
      {"  solver   -a  b ", {"solver", "-a", "b"}},
      {"\"my solver\" -x", {"my solver", "-x"}},
      {"a\tb c", {"a\tb", "c"}},
      {"say \"a b\"c", {"say", "\"a b\"c"}},
      {"say a\\\"b c\\\" d", {"say", "a\"b c\"", "d"}},
      {"say \\\"x\\\"", {"say", "\"x\""}},
      {"say \"\" end", {"say", "", "end"}},
      {"say \"unterminated quote", {"say", "\"unterminated quote"}},
      {"", {}},
      {"   ", {}},
  };
  for (const auto& [line, args] : cases) EXPECT_EQ(ep::SplitCommandLine(line), args) << line;
}

// ---- settings --------------------------------------------------------------------

TEST(ExternalProcessParameters, SettersAndCopies) {
  ExternalProcessAnnealerClient client;
  EXPECT_FALSE(client.parameters.timeout.get().has_value());
  EXPECT_FALSE(client.parameters.command.get().has_value());
  client.parameters.timeout.set(Ms(1000));
  EXPECT_EQ(MessageOf([&] { client.parameters.timeout.set(Ms(-1)); }), "timeout must be >= 0");
  EXPECT_EQ(client.parameters.timeout.get(), Ms(1000));
  client.parameters.timeout.set(Ms(0));
  client.parameters.command.set("");
  EXPECT_EQ(client.parameters.command.get(), "");

  ExternalProcessAnnealerClient copy = client;
  copy.parameters.command.set("other");
  copy.parameters.timeout.set(Ms(5));
  EXPECT_EQ(client.parameters.command.get(), "");
  EXPECT_EQ(client.parameters.timeout.get(), Ms(0));
  client = copy;
  copy.parameters.timeout.set(Ms(9));
  EXPECT_EQ(client.parameters.timeout.get(), Ms(5));
  EXPECT_EQ(client.parameters.command.get(), "other");
}

TEST(ExternalProcessParameters, MissingSettingsAreRefusedBeforeAnythingStarts) {
  ExternalProcessAnnealerClient client;
  const auto m = Upper<double>(1, {1});
  EXPECT_EQ(MessageOf([&] { client.Solve(m, 0.0); }), "timeout is not set.");
  client.parameters.command.set("solver");
  EXPECT_EQ(MessageOf([&] { client.Solve(m, 0.0); }), "timeout is not set.");
  ExternalProcessAnnealerClient no_command;
  no_command.parameters.timeout.set(Ms(100));
  EXPECT_EQ(MessageOf([&] { no_command.Solve(m, 0.0); }), "command is not set");
  for (const char* blank : {"", "   "}) {
    no_command.parameters.command.set(blank);
    EXPECT_EQ(MessageOf([&] { no_command.Solve(m, 0.0); }), "command is not set");
  }
  // A polynomial that cannot become a matrix is refused first.
  Poly<Binary, double> cubic;
  cubic.AddTerm(T<Binary>({0, 1, 2}), 1.0);
  EXPECT_EQ(MessageOf([&] { ExternalProcessAnnealerClient().Solve(cubic); }), libkavit::kNotQuadratic);
  EXPECT_TRUE(NoChildren());
}

// ---- solving ----------------------------------------------------------------------

template <class T>
double BruteForceMinimum(const QuboMatrix<T>& m, T constant) {
  double best = std::numeric_limits<double>::infinity();
  const std::size_t n = m.size();
  for (std::uint32_t bits = 0; bits < (1u << n); ++bits) {
    std::vector<int> x(n);
    for (std::size_t i = 0; i < n; ++i) x[i] = (bits >> i) & 1;
    best = std::min(best, static_cast<double>(m.Evaluate(x)) + static_cast<double>(constant));
  }
  return best;
}

TEST_F(CommandTest, BruteForceCommandFindsTheMinimum) {
  const auto client = MakeClient(Command("brute_force.py"));
  std::mt19937 random(3);
  for (std::size_t n : {1, 2, 5, 8}) {
    // Quarters have few digits, so the command sees the exact values.
    QuboMatrix<double> real(n);
    QuboMatrix<int> integer(n);
    for (std::size_t k = 0; k < real.cell_count(); ++k) {
      real.data()[k] = static_cast<int>(random() % 41) / 4.0 - 5.0;
      integer.data()[k] = static_cast<int>(random() % 21) - 10;
    }
    const auto r = client.Solve(real, 0.75);
    ASSERT_TRUE(r.has_value());
    ASSERT_EQ(r->solutions.size(), 1u);
    EXPECT_EQ(r->solutions[0].values.size(), n);
    EXPECT_EQ(r->solutions[0].frequency, 1u);
    EXPECT_DOUBLE_EQ(r->solutions[0].energy, BruteForceMinimum(real, 0.75));
    EXPECT_GE(r->timing.annealing_time, 0.0);
    EXPECT_EQ(r->timing.annealing_time, std::trunc(r->timing.annealing_time));
    EXPECT_EQ(r->timing(), r->timing.annealing_time);

    const auto i = client.Solve(integer, -3);
    EXPECT_EQ(i->solutions[0].energy, BruteForceMinimum(integer, -3));
  }
}

TEST_F(CommandTest, EnergyComesFromTheFullValues) {
  // The command sees 0.1234567 rounded; the energy does not.
  ::setenv("CORVANE_TEST_ANSWER", "1 1\n", 1);
  const auto client = MakeClient(Command("record.py"));
  const auto m = Upper<double>(2, {0.1234567, 1e-7, 2});
  const auto r = client.Solve(m, 0.5);
  EXPECT_EQ(r->solutions[0].values, (std::vector<int>{1, 1}));
  EXPECT_DOUBLE_EQ(r->solutions[0].energy, 0.1234567 + 1e-7 + 2 + 0.5);
  EXPECT_EQ(Record().second, "120000\n2\n0.123457 1e-07\n2\n0.5\n");
}

TEST_F(CommandTest, SpinAndPolynomialInputsBecomeQuboMatrices) {
  const auto client = MakeClient(Command("record.py"));

  // s0 s1 is 4 x0 x1 - 2 x0 - 2 x1 + 1.
  Poly<Ising, double> s01;
  s01.AddTerm(T<Ising>({0, 1}), 1.0);
  ::setenv("CORVANE_TEST_ANSWER", "1 0", 1);
  auto r = client.Solve(s01);
  EXPECT_EQ(Record().second, "120000\n2\n-2 4\n-2\n1\n");
  EXPECT_EQ(r->solutions[0].values, (std::vector<int>{1, 0}));
  EXPECT_EQ(r->solutions[0].energy, -1.0);

  // A constant alone is a 1 x 1 zero matrix.
  Poly<Binary, int> three;
  three.AddTerm(libkavit::Term(), 3);
  ::setenv("CORVANE_TEST_ANSWER", "1", 1);
  r = client.Solve(three);
  EXPECT_EQ(Record().second, "120000\n1\n0\n3\n");
  EXPECT_EQ(r->solutions[0].energy, 3.0);

  // Every index below the largest gets a row.
  Poly<Binary, double> gap;
  gap.AddTerm(T<Binary>({0}), 1.0);
  gap.AddTerm(T<Binary>({5}), -1.0);
  ::setenv("CORVANE_TEST_ANSWER", "1 0 0 0 0 1", 1);
  r = client.Solve(gap);
  EXPECT_EQ(r->solutions[0].energy, 0.0);
  ::setenv("CORVANE_TEST_ANSWER", "1 1", 1);
  EXPECT_EQ(MessageOf([&] { client.Solve(gap); }), kInvalid + "1 1] (expected 6 values, each 0 or 1)");

  // Field 1 and constant 2 on one spin: Q(0, 0) = 2, constant 1.
  IsingMatrix<int> field(1);
  field.data()[0] = 1;
  ::setenv("CORVANE_TEST_ANSWER", "1", 1);
  EXPECT_EQ(client.Solve(field, 2)->solutions[0].energy, 3.0);
  EXPECT_EQ(Record().second, "120000\n1\n2\n1\n");
  ::setenv("CORVANE_TEST_ANSWER", "0", 1);
  EXPECT_EQ(client.Solve(field, 2)->solutions[0].energy, 1.0);
  IsingMatrix<double> real_field(1);
  real_field.data()[0] = 1.0;
  EXPECT_EQ(client.Solve(real_field, 2.0)->solutions[0].energy, 1.0);

  // The integer spin polynomial's energy at s = 2x - 1, constant included.
  Poly<Ising, int> spins;
  spins.AddTerm(T<Ising>({0, 1}), 3);
  spins.AddTerm(T<Ising>({1}), -2);
  spins.AddTerm(libkavit::Term(), 5);
  ::setenv("CORVANE_TEST_ANSWER", "0 1", 1);
  EXPECT_EQ(client.Solve(spins)->solutions[0].energy, 3.0 * -1 * 1 - 2 * 1 + 5);
}

TEST_F(CommandTest, ExitStatusAndStandardErrorAreIgnored) {
  const auto client = MakeClient(Command("echo_answer.py", "\"1 0\" 1 \"a complaint\""));
  const auto r = client.Solve(Upper<int>(2, {1, 1, 1}), 0);
  EXPECT_EQ(r->solutions[0].values, (std::vector<int>{1, 0}));
}

TEST_F(CommandTest, MalformedAnswerIsReported) {
  const auto client = MakeClient(Command("echo_answer.py", "0,1,1\\n"));
  const std::string three = "] (expected 3 values, each 0 or 1)";
  EXPECT_EQ(MessageOf([&] { client.Solve(Upper<double>(3, {1, 1, 1, 1, 1, 1}), 0.0); }), kInvalid + "0,1,1" + three);
  const auto lines = MakeClient(Command("echo_answer.py", "0\\n1\\n1\\n"));
  EXPECT_EQ(MessageOf([&] { lines.Solve(Upper<double>(3, {1, 1, 1, 1, 1, 1}), 0.0); }), kInvalid + "0\n1\n1" + three);
}

TEST_F(CommandTest, CommandLineReachesTheProgramAndPathIsSearched) {
  // A program name with a blank, quoted as a whole.
  const fs::path spaced = dir_ / "my solver";
  fs::create_symlink(CommandPath("record.py"), spaced);
  auto client = MakeClient("\"" + spaced.string() + "\"   -x  \"a b\"");
  client.Solve(Upper<int>(1, {1}), 0);
  EXPECT_EQ(Record().first, (std::vector<std::string>{"-x", "a b"}));

  // A bare name is found on PATH, in order; empty and relative entries are
  // skipped.
  const fs::path bin = dir_ / "bin";
  fs::create_directory(bin);
  fs::create_symlink(CommandPath("record.py"), bin / "corvane-test-solver");
  const std::string old_path = std::getenv("PATH");
  ::setenv("PATH", ("::relative:" + bin.string() + ":" + old_path).c_str(), 1);
  client.parameters.command.set("corvane-test-solver one");
  client.Solve(Upper<int>(1, {1}), 0);
  EXPECT_EQ(Record().first, (std::vector<std::string>{"one"}));
  EXPECT_EQ(ep::ResolveProgram("corvane-test-solver"), (bin / "corvane-test-solver").string());

  // Never from the working directory, not even through an empty PATH entry.
  const fs::path old_cwd = fs::current_path();
  fs::current_path(bin);
  ::setenv("PATH", (":.:" + old_path).c_str(), 1);
  // The error names the program it could not run.
  const std::string not_found = "execve failed: No such file or directory (program \"";
  const std::string not_on_path = "\" is not in any absolute directory of PATH)";
  EXPECT_EQ(MessageOf([&] { client.Solve(Upper<int>(1, {1}), 0); }), not_found + "corvane-test-solver" + not_on_path);
  fs::current_path(old_cwd);
  ::setenv("PATH", old_path.c_str(), 1);

  // A path is used as it is; a missing one fails in execve.
  client.parameters.command.set((dir_ / "missing").string());
  EXPECT_EQ(MessageOf([&] { client.Solve(Upper<int>(1, {1}), 0); }), not_found + (dir_ / "missing").string() + "\")");
  client.parameters.command.set("corvane-no-such-program --flag");
  EXPECT_EQ(MessageOf([&] { client.Solve(Upper<int>(1, {1}), 0); }),
            not_found + "corvane-no-such-program" + not_on_path);
  try {
    client.Solve(Upper<int>(1, {1}), 0);
    ADD_FAILURE() << "no error";
  } catch (const std::system_error& e) {
    EXPECT_EQ(e.code(), std::error_code(ENOENT, std::system_category()));
  }
  EXPECT_TRUE(NoChildren());
}

// ---- bounded waits ------------------------------------------------------------------

// The error of a solve that must fail, and how long it took.
template <class T>
std::pair<std::string, double> TimedFailure(const ExternalProcessAnnealerClient& client, const QuboMatrix<T>& m) {
  const auto start = Clock::now();
  const std::string message = MessageOf([&] { client.Solve(m, T(0)); });
  return {message, std::chrono::duration<double>(Clock::now() - start).count()};
}

// The timeout message: the limit and the command line after "Timeout.".
std::string TimeoutMessage(long long ms, const std::string& command) {
  return "Timeout. (limit " + std::to_string(ms) + " ms, command: " + command + ")";
}

// The bounds on how long a failing solve takes only have to tell it from a
// command left to run (they sleep 30 s or more), on a loaded machine too.
TEST_F(CommandTest, DeadlineBoundsEveryCommand) {
  const auto small = Upper<double>(2, {1, -1, 1});
  // A zero timeout has passed before the wait begins.
  EXPECT_EQ(TimedFailure(MakeClient(Command("brute_force.py"), 0), small).first,
            TimeoutMessage(0, Command("brute_force.py")));

  auto [message, seconds] = TimedFailure(MakeClient(Command("never_answers.py"), 400), small);
  EXPECT_EQ(message, TimeoutMessage(400, Command("never_answers.py")));
  EXPECT_LT(seconds, 20.0);
  EXPECT_TRUE(NoChildren());

  // The problem text (about 4 MB) is far larger than a pipe holds.
  QuboMatrix<int> large(2000);
  std::fill(large.data(), large.data() + large.cell_count(), 1);
  std::tie(message, seconds) = TimedFailure(MakeClient(Command("never_reads.py"), 400), large);
  EXPECT_EQ(message, TimeoutMessage(400, Command("never_reads.py")));
  EXPECT_LT(seconds, 20.0);
  EXPECT_TRUE(NoChildren());

  // A flood of output is refused once it passes the bound.
  std::tie(message, seconds) = TimedFailure(MakeClient(Command("prints_megabytes.py")), small);
  EXPECT_EQ(message, kInvalid + "the answer is longer than " + std::to_string(ep::OutputLimit(2)) +
                         " bytes] (expected 2 values, each 0 or 1)");
  EXPECT_LT(seconds, 20.0);
  EXPECT_TRUE(NoChildren());

  // The client still works afterwards.
  EXPECT_EQ(MakeClient(Command("brute_force.py")).Solve(small, 0.0)->solutions[0].energy, 0.0);
}

TEST_F(CommandTest, InvalidAnswerSaysHowTheCommandEnded) {
  const auto one = Upper<int>(1, {1});
  struct Case {
    std::string command;
    std::string message;
  };
  const std::string valid = "] (expected 1 value, 0 or 1";
  const std::vector<Case> cases = {
      {Command("echo_answer.py", "\"\" 3"), kInvalid + valid + "; the command exited with status 3)"},
      {Command("echo_answer.py", "\"0 1\" 1"), kInvalid + "0 1" + valid + "; the command exited with status 1)"},
      {"/bin/sh -c \"kill -TERM $$\"", kInvalid + valid + "; the command was ended by signal 15, SIGTERM)"},
      // Status 0, or a command still running after its output ended, adds nothing.
      {Command("echo_answer.py", "\"\" 0"), kInvalid + valid + ")"},
      {"/bin/sh -c \"echo 2; exec >&-; sleep 30\"", kInvalid + "2" + valid + ")"},
  };
  for (const Case& c : cases) {
    const auto [message, seconds] = TimedFailure(MakeClient(c.command), one);
    EXPECT_EQ(message, c.message) << c.command;
    EXPECT_LT(seconds, 20.0) << c.command;
  }
}

TEST_F(CommandTest, OutputHeldByALeftoverProcessEndsWithTheCommand) {
  // The shell answers and exits; the sleep it started keeps the output open.
  const auto start = Clock::now();
  const auto r = MakeClient("/bin/sh -c \"sleep 30 & echo 1 0\"").Solve(Upper<int>(2, {1, 1, 1}), 0);
  EXPECT_EQ(r->solutions[0].values, (std::vector<int>{1, 0}));
  EXPECT_LT(std::chrono::duration<double>(Clock::now() - start).count(), 20.0);
}

TEST_F(CommandTest, CommandThatStopsReadingStillAnswers) {
  // The rest of the text is dropped; writing to the closed input must not
  // raise SIGPIPE in this process.
  QuboMatrix<int> large(2000);
  std::fill(large.data(), large.data() + large.cell_count(), -1);
  const auto r = MakeClient(Command("closes_input_then_answers.py", "2000")).Solve(large, 4);
  EXPECT_EQ(r->solutions[0].values, std::vector<int>(2000, 0));
  EXPECT_EQ(r->solutions[0].energy, 4.0);
}

TEST_F(CommandTest, CommandStillRunningAfterItsAnswerIsKilled) {
  const auto start = Clock::now();
  const auto r = MakeClient(Command("valid_then_keeps_running.py")).Solve(Upper<int>(3, {1, 1, 1, 1, 1, 1}), 0);
  EXPECT_EQ(r->solutions[0].values, (std::vector<int>{0, 0, 0}));
  EXPECT_LT(std::chrono::duration<double>(Clock::now() - start).count(), 20.0);
  EXPECT_TRUE(NoChildren());
}

std::atomic<int> g_custom_handler_calls{0};
void CustomHandler(int) { ++g_custom_handler_calls; }

TEST_F(CommandTest, CtrlCEndsTheWait) {
  struct sigaction custom {}, previous{};
  custom.sa_handler = CustomHandler;
  sigemptyset(&custom.sa_mask);
  ASSERT_EQ(::sigaction(SIGINT, &custom, &previous), 0);

  // The signal goes out once the command runs and the client waits for it:
  // its wait has put a handler of its own in place of ours. Sent earlier, it
  // would meet our handler, and the solve would run into its timeout.
  const fs::path pidfile = dir_ / "pid";
  ::setenv("CORVANE_TEST_PIDFILE", pidfile.c_str(), 1);
  const auto client = MakeClient(Command("never_answers.py"), 60000);
  Clock::time_point sent;
  std::thread interrupter([&] {
    const auto waiting = [&] {
      struct sigaction now {};
      ::sigaction(SIGINT, nullptr, &now);
      return fs::exists(pidfile) && now.sa_handler != CustomHandler;
    };
    const auto give_up = Clock::now() + std::chrono::seconds(30);
    while (!waiting() && Clock::now() < give_up) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    sent = Clock::now();
    ::kill(::getpid(), SIGINT);
  });
  std::string message = "<no exception>";
  try {
    client.Solve(Upper<double>(1, {1}), 0.0);
  } catch (const ep::Interrupted& e) {
    message = e.what();
  }
  const auto ended = Clock::now();
  interrupter.join();
  EXPECT_EQ(message, "KeyboardInterrupt");
  // Far below the timeout, and far above the time a loaded machine takes to
  // end and reap the command.
  EXPECT_LT(std::chrono::duration<double>(ended - sent).count(), 10.0);
  EXPECT_TRUE(NoChildren());

  // The previous handler is back and the next solve works.
  struct sigaction now {};
  ::sigaction(SIGINT, nullptr, &now);
  EXPECT_EQ(now.sa_handler, CustomHandler);
  EXPECT_EQ(g_custom_handler_calls.load(), 0);
  EXPECT_EQ(MakeClient(Command("brute_force.py")).Solve(Upper<double>(1, {-1}), 0.0)->solutions[0].energy, -1.0);
  ::sigaction(SIGINT, &previous, nullptr);
}

// ---- the program's end -------------------------------------------------------------

// The processes that still run (a zombie, which a host whose first process
// does not reap may leave, runs nothing) in any of `groups`.
std::vector<pid_t> RunningIn(const std::vector<pid_t>& groups) {
  std::vector<pid_t> found;
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return found;
  while (const dirent* entry = ::readdir(proc)) {
    const std::string name = entry->d_name;
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = ReadFile(fs::path("/proc") / name / "stat");
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 1));
    std::string state;
    pid_t parent = 0, group = 0;
    if (!(rest >> state >> parent >> group) || state == "Z") continue;
    if (std::find(groups.begin(), groups.end(), group) != groups.end()) found.push_back(std::stoi(name));
  }
  ::closedir(proc);
  return found;
}

// The process ids noted in `file`, one a line.
std::vector<pid_t> Noted(const fs::path& file) {
  std::istringstream in(ReadFile(file));
  std::vector<pid_t> pids;
  for (pid_t pid = 0; in >> pid;) pids.push_back(pid);
  return pids;
}

// The processes of `groups` still running `within` after now; what is left
// is killed, so that a failing run leaves nothing to run for minutes.
std::vector<pid_t> LeftAfter(const std::vector<pid_t>& groups, std::chrono::milliseconds within) {
  const auto until = Clock::now() + within;
  std::vector<pid_t> left = RunningIn(groups);
  while (!left.empty() && Clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    left = RunningIn(groups);
  }
  for (const pid_t group : groups) ::kill(-group, SIGKILL);
  return left;
}

// A program that exits while solves on other threads wait for commands that
// started workers in their process groups: every group ends with it, within
// a second, and it exits with its own status. Three threads solve one after
// another, each command a shell that notes its group, starts `sleep 300` in
// it and then waits for it, or answers at once (the worker then ends with
// the solve); the program exits 0 to 400 ms after the threads start, so
// that the exit meets commands being started, waited for and ended. Each
// program is a forked child, several running at once.
TEST_F(CommandTest, CommandGroupsEndWithTheProgram) {
  static constexpr const char* kScripts[] = {"wait", "echo 0"};
  static constexpr int kExitAfterMs[] = {0, 10, 50, 150, 400};
  constexpr int kPrograms = 40;
  constexpr std::size_t kAtOnce = 6;
  const auto program = [this](int k) {
    const std::string command = "/bin/sh -c \"echo $$ >> " + (dir_ / std::to_string(k)).string() +
                                "; sleep 300 & " + kScripts[k % 2] + "\"";
    for (int t = 0; t < 3; ++t) {
      std::thread([command] {
        const auto client = MakeClient(command, 600000);
        for (;;) {
          try {
            client.Solve(Upper<int>(1, {1}), 0);
          } catch (...) {
          }
        }
      }).detach();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(kExitAfterMs[(k / 2) % 5]));
    std::exit(3);
  };
  std::vector<std::pair<pid_t, int>> running;
  int next = 0, wrong = 0;
  while (next < kPrograms || !running.empty()) {
    while (next < kPrograms && running.size() < kAtOnce) {
      const pid_t pid = ::fork();
      if (pid == 0) {
        ::alarm(60);  // a program that does not end is ended, not left behind
        program(next);
      }
      ASSERT_GT(pid, 0);
      running.emplace_back(pid, next++);
    }
    for (auto it = running.begin(); it != running.end();) {
      int status = 0;
      if (::waitpid(it->first, &status, WNOHANG) != it->first) {
        ++it;
        continue;
      }
      const std::vector<pid_t> groups = Noted(dir_ / std::to_string(it->second));
      const std::vector<pid_t> left = LeftAfter(groups, std::chrono::seconds(1));
      if (!(WIFEXITED(status) && WEXITSTATUS(status) == 3) || !left.empty()) {
        ++wrong;
        ADD_FAILURE() << "program " << it->second << ": wait status " << status << ", " << left.size()
                      << " processes of its " << groups.size() << " commands' groups left running";
      }
      it = running.erase(it);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(wrong, 0);
}


// Once the program's end has begun, the thread that ends it still solves.
TEST_F(CommandTest, TheThreadThatEndsTheProgramStillSolves) {
  const std::string command = Command("brute_force.py");
  EXPECT_EQ(InForkedChild([&command] {
              // A thread that takes the alarm should the solve park (a
              // parked thread takes no signal).
              std::thread([] {
                for (;;) ::pause();
              }).detach();
              ep::EndRunningCommands();
              return MakeClient(command).Solve(Upper<int>(1, {-1}), 0)->solutions[0].values == std::vector<int>{1};
            }, 60),
            0);
}

// A child forked while a solve waits for its command ends none of its
// parent's commands at its own end: it has no command of its own.
TEST_F(CommandTest, AForkedChildsEndLeavesItsParentsCommands) {
  const fs::path noted = dir_ / "noted";
  const auto client =
      MakeClient("/bin/sh -c \"echo $$ > " + noted.string() + "; sleep 300 & echo $! >> " + noted.string() + "; wait\"");
  std::string message;
  std::thread solve([&] { message = MessageOf([&] { client.Solve(Upper<int>(1, {1}), 0); }); });
  const auto give_up = Clock::now() + std::chrono::seconds(60);
  while (Noted(noted).size() < 2 && Clock::now() < give_up) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const std::vector<pid_t> pids = Noted(noted);
  ASSERT_EQ(pids.size(), 2u);
  EXPECT_EQ(InForkedChild([] {
              ep::EndRunningCommands();
              return true;
            }),
            0);
  // Had the child killed the group, the signal would have gone before the
  // child ended, and the group would be gone well within this.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(RunningIn({pids[0]}).size(), 2u);
  // The worker's end lets the shell end, and the solve with it.
  ::kill(pids[1], SIGKILL);
  solve.join();
  EXPECT_EQ(message.rfind(kInvalid, 0), 0u) << message;
}

}  // namespace
