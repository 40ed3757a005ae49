// Ctrl-C during a blocking wait. Waits run in short slices inside an
// InterruptScope, ask it whether to stop, stop what they wait for and call
// ThrowIfInterrupted.
//
// SIGINT belongs to the program. A scope takes it over only when the host
// says so (the Python module: on the main thread while Python's default
// handler is in place), or always when there is no host. Then, while such a
// scope is alive, SIGINT only raises a process-wide flag (the handler is
// installed with sigaction and without SA_RESTART, so blocking calls return
// EINTR), the wait ends with Interrupted, and the previous handler is
// restored exactly when the last such scope ends, so a SIGINT between waits
// reaches the interpreter as usual. Otherwise SIGINT is left alone.
//
// Either way, on a thread that runs the host's handlers (its main thread)
// the wait lets them run every few tens of milliseconds, whatever signal
// they answer, and ends when one raises: a program's SIGTERM handler runs
// while it waits, not when the wait is over. On any other thread nothing of
// the host is checked.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <utility>

namespace libkavit::client {

// Text of the error a wait ends with when Ctrl-C is pressed.
inline constexpr const char* kInterruptedMessage = "KeyboardInterrupt";
// Text of the error a wait ends with when the host's own SIGINT handler
// raised.
inline constexpr const char* kHostHandlerRaisedMessage = "the host's signal handler raised";

// Ctrl-C ended a wait. A runtime error with the text above, of its own type
// so that a host interpreter can raise its own interrupt exception for it
// (the Python module raises KeyboardInterrupt).
class Interrupted : public std::runtime_error {
 public:
  Interrupted() : std::runtime_error(kInterruptedMessage) {}

 protected:
  explicit Interrupted(const char* message) : std::runtime_error(message) {}
};

// The host's own signal handler raised during a wait. It ends the wait the
// way Ctrl-C does (every path that lets Interrupted pass lets it pass), and
// carries what the handler raised, opaque here, for the host to raise again;
// the host's deleter frees it.
class HostHandlerRaised : public Interrupted {
 public:
  explicit HostHandlerRaised(std::shared_ptr<void> error)
      : Interrupted(kHostHandlerRaisedMessage), error_(std::move(error)) {}
  const std::shared_ptr<void>& error() const noexcept { return error_; }

 private:
  std::shared_ptr<void> error_;
};

// Blocks every signal on the calling thread and sleeps until the process
// ends. Called with no lock of ours held.
[[noreturn]] void ParkForever() noexcept;

// Hooks by which a host interpreter lets its other threads run while a
// client waits (the Python module installs them; without them nothing is
// released). `release` returns what `reacquire` needs to take the
// interpreter back, or nullptr when the calling thread does not hold it.
// `ending`, asked before `reacquire`, says whether the host is ending and
// will not give the calling thread the interpreter again (nullptr: a host
// that never ends so).
using ReleaseInterpreterHook = void* (*)();
using ReacquireInterpreterHook = void (*)(void*);
using HostEndingHook = bool (*)();
void SetInterpreterHooks(ReleaseInterpreterHook release, ReacquireInterpreterHook reacquire,
                         HostEndingHook ending = nullptr);

namespace interrupt_detail {
// Runs run(context); parks the thread (ParkForever) when the host unwinds
// it meanwhile. Any other exception passes.
void ParkIfUnwound(void (*run)(void*), void* context);
}  // namespace interrupt_detail

// An interpreter that is ending ends any other thread that asks it for the
// lock by unwinding the thread's stack (Python calls pthread_exit). That
// unwind would run our destructors on a thread that holds nothing, and
// abort the whole process at the first frame that may not throw (every
// destructor is one). A thread that is about to take a host interpreter
// back, or to run host code that may let it go and take it back, does it
// through here: when the host ends it meanwhile, it parks instead, for
// good, holding no lock of ours and touching nothing, and the process ends
// around it with the program's own status.
template <class Call>
std::invoke_result_t<Call&> ParkIfHostEndsThread(Call&& call) {
  using Result = std::invoke_result_t<Call&>;
  if constexpr (std::is_void_v<Result>) {
    auto run = [&call] { call(); };
    interrupt_detail::ParkIfUnwound([](void* r) { (*static_cast<decltype(run)*>(r))(); }, &run);
  } else {
    std::optional<Result> result;
    auto run = [&] { result.emplace(call()); };
    interrupt_detail::ParkIfUnwound([](void* r) { (*static_cast<decltype(run)*>(r))(); }, &run);
    return std::move(*result);
  }
}

// How a wait treats SIGINT.
enum class SigintPolicy {
  kOwnHandler,  // the flag handler above; Ctrl-C ends the wait with Interrupted, and the
                // wait lets the host run its handlers of other signals now and then
  kHostChecks,  // left to the host; the wait lets the host run its handlers now and then
  kHostAlone,   // left to the host; nothing checked (a thread that runs no handlers)
};

// Hooks by which a host keeps SIGINT its own (the Python module installs
// them; without them every wait uses the flag handler). Both are called with
// the interpreter held. `policy` decides for a thread's outermost scope.
// `check` runs the host's pending signal handlers and returns what one
// raised, or nullptr when none did.
using SigintPolicyHook = SigintPolicy (*)();
using CheckSignalsHook = std::shared_ptr<void> (*)();
void SetSignalHooks(SigintPolicyHook policy, CheckSignalsHook check);

// How often a wait that asks the host (kOwnHandler, kHostChecks) lets it
// run its handlers at most: each look takes the interpreter back for a
// moment. Shorter than kWaitSlice, so that a wait whose slices run out asks
// at every slice, and one woken early by its work (bytes arriving) still
// asks within this and one slice of the last look: a handler runs within
// 50 ms of its signal.
inline constexpr std::chrono::milliseconds kHostCheckInterval{20};

// While alive, the calling thread has released the host interpreter (only
// the outermost scope of a thread releases it). Code inside must not touch
// interpreter objects. The end takes the interpreter back, unless the host
// is ending meanwhile: then the thread parks there (see ParkForever), so
// nothing that holds one may hold a lock that anyone else may need.
class InterpreterReleased {
 public:
  InterpreterReleased();
  ~InterpreterReleased();
  InterpreterReleased(const InterpreterReleased&) = delete;
  InterpreterReleased& operator=(const InterpreterReleased&) = delete;

 private:
  bool outermost_ = false;
};

namespace interrupt_detail {
// What the waits of one thread share.
struct ThreadWaits {
  // InterpreterReleased nesting, and what the outermost one let go.
  int released_depth = 0;
  void* saved = nullptr;
  // InterruptScope nesting, and how the outermost one treats SIGINT.
  int scopes = 0;
  SigintPolicy policy = SigintPolicy::kOwnHandler;
  // When the host may be asked next, and what one of its handlers raised
  // (kept until the thread's last scope ends).
  std::chrono::steady_clock::time_point next_check{};
  std::shared_ptr<void> raised;
};
}  // namespace interrupt_detail

// While alive, the calling thread holds the host interpreter: what a wait of
// the thread let go is taken back for the lifetime, the way a wait that ends
// takes it back (a thread that the ending host would unwind parks), and is
// let go again at the end. The thread's waits are set aside meanwhile: what
// the host runs may start and end waits of its own. A thread that holds the
// interpreter, or let it go other than by a wait, is left as it is. For
// code that calls the host and may run inside a wait.
class InterpreterHeld {
 public:
  InterpreterHeld();
  ~InterpreterHeld();
  InterpreterHeld(const InterpreterHeld&) = delete;
  InterpreterHeld& operator=(const InterpreterHeld&) = delete;

 private:
  interrupt_detail::ThreadWaits outer_;  // the waits set aside, if any
};

// Every blocking wait of a client lives inside one of these: the
// interpreter is released for the wait, and SIGINT is treated as the
// thread's outermost scope decided when it started (with the interpreter
// still held).
class InterruptScope {
 public:
  // Under the flag handler: installs it (reference-counted across scopes
  // and threads) and clears the flag when it is the first such scope.
  InterruptScope();
  ~InterruptScope();
  InterruptScope(const InterruptScope&) = delete;
  InterruptScope& operator=(const InterruptScope&) = delete;

  // True once the wait must end: under the flag handler, once SIGINT arrived
  // while any such scope was alive; under the flag handler and kHostChecks,
  // once a handler of the host raised during a wait of this thread. Sticky;
  // cheap when nothing happened (the host is asked at most every
  // kHostCheckInterval, and only on the scope's own thread).
  bool Interrupted() const;
  // Throws when Interrupted(): HostHandlerRaised when the host's handler
  // raised, else Interrupted.
  void ThrowIfInterrupted() const;
  // Throws HostHandlerRaised when the host's handler raised; for a wait that
  // ends Ctrl-C with an error of its own.
  void ThrowIfHostRaised() const;

 private:
  bool HostRaised() const;

  SigintPolicy policy_;  // decided before released_ lets the interpreter go
  const void* owner_;    // the waits of the thread that made the scope
  InterpreterReleased released_;
  // Set once, by the owner thread, when the host's handler raised.
  mutable std::atomic<bool> raised_{false};
  mutable std::shared_ptr<void> error_;
};

// Throws Interrupted.
[[noreturn]] void ThrowInterrupted();

// Length of one slice of an interruptible wait: short enough that Ctrl-C
// answers at once and the host's handlers run within 50 ms (see
// kHostCheckInterval), long enough to cost nothing.
inline constexpr std::chrono::milliseconds kWaitSlice{25};

// Blocks SIGINT on the calling thread for its lifetime, so that a helper
// thread never takes the signal meant for the waiting thread.
class BlockSigintOnThisThread {
 public:
  BlockSigintOnThisThread();
  ~BlockSigintOnThisThread();
  BlockSigintOnThisThread(const BlockSigintOnThisThread&) = delete;
  BlockSigintOnThisThread& operator=(const BlockSigintOnThisThread&) = delete;

 private:
  bool restore_ = false;
};

}  // namespace libkavit::client
