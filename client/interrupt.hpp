// Ctrl-C during a blocking wait. While an InterruptScope is alive, SIGINT only
// raises a process-wide flag (the handler is installed with sigaction and
// without SA_RESTART, so blocking calls return EINTR); waits run in short
// slices, look at the flag, stop what they wait for and throw
// Interrupted. The previous handler is restored exactly when the last
// scope ends, so a SIGINT between waits reaches the interpreter as usual.
#pragma once

#include <chrono>
#include <stdexcept>

namespace libkavit::client {

// Text of the error a wait ends with when Ctrl-C is pressed.
inline constexpr const char* kInterruptedMessage = "KeyboardInterrupt";

// Ctrl-C ended a wait. A runtime error with the text above, of its own type
// so that a host interpreter can raise its own interrupt exception for it
// (the Python module raises KeyboardInterrupt).
class Interrupted : public std::runtime_error {
 public:
  Interrupted() : std::runtime_error(kInterruptedMessage) {}
};

// Hooks by which a host interpreter lets its other threads run while a
// client waits (the Python module installs them; without them nothing is
// released). `release` returns what `reacquire` needs to take the
// interpreter back, or nullptr when the calling thread does not hold it.
using ReleaseInterpreterHook = void* (*)();
using ReacquireInterpreterHook = void (*)(void*);
void SetInterpreterHooks(ReleaseInterpreterHook release, ReacquireInterpreterHook reacquire);

// While alive, the calling thread has released the host interpreter (only
// the outermost scope of a thread releases it). Code inside must not touch
// interpreter objects.
class InterpreterReleased {
 public:
  InterpreterReleased();
  ~InterpreterReleased();
  InterpreterReleased(const InterpreterReleased&) = delete;
  InterpreterReleased& operator=(const InterpreterReleased&) = delete;

 private:
  void* saved_ = nullptr;
  bool outermost_ = false;
};

// Every blocking wait of a client lives inside one of these: the
// interpreter is released for the wait and Ctrl-C raises the flag.
class InterruptScope {
 public:
  // Installs the flag-raising handler (reference-counted across scopes and
  // threads) and clears the flag when it is the first scope.
  InterruptScope();
  ~InterruptScope();
  InterruptScope(const InterruptScope&) = delete;
  InterruptScope& operator=(const InterruptScope&) = delete;

  // True once SIGINT arrived while any scope was alive.
  bool Interrupted() const;
  // Throws Interrupted when Interrupted().
  void ThrowIfInterrupted() const;

 private:
  InterpreterReleased released_;
};

// Throws Interrupted.
[[noreturn]] void ThrowInterrupted();

// Length of one slice of an interruptible wait: short enough that Ctrl-C
// answers at once, long enough to cost nothing.
inline constexpr std::chrono::milliseconds kWaitSlice{50};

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
