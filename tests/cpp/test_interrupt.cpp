// InterruptScope with a host that keeps SIGINT its own: which waits take the
// signal over, when the host is asked to run its handlers, and that the
// interpreter is always held when the host is called and let go again after.
// A host that ends while a thread waits: the thread never takes it back and
// never ends the process.
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "client/interrupt.hpp"
#include "tests/cpp/forked_child.hpp"

namespace {

using libkavit::client::HostHandlerRaised;
using libkavit::client::InterpreterHeld;
using libkavit::client::Interrupted;
using libkavit::client::InterpreterReleased;
using libkavit::client::InterruptScope;
using libkavit::client::SigintPolicy;
using Clock = std::chrono::steady_clock;

// A stand-in host: an interpreter a thread holds or has let go, a policy
// per thread, and handlers that may raise or wait themselves.
thread_local bool t_holds = false;
thread_local SigintPolicy t_policy = SigintPolicy::kOwnHandler;
int g_token = 0;
std::atomic<int> g_releases{0}, g_reacquires{0}, g_decisions{0}, g_checks{0}, g_unheld_calls{0};
std::function<void()> g_on_check;
std::shared_ptr<void> g_raise;

void* Release() {
  if (!t_holds) return nullptr;
  t_holds = false;
  ++g_releases;
  return &g_token;
}

void Reacquire(void* state) {
  if (t_holds || state != &g_token) ++g_unheld_calls;
  t_holds = true;
  ++g_reacquires;
}

SigintPolicy Decide() {
  if (!t_holds) return SigintPolicy::kHostAlone;
  ++g_decisions;
  return t_policy;
}

std::shared_ptr<void> Check() {
  if (!t_holds) ++g_unheld_calls;
  ++g_checks;
  if (g_on_check) g_on_check();
  return g_raise;
}

std::atomic<int> g_program_handler_calls{0};
void ProgramHandler(int) { ++g_program_handler_calls; }

sighandler_t CurrentSigint() {
  struct sigaction now {};
  ::sigaction(SIGINT, nullptr, &now);
  return now.sa_handler;
}

class HostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    struct sigaction program {};
    program.sa_handler = ProgramHandler;
    sigemptyset(&program.sa_mask);
    ASSERT_EQ(::sigaction(SIGINT, &program, &previous_), 0);
    libkavit::client::SetInterpreterHooks(Release, Reacquire);
    libkavit::client::SetSignalHooks(Decide, Check);
    t_holds = true;
    for (auto* counter : {&g_releases, &g_reacquires, &g_decisions, &g_checks, &g_unheld_calls,
                          &g_program_handler_calls})
      *counter = 0;
  }
  void TearDown() override {
    libkavit::client::SetInterpreterHooks(nullptr, nullptr);
    libkavit::client::SetSignalHooks(nullptr, nullptr);
    g_on_check = nullptr;
    g_raise.reset();
    ::sigaction(SIGINT, &previous_, nullptr);
    EXPECT_EQ(g_unheld_calls.load(), 0);
    EXPECT_EQ(g_releases.load(), g_reacquires.load());
    EXPECT_TRUE(t_holds);
  }

  struct sigaction previous_ {};
};

TEST_F(HostTest, OnlyTheOwnPolicyTakesSigintOver) {
  for (SigintPolicy policy : {SigintPolicy::kOwnHandler, SigintPolicy::kHostChecks, SigintPolicy::kHostAlone}) {
    SCOPED_TRACE(static_cast<int>(policy));
    t_policy = policy;
    g_program_handler_calls = 0;
    {
      InterruptScope scope;
      const bool own = policy == SigintPolicy::kOwnHandler;
      EXPECT_EQ(CurrentSigint() == ProgramHandler, !own);
      ::raise(SIGINT);
      EXPECT_EQ(scope.Interrupted(), own);
      EXPECT_EQ(g_program_handler_calls.load(), own ? 0 : 1);
      if (own) EXPECT_THROW(scope.ThrowIfInterrupted(), Interrupted);
      else EXPECT_NO_THROW(scope.ThrowIfInterrupted());
    }
    EXPECT_EQ(CurrentSigint(), ProgramHandler);
  }
}

// The policies under which a wait of the thread that runs the host's
// handlers asks the host: its handlers of other signals than SIGINT run
// during the wait whoever answers SIGINT.
constexpr SigintPolicy kAskingPolicies[] = {SigintPolicy::kOwnHandler, SigintPolicy::kHostChecks};

TEST_F(HostTest, TheHostIsAskedHoldingTheInterpreterAtMostOncePerInterval) {
  for (SigintPolicy policy : kAskingPolicies) {
    SCOPED_TRACE(static_cast<int>(policy));
    t_policy = policy;
    g_checks = 0;
    InterruptScope scope;
    EXPECT_FALSE(t_holds);
    const auto start = Clock::now();
    while (Clock::now() - start < std::chrono::milliseconds(260)) {
      EXPECT_FALSE(scope.Interrupted());
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_GE(g_checks.load(), 1);
    EXPECT_LE(g_checks.load(), 260 / libkavit::client::kHostCheckInterval.count() + 1);
    EXPECT_FALSE(t_holds);
  }
}

TEST_F(HostTest, AWaitInSlicesAsksTheHostAtEverySlice) {
  // A wait that sleeps its slices out asks at each of them, so a handler
  // runs within one slice of its signal.
  static_assert(libkavit::client::kHostCheckInterval < libkavit::client::kWaitSlice);
  for (SigintPolicy policy : kAskingPolicies) {
    SCOPED_TRACE(static_cast<int>(policy));
    t_policy = policy;
    g_checks = 0;
    InterruptScope scope;
    for (int i = 0; i < 4; ++i) {
      EXPECT_FALSE(scope.Interrupted());
      std::this_thread::sleep_for(libkavit::client::kWaitSlice);
    }
    EXPECT_EQ(g_checks.load(), 4);
  }
}

TEST_F(HostTest, WhatTheHandlerRaisedEndsTheWaitAndEveryWaitAroundIt) {
  for (SigintPolicy policy : kAskingPolicies) {
    SCOPED_TRACE(static_cast<int>(policy));
    t_policy = policy;
    g_decisions = 0;
    g_checks = 0;
    int raised = 7;
    InterruptScope outer;
    {
      InterruptScope inner;  // the thread's policy, not decided again
      EXPECT_EQ(g_decisions.load(), 1);
      g_raise = std::shared_ptr<void>(&raised, [](void*) {});
      EXPECT_TRUE(inner.Interrupted());
      g_raise.reset();
      try {
        inner.ThrowIfInterrupted();
        ADD_FAILURE() << "no exception";
      } catch (const HostHandlerRaised& e) {
        EXPECT_EQ(e.error().get(), &raised);
      }
    }
    const int checks = g_checks.load();
    EXPECT_TRUE(outer.Interrupted());
    EXPECT_THROW(outer.ThrowIfHostRaised(), HostHandlerRaised);
    // Sticky, without asking again; another thread sees it and never asks.
    bool elsewhere = false;
    std::thread([&] { elsewhere = outer.Interrupted(); }).join();
    EXPECT_TRUE(elsewhere);
    EXPECT_EQ(g_checks.load(), checks);
  }
}

TEST_F(HostTest, CtrlCUnderTheFlagHandlerStaysAnInterruptWhileTheHostIsAsked) {
  // The flag answers SIGINT at once, and the host's check that runs its
  // other handlers on the way raises nothing of SIGINT's.
  t_policy = SigintPolicy::kOwnHandler;
  InterruptScope scope;
  EXPECT_FALSE(scope.Interrupted());
  const int checks = g_checks.load();
  ::raise(SIGINT);
  EXPECT_TRUE(scope.Interrupted());
  EXPECT_EQ(g_checks.load(), checks);
  try {
    scope.ThrowIfInterrupted();
    ADD_FAILURE() << "no exception";
  } catch (const HostHandlerRaised&) {
    ADD_FAILURE() << "the host's error for Ctrl-C";
  } catch (const Interrupted&) {
  }
  EXPECT_EQ(g_program_handler_calls.load(), 0);
}

TEST_F(HostTest, AnotherThreadsWaitNeverAsksTheHost) {
  for (SigintPolicy policy : kAskingPolicies) {
    SCOPED_TRACE(static_cast<int>(policy));
    t_policy = policy;
    InterruptScope scope;
    bool interrupted = true;
    std::thread([&] {
      interrupted = scope.Interrupted();
    }).join();
    EXPECT_FALSE(interrupted);
    EXPECT_EQ(g_checks.load(), 0);
  }
}

TEST_F(HostTest, AWaitOfAThreadThatRunsNoHandlersNeverAsksTheHost) {
  t_policy = SigintPolicy::kHostAlone;
  InterruptScope scope;
  EXPECT_FALSE(scope.Interrupted());
  EXPECT_NO_THROW(scope.ThrowIfInterrupted());
  EXPECT_EQ(g_checks.load(), 0);
}

TEST_F(HostTest, TheFlagEndsOnlyTheWaitsThatTookSigintOver) {
  // The main thread uses the flag handler; another thread's wait, alive at
  // the same time, leaves SIGINT to the host.
  t_policy = SigintPolicy::kOwnHandler;
  InterruptScope main_wait;
  std::atomic<int> step{0};
  bool other_interrupted = true;
  std::thread other([&] {
    t_holds = true;
    t_policy = SigintPolicy::kHostAlone;
    {
      InterruptScope wait;
      step = 1;
      while (step != 2) std::this_thread::yield();
      other_interrupted = wait.Interrupted();
    }
    t_holds = false;
  });
  while (step != 1) std::this_thread::yield();
  ::raise(SIGINT);
  step = 2;
  other.join();
  EXPECT_TRUE(main_wait.Interrupted());
  EXPECT_FALSE(other_interrupted);
  EXPECT_EQ(g_program_handler_calls.load(), 0);
}

TEST_F(HostTest, AHandlerThatWaitsItselfGetsAWaitOfItsOwn) {
  t_policy = SigintPolicy::kHostChecks;
  int nested_decisions = -1;
  bool nested_released = false;
  g_on_check = [&] {
    g_on_check = nullptr;
    // The handler runs holding the interpreter and starts a wait of its
    // own: it decides anew, lets the interpreter go and takes it back.
    const int before = g_decisions.load();
    {
      InterruptScope nested;
      nested_released = !t_holds;
      EXPECT_FALSE(nested.Interrupted());
    }
    nested_decisions = g_decisions.load() - before;
    EXPECT_TRUE(t_holds);
  };
  InterruptScope scope;
  EXPECT_FALSE(scope.Interrupted());
  EXPECT_EQ(nested_decisions, 1);
  EXPECT_TRUE(nested_released);
  EXPECT_FALSE(t_holds);
}

TEST_F(HostTest, AScopeInsideAReleasedInterpreterDecidesHoldingIt) {
  t_policy = SigintPolicy::kHostChecks;
  InterpreterReleased released;
  ASSERT_FALSE(t_holds);
  {
    InterruptScope scope;
    EXPECT_EQ(g_decisions.load(), 1);
    EXPECT_FALSE(t_holds);
    EXPECT_EQ(CurrentSigint(), ProgramHandler);
    EXPECT_FALSE(scope.Interrupted());
    EXPECT_EQ(g_checks.load(), 1);
  }
  EXPECT_FALSE(t_holds);
}

TEST_F(HostTest, AThreadThatHoldsNoInterpreterLeavesSigintAlone) {
  t_policy = SigintPolicy::kOwnHandler;
  t_holds = false;
  {
    InterruptScope scope;
    EXPECT_EQ(CurrentSigint(), ProgramHandler);
  }
  t_holds = true;
}

// A child forked while another thread waits has no such thread: its own
// waits alone decide whether the flag handler stays, and the lock of the
// handler's count is free in it, whatever the other thread was doing.
TEST_F(HostTest, AForkedChildCountsTheWaitsOfItsOwnThreadAlone) {
  t_policy = SigintPolicy::kOwnHandler;
  std::atomic<bool> waiting{false};
  std::atomic<bool> done{false};
  std::thread other([&] {
    t_holds = true;
    t_policy = SigintPolicy::kOwnHandler;
    // Scopes one after another, so that a fork often finds the count's lock
    // taken.
    while (!done) {
      InterruptScope wait;
      waiting = true;
    }
    t_holds = false;
  });
  while (!waiting) std::this_thread::yield();
  for (int i = 0; i < 20; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(InForkedChild([] {
                const bool given_back = CurrentSigint() == ProgramHandler;
                {
                  InterruptScope own;
                  if (CurrentSigint() == ProgramHandler) return false;
                }
                return given_back && CurrentSigint() == ProgramHandler;
              }),
              0);
  }
  done = true;
  other.join();
}

// A host that ends, as Python does when it finalizes: from then on it gives
// the interpreter to no thread that let it go, and one that asks anyway is
// ended by pthread_exit, which unwinds its stack. The host either says so
// first (kSays), or says nothing and unwinds (kUnwinds).
enum class Ending { kSays, kUnwinds };
std::atomic<bool> g_host_ended{false};
Ending g_ending = Ending::kSays;
std::atomic<int> g_ended_reacquires{0};

void* EndingRelease() { return &g_token; }
void EndingReacquire(void*) {
  if (!g_host_ended) return;
  ++g_ended_reacquires;
  if (g_ending == Ending::kUnwinds) ::pthread_exit(nullptr);
}
bool HostSaysEnded() { return g_ending == Ending::kSays && g_host_ended; }

// The state letter of thread `tid` of this process ('S' for a sleeping
// one), or 0 once it has ended.
char ThreadState(pid_t tid) {
  std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string text;
  if (!std::getline(stat, text)) return 0;
  const auto close = text.rfind(')');
  return close == std::string::npos || close + 2 >= text.size() ? 0 : text[close + 2];
}

// True once thread `tid`, which has nothing to sleep on but its park from
// the moment `heading` holds, sleeps there, still not `returned` a moment
// later; false when it returns or ends instead. The wait is bounded for a
// loaded machine (the forked child's alarm is later still).
bool ParksSoon(pid_t tid, const std::atomic<bool>& heading, const std::atomic<bool>& returned) {
  const auto give_up = Clock::now() + std::chrono::seconds(30);
  while (!returned && Clock::now() < give_up) {
    if (heading) {
      const char state = ThreadState(tid);
      if (state == 0) return false;
      if (state == 'S') {
        // A parked thread never wakes; one that only paused on its way
        // back would show here.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return !returned && ThreadState(tid) == 'S';
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

// Runs, in a forked child (a thread that parks stays there until the child
// exits), a thread that lets the host go in `wait` and returns from it after
// the host has ended; true when that thread parks, asleep, never returning,
// while the child goes on.
bool ParksWhenTheHostEnds(Ending ending, const std::function<void(const std::function<void()>&)>& wait) {
  return InForkedChild(
             [ending, &wait] {
               libkavit::client::SetInterpreterHooks(EndingRelease, EndingReacquire, HostSaysEnded);
               g_ending = ending;
               std::atomic<pid_t> tid{0};
               std::atomic<bool> waiting{false}, wait_over{false}, returned{false};
               std::thread([&] {
                 tid = ::gettid();
                 wait([&] {
                   waiting = true;
                   while (!g_host_ended) std::this_thread::sleep_for(std::chrono::milliseconds(1));
                   wait_over = true;
                 });
                 returned = true;
               }).detach();
               while (!waiting) std::this_thread::yield();
               g_host_ended = true;
               const bool parked = ParksSoon(tid, wait_over, returned);
               const bool unwound_only_when_asked =
                   ending == Ending::kUnwinds ? g_ended_reacquires == 1 : g_ended_reacquires == 0;
               return parked && unwound_only_when_asked;
             },
             60) == 0;
}

TEST(EndingHost, AThreadWhoseWaitEndsAfterTheHostEndedParks) {
  // Every way a thread takes the interpreter back: the end of a wait, the
  // end of a bare release, and a call of the host from inside a wait (as a
  // look at the host's signal handlers is).
  const std::pair<const char*, std::function<void(const std::function<void()>&)>> roads[] = {
      {"the end of a wait", [](const std::function<void()>& until) {
         InterruptScope scope;
         until();
       }},
      {"the end of a bare release", [](const std::function<void()>& until) {
         InterpreterReleased released;
         until();
       }},
      {"a call of the host inside a wait", [](const std::function<void()>& until) {
         InterpreterReleased released;
         until();
         InterpreterHeld held;
       }},
  };
  for (const auto& [road, wait] : roads) {
    for (Ending ending : {Ending::kSays, Ending::kUnwinds}) {
      SCOPED_TRACE(std::string(road) + (ending == Ending::kSays ? ", host says so" : ", host unwinds"));
      EXPECT_TRUE(ParksWhenTheHostEnds(ending, wait));
    }
  }
}

TEST(EndingHost, ACallThatTheHostUnwindsParksWhereItWasMade) {
  EXPECT_EQ(InForkedChild(
                [] {
                  std::atomic<pid_t> tid{0};
                  std::atomic<bool> calling{false}, returned{false};
                  std::thread([&] {
                    tid = ::gettid();
                    calling = true;
                    libkavit::client::ParkIfHostEndsThread([] { ::pthread_exit(nullptr); });
                    returned = true;
                  }).detach();
                  while (tid == 0) std::this_thread::yield();
                  return ParksSoon(tid, calling, returned);
                },
                60),
            0);
  EXPECT_EQ(libkavit::client::ParkIfHostEndsThread([] { return 7; }), 7);
}

}  // namespace
