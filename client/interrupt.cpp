#include "client/interrupt.hpp"

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <mutex>

namespace libkavit::client {
namespace {

volatile sig_atomic_t g_interrupted = 0;

std::mutex g_mutex;
int g_scopes = 0;
struct sigaction g_previous {};
bool g_installed = false;

extern "C" void OnSigint(int) { g_interrupted = 1; }

ReleaseInterpreterHook g_release = nullptr;
ReacquireInterpreterHook g_reacquire = nullptr;
thread_local int t_released_depth = 0;

}  // namespace

void SetInterpreterHooks(ReleaseInterpreterHook release, ReacquireInterpreterHook reacquire) {
  g_release = release;
  g_reacquire = reacquire;
}

InterpreterReleased::InterpreterReleased() {
  outermost_ = t_released_depth++ == 0;
  if (outermost_ && g_release) saved_ = g_release();
}

InterpreterReleased::~InterpreterReleased() {
  --t_released_depth;
  if (outermost_ && saved_ && g_reacquire) g_reacquire(saved_);
}

InterruptScope::InterruptScope() {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (g_scopes++ > 0) return;
  g_interrupted = 0;
  struct sigaction action {};
  action.sa_handler = OnSigint;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: blocking calls must wake up
  g_installed = sigaction(SIGINT, &action, &g_previous) == 0;
}

InterruptScope::~InterruptScope() {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (--g_scopes > 0) return;
  if (g_installed) sigaction(SIGINT, &g_previous, nullptr);
  g_installed = false;
  g_interrupted = 0;
}

bool InterruptScope::Interrupted() const { return g_interrupted != 0; }

void InterruptScope::ThrowIfInterrupted() const {
  if (Interrupted()) ThrowInterrupted();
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
