#include "client/external_process/external_process.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <boost/asio/buffer.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/write.hpp>
#include <boost/process/child.hpp>
#include <boost/process/error.hpp>
#include <boost/process/exe.hpp>
#include <boost/process/extend.hpp>
#include <boost/system/system_error.hpp>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "client/interrupt.hpp"
#include "core/coefficient.hpp"
#include "core/matrix_convert.hpp"
#include "core/poly_convert.hpp"
#include "core/sent_form.hpp"

namespace libkavit::client {

namespace {

using Client = ExternalProcessAnnealerClient;
using Milliseconds = Client::Milliseconds;
using Result = Client::Result;

constexpr const char* kTimeoutNotSet = "timeout is not set.";
constexpr const char* kCommandNotSet = "command is not set";
constexpr const char* kTimeoutExpired = "Timeout.";
constexpr const char* kInvalidAnswer = "This solver result is invalid. [";

// How long the output is still read once the command itself has ended: what
// it printed is in the pipe at once, but a process it left behind may hold
// the pipe open for as long as it runs, so the end of the output is not
// waited for beyond this.
constexpr std::chrono::milliseconds kOutputGrace{100};

// ---- problem text -------------------------------------------------------------

// Longest number text: "-1.23457e-308" for a double, "-2147483648" for an int.
constexpr std::size_t kMaxNumberLength = 16;

// Powers of ten up to 10^10.
constexpr std::uint64_t kPow10[] = {1,      10,      100,      1000,      10000,      100000,
                                    1000000, 10000000, 100000000, 1000000000, 10000000000};

// `a` in [1e-4, 1e6) rounded to six significant digits, as "%.6g" writes it.
// a = m * 2^e exactly, and a * 10^(5 - X) = m * 10^(5 - X) / 2^-e, so the six
// digits and the remainder that decides their rounding (half to even, on the
// exact value, like printf) come from a shift of a 128-bit integer.
char* WriteSixDigits(char* p, double a) {
  const std::uint64_t bits = std::bit_cast<std::uint64_t>(a);
  const int biased = static_cast<int>(bits >> 52);
  const std::uint64_t m = (bits & ((std::uint64_t(1) << 52) - 1)) | (std::uint64_t(1) << 52);
  const int shift = 1075 - biased;  // a = m / 2^shift; between 33 and 66 in this range
  // Decimal exponent X of a: the estimate from the binary exponent is exact
  // or one too small (between -5 and 5 here).
  int exponent = ((biased - 1023) * 78913) >> 18;
  unsigned __int128 scaled;
  std::uint64_t digits;
  for (;;) {
    scaled = static_cast<unsigned __int128>(m) * kPow10[5 - exponent];
    digits = static_cast<std::uint64_t>(scaled >> shift);
    if (digits >= 1000000) ++exponent;
    else if (digits < 100000 && exponent > -5) --exponent;
    else break;
  }
  const unsigned __int128 remainder = scaled & ((static_cast<unsigned __int128>(1) << shift) - 1);
  const unsigned __int128 half = static_cast<unsigned __int128>(1) << (shift - 1);
  if (remainder > half || (remainder == half && (digits & 1))) ++digits;
  if (digits == 1000000) {
    digits = 100000;
    ++exponent;
  }
  int count = 6;
  while (digits % 10 == 0) {
    digits /= 10;
    --count;
  }
  char text[6] = {};
  for (int k = count - 1; k >= 0; --k, digits /= 10) text[k] = static_cast<char>('0' + digits % 10);

  if (exponent >= 6) {  // only 999999.5 and above round up this far
    *p++ = text[0];
    if (count > 1) {
      *p++ = '.';
      for (int k = 1; k < count; ++k) *p++ = text[k];
    }
    std::memcpy(p, "e+06", 4);
    return p + 4;
  }
  if (exponent < 0) {
    *p++ = '0';
    *p++ = '.';
    for (int k = -1; k > exponent; --k) *p++ = '0';
    for (int k = 0; k < count; ++k) *p++ = text[k];
    return p;
  }
  const int whole = exponent + 1;
  for (int k = 0; k < whole; ++k) *p++ = k < count ? text[k] : '0';
  if (count > whole) {
    *p++ = '.';
    for (int k = whole; k < count; ++k) *p++ = text[k];
  }
  return p;
}

// A number as a default-formatted output stream writes it: "%.6g" for a real
// value (the C++ standard defines std::to_chars in general format with a
// precision as printf's %g, so it is the reference for the faster paths),
// decimal for an integer. Whole values of fewer than seven digits are written as integers,
// other values between 1e-4 and 1e6 in magnitude by WriteSixDigits.
char* WriteNumber(char* p, double v) {
  if (v > -1e6 && v < 1e6) {
    const auto whole = static_cast<long>(v);
    if (static_cast<double>(whole) == v) {
      if (whole != 0 || !std::signbit(v)) return std::to_chars(p, p + kMaxNumberLength, whole).ptr;
    } else if (v >= 1e-4 || v <= -1e-4) {
      if (v < 0) *p++ = '-';
      return WriteSixDigits(p, std::fabs(v));
    }
  }
  return std::to_chars(p, p + kMaxNumberLength, v, std::chars_format::general, 6).ptr;
}

char* WriteNumber(char* p, int v) { return std::to_chars(p, p + kMaxNumberLength, v).ptr; }

// Characters per cell of a matrix (its number and one separator), from a
// sample of its cells, so the text is allocated once in the common case.
template <class T>
std::size_t EstimateTextSize(const QuboMatrix<T>& m) {
  const std::size_t cells = m.cell_count();
  if (cells == 0) return 64;
  constexpr std::size_t kSamples = 4096;
  const std::size_t step = std::max<std::size_t>(1, cells / kSamples);
  std::size_t sampled = 0, length = 0;
  char scratch[kMaxNumberLength];
  for (std::size_t k = 0; k < cells; k += step, ++sampled) length += WriteNumber(scratch, m.data()[k]) - scratch + 1;
  const double per_cell = static_cast<double>(length) / static_cast<double>(sampled);
  return static_cast<std::size_t>(per_cell * 1.02 * static_cast<double>(cells)) + 64;
}

template <class T>
std::string ProblemText(const QuboMatrix<T>& m, T constant, long long timeout_ms) {
  const std::size_t n = m.size();
  std::string text;
  text.reserve(EstimateTextSize(m));
  // Numbers are formatted into a small buffer that is appended whenever it
  // runs low, so the text itself is written once, in order.
  constexpr std::size_t kChunk = 1 << 16;
  std::vector<char> chunk(kChunk + 2 * kMaxNumberLength);
  char* p = chunk.data();
  const char* const flush_at = chunk.data() + kChunk;
  auto flush = [&] {
    text.append(chunk.data(), static_cast<std::size_t>(p - chunk.data()));
    p = chunk.data();
  };
  p = std::to_chars(p, p + kMaxNumberLength * 2, timeout_ms).ptr;
  *p++ = '\n';
  p = std::to_chars(p, p + kMaxNumberLength * 2, n).ptr;
  *p++ = '\n';
  for (std::size_t i = 0; i < n; ++i) {
    const T* row = m.row(i);
    const std::size_t length = n - i;
    for (std::size_t j = 0; j < length; ++j) {
      if (p >= flush_at) flush();
      p = WriteNumber(p, row[j]);
      *p++ = (j + 1 < length) ? ' ' : '\n';
    }
  }
  if (p >= flush_at) flush();
  p = WriteNumber(p, constant);
  *p++ = '\n';
  flush();
  return text;
}

// ---- answer -------------------------------------------------------------------------

bool IsClassicSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

std::string_view Trim(std::string_view s) {
  std::size_t begin = 0, end = s.size();
  while (begin < end && IsClassicSpace(s[begin])) ++begin;
  while (end > begin && IsClassicSpace(s[end - 1])) --end;
  return s.substr(begin, end - begin);
}

// The values of a trimmed answer for n variables, or nothing when it is not
// n tokens "0"/"1" joined by single blanks (digits at even positions,
// blanks at odd ones).
std::optional<std::vector<int>> ReadAnswer(std::string_view answer, std::size_t n) {
  if (n == 0 || answer.size() != 2 * n - 1) return std::nullopt;
  std::vector<int> values(n);
  for (std::size_t k = 0; k < answer.size(); ++k) {
    const char c = answer[k];
    if (k % 2 == 1) {
      if (c != ' ') return std::nullopt;
    } else if (c == '0' || c == '1') {
      values[k / 2] = c - '0';
    } else {
      return std::nullopt;
    }
  }
  return values;
}

// The invalid-answer message: the answer (or what was wrong with it), then
// what a valid one for n variables is and, in `ending`, how the command
// ended when that helps to read it.
[[noreturn]] void ThrowInvalidAnswer(std::string_view detail, std::size_t n, std::string_view ending = {}) {
  std::string message = kInvalidAnswer;
  message.append(detail);
  message += "] (";
  if (n == 0) message += "a problem without variables has no valid answer";
  else if (n == 1) message += "expected 1 value, 0 or 1";
  else message += "expected " + std::to_string(n) + " values, each 0 or 1";
  if (!ending.empty()) {
    message += "; ";
    message.append(ending);
  }
  message += ')';
  throw std::runtime_error(message);
}

// A command that could not be started: the process library's error text
// ("execve failed: No such file or directory"), then the program concerned.
class CommandStartError : public std::system_error {
 public:
  CommandStartError(std::error_code code, const std::string& step, const std::string& detail)
      : std::system_error(code, step), text_(std::string(std::system_error::what()) + " (" + detail + ")") {}
  const char* what() const noexcept override { return text_.what(); }

 private:
  std::runtime_error text_;  // copies without throwing
};

std::string ProgramDetail(const std::string& program) { return "program \"" + program + "\""; }

// ---- the child process ------------------------------------------------------------

// A pipe whose ends close on exec (a command started meanwhile by another
// thread must not hold them) and never take the descriptors 0 to 2, which
// the child's standard streams are about to become.
struct Pipe {
  int read = -1;
  int write = -1;
};

int MoveAboveStandardStreams(int fd) {
  if (fd > STDERR_FILENO) return fd;
  const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  const int error = errno;
  ::close(fd);
  if (moved == -1) throw std::system_error(error, std::system_category(), "fcntl(2) failed");
  return moved;
}

Pipe MakePipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) == -1) throw std::system_error(errno, std::system_category(), "pipe(2) failed");
  Pipe p{fds[0], fds[1]};
  try {
    p.read = MoveAboveStandardStreams(p.read);
  } catch (...) {
    ::close(p.write);
    throw;
  }
  try {
    p.write = MoveAboveStandardStreams(p.write);
  } catch (...) {
    ::close(p.read);
    throw;
  }
  return p;
}

void CloseFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Process-creation hooks: the child's argument vector keeps the program name
// as the user wrote it (argv[0]) while the resolved path is executed; the
// child's standard input and output become the two pipe ends; a child whose
// start failed after the fork is reaped, and the failing step is noted.
class ChildSetup : public boost::process::extend::handler {
 public:
  ChildSetup(const std::string& path, const std::vector<std::string>& args, int stdin_fd, int stdout_fd)
      : path_(path), parent_(::getpid()), stdin_fd_(stdin_fd), stdout_fd_(stdout_fd) {
    argv_.reserve(args.size() + 1);
    for (const std::string& a : args) argv_.push_back(const_cast<char*>(a.c_str()));
    argv_.push_back(nullptr);
  }

  template <class Executor>
  void on_setup(Executor& e) const {
    e.exe = path_.c_str();
    e.cmd_line = argv_.data();
  }

  // Runs in the child between fork and exec: only async-signal-safe calls.
  // A host that ignores SIGPIPE (the Python interpreter does) would pass
  // that on through exec; the command gets the default, as a subprocess
  // started from Python does. The command leads a process group of its
  // own, so that whatever it starts can be ended with it.
  //
  // The command also ends when the host does, however it ends (SIGKILL
  // included, where no clean-up of ours runs): the kernel sends it SIGKILL
  // when the thread that forked it exits. That thread is the solve's
  // calling thread, which waits for the command and kills it before it
  // returns, so it never exits first otherwise. A host that ended before
  // the signal was asked for has already handed the child to another
  // parent, and the command is not run at all.
  template <class Executor>
  void on_exec_setup(Executor& e) const {
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) == -1) {
      e.set_error(std::error_code(errno, std::system_category()), "prctl() failed");
      ::_exit(EXIT_FAILURE);
    }
    if (::getppid() != parent_) ::_exit(EXIT_FAILURE);
    ::setpgid(0, 0);
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    sigemptyset(&default_action.sa_mask);
    ::sigaction(SIGPIPE, &default_action, nullptr);
    if (::dup2(stdin_fd_, STDIN_FILENO) == -1 || ::dup2(stdout_fd_, STDOUT_FILENO) == -1) {
      e.set_error(std::error_code(errno, std::system_category()), "dup2() failed");
      ::_exit(EXIT_FAILURE);
    }
  }

  template <class Executor>
  void on_fork_error(Executor&, const std::error_code&) {
    step_ = "fork() failed";
  }

  template <class Executor>
  void on_error(Executor& e, const std::error_code& ec) {
    error_ = ec;
    if (e.pid > 0) {
      // The child has written its error and is exiting.
      while (::waitpid(e.pid, nullptr, 0) == -1 && errno == EINTR) {
      }
    }
  }

  [[noreturn]] void ThrowFailure(int saved_errno) const {
    if (error_) throw CommandStartError(error_, step_, ProgramDetail(path_));
    throw CommandStartError(std::error_code(saved_errno, std::system_category()), "could not start the command",
                            ProgramDetail(path_));
  }

 private:
  std::string path_;
  std::vector<char*> argv_;
  pid_t parent_;
  int stdin_fd_;
  int stdout_fd_;
  std::string step_ = "execve failed";
  std::error_code error_;
};

// How an ended command ended, for the invalid-answer message: nothing for
// status 0.
std::string EndingText(const siginfo_t& info) {
  if (info.si_code == CLD_EXITED) {
    if (info.si_status == 0) return {};
    return "the command exited with status " + std::to_string(info.si_status);
  }
  if (info.si_code == CLD_KILLED || info.si_code == CLD_DUMPED) {
    std::string text = "the command was ended by signal " + std::to_string(info.si_status);
    if (const char* name = ::sigabbrev_np(info.si_status)) text += std::string(", SIG") + name;
    return text;
  }
  return {};
}

// ---- the program's end ----------------------------------------------------------------

// The commands that solves run, so that the program's end can kill each
// whole group as Ctrl-C does. A command is listed from its start until just
// before it is reaped, and groups are killed under the lock only: a listed
// command is unreaped, so its pid, and with it its group's id, is still
// ours. Nothing here is ever destroyed, and nothing allocates: solves on
// other threads may still run while the process ends.
struct ListedCommand {
  pid_t pid = 0;
  ListedCommand* previous = nullptr;
  ListedCommand* next = nullptr;
};

std::mutex g_commands_mutex;
ListedCommand* g_commands = nullptr;
int g_starting = 0;  // commands being started, not listed yet
bool g_program_ending = false;
bool g_end_waited = false;
// The thread that ends the program goes on solving.
thread_local bool t_ends_program = false;

// Whether the calling thread stops for the program's end; under the lock.
bool StopsForTheEnd() { return g_program_ending && !t_ends_program; }

// The command itself is killed by pid too, in case it left its group.
void KillGroup(pid_t pid) {
  ::kill(-pid, SIGKILL);
  ::kill(pid, SIGKILL);
}

// A forked child has only the thread that forked, and none of its parent's
// commands: its end must not kill them. The lock is held across the fork,
// so that the child finds the list whole and the lock free.
void LockCommandsBeforeFork() { g_commands_mutex.lock(); }
void UnlockCommandsAfterFork() { g_commands_mutex.unlock(); }
void ForgetCommandsInChild() {
  g_commands = nullptr;
  g_starting = 0;
  g_program_ending = false;
  g_end_waited = false;
  t_ends_program = false;
  g_commands_mutex.unlock();
}

extern "C" void EndRunningCommandsAtExit() { external_process::EndRunningCommands(); }

// Registered while the library loads: a one-time registration on first use
// could be caught half done by a fork or by the exit.
struct RegisterAtLoad {
  RegisterAtLoad() {
    pthread_atfork(&LockCommandsBeforeFork, &UnlockCommandsAfterFork, &ForgetCommandsInChild);
    std::atexit(&EndRunningCommandsAtExit);
  }
};
const RegisterAtLoad g_register_at_load;

// While alive, a command is being started on this thread, and the
// program's end waits for it to be listed. Made once the program has ended,
// it parks the thread instead.
class CommandStart {
 public:
  CommandStart() {
    std::unique_lock<std::mutex> lock(g_commands_mutex);
    if (StopsForTheEnd()) {
      lock.unlock();
      ParkForever();
    }
    ++g_starting;
  }
  ~CommandStart() {
    const std::lock_guard<std::mutex> lock(g_commands_mutex);
    --g_starting;
  }
  CommandStart(const CommandStart&) = delete;
  CommandStart& operator=(const CommandStart&) = delete;
};

// Owns a started command and its process group: whatever ends the solve, the
// group is killed and the command waited for, so no process of the group
// and no zombie of ours outlives the call.
class RunningCommand {
 public:
  RunningCommand() = default;
  RunningCommand(const RunningCommand&) = delete;
  RunningCommand& operator=(const RunningCommand&) = delete;
  ~RunningCommand() { Kill(); }

  // Takes a command just started over and lists it, inside a CommandStart;
  // once the program has ended, its group is killed at once.
  void Adopt(boost::process::child child) {
    const std::lock_guard<std::mutex> lock(g_commands_mutex);
    child_ = std::move(child);
    listed_.pid = child_.id();
    listed_.next = g_commands;
    if (g_commands != nullptr) g_commands->previous = &listed_;
    g_commands = &listed_;
    if (StopsForTheEnd()) KillGroup(listed_.pid);
  }

  // Whether the command itself has ended; it stays unreaped, so its pid and
  // its group's id remain ours until Kill.
  bool HasEnded() {
    if (ended_) return true;
    if (!child_.valid() || done_) return false;
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(child_.id()), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
        info.si_pid != 0) {
      ended_ = info;
    }
    return ended_.has_value();
  }

  // How the command ended, if it ends within `grace`; empty when it ended
  // with status 0 or still runs. Other threads of the host run meanwhile.
  std::string EndingWithin(std::chrono::milliseconds grace) {
    // A wait like any other: Ctrl-C and the program's signal handlers end it.
    const InterruptScope interrupt;
    const auto until = std::chrono::steady_clock::now() + grace;
    while (!HasEnded() && std::chrono::steady_clock::now() < until) {
      if (interrupt.Interrupted()) {
        Kill();
        interrupt.ThrowIfInterrupted();
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return ended_ ? EndingText(*ended_) : std::string();
  }

  void Kill() noexcept {
    if (!child_.valid() || done_) return;
    done_ = true;
    const pid_t pid = child_.id();
    {
      // Not yet reaped, so the pid, and with it the group's id, is still
      // ours even if the command has ended.
      std::unique_lock<std::mutex> lock(g_commands_mutex);
      KillGroup(pid);
      if (StopsForTheEnd()) {
        lock.unlock();
        ParkForever();
      }
      Unlist();
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) == -1 && errno == EINTR) {
    }
    child_.detach();
  }

 private:
  // Under the lock.
  void Unlist() {
    if (listed_.previous != nullptr) listed_.previous->next = listed_.next;
    else g_commands = listed_.next;
    if (listed_.next != nullptr) listed_.next->previous = listed_.previous;
  }

  boost::process::child child_;
  ListedCommand listed_;
  std::optional<siginfo_t> ended_;
  bool done_ = false;
};

// SIGPIPE from writing to a command that has closed its input would end the
// host process; while the guard lives the signal is blocked on this thread
// (the writing thread) and one raised meanwhile is discarded.
class SigpipeGuard {
 public:
  SigpipeGuard() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    sigset_t old;
    pthread_sigmask(SIG_BLOCK, &set, &old);
    was_blocked_ = sigismember(&old, SIGPIPE) == 1;
    sigset_t pending;
    sigpending(&pending);
    was_pending_ = sigismember(&pending, SIGPIPE) == 1;
  }
  ~SigpipeGuard() {
    if (was_blocked_) return;
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    if (!was_pending_) {
      sigset_t pending;
      sigpending(&pending);
      if (sigismember(&pending, SIGPIPE) == 1) {
        const timespec zero{0, 0};
        while (sigtimedwait(&set, nullptr, &zero) == -1 && errno == EINTR) {
        }
      }
    }
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  }
  SigpipeGuard(const SigpipeGuard&) = delete;
  SigpipeGuard& operator=(const SigpipeGuard&) = delete;

 private:
  bool was_blocked_ = false;
  bool was_pending_ = false;
};

// The exchange with the command on one private event loop: the problem text
// is written while the output is collected, so a command that reads late, or
// never, cannot block the writer, and the deadline bounds both.
class Exchange {
 public:
  Exchange(boost::asio::io_context& io, int input_fd, int output_fd, std::size_t limit)
      : io_(io), input_(io, input_fd), output_(io, output_fd), limit_(limit) {}

  void Start(const std::string& text) {
    // A command that stops reading drops the rest of the text; its output
    // decides the outcome, so write errors are not reported.
    boost::asio::async_write(input_, boost::asio::buffer(text),
                             [](const boost::system::error_code&, std::size_t) {});
    ReadMore();
  }

  bool finished() const { return finished_; }
  bool too_long() const { return too_long_; }
  const boost::system::error_code& read_error() const { return read_error_; }
  std::string& output() { return output_text_; }

 private:
  void ReadMore() {
    output_.async_read_some(boost::asio::buffer(buffer_), [this](const boost::system::error_code& ec, std::size_t n) {
      output_text_.append(buffer_.data(), n);
      if (output_text_.size() > limit_) {
        too_long_ = true;
        Finish();
      } else if (ec == boost::asio::error::eof) {
        Finish();
      } else if (ec) {
        read_error_ = ec;
        Finish();
      } else {
        ReadMore();
      }
    });
  }

  void Finish() {
    finished_ = true;
    io_.stop();
  }

  boost::asio::io_context& io_;
  boost::asio::posix::stream_descriptor input_;
  boost::asio::posix::stream_descriptor output_;
  std::vector<char> buffer_ = std::vector<char>(std::size_t(1) << 16);
  std::string output_text_;
  std::size_t limit_;
  bool finished_ = false;
  bool too_long_ = false;
  boost::system::error_code read_error_;
};

std::chrono::steady_clock::time_point Deadline(std::chrono::steady_clock::time_point start, Milliseconds timeout) {
  // A timeout beyond the clock's range means no deadline, not an overflow.
  const auto room = std::chrono::duration_cast<Milliseconds>(std::chrono::steady_clock::time_point::max() - start);
  if (timeout >= room) return std::chrono::steady_clock::time_point::max();
  return start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(timeout);
}

std::string TimeoutText(Milliseconds timeout, const std::string& command_line) {
  return std::string(kTimeoutExpired) + " (limit " + std::to_string(timeout.count()) + " ms, command: " +
         command_line + ")";
}

// Runs the command on the text and gives its standard output: all of it up
// to its end, or, once the command itself has ended, what arrived within
// kOutputGrace. The command is left to `command`, still unreaped.
std::string RunCommand(const std::vector<std::string>& args, const std::string& command_line,
                       const std::string& text, Milliseconds timeout, std::size_t n, RunningCommand& command) {
  const std::size_t output_limit = external_process::OutputLimit(n);
  const std::string program = external_process::ResolveProgram(args[0]);
  const auto deadline = Deadline(std::chrono::steady_clock::now(), timeout);

  Pipe input = MakePipe();
  Pipe output;
  try {
    output = MakePipe();
  } catch (...) {
    CloseFd(input.read);
    CloseFd(input.write);
    throw;
  }
  // The parent's ends are owned by the event loop's descriptors from here.
  boost::asio::io_context io;
  Exchange exchange(io, input.write, output.read, output_limit);

  ChildSetup setup(program, args, input.read, output.write);
  {
    const CommandStart start;
    std::error_code spawn_error;
    boost::process::child child;
    int spawn_errno = 0;
    try {
      child = boost::process::child(boost::process::exe(program), setup, boost::process::error(spawn_error));
      spawn_errno = errno;
    } catch (...) {
      CloseFd(input.read);
      CloseFd(output.write);
      throw;
    }
    // The child holds its own copies; ours would keep its input from ending
    // and hide the end of its output.
    CloseFd(input.read);
    CloseFd(output.write);
    if (!child.valid()) setup.ThrowFailure(spawn_errno);
    command.Adopt(std::move(child));
  }
  SigpipeGuard sigpipe;
  exchange.Start(text);

  // The interrupt is looked at first: a command that dies of the same
  // Ctrl-C may end its output meanwhile.
  InterruptScope interrupt;
  std::optional<std::chrono::steady_clock::time_point> ended_at;
  for (;;) {
    if (interrupt.Interrupted()) {
      command.Kill();
      interrupt.ThrowIfInterrupted();
    }
    if (exchange.finished()) break;
    const auto now = std::chrono::steady_clock::now();
    if (!ended_at) {
      if (now >= deadline) {
        command.Kill();
        throw std::runtime_error(TimeoutText(timeout, command_line));
      }
      if (command.HasEnded()) ended_at = now;
    }
    const auto until = ended_at ? *ended_at + kOutputGrace : deadline;
    if (now >= until) break;
    io.run_for(std::min<std::chrono::steady_clock::duration>(kWaitSlice, until - now));
    if (io.stopped()) io.restart();
  }
  if (exchange.too_long()) {
    command.Kill();
    ThrowInvalidAnswer("the answer is longer than " + std::to_string(output_limit) + " bytes", n);
  }
  if (exchange.read_error()) {
    command.Kill();
    throw boost::system::system_error(exchange.read_error());
  }
  return std::move(exchange.output());
}

template <class T>
std::optional<Result> SolveQubo(const Client::Parameters& parameters, const QuboMatrix<T>& caller_matrix,
                                T constant) {
  // Copies: the wait below lets other threads run, and one of them may set
  // the client's parameters or change the caller's matrix meanwhile. The
  // matrix's copy shares its cells (the caller's first write gives the
  // caller cells of its own), so the text sent, the answer's check and the
  // energy all come from the matrix as it was when the solve began.
  const QuboMatrix<T> matrix = caller_matrix;
  const std::optional<Milliseconds> timeout = parameters.timeout.get();
  if (!timeout) throw std::runtime_error(kTimeoutNotSet);
  const std::optional<std::string> command = parameters.command.get();
  if (!command) throw std::runtime_error(kCommandNotSet);
  const std::vector<std::string> args = external_process::SplitCommandLine(*command);
  if (args.empty()) throw std::runtime_error(kCommandNotSet);

  const std::size_t n = matrix.size();
  const std::string text = Client::MakeProblemText(matrix, constant, timeout->count());
  const auto started = std::chrono::system_clock::now();
  RunningCommand running;
  const std::string output = RunCommand(args, *command, text, *timeout, n, running);
  const auto ended = std::chrono::system_clock::now();

  const std::string_view answer = Trim(output);
  std::optional<std::vector<int>> values = ReadAnswer(answer, n);
  if (!values) {
    // A command that failed usually says so by its exit status alone.
    const std::string ending = running.EndingWithin(kOutputGrace);
    running.Kill();
    ThrowInvalidAnswer(answer, n, ending);
  }
  running.Kill();

  ClientSolution<double> solution;
  solution.values = std::move(*values);
  // Exact for integer matrices: the energy ranks the answer.
  solution.energy = static_cast<double>(AddValue(matrix.Evaluate(solution.values), constant));
  solution.frequency = 1;

  Result result;
  result.solutions.push_back(std::move(solution));
  result.timing.annealing_time =
      static_cast<double>(std::chrono::duration_cast<std::chrono::milliseconds>(ended - started).count());
  return result;
}

template <class T>
std::optional<Result> SolveSpinMatrix(const Client& client, const IsingMatrix<T>& matrix, T constant) {
  // The problem text carries the constant in the matrix's type: an integer
  // one must fit 32 bits.
  auto [qubo, k] = BinaryFormSent(matrix, constant);
  return client.Solve(qubo, ConstantSent(k));
}

template <class T>
std::optional<Result> SolveBinaryPoly(const Client& client, const Poly<Binary, T>& poly) {
  auto [qubo, constant] = ConvertToMatrix(poly);
  return client.Solve(qubo, constant);
}

}  // namespace

void Client::Parameters::CheckTimeout(const Milliseconds& timeout) {
  if (timeout.count() < 0) throw std::invalid_argument("timeout must be >= 0");
}

std::optional<Result> Client::Solve(const QuboMatrix<double>& matrix, double constant) const {
  return SolveQubo(parameters, matrix, constant);
}
std::optional<Result> Client::Solve(const QuboMatrix<int>& matrix, int constant) const {
  return SolveQubo(parameters, matrix, constant);
}
std::optional<Result> Client::Solve(const IsingMatrix<double>& matrix, double constant) const {
  return SolveSpinMatrix(*this, matrix, constant);
}
std::optional<Result> Client::Solve(const IsingMatrix<int>& matrix, int constant) const {
  return SolveSpinMatrix(*this, matrix, constant);
}
std::optional<Result> Client::Solve(const Poly<Binary, double>& poly) const { return SolveBinaryPoly(*this, poly); }
std::optional<Result> Client::Solve(const Poly<Binary, int>& poly) const { return SolveBinaryPoly(*this, poly); }
std::optional<Result> Client::Solve(const Poly<Ising, double>& poly) const {
  return SolveBinaryPoly(*this, BinaryFormSent(poly));
}
std::optional<Result> Client::Solve(const Poly<Ising, int>& poly) const {
  return SolveBinaryPoly(*this, BinaryFormSent(poly));
}

std::string Client::MakeProblemText(const QuboMatrix<double>& matrix, double constant, long long timeout_ms) {
  return ProblemText(matrix, constant, timeout_ms);
}
std::string Client::MakeProblemText(const QuboMatrix<int>& matrix, int constant, long long timeout_ms) {
  return ProblemText(matrix, constant, timeout_ms);
}

namespace external_process {

std::vector<std::string> SplitCommandLine(std::string_view command) {
  std::vector<std::string> args;
  std::string current;
  bool has_current = false;
  bool quoted = false;
  for (char c : command) {
    if (c == ' ' && !quoted) {
      if (has_current) args.push_back(std::move(current));
      current.clear();
      has_current = false;
      continue;
    }
    if (c == '"') quoted = !quoted;
    current += c;
    has_current = true;
  }
  if (has_current) args.push_back(std::move(current));

  for (std::string& a : args) {
    if (a.size() >= 2 && a.front() == '"' && a.back() == '"') a = a.substr(1, a.size() - 2);
    std::string unescaped;
    unescaped.reserve(a.size());
    for (std::size_t k = 0; k < a.size(); ++k) {
      if (a[k] == '\\' && k + 1 < a.size() && a[k + 1] == '"') continue;
      unescaped += a[k];
    }
    a = std::move(unescaped);
  }
  return args;
}

std::string ResolveProgram(const std::string& name) {
  if (name.find('/') != std::string::npos) return name;
  const char* path = std::getenv("PATH");
  std::string_view dirs = path ? path : "";
  while (!dirs.empty()) {
    const std::size_t colon = dirs.find(':');
    const std::string_view dir = dirs.substr(0, colon);
    dirs = colon == std::string_view::npos ? std::string_view() : dirs.substr(colon + 1);
    // Empty and relative entries stand for the working directory, whose
    // files must not decide what runs.
    if (dir.empty() || dir.front() != '/') continue;
    std::string candidate(dir);
    candidate += '/';
    candidate += name;
    struct stat info;
    if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
      return candidate;
  }
  throw CommandStartError(std::error_code(ENOENT, std::system_category()), "execve failed",
                          ProgramDetail(name) + " is not in any absolute directory of PATH");
}

std::vector<int> ParseAnswer(std::string_view output, std::size_t n) {
  const std::string_view answer = Trim(output);
  std::optional<std::vector<int>> values = ReadAnswer(answer, n);
  if (!values) ThrowInvalidAnswer(answer, n);
  return std::move(*values);
}

std::size_t OutputLimit(std::size_t n) { return 2 * n + (std::size_t(64) << 10); }

void EndRunningCommands() noexcept {
  t_ends_program = true;
  {
    const std::lock_guard<std::mutex> lock(g_commands_mutex);
    g_program_ending = true;
    for (const ListedCommand* c = g_commands; c != nullptr; c = c->next) KillGroup(c->pid);
    if (std::exchange(g_end_waited, true)) return;
  }
  // A command being started is listed, and its group killed, by its own
  // thread: the process must not end before that.
  const auto until = std::chrono::steady_clock::now() + kCommandStartExitWait;
  for (;;) {
    {
      const std::lock_guard<std::mutex> lock(g_commands_mutex);
      if (g_starting == 0) return;
    }
    if (std::chrono::steady_clock::now() >= until) return;
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
}

}  // namespace external_process

}  // namespace libkavit::client
