// A QUBO solver client that runs a local command: the problem goes to the
// command's standard input as text, and one 0/1 answer comes back on its
// standard output.
//
// Problem text, one item a line: the timeout in milliseconds, the dimension
// n, the n rows of the upper triangle (row i holds Q(i, i) .. Q(i, n - 1)
// separated by single blanks) and the constant. Answer: n tokens "0" or "1"
// separated by single blanks, white space around the whole ignored.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "client/accessor.hpp"
#include "client/interrupt.hpp"
#include "client/result.hpp"
#include "core/matrix.hpp"
#include "core/poly.hpp"

namespace libkavit::client {

class ExternalProcessAnnealerClient;

template <>
struct Timing<ExternalProcessAnnealerClient, std::nullptr_t>
    : TimingBase<Timing<ExternalProcessAnnealerClient, std::nullptr_t>> {
  // Wall time from starting the command to the end of its output, in whole
  // milliseconds.
  double annealing_time = 0.0;
  double AnnealingTimeMs() const { return annealing_time; }
};

class ExternalProcessAnnealerClient : public IClient<ExternalProcessAnnealerClient> {
 public:
  using Milliseconds = std::chrono::duration<long long, std::milli>;
  using Result = ClientResult<ExternalProcessAnnealerClient, std::nullptr_t>;

  static constexpr const char* version = "v0.1";
  // The largest problem the client is meant for; the solver refuses larger
  // ones before calling it.
  static constexpr std::size_t num_bits = 65536;

  class Parameters {
   public:
    // Time budget of one solve; 0 is allowed, a negative count is refused.
    OptionalAccessor<Milliseconds> timeout = BindOptionalAccessor(timeout_value_, CheckTimeout);
    // The command line to run, stored as given.
    OptionalAccessor<std::string> command = BindOptionalAccessor(command_value_);

    Parameters() = default;
    Parameters(const Parameters& o) : timeout_value_(o.timeout_value_), command_value_(o.command_value_) {}
    Parameters(Parameters&& o) noexcept
        : timeout_value_(std::move(o.timeout_value_)), command_value_(std::move(o.command_value_)) {}
    Parameters& operator=(const Parameters& o) {
      timeout_value_ = o.timeout_value_;
      command_value_ = o.command_value_;
      return *this;
    }
    Parameters& operator=(Parameters&& o) noexcept {
      timeout_value_ = std::move(o.timeout_value_);
      command_value_ = std::move(o.command_value_);
      return *this;
    }

   private:
    static void CheckTimeout(const Milliseconds& timeout);

    std::optional<Milliseconds> timeout_value_;
    std::optional<std::string> command_value_;
  };

  Parameters parameters;

  // Runs the command once on the QUBO matrix; the one solution's energy is
  // computed here from the full values plus the constant. Fails with
  // "timeout is not set.", "command is not set", "Timeout." (followed by the
  // limit and the command line), the invalid answer message (followed by
  // what a valid answer is and how the command ended when it ended otherwise
  // than with status 0), external_process::Interrupted on Ctrl-C, or a
  // std::system_error when the command cannot be started. The command runs
  // in a process group of its own, and no process of that group is left
  // running, nor when the program ends meanwhile (see EndRunningCommands).
  // The parameters and the matrix are read once, before the command starts
  // (the matrix as a copy that shares its cells): a change made meanwhile
  // (by another thread) applies to the next solve, and the text sent, the
  // answer's check and the energy all come from the matrix as it was when
  // the solve began.
  std::optional<Result> Solve(const QuboMatrix<double>& matrix, double constant) const;
  std::optional<Result> Solve(const QuboMatrix<int>& matrix, int constant) const;

  // Other inputs become a QUBO matrix and constant with the same energy
  // (spins as s = 2x - 1); the values returned are the command's 0/1 values
  // and the energy is the input's at that assignment.
  std::optional<Result> Solve(const IsingMatrix<double>& matrix, double constant) const;
  std::optional<Result> Solve(const IsingMatrix<int>& matrix, int constant) const;
  std::optional<Result> Solve(const Poly<Binary, double>& poly) const;
  std::optional<Result> Solve(const Poly<Binary, int>& poly) const;
  std::optional<Result> Solve(const Poly<Ising, double>& poly) const;
  std::optional<Result> Solve(const Poly<Ising, int>& poly) const;

  // The text written to the command: real numbers as a default-formatted
  // stream writes them (6 significant digits), integers in decimal.
  static std::string MakeProblemText(const QuboMatrix<double>& matrix, double constant, long long timeout_ms);
  static std::string MakeProblemText(const QuboMatrix<int>& matrix, int constant, long long timeout_ms);
};

namespace external_process {

// Ctrl-C ended the wait: the same error as every other interrupted wait.
using client::Interrupted;

// The program and its arguments of a command line: split at blanks outside
// double quotes (every '"', escaped or not, switches quoting; runs of blanks
// make no empty argument), an argument quoted as a whole loses its quotes,
// and \" becomes ".
std::vector<std::string> SplitCommandLine(std::string_view command);

// The path to execute for a program name: a name with a '/' as it is; a bare
// name is searched in the absolute directories of PATH only, never in the
// working directory. Throws std::system_error "execve failed: No such file
// or directory", followed by the name, when no directory holds an
// executable file of that name.
std::string ResolveProgram(const std::string& name);

// The 0/1 values of an answer for n variables, or std::runtime_error
// "This solver result is invalid. [<trimmed answer>]" followed by what a
// valid answer is: " (expected 3 values, each 0 or 1)".
std::vector<int> ParseAnswer(std::string_view output, std::size_t n);

// Most bytes of output accepted for n variables: a valid answer is 2n - 1
// bytes plus white space around it.
std::size_t OutputLimit(std::size_t n);

// The program is ending: the whole process group of every command that a
// solve runs, on any thread, is killed, as Ctrl-C kills it. From this call
// on, a solve's thread that is about to start a command or to end one parks
// instead, for good, holding no lock of ours (its command's group killed),
// so that the end reaches no solve as a failure of its own; the calling
// thread, the one that ends the program, still solves. The first call also
// waits, at most kCommandStartExitWait, for commands that other threads are
// starting meanwhile: each thread kills its command's group once it is
// started. The host calls this once its program's own exit handlers have
// run (the Python module: after the interpreter has finalized); the client
// also calls it from the C library's exit handlers, for a host that does
// not. A process killed by a signal it does not handle runs neither: the
// kernel ends its commands with it, but what they started ends only on its
// own. A forked child has none of its parent's commands; its end ends none.
void EndRunningCommands() noexcept;
inline constexpr std::chrono::milliseconds kCommandStartExitWait{1000};

}  // namespace external_process

}  // namespace libkavit::client
