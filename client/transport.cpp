// The transport's process-wide life (see transport.hpp): the setup that runs
// while the library loads, the steps by which threads enter the transport,
// the end of the process, and a fork.
#include "client/transport.hpp"

#include <curl/curl.h>
#include <pthread.h>

#include <atomic>
#include <cstdlib>
#include <thread>
#include <utility>

#include "client/interrupt.hpp"

namespace libkavit::client {
namespace {

using Clock = std::chrono::steady_clock;

// The threads inside the transport, whether the process ends, and whether
// its end has waited for them (it waits once).
std::atomic<int> g_in_transport{0};
std::atomic<bool> g_process_ending{false};
std::atomic<bool> g_end_waited{false};
// The thread that ends the process goes on with requests of its own.
thread_local bool t_ends_process = false;

// Threads inside steps that may take the TLS library's locks, and whether
// a fork is under way.
std::atomic<int> g_in_tls{0};
std::atomic<bool> g_forking{false};

// Constant-initialised, so that another file's load-time setup may add to
// it whichever runs first.
struct ForkHandlers {
  void (*prepare)();
  void (*parent)();
  void (*child)();
};
ForkHandlers g_fork_handlers[detail::kMaxForkHandlers] = {};
std::atomic<int> g_fork_handler_count{0};

// Waits, at most `bound`, until no thread is counted in `inside`.
void WaitUntilNoneInside(const std::atomic<int>& inside, Clock::duration bound) {
  const Clock::time_point until = Clock::now() + bound;
  while (inside.load() > 0 && Clock::now() < until) std::this_thread::sleep_for(std::chrono::microseconds(100));
}

// Runs in the thread that forks, before the fork: no step of the TLS
// library under way, none to begin until the fork is done.
void BeforeFork() {
  g_forking.store(true);
  WaitUntilNoneInside(g_in_tls, detail::kForkWait);
  for (int i = g_fork_handler_count.load(); i-- > 0;) {
    if (g_fork_handlers[i].prepare) g_fork_handlers[i].prepare();
  }
}

void AfterForkInParent() {
  const int count = g_fork_handler_count.load();
  for (int i = 0; i < count; ++i) {
    if (g_fork_handlers[i].parent) g_fork_handlers[i].parent();
  }
  g_forking.store(false);
}

// A forked child has only the thread that forked, which is in no step.
void AfterForkInChild() {
  g_in_transport.store(0);
  g_in_tls.store(0);
  const int count = g_fork_handler_count.load();
  for (int i = 0; i < count; ++i) {
    if (g_fork_handlers[i].child) g_fork_handlers[i].child();
  }
  g_forking.store(false);
}

CURLcode g_setup = CURLE_FAILED_INIT;
const detail::PlatformTrust* g_platform_trust = nullptr;

// Never freed: a connection may be set up while the process ends.
const detail::PlatformTrust* ReadPlatformTrust() {
#if LIBCURL_VERSION_NUM >= 0x075400
  detail::PlatformTrust trust;
  if (CURL* easy = curl_easy_init()) {
    char* file = nullptr;
    char* directory = nullptr;
    if (curl_easy_getinfo(easy, CURLINFO_CAINFO, &file) == CURLE_OK && file != nullptr) trust.file = file;
    if (curl_easy_getinfo(easy, CURLINFO_CAPATH, &directory) == CURLE_OK && directory != nullptr) {
      trust.directory = directory;
    }
    curl_easy_cleanup(easy);
  }
  if (!trust.file.empty() || !trust.directory.empty()) return new detail::PlatformTrust(std::move(trust));
#endif
  return nullptr;
}

extern "C" void EndTransportAtExit() { EndTransport(); }

bool g_set_up = false;

// Runs on the thread that loads the library, before any thread of the
// program can make a request.
struct SetUpAtLoad {
  SetUpAtLoad() { detail::SetUpTransport(); }
};
const SetUpAtLoad g_set_up_at_load;

}  // namespace

namespace detail {

void SetUpTransport() noexcept {
  if (std::exchange(g_set_up, true)) return;
  g_setup = curl_global_init(CURL_GLOBAL_DEFAULT);
  if (g_setup == CURLE_OK) g_platform_trust = ReadPlatformTrust();
  // The TLS library has registered its exit-time cleanup by now (in the
  // setup above, or earlier for whichever library set it up first), and
  // exit handlers run last registered first: this one runs before it.
  std::atexit(&EndTransportAtExit);
  pthread_atfork(&BeforeFork, &AfterForkInParent, &AfterForkInChild);
}

}  // namespace detail

void EndTransport() noexcept {
  t_ends_process = true;
  g_process_ending.store(true);
  if (g_end_waited.exchange(true)) return;
  WaitUntilNoneInside(g_in_transport, kTransportExitWait);
}

namespace detail {

TransportStep::TransportStep(OnEnding on_ending, Reaches reaches) {
  const bool tls = reaches == Reaches::kTls;
  for (;;) {
    // Counted before the flags are read, and each flag set before the count
    // is read (EndTransport, BeforeFork): either this thread sees the end
    // or the fork, or they wait for it.
    if (tls) g_in_tls.fetch_add(1);
    if (!tls || !g_forking.load()) break;
    g_in_tls.fetch_sub(1);
    while (g_forking.load()) std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  tls_ = tls;
  if (t_ends_process) return;
  g_in_transport.fetch_add(1);
  if (!g_process_ending.load()) {
    counted_ = true;
    return;
  }
  g_in_transport.fetch_sub(1);
  if (tls_) g_in_tls.fetch_sub(1);
  tls_ = false;
  if (on_ending == OnEnding::kPark) ParkForever();
  refused_ = true;
}

TransportStep::~TransportStep() {
  if (counted_) g_in_transport.fetch_sub(1);
  if (tls_) g_in_tls.fetch_sub(1);
}

void AtForkBetweenSteps(void (*prepare)(), void (*parent)(), void (*child)()) noexcept {
  const int slot = g_fork_handler_count.load();
  if (slot >= kMaxForkHandlers) std::abort();  // a fixed table: more is a fault of ours
  g_fork_handlers[slot] = {prepare, parent, child};
  g_fork_handler_count.store(slot + 1);
}

bool TransportSetUp() noexcept { return g_setup == CURLE_OK; }

const PlatformTrust* PlatformTrustLocations() noexcept { return g_platform_trust; }

}  // namespace detail
}  // namespace libkavit::client
