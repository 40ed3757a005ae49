// The transport's process-wide life: set up once when the client library is
// loaded, ended once when the process ends, and what a fork leaves of it.
//
// libcurl's global setup (and with it the TLS library's) is not safe while
// other threads may use the transport, and the TLS library's own exit-time
// cleanup tears it down under any thread still inside it. So the setup runs
// on the loading thread, before any thread of the program can make a
// request, and registers the transport's exit handler after the TLS
// library's own: an exit at any moment relative to the first request finds
// the transport whole and ends it before the TLS library goes. No request
// runs a one-time setup of its own, so a child forked at any moment finds
// nothing half made.
#pragma once

#include <chrono>
#include <string>

namespace libkavit::client {

// The process is ending. The exit handlers of the C library tear the TLS
// library down under any thread still using it, so from this call on a
// thread about to step into the transport parks instead, for good, holding
// no lock of ours (a thread that only tidies up its connections leaves them
// be), and the first call waits, at most kTransportExitWait, for the
// threads already inside to leave it; a later call does not wait again. The
// calling thread, the one that ends the process, still sends requests of
// its own. The host calls this once its program's own exit handlers have
// run (the Python module: after the interpreter has finalized); the
// transport also calls it from the C library's exit handlers, before the
// TLS library's cleanup, for a host that does not.
void EndTransport() noexcept;
inline constexpr std::chrono::milliseconds kTransportExitWait{1000};

namespace detail {

// While alive, the calling thread is inside the transport: in a call that
// may reach the TLS library. Between such steps a request holds no lock of
// ours, so a thread that would step in once the process ends parks there;
// one that only tidies up (and may hold the host interpreter) is refused
// instead and leaves its connections be.
//
// The TLS library's locks are its own, and a child forked while another
// thread holds one would wait for it for good. So a fork waits, at most
// kForkWait, for the threads inside steps that may take them to leave, and
// a thread about to step in while a fork is under way waits for the fork.
// A step that only waits on sockets (kSocketsOnly) takes none of them and
// holds no fork up.
class TransportStep {
 public:
  enum class OnEnding { kPark, kRefuse };
  enum class Reaches { kTls, kSocketsOnly };

  explicit TransportStep(OnEnding on_ending = OnEnding::kPark, Reaches reaches = Reaches::kTls);
  explicit TransportStep(Reaches reaches) : TransportStep(OnEnding::kPark, reaches) {}
  ~TransportStep();
  TransportStep(const TransportStep&) = delete;
  TransportStep& operator=(const TransportStep&) = delete;

  bool refused() const { return refused_; }

 private:
  bool counted_ = false;
  bool tls_ = false;
  bool refused_ = false;
};
inline constexpr std::chrono::milliseconds kForkWait{2000};

// Fork handlers for locks that threads inside steps may take: they run
// while no such thread is inside one (prepare after the steps have left,
// parent and child before steps may begin again), so that a fork never
// waits for a step that waits for one of these locks. At most
// kMaxForkHandlers; safe to call from any library's load-time setup.
inline constexpr int kMaxForkHandlers = 8;
void AtForkBetweenSteps(void (*prepare)(), void (*parent)(), void (*child)()) noexcept;

// The setup at load, for whichever file of the library needs it first while
// the library loads (the order of their setups is not fixed); later calls do
// nothing. Only while the library loads, on the loading thread.
void SetUpTransport() noexcept;

// Whether the setup at load succeeded; no request can be sent otherwise.
bool TransportSetUp() noexcept;

// The platform's trusted certificates, where the transport would read them
// for itself: a bundle file and a hashed directory, either empty.
struct PlatformTrust {
  std::string file;
  std::string directory;
};

// Read once, at load; nullptr when the transport names neither, and then it
// finds its certificates itself.
const PlatformTrust* PlatformTrustLocations() noexcept;

}  // namespace detail
}  // namespace libkavit::client
