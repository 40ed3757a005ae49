#include "client/interrupt.hpp"

#include <cxxabi.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <mutex>
#include <utility>

namespace libkavit::client {
namespace {

using Clock = std::chrono::steady_clock;

volatile sig_atomic_t g_interrupted = 0;

// The flag handler's installation, shared by every scope that uses it.
std::mutex g_mutex;
int g_scopes = 0;
struct sigaction g_previous {};
bool g_installed = false;

extern "C" void OnSigint(int) { g_interrupted = 1; }

ReleaseInterpreterHook g_release = nullptr;
ReacquireInterpreterHook g_reacquire = nullptr;
HostEndingHook g_ending = nullptr;
SigintPolicyHook g_policy = nullptr;
CheckSignalsHook g_check = nullptr;

using ThreadWaits = interrupt_detail::ThreadWaits;
thread_local ThreadWaits t_waits;

// Takes back what this thread let go, the one way every wait does: a host
// that already ends is not asked at all, and one that starts ending while
// the thread waits for the lock cannot unwind it.
void TakeBack(void* saved) {
  if (g_ending && g_ending()) ParkForever();
  ParkIfHostEndsThread([saved] { g_reacquire(saved); });
}

SigintPolicy DecidePolicy() {
  if (!g_policy) return SigintPolicy::kOwnHandler;
  const InterpreterHeld held;
  return g_policy();
}

// A forked child has only the thread that called fork: the scopes of the
// other threads, which would have removed the flag handler, are not there.
// The child counts the scopes of its one thread alone, and gives SIGINT back
// to the previous handler when there are none. The mutex is held across the
// fork, so that the child finds the count whole and the mutex free.
void LockBeforeFork() { g_mutex.lock(); }
void UnlockAfterFork() { g_mutex.unlock(); }
void CountOwnScopesInChild() {
  const ThreadWaits& t = t_waits;
  g_scopes = t.scopes > 0 && t.policy == SigintPolicy::kOwnHandler ? t.scopes : 0;
  if (g_scopes == 0) {
    if (g_installed) sigaction(SIGINT, &g_previous, nullptr);
    g_installed = false;
    g_interrupted = 0;
  }
  g_mutex.unlock();
}

// Registered while the library loads: a one-time registration on first use
// could be caught half done by a fork, and the child would wait for it for
// good.
[[maybe_unused]] const int g_fork_handlers = pthread_atfork(&LockBeforeFork, &UnlockAfterFork, &CountOwnScopesInChild);

void InstallFlagHandler() {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (g_scopes++ > 0) return;
  g_interrupted = 0;
  struct sigaction action {};
  action.sa_handler = OnSigint;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: blocking calls must wake up
  g_installed = sigaction(SIGINT, &action, &g_previous) == 0;
}

void RemoveFlagHandler() {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (--g_scopes > 0) return;
  if (g_installed) sigaction(SIGINT, &g_previous, nullptr);
  g_installed = false;
  g_interrupted = 0;
}

// The policy of a new scope of this thread: its outermost scope's, or
// decided now; the flag handler is installed when it is used.
SigintPolicy EnterScope() {
  ThreadWaits& t = t_waits;
  const SigintPolicy policy = t.scopes > 0 ? t.policy : DecidePolicy();
  if (policy == SigintPolicy::kOwnHandler) InstallFlagHandler();
  if (t.scopes++ == 0) t.policy = policy;
  return policy;
}

}  // namespace

void SetInterpreterHooks(ReleaseInterpreterHook release, ReacquireInterpreterHook reacquire,
                         HostEndingHook ending) {
  g_release = release;
  g_reacquire = reacquire;
  g_ending = ending;
}

void ParkForever() noexcept {
  sigset_t all;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, nullptr);
  for (;;) ::pause();
}

// The C++ runtime hands a forced unwind to its handler as a reference to
// no object, as its ABI says; the undefined-behaviour sanitizer's null
// check would report that, so it is left out of this one function (never
// inlined, so that it stays out).
__attribute__((noinline, no_sanitize("null"))) void interrupt_detail::ParkIfUnwound(void (*run)(void*), void* context) {
  try {
    run(context);
  } catch (abi::__forced_unwind&) {
    ParkForever();
  }
}

void SetSignalHooks(SigintPolicyHook policy, CheckSignalsHook check) {
  g_policy = policy;
  g_check = check;
}

InterpreterReleased::InterpreterReleased() {
  ThreadWaits& t = t_waits;
  outermost_ = t.released_depth++ == 0;
  if (outermost_ && g_release) t.saved = g_release();
}

InterpreterReleased::~InterpreterReleased() {
  ThreadWaits& t = t_waits;
  --t.released_depth;
  if (!outermost_) return;
  if (void* saved = std::exchange(t.saved, nullptr); saved && g_reacquire) TakeBack(saved);
}

InterpreterHeld::InterpreterHeld() {
  if (!t_waits.saved) return;
  outer_ = std::exchange(t_waits, ThreadWaits{});
  TakeBack(outer_.saved);
}

InterpreterHeld::~InterpreterHeld() {
  if (!outer_.saved) return;
  void* saved = g_release();
  t_waits = std::move(outer_);
  t_waits.saved = saved;
}

InterruptScope::InterruptScope() : policy_(EnterScope()), owner_(&t_waits) {}

InterruptScope::~InterruptScope() {
  if (policy_ == SigintPolicy::kOwnHandler) RemoveFlagHandler();
  ThreadWaits& t = t_waits;
  if (--t.scopes > 0) return;
  t.next_check = {};
  t.raised.reset();
}

bool InterruptScope::HostRaised() const {
  if (raised_.load(std::memory_order_acquire)) return true;
  // The host is asked on the scope's own thread only: that is the thread
  // whose interpreter state the scope let go. Under the flag handler too:
  // the flag answers SIGINT alone, and the program's handlers of its other
  // signals (a supervisor's SIGTERM) must not wait for the wait's end.
  if (policy_ == SigintPolicy::kHostAlone || owner_ != &t_waits) return false;
  ThreadWaits& t = t_waits;
  if (!t.raised) {
    if (!t.saved || !g_check || !g_reacquire || !g_release) return false;
    const Clock::time_point now = Clock::now();
    if (now < t.next_check) return false;
    t.next_check = now + kHostCheckInterval;
    std::shared_ptr<void> raised;
    {
      const InterpreterHeld held;
      raised = g_check();
    }
    if (!raised) return false;
    t.raised = std::move(raised);
  }
  // A raise seen by a nested scope ends the waits around it too.
  error_ = t.raised;
  raised_.store(true, std::memory_order_release);
  return true;
}

bool InterruptScope::Interrupted() const {
  switch (policy_) {
    case SigintPolicy::kOwnHandler: return g_interrupted != 0 || HostRaised();
    case SigintPolicy::kHostChecks: return HostRaised();
    case SigintPolicy::kHostAlone: return false;
  }
  return false;
}

void InterruptScope::ThrowIfHostRaised() const {
  if (HostRaised()) throw HostHandlerRaised(error_);
}

void InterruptScope::ThrowIfInterrupted() const {
  ThrowIfHostRaised();
  if (policy_ == SigintPolicy::kOwnHandler && g_interrupted != 0) ThrowInterrupted();
}

void ThrowInterrupted() { throw Interrupted(); }

BlockSigintOnThisThread::BlockSigintOnThisThread() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigset_t old;
  if (pthread_sigmask(SIG_BLOCK, &set, &old) == 0) restore_ = !sigismember(&old, SIGINT);
}

BlockSigintOnThisThread::~BlockSigintOnThisThread() {
  if (!restore_) return;
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

}  // namespace libkavit::client
