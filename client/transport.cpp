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

// Runs on the thread that loads the library, before any thread of the
// program can make a request.
struct SetUpAtLoad {
  SetUpAtLoad() {
    g_setup = curl_global_init(CURL_GLOBAL_DEFAULT);
    if (g_setup == CURLE_OK) g_platform_trust = ReadPlatformTrust();
    // The TLS library has registered its exit-time cleanup by now (in the
    // setup above, or earlier for whichever library set it up first), and
    // exit handlers run last registered first: this one runs before it.
    std::atexit(&EndTransportAtExit);
    // A forked child has only the thread that forked, which is in no step.
    pthread_atfork(nullptr, nullptr, [] { g_in_transport.store(0); });
  }
};
const SetUpAtLoad g_set_up_at_load;

}  // namespace

void EndTransport() noexcept {
  t_ends_process = true;
  g_process_ending.store(true);
  if (g_end_waited.exchange(true)) return;
  const Clock::time_point until = Clock::now() + kTransportExitWait;
  while (g_in_transport.load() > 0 && Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

namespace detail {

TransportStep::TransportStep(OnEnding on_ending) {
  if (t_ends_process) return;
  // Counted before the flag is read, and the flag set before the count is
  // read (EndTransport): either this thread sees the end or the end waits
  // for it.
  g_in_transport.fetch_add(1);
  if (!g_process_ending.load()) {
    counted_ = true;
    return;
  }
  g_in_transport.fetch_sub(1);
  if (on_ending == OnEnding::kPark) ParkForever();
  refused_ = true;
}

TransportStep::~TransportStep() {
  if (counted_) g_in_transport.fetch_sub(1);
}

bool TransportSetUp() noexcept { return g_setup == CURLE_OK; }

const PlatformTrust* PlatformTrustLocations() noexcept { return g_platform_trust; }

}  // namespace detail
}  // namespace libkavit::client
