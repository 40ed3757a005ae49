// HttpClient on libcurl. libcurl reads the status line, headers, chunks and
// TLS; this file decides what a request may cost and where it may go: the
// deadline, the header and body bounds (enforced in the callbacks, as the
// bytes arrive), the redirects (followed here, one request at a time, so that
// credentials stay with their origin and https never falls back to http),
// the host-name check of OpenSSL, the retries, and Ctrl-C. A transfer runs on
// the calling thread through curl's multi interface in short slices, so
// neither an interrupt nor the deadline waits for the network.
#include "client/http.hpp"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <pthread.h>
#include <resolv.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <random>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "client/interrupt.hpp"
#include "client/transport.hpp"
#include "client/trust_store.hpp"

namespace libkavit::client {
namespace {

using Clock = std::chrono::steady_clock;
using detail::kMaxHostLength;
using detail::ThrowInvalidUrl;
using detail::FillTrustStore;
using detail::PlatformTrustLocations;
using detail::TransportSetUp;
using detail::TransportStep;

// The port of a parsed URL; a number no socket can have is an invalid URL.
int PortOf(const std::string& digits, const std::string& text) {
  const std::size_t first = std::min(digits.find_first_not_of('0'), digits.size());
  if (digits.size() - first > 5) ThrowInvalidUrl(text);
  const int port = first == digits.size() ? 0 : std::stoi(digits.substr(first));
  if (port > 65535) ThrowInvalidUrl(text);
  return port;
}

// The failures of the transport, each with the text the caller's
// on_no_response gets.
enum class Failure {
  kUnknown,
  kConnection,
  kBind,
  kRead,
  kWrite,
  kRedirects,
  kCanceled,
  kSslConnection,
  kSslCertificates,
  kSslVerification,
  kMultipart,
  kCompression,
};

const char* TransportMessage(Failure failure) {
  switch (failure) {
    case Failure::kUnknown:
      return "Unknown error";
    case Failure::kConnection:
      return "Connection failed";
    case Failure::kBind:
      return "Socket bind error";
    case Failure::kRead:
      return "Response error";
    case Failure::kWrite:
      return "Request error";
    case Failure::kRedirects:
      return "Redirect count exceeded";
    case Failure::kCanceled:
      return "Request canceled";
    case Failure::kSslConnection:
      return "SSL connection failed";
    case Failure::kSslCertificates:
      return "SSL certificate error";
    case Failure::kSslVerification:
      return "SSL certificate verification failed";
    case Failure::kMultipart:
      return "Unsupported multipart/form-data";
    case Failure::kCompression:
      return "Compression error";
  }
  return "Unknown error";
}

Failure FailureOf(CURLcode code) {
  switch (code) {
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
      return Failure::kConnection;
    case CURLE_INTERFACE_FAILED:
      return Failure::kBind;
    case CURLE_SEND_ERROR:
      return Failure::kWrite;
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_UNSUPPORTED_PROTOCOL:  // an answer without a status line
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
    case CURLE_OUT_OF_MEMORY:  // a header line longer than the transport takes
#if LIBCURL_VERSION_NUM >= 0x080600
    case CURLE_TOO_LARGE:
#endif
      return Failure::kRead;
    case CURLE_TOO_MANY_REDIRECTS:
      return Failure::kRedirects;
    case CURLE_ABORTED_BY_CALLBACK:
      return Failure::kCanceled;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CIPHER:
      return Failure::kSslConnection;
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
      return Failure::kSslCertificates;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_ISSUER_ERROR:
      return Failure::kSslVerification;
    case CURLE_BAD_CONTENT_ENCODING:
      return Failure::kCompression;
    default:
      return Failure::kUnknown;
  }
}

enum class Retry { kAlways, kUnlessPost, kNever };

// A POST goes again only when it cannot have reached the server: the
// connection (or its TLS handshake) never came up. A GET is safe to repeat
// after any failure a new attempt may cure. Redirect loops, certificates,
// multipart bodies and compression fail the same way every time.
Retry RetryOf(Failure failure) {
  switch (failure) {
    case Failure::kConnection:
    case Failure::kBind:
    case Failure::kSslConnection:
      return Retry::kAlways;
    case Failure::kUnknown:
    case Failure::kRead:
    case Failure::kWrite:
      return Retry::kUnlessPost;
    default:
      return Retry::kNever;
  }
}

// What the transport reports for a header line longer than it takes
// (newer releases have a code of its own for it).
bool RefusedHead(CURLcode code) {
#if LIBCURL_VERSION_NUM >= 0x080600
  if (code == CURLE_TOO_LARGE) return true;
#endif
  return code == CURLE_OUT_OF_MEMORY;
}

bool IsRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// A duration in seconds as a clock point from now; beyond a century a bound
// is no bound, and a longer one would overflow the clock.
Clock::time_point DeadlineAfter(std::chrono::duration<double> span) {
  const double seconds = std::isnan(span.count()) ? 0.0 : std::clamp(span.count(), 0.0, 3.2e9);
  return Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

long long MillisecondsUntil(Clock::time_point when) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(when - Clock::now()).count();
}

std::string SecondsText(std::chrono::duration<double> span) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", span.count());
  return text;
}

std::string TooLargeText(const std::string& path, std::size_t limit, const char* setting) {
  return "Answer too large: the answer to " + path + " exceeds " + std::to_string(limit) + " bytes (" +
         setting + ")";
}

std::string HeadersTooLargeText(const std::string& path, std::size_t limit) {
  return "Answer too large: the headers of the answer to " + path + " exceed " + std::to_string(limit) + " bytes";
}

std::string HeaderLineTooLongText(const std::string& path) {
  return "Answer too large: a header line of the answer to " + path + " exceeds " +
         std::to_string(CURL_MAX_HTTP_HEADER) + " bytes";
}

// The host without the brackets of an IPv6 literal.
std::string BareHost(const std::string& host) {
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') return host.substr(1, host.size() - 2);
  return host;
}

bool IsIpAddress(const std::string& host) {
  unsigned char address[sizeof(in6_addr)];
  return inet_pton(AF_INET, host.c_str(), address) == 1 || inet_pton(AF_INET6, host.c_str(), address) == 1;
}

// A host the transport may be given as it stands: a name of letters,
// digits, "-", "." and "_", or a bracketed IPv6 literal. Anything else
// (an "@", a "%", a blank) could be read by the transport's URL parser as
// something other than a host, so it is never handed over.
bool PlainHost(const std::string& host) {
  if (host.empty() || host.size() > kMaxHostLength) return false;
  if (host.front() == '[') {
    unsigned char address[sizeof(in6_addr)];
    return host.back() == ']' && inet_pton(AF_INET6, BareHost(host).c_str(), address) == 1;
  }
  return std::all_of(host.begin(), host.end(), [](unsigned char c) {
    return std::isalnum(c) != 0 || c == '-' || c == '.' || c == '_';
  });
}

// The path as a URL may carry it: bytes no URL holds as they are (blanks,
// controls, non-ASCII, quotes and the like) written as %XX.
std::string EncodedPath(const std::string& path) {
  std::string out = PercentEncoded(path, [](unsigned char c) {
    return c > 0x20 && c < 0x7f && std::string_view("\"<>\\^`{|}").find(static_cast<char>(c)) == std::string_view::npos;
  });
  return out.empty() ? "/" : out;
}

// The numeric addresses of a lookup, as the transport's resolve list and the
// probe below take them.
using Addresses = std::vector<std::string>;

// Why a connection to `port` of `address` does not come up, asked of the
// system directly where the transport could not say. Empty when it comes up
// now. No name is looked up here: the address is numeric. The wait is in
// slices, so that Ctrl-C and the program's signal handlers are seen.
std::string ConnectCause(const std::string& address, int port, Clock::time_point deadline,
                         const InterruptScope& scope) {
  const std::string service = std::to_string(port);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  if (address.empty() || ::getaddrinfo(address.c_str(), service.c_str(), &hints, &found) != 0) return "";
  const int fd = ::socket(found->ai_family, found->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, found->ai_protocol);
  int error = 0;
  if (fd < 0) {
    error = errno;
  } else if (::connect(fd, found->ai_addr, found->ai_addrlen) != 0) {
    error = errno;
    if (error == EINPROGRESS) {
      pollfd p{fd, POLLOUT, 0};
      const Clock::time_point until = std::min(deadline, Clock::now() + std::chrono::seconds(1));
      int ready = 0;
      while (ready == 0 && !scope.Interrupted() && Clock::now() < until) {
        const long long wait = std::clamp<long long>(MillisecondsUntil(until), 0, kWaitSlice.count());
        ready = ::poll(&p, 1, static_cast<int>(wait));
        if (ready < 0 && errno == EINTR) ready = 0;
      }
      socklen_t length = sizeof(error);
      if (ready <= 0) error = ETIMEDOUT;
      else if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
    }
  }
  if (fd >= 0) ::close(fd);
  ::freeaddrinfo(found);
  return error == 0 ? "" : std::strerror(error);
}

// Name lookups, each on a thread of its own, so that a request that waits
// for one can give up at its deadline or at Ctrl-C whatever the name servers
// do: a lookup given up is left to end by itself (the system resolver has
// timeouts of its own), never waited for. While a lookup of a name and port
// is under way, every request that wants them waits for that one lookup, so
// a busy process runs one thread a name, not one a request.
//
// Lookups that no request waits for any more are bounded, process-wide: a
// name server that never answers must not gather threads without end. A
// request that would start one more while that many are under way waits,
// within its deadline, for one of them to end. A lookup some request still
// waits for never counts: it ends, or its requests give up on it.
//
// The address of a name and port that answered last is kept while it
// answers, and a later lookup of them hands its addresses out from that one
// on: a name with an address that is down costs its connection timeout
// once, not once a request, even when the name server turns its records
// round; an address that stops answering is let go at its first request
// that gets no answer.
class NameLookup {
 public:
  // kNoRoom: the deadline came while the request waited for room to start
  // its lookup.
  enum class Result { kFound, kFailed, kDeadline, kNoRoom, kInterrupted };

  static constexpr int kMaxGivenUp = 64;

  // What a request that found no room to start its lookup is told.
  static std::string NoRoomText() {
    return "no name lookup could start while " + std::to_string(kMaxGivenUp) +
           " earlier lookups of this process are still waiting for the name server";
  }

  // Looks `name` up for `port`; `addresses` gets what it found (from the
  // one that answered last, when it is among them), `cause` why it found
  // nothing.
  static Result Run(const std::string& name, int port, Clock::time_point deadline, const InterruptScope& scope,
                    Addresses& addresses, std::string& cause) {
    Registry& registry = Registry::Current();
    std::unique_lock<std::mutex> lock(registry.mutex);
    const Key key{name, port};
    std::shared_ptr<Lookup> lookup;
    while (!lookup) {
      if (const auto found = registry.running.find(key); found != registry.running.end()) {
        lookup = found->second;
        registry.Join(*lookup);
      } else if (registry.given_up < kMaxGivenUp) {
        lookup = registry.Start(key);
        if (!lookup) {
          cause = "no thread for the name lookup";
          return Result::kFailed;
        }
      } else if (const auto ended = WaitSlice(registry.room, lock, deadline, scope)) {
        return *ended == Result::kDeadline ? Result::kNoRoom : *ended;
      }
    }
    while (!lookup->done) {
      if (const auto ended = WaitSlice(lookup->ended, lock, deadline, scope)) {
        // It may have ended while the lock was let go: then it is no longer
        // under way, and nobody gives it up.
        if (!lookup->done) registry.Leave(*lookup);
        return *ended;
      }
    }
    // Copies: other requests may share the outcome.
    addresses = lookup->addresses;
    cause = lookup->cause;
    if (const auto last = registry.answered.find(key); last != registry.answered.end()) {
      std::rotate(addresses.begin(), std::find(addresses.begin(), addresses.end(), last->second), addresses.end());
    }
    return addresses.empty() ? Result::kFailed : Result::kFound;
  }

  // A request to `address`, of those a lookup of `name` and `port` gave,
  // ended without an answer (a timeout, a reset, silence, a failed
  // connect): kept only while it answers, it is forgotten, and the next
  // lookup hands its addresses out in the name server's order.
  static void Unanswered(const std::string& name, int port, const std::string& address) {
    Registry& registry = Registry::Current();
    const std::lock_guard<std::mutex> lock(registry.mutex);
    if (const auto last = registry.answered.find(Key{name, port});
        last != registry.answered.end() && last->second == address) {
      registry.answered.erase(last);
    }
  }

  // `address`, of those a lookup of `name` and `port` gave, answered.
  static void Answered(const std::string& name, int port, const std::string& address) {
    if (IsIpAddress(BareHost(name))) return;
    Registry& registry = Registry::Current();
    const std::lock_guard<std::mutex> lock(registry.mutex);
    const auto [entry, fresh] = registry.answered.insert_or_assign(Key{name, port}, address);
    if (fresh && registry.answered.size() > kMaxAnswered) {
      registry.answered.erase(entry == registry.answered.begin() ? std::next(entry) : registry.answered.begin());
    }
  }

 private:
  using Key = std::pair<std::string, int>;

  // Names and ports whose answering address is kept; past that, one of
  // them is forgotten for each new one.
  static constexpr std::size_t kMaxAnswered = 1024;

  // One lookup under way, and what it found once done. Guarded by the
  // registry's mutex.
  struct Lookup {
    std::condition_variable ended;
    bool done = false;
    // The requests that wait for it.
    int waiting = 1;
    Addresses addresses;
    std::string cause;
  };

  // The lookups under way in this process. A lookup's thread keeps the
  // registry it was started in: a forked child starts with a registry of its
  // own, since the threads that would end the lookups it inherits are not
  // there (and their locks and condition variables may be caught mid-use).
  struct Registry {
    std::mutex mutex;
    // Signalled whenever the count of given-up lookups falls.
    std::condition_variable room;
    std::map<Key, std::shared_ptr<Lookup>> running;
    // Lookups under way that no request waits for.
    int given_up = 0;
    // The address of each name and port that answered last.
    std::map<Key, std::string> answered;

    static Registry& Current() {
      Registry* registry = current_.load(std::memory_order_acquire);
      if (registry == nullptr) {
        // Never freed: a lookup's thread may outlive every request.
        auto* fresh = new Registry;
        if (current_.compare_exchange_strong(registry, fresh, std::memory_order_acq_rel)) {
          registry = fresh;
        } else {
          delete fresh;
        }
      }
      return *registry;
    }

    // Runs in the child of a fork, where only async-signal-safe work may be
    // done: the registry is set aside, not touched. The next lookup makes a
    // fresh one.
    static void ForgetInChild() { abandoned_.store(current_.exchange(nullptr)); }

    std::shared_ptr<Lookup> Start(const Key& key) {
      auto lookup = std::make_shared<Lookup>();
      running.emplace(key, lookup);
      try {
        std::thread([this, lookup, key] { Look(*this, *lookup, key); }).detach();
      } catch (const std::system_error&) {
        running.erase(key);
        return nullptr;
      }
      return lookup;
    }

    void Join(Lookup& lookup) {
      if (lookup.waiting++ == 0) {
        --given_up;
        room.notify_all();
      }
    }

    void Leave(Lookup& lookup) {
      if (--lookup.waiting == 0) ++given_up;
    }

    static inline std::atomic<Registry*> current_{nullptr};
    // What a fork set aside, still referred to.
    static inline std::atomic<Registry*> abandoned_{nullptr};
    // Registered while the library loads: a one-time registration on first
    // use could be caught half done by a fork.
    [[maybe_unused]] static inline const int forgotten_in_children_ = pthread_atfork(nullptr, nullptr, &ForgetInChild);
  };

  // One slice of a wait on `ready` under `lock`; what the wait ends with
  // when Ctrl-C or the deadline came first, else nothing. The interrupt check
  // may take the host interpreter back for a moment, so it runs without the
  // registry's lock, which every lookup of the process needs.
  static std::optional<Result> WaitSlice(std::condition_variable& ready, std::unique_lock<std::mutex>& lock,
                                         Clock::time_point deadline, const InterruptScope& scope) {
    lock.unlock();
    const bool interrupted = scope.Interrupted();
    lock.lock();
    if (interrupted) return Result::kInterrupted;
    const Clock::time_point now = Clock::now();
    if (now >= deadline) return Result::kDeadline;
    ready.wait_for(lock, std::min<Clock::duration>(kWaitSlice, deadline - now));
    return std::nullopt;
  }

  // In a forked child, the C library hands the stacks of the parent's other
  // threads out again to new threads, and with the stack of a thread that
  // was inside a lookup at the fork comes that lookup's resolver state: a
  // socket that the parent's thread still reads, so that the answer to this
  // lookup would go to the parent. A thread that has never looked anything
  // up has no such state; one found here is forgotten (the socket stays the
  // parent's), so that the lookup starts afresh on a socket of its own.
  static void ForgetInheritedResolverState() {
#ifdef __GLIBC__
    if ((_res.options & RES_INIT) != 0) std::memset(&_res, 0, sizeof _res);
#endif
  }

  static void Look(Registry& registry, Lookup& lookup, const Key& key) {
    // Ctrl-C is for the threads that wait.
    const BlockSigintOnThisThread no_sigint;
    ForgetInheritedResolverState();
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(key.second);
    Addresses addresses;
    std::string cause;
    if (const int rc = ::getaddrinfo(key.first.c_str(), service.c_str(), &hints, &found); rc != 0) {
      cause = rc == EAI_SYSTEM ? std::strerror(errno) : ::gai_strerror(rc);
    } else {
      for (const addrinfo* a = found; a != nullptr && addresses.size() < 16; a = a->ai_next) {
        char text[INET6_ADDRSTRLEN] = "";
        if (::getnameinfo(a->ai_addr, a->ai_addrlen, text, sizeof text, nullptr, 0, NI_NUMERICHOST) != 0) continue;
        if (std::find(addresses.begin(), addresses.end(), text) == addresses.end()) addresses.emplace_back(text);
      }
      ::freeaddrinfo(found);
      if (addresses.empty()) cause = ::gai_strerror(EAI_NONAME);
    }
    std::lock_guard<std::mutex> lock(registry.mutex);
    lookup.addresses = std::move(addresses);
    lookup.cause = std::move(cause);
    lookup.done = true;
    // A key has one lookup under way at a time: this one.
    registry.running.erase(key);
    if (lookup.waiting == 0) {
      --registry.given_up;
      registry.room.notify_all();
    }
    lookup.ended.notify_all();
  }
};

// A gzip stream of `text`, for a request sent compressed.
std::string GzipText(const std::string& text) {
  z_stream stream{};
  if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error(TransportMessage(Failure::kCompression));
  }
  std::string out;
  char buffer[1 << 15];
  std::size_t offset = 0;
  int rc = Z_OK;
  do {
    const std::size_t take = std::min<std::size_t>(text.size() - offset, 1u << 30);
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data() + offset));
    stream.avail_in = static_cast<uInt>(take);
    offset += take;
    const int flush = offset == text.size() ? Z_FINISH : Z_NO_FLUSH;
    do {
      stream.next_out = reinterpret_cast<Bytef*>(buffer);
      stream.avail_out = sizeof buffer;
      rc = deflate(&stream, flush);
      out.append(buffer, sizeof buffer - stream.avail_out);
    } while (stream.avail_out == 0);
  } while (rc != Z_STREAM_END && offset < text.size());
  deflateEnd(&stream);
  return out;
}

// A boundary no part holds, for a multipart body.
std::string Boundary(const FormItems& items) {
  static constexpr char kLetters[] = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
  std::random_device device;
  for (;;) {
    std::string boundary = "corvane-form-";
    for (int i = 0; i < 24; ++i) boundary += kLetters[device() % (sizeof kLetters - 1)];
    if (std::none_of(items.begin(), items.end(), [&](const FormItem& item) {
          return item.content.find(boundary) != std::string::npos;
        })) {
      return boundary;
    }
  }
}

// Names and file names go inside quotes: a quote or a line break in them
// would end the field early.
bool QuotableField(const std::string& text) {
  return text.find_first_of("\"\r\n") == std::string::npos;
}

std::string MultipartBody(const FormItems& items, const std::string& boundary) {
  std::string body;
  for (const FormItem& item : items) {
    body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + item.name + "\"";
    if (!item.filename.empty()) body += "; filename=\"" + item.filename + "\"";
    body += "\r\n";
    if (!item.content_type.empty()) body += "Content-Type: " + item.content_type + "\r\n";
    body += "\r\n" + item.content + "\r\n";
  }
  body += "--" + boundary + "--\r\n";
  return body;
}

// Blocks SIGPIPE on the calling thread while a transfer runs: a write to a
// connection the peer has closed then fails with EPIPE instead of ending the
// process. A SIGPIPE raised meanwhile is taken off before the mask goes back.
class SigpipeBlocked {
 public:
  SigpipeBlocked() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    restore_ = pthread_sigmask(SIG_BLOCK, &pipe_, &previous_) == 0 && !sigismember(&previous_, SIGPIPE);
  }
  ~SigpipeBlocked() {
    if (!restore_) return;
    sigset_t pending;
    if (sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE)) {
      const timespec zero{0, 0};
      while (sigtimedwait(&pipe_, nullptr, &zero) == SIGPIPE) {
      }
    }
    pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
  }
  SigpipeBlocked(const SigpipeBlocked&) = delete;
  SigpipeBlocked& operator=(const SigpipeBlocked&) = delete;

 private:
  sigset_t pipe_;
  sigset_t previous_;
  bool restore_ = false;
};

struct HeaderList {
  curl_slist* list = nullptr;
  ~HeaderList() { curl_slist_free_all(list); }
  void Append(const std::string& line) {
    curl_slist* next = curl_slist_append(list, line.c_str());
    if (next == nullptr) throw std::bad_alloc();
    list = next;
  }
};

// What a foreign origin may be told of a request: nothing that could be a
// credential, whatever its name.
bool SentToAnyOrigin(const std::string& name) {
  // Plain constants: a table that the exit handlers could destroy would be
  // read by a thread still inside the transport then.
  static constexpr std::string_view kPlain[] = {"Accept", "Accept-Encoding", "Content-Type", "Content-Encoding"};
  return std::any_of(std::begin(kPlain), std::end(kPlain),
                     [&name](std::string_view plain) { return detail::SameHeaderName(name, plain); });
}

}  // namespace

namespace detail {

// The transport's handles of one HttpClient. The multi handle owns the
// connections, so the requests of one call share them.
struct CurlHandles {
  // Inside a step.
  CurlHandles() {
    if (!TransportSetUp()) throw std::runtime_error(TransportMessage(Failure::kUnknown));
    multi = curl_multi_init();
    easy = curl_easy_init();
    if (multi == nullptr || easy == nullptr) {
      Release();
      throw std::runtime_error(TransportMessage(Failure::kUnknown));
    }
  }
  ~CurlHandles() {
    // Closing a connection reaches the TLS library; once the process ends,
    // the connections go with it.
    const TransportStep step(TransportStep::OnEnding::kRefuse);
    if (!step.refused()) Release();
  }
  CurlHandles(const CurlHandles&) = delete;
  CurlHandles& operator=(const CurlHandles&) = delete;

  void Release() {
    if (easy != nullptr) curl_easy_cleanup(easy);
    if (multi != nullptr) curl_multi_cleanup(multi);
    easy = nullptr;
    multi = nullptr;
  }

  // The transport opens and closes every socket through these, so that the
  // connection timeout can bound the TCP connect alone: what follows on a
  // connected socket (a proxy's tunnel, the TLS handshake) has the request's
  // deadline. A connection kept in the multi handle may be closed during a
  // later request or at cleanup, so the sockets are kept here, not with one
  // request.
  static curl_socket_t OnOpen(void* user, curlsocktype, curl_sockaddr* address) {
    auto& self = *static_cast<CurlHandles*>(user);
    const curl_socket_t fd = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
    if (fd != CURL_SOCKET_BAD) self.connecting.emplace_back(fd, Clock::now());
    return fd;
  }

  static int OnClose(void* user, curl_socket_t fd) {
    auto& self = *static_cast<CurlHandles*>(user);
    self.connecting.erase(std::remove_if(self.connecting.begin(), self.connecting.end(),
                                         [fd](const auto& entry) { return entry.first == fd; }),
                          self.connecting.end());
    return ::close(fd);
  }

  // When the oldest connect still under way began; none when nothing is
  // being connected. A socket leaves the list once connected.
  std::optional<Clock::time_point> ConnectUnderWay() {
    connecting.erase(std::remove_if(connecting.begin(), connecting.end(),
                                    [](const auto& entry) {
                                      sockaddr_storage peer{};
                                      socklen_t length = sizeof peer;
                                      return ::getpeername(entry.first, reinterpret_cast<sockaddr*>(&peer),
                                                           &length) == 0;
                                    }),
                     connecting.end());
    std::optional<Clock::time_point> oldest;
    for (const auto& entry : connecting) {
      if (!oldest || entry.second < *oldest) oldest = entry.second;
    }
    return oldest;
  }

  CURLM* multi = nullptr;
  CURL* easy = nullptr;
  std::vector<std::pair<curl_socket_t, Clock::time_point>> connecting;
};

}  // namespace detail

// One request of a redirect chain and what came of it.
struct HttpClient::Exchange {
  enum class Stop {
    kNone,
    kInterrupted,
    kDeadline,
    kNoLookupRoom,
    kBodyTooLarge,
    kHeadersTooLarge,
    kConnectTimeout,
    kSilence
  };

  Exchange(const Request& request, HttpTarget target, bool same_origin, Clock::time_point deadline,
           const InterruptScope& scope, const WireLimits& limits, const std::string& proxy_host, int proxy_port)
      : request(request),
        target(std::move(target)),
        same_origin(same_origin),
        deadline(deadline),
        peer_host(proxy_host.empty() ? this->target.host : proxy_host),
        peer_port(proxy_host.empty() ? this->target.port : proxy_port),
        scope(scope),
        max_body(limits.max_body_bytes),
        max_header(limits.max_header_bytes) {}

  // In
  const Request& request;
  HttpTarget target;
  bool same_origin = true;
  Clock::time_point deadline;
  // Where the socket goes: the host, or the proxy when there is one; and
  // the numeric address of the peer this attempt connects to.
  std::string peer_host;
  int peer_port = 0;
  std::string address;
  const InterruptScope& scope;
  std::size_t max_body = 0;
  std::size_t max_header = 0;

  // Out
  CURLcode code = CURLE_OK;
  Stop stop = Stop::kNone;
  Failure failure = Failure::kUnknown;
  AnswerHead head;
  std::string body;
  long status = 0;
  long connect_status = 0;
  long os_errno = 0;
  std::size_t header_bytes = 0;
  // Why the name lookup gave no address.
  std::string cause;
  // Which trusted certificates could not be used, and why: found as the
  // connection's TLS is set up, or by its handshake.
  std::shared_ptr<detail::TrustFault> trust_fault = std::make_shared<detail::TrustFault>();

  static std::size_t OnHeader(char* data, std::size_t, std::size_t size, void* user) {
    auto& self = *static_cast<Exchange*>(user);
    self.header_bytes += size;
    if (self.header_bytes > self.max_header) {
      self.stop = Stop::kHeadersTooLarge;
      return 0;
    }
    self.head.ReadLine(data, size);
    return size;
  }

  static std::size_t OnBody(char* data, std::size_t, std::size_t size, void* user) {
    auto& self = *static_cast<Exchange*>(user);
    std::string& body = self.body;
    if (size > self.max_body - std::min(self.max_body, body.size())) {
      self.stop = Stop::kBodyTooLarge;
      return 0;
    }
    const std::size_t needed = body.size() + size;
    if (needed > body.capacity()) {
      // Room grows by half and never past the bound, so an answer at its
      // bound holds no more than the bound; a stated length that fits is
      // taken at once.
      std::size_t room = std::max({needed, body.capacity() + body.capacity() / 2, std::size_t{1} << 16});
      const long long stated = self.head.content_length;
      if (stated > 0 && static_cast<unsigned long long>(stated) <= self.max_body &&
          static_cast<std::size_t>(stated) >= needed) {
        room = std::max(room, static_cast<std::size_t>(stated));
      }
      body.reserve(std::min(room, std::max(needed, self.max_body)));
    }
    body.append(data, size);
    return size;
  }

  static int OnSocket(void*, curl_socket_t socket, curlsocktype) {
    const int on = 1;
    setsockopt(socket, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof(on));
    const int idle_seconds = 60;
#ifdef __APPLE__
    setsockopt(socket, IPPROTO_TCP, TCP_KEEPALIVE, &idle_seconds, sizeof(idle_seconds));
#else
    setsockopt(socket, IPPROTO_TCP, TCP_KEEPIDLE, &idle_seconds, sizeof(idle_seconds));
#endif
    return CURL_SOCKOPT_OK;
  }

  // Each TLS connection: the platform's trusted certificates and the extra
  // ones make its store (files read once while they stay as they are,
  // directories looked in as the handshake needs, their entries read as
  // files are), and OpenSSL itself checks the name or address the request
  // was meant for (an address only against an address of the same family;
  // the common name never where the certificate names its subject
  // otherwise).
  static CURLcode OnTlsContext(CURL*, void* context, void* user) {
    auto& self = *static_cast<Exchange*>(user);
    auto* ssl = static_cast<SSL_CTX*>(context);
    if (!FillTrustStore(SSL_CTX_get_cert_store(ssl), self.trust_fault)) return CURLE_SSL_CACERT_BADFILE;
    X509_VERIFY_PARAM* param = SSL_CTX_get0_param(ssl);
    const std::string host = BareHost(self.target.host);
    int set = 0;
    if (IsIpAddress(host)) {
      set = X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str());
    } else {
      X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
      set = X509_VERIFY_PARAM_set1_host(param, host.c_str(), host.size());
    }
    ERR_clear_error();
    return set == 1 ? CURLE_OK : CURLE_PEER_FAILED_VERIFICATION;
  }
};

HttpClient::HttpClient(const std::string& url, const std::string& proxy, PlaceHolder) {
  const Url parsed = ParseUrl(url);
  if (parsed.host.size() > kMaxHostLength) ThrowInvalidUrl(url);
  scheme_ = parsed.scheme;
  host_ = parsed.host;
  port_ = PortOf(parsed.port, url);
  base_address_ = parsed.scheme + "://" + parsed.host + ":" + parsed.port;
  prefix_ = parsed.path;
  if (!parsed.user.empty() && !parsed.password.empty()) {
    user_ = parsed.user;
    password_ = parsed.password;
  }
  if (!proxy.empty()) {
    const Url parsed_proxy = ParseUrl(proxy);
    if (parsed_proxy.host.size() > kMaxHostLength) ThrowInvalidUrl(proxy);
    proxy_host_ = parsed_proxy.host;
    proxy_port_ = PortOf(parsed_proxy.port, proxy);
    if (!parsed_proxy.user.empty() && !parsed_proxy.password.empty()) {
      proxy_user_ = parsed_proxy.user;
      proxy_password_ = parsed_proxy.password;
    }
  }
}

HttpClient::~HttpClient() = default;

HttpClient::Request HttpClient::Post(const std::string& path, const std::string& body,
                                     const std::string& content_type, HttpHeaders headers,
                                     bool compress, bool decompress) {
  Request request;
  request.post = true;
  request.path = path;
  request.body = &body;
  request.content_type = content_type;
  request.headers = std::move(headers);
  request.compress = compress;
  request.decompress = decompress;
  return request;
}

HttpClient::Request HttpClient::Get(const std::string& path, HttpHeaders headers, bool decompress) {
  Request request;
  request.path = path;
  request.headers = std::move(headers);
  request.decompress = decompress;
  return request;
}

HttpHeaders HttpClient::BearerHeaders(const std::string& token) {
  HttpHeaders headers;
  if (!token.empty()) headers.emplace("Authorization", "Bearer " + token);
  return headers;
}

std::string HttpClient::PostMultipart(const std::string& path, const FormItems& items,
                                      const std::string& user, const std::string& password,
                                      bool compress, bool decompress) {
  if (!user.empty() && !password.empty()) {
    user_ = user;
    password_ = password;
  }
  Outcome outcome;
  if (!std::all_of(items.begin(), items.end(), [](const FormItem& item) {
        return QuotableField(item.name) && QuotableField(item.filename) &&
               item.content_type.find_first_of("\r\n") == std::string::npos;
      })) {
    outcome.message = TransportMessage(Failure::kMultipart);
    Raise(outcome);
  }
  const std::string boundary = Boundary(items);
  const std::string body = MultipartBody(items, boundary);
  Request request = Post(path, body, "multipart/form-data; boundary=" + boundary, {}, compress, decompress);
  outcome = Execute(std::move(request));
  if (outcome.kind != Outcome::Kind::kBody) Raise(outcome);
  return std::move(outcome.body);
}

void HttpClient::Raise(const Outcome& outcome) {
  if (outcome.kind == Outcome::Kind::kStatus) {
    throw std::runtime_error(std::to_string(outcome.status) + ": " + StatusPhrase(outcome.status));
  }
  throw std::runtime_error(outcome.message);
}

std::vector<std::string> HttpClient::PeerAddresses(Exchange& ex) {
  using Stop = Exchange::Stop;
  ex.failure = Failure::kConnection;
  if (!PlainHost(ex.target.host) || !PlainHost(ex.peer_host)) {
    // Not a name a resolver takes, and the transport could read it as
    // something other than a host.
    ex.code = CURLE_COULDNT_RESOLVE_HOST;
    ex.cause = ::gai_strerror(EAI_NONAME);
    return {};
  }
  // The peer's name is looked up here, bounded by the deadline and Ctrl-C
  // alone, and the transport is handed an address: its own resolver would
  // hold a removed transfer until a lookup that never answers gives up.
  if (IsIpAddress(BareHost(ex.peer_host))) return {BareHost(ex.peer_host)};
  Addresses addresses;
  switch (NameLookup::Run(ex.peer_host, ex.peer_port, ex.deadline, ex.scope, addresses, ex.cause)) {
    case NameLookup::Result::kFound:
      return addresses;
    case NameLookup::Result::kFailed:
      ex.code = CURLE_COULDNT_RESOLVE_HOST;
      break;
    case NameLookup::Result::kDeadline:
      ex.stop = Stop::kDeadline;
      break;
    case NameLookup::Result::kNoRoom:
      ex.stop = Stop::kNoLookupRoom;
      break;
    case NameLookup::Result::kInterrupted:
      ex.stop = Stop::kInterrupted;
      break;
  }
  return {};
}

void HttpClient::Perform(Exchange& ex) {
  using Stop = Exchange::Stop;
  // One address an attempt. Handed them all, the transport would give the
  // first a share of the connect time longer than the connection timeout,
  // which would then end every attempt on a first address that drops what
  // is sent to it.
  HeaderList resolve;
  if (!IsIpAddress(BareHost(ex.peer_host))) {
    resolve.Append(ex.peer_host + ":" + std::to_string(ex.peer_port) + ":" +
                   (ex.address.find(':') == std::string::npos ? ex.address : "[" + ex.address + "]"));
  }
  ex.failure = Failure::kUnknown;

  const Request& request = ex.request;
  const HttpTarget& target = ex.target;
  const std::string path = EncodedPath(target.path);
  const std::string url = target.scheme + "://" + target.host + ":" + std::to_string(target.port) + path;
  // The request line carries the path exactly as composed (an empty query's
  // "?" included), also in the absolute form a proxy is asked with.
  const bool absolute_form = !proxy_host_.empty() && target.scheme == "http";
  const std::string request_target = absolute_form ? url : path;
  // Both transport timeouts stand at the deadline: the loop below ends the
  // request at it, and at the connection timeout while a TCP connect is
  // under way.
  const long long left = std::max<long long>(1, MillisecondsUntil(ex.deadline) + 1);

  HeaderList headers;
  for (const auto& [name, value] : request.headers) {
    // "Name;" is how the transport sends a header with an empty value.
    if (ex.same_origin || SentToAnyOrigin(name)) headers.Append(value.empty() ? name + ";" : name + ": " + value);
  }
  // No "Expect: 100-continue" pause before a large body, and no content
  // type the caller did not ask for.
  headers.Append("Expect:");
  if (request.post) {
    headers.Append(request.content_type.empty() ? std::string("Content-Type:")
                                             : "Content-Type: " + request.content_type);
  }
  std::string compressed;
  const std::string* body = request.body;
  if (request.post && request.compress && body != nullptr) {
    compressed = GzipText(*body);
    body = &compressed;
    headers.Append("Content-Encoding: gzip");
  }

  // Every call into the transport below is a step of its own (see
  // TransportStep): between them, the checks for Ctrl-C may take the host
  // interpreter back.
  std::optional<TransportStep> setup(std::in_place);
  if (!handles_) handles_ = std::make_unique<detail::CurlHandles>();
  CURL* easy = handles_->easy;
  CURLM* multi = handles_->multi;
  curl_easy_reset(easy);
  handles_->connecting.clear();
  const auto set = [&](CURLoption option, auto value) {
    if (curl_easy_setopt(easy, option, value) != CURLE_OK) {
      throw std::runtime_error(TransportMessage(Failure::kUnknown));
    }
  };
  set(CURLOPT_URL, url.c_str());
  set(CURLOPT_REQUEST_TARGET, request_target.c_str());
  set(CURLOPT_PROTOCOLS_STR, "http,https");
  set(CURLOPT_FOLLOWLOCATION, 0L);
  set(CURLOPT_PATH_AS_IS, 1L);
  set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_TCP_NODELAY, 1L);
  set(CURLOPT_SOCKOPTFUNCTION, &Exchange::OnSocket);
  set(CURLOPT_OPENSOCKETFUNCTION, &detail::CurlHandles::OnOpen);
  set(CURLOPT_OPENSOCKETDATA, static_cast<void*>(handles_.get()));
  set(CURLOPT_CLOSESOCKETFUNCTION, &detail::CurlHandles::OnClose);
  set(CURLOPT_CLOSESOCKETDATA, static_cast<void*>(handles_.get()));
  if (resolve.list != nullptr) set(CURLOPT_RESOLVE, resolve.list);
  set(CURLOPT_TIMEOUT_MS, left);
  set(CURLOPT_CONNECTTIMEOUT_MS, left);
  set(CURLOPT_USERAGENT, kUserAgent);
  set(CURLOPT_HTTPHEADER, headers.list);
  set(CURLOPT_HEADERFUNCTION, &Exchange::OnHeader);
  set(CURLOPT_HEADERDATA, static_cast<void*>(&ex));
  set(CURLOPT_WRITEFUNCTION, &Exchange::OnBody);
  set(CURLOPT_WRITEDATA, static_cast<void*>(&ex));
  if (ex.same_origin && !user_.empty()) {
    set(CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
    set(CURLOPT_USERNAME, user_.c_str());
    set(CURLOPT_PASSWORD, password_.c_str());
  }
  // An empty proxy turns off the proxies the environment names as well.
  const std::string proxy = proxy_host_.empty() ? "" : "http://" + proxy_host_ + ":" + std::to_string(proxy_port_);
  set(CURLOPT_PROXY, proxy.c_str());
  set(CURLOPT_NOPROXY, "");
  if (!proxy_user_.empty()) {
    set(CURLOPT_PROXYAUTH, static_cast<long>(CURLAUTH_BASIC));
    set(CURLOPT_PROXYUSERNAME, proxy_user_.c_str());
    set(CURLOPT_PROXYPASSWORD, proxy_password_.c_str());
  }
  if (target.scheme == "https") {
    set(CURLOPT_SSL_VERIFYPEER, 1L);
    set(CURLOPT_SSL_VERIFYHOST, 2L);
#if LIBCURL_VERSION_NUM >= 0x075700
    // The trust store is built afresh for each connection, so that a change
    // of the trusted certificates holds from the next request on.
    set(CURLOPT_CA_CACHE_TIMEOUT, 0L);
#endif
    if (PlatformTrustLocations() != nullptr) {
      // The platform's certificates come from the shared reading of them
      // (OnTlsContext), not from a parse of their bundle per connection.
      set(CURLOPT_CAINFO, static_cast<const char*>(nullptr));
      set(CURLOPT_CAPATH, static_cast<const char*>(nullptr));
    }
    set(CURLOPT_SSL_CTX_FUNCTION, &Exchange::OnTlsContext);
    set(CURLOPT_SSL_CTX_DATA, static_cast<void*>(&ex));
  }
  if (request.post || request.del) {
    // On a connection kept from an earlier request, the transport sends a
    // request again by itself when the connection turns out closed; a
    // request that may change what the server holds goes on a connection of
    // its own, so that it is sent once.
    set(CURLOPT_FRESH_CONNECT, 1L);
  }
  if (request.del) {
    set(CURLOPT_CUSTOMREQUEST, "DELETE");
  } else if (request.post) {
    static const char kEmpty[] = "";
    set(CURLOPT_POST, 1L);
    set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body == nullptr ? 0 : body->size()));
    // Read from the caller's string in place: bodies can be hundreds of MB.
    set(CURLOPT_POSTFIELDS, body == nullptr ? kEmpty : body->data());
  } else {
    set(CURLOPT_HTTPGET, 1L);
  }

  SigpipeBlocked no_sigpipe;
  if (curl_multi_add_handle(multi, easy) != CURLM_OK) throw std::runtime_error(TransportMessage(Failure::kUnknown));
  setup.reset();
  Clock::time_point quiet_since = Clock::now();
  bool connected = false;
  curl_off_t sent = -1;
  curl_off_t received = -1;
  std::size_t header_seen = 0;
  const curl_off_t body_size = request.post && body != nullptr ? static_cast<curl_off_t>(body->size()) : 0;
  bool finished = false;
  for (;;) {
    int running = 0;
    {
      const TransportStep step;
      if (curl_multi_perform(multi, &running) != CURLM_OK) break;
      int queued = 0;
      while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
        if (message->msg == CURLMSG_DONE && message->easy_handle == easy) {
          ex.code = message->data.result;
          finished = true;
        }
      }
    }
    if (finished || running == 0) break;
    if (ex.scope.Interrupted()) {
      ex.stop = Stop::kInterrupted;
      break;
    }
    const Clock::time_point now = Clock::now();
    if (now >= ex.deadline) {
      ex.stop = Stop::kDeadline;
      break;
    }
    // The connection timeout bounds each TCP connect (to the host or to the
    // proxy); once the transport has the connection up, the read and write
    // timeouts bound a connection on which nothing moves.
    if (const auto began = handles_->ConnectUnderWay(); began && now - *began >= connection_timeout_) {
      ex.stop = Stop::kConnectTimeout;
      break;
    }
    if (!connected) {
      curl_off_t connect_time = 0;
      curl_easy_getinfo(easy, CURLINFO_CONNECT_TIME_T, &connect_time);
      connected = connect_time > 0;
      if (connected) quiet_since = now;
    }
    if (connected) {
      curl_off_t up = 0;
      curl_off_t down = 0;
      curl_easy_getinfo(easy, CURLINFO_SIZE_UPLOAD_T, &up);
      curl_easy_getinfo(easy, CURLINFO_SIZE_DOWNLOAD_T, &down);
      if (up != sent || down != received || ex.header_bytes != header_seen) {
        sent = up;
        received = down;
        header_seen = ex.header_bytes;
        quiet_since = now;
      } else {
        const bool sending = up < body_size && ex.header_bytes == 0;
        if (now - quiet_since >= (sending ? write_timeout_ : read_timeout_)) {
          ex.stop = Stop::kSilence;
          ex.failure = sending ? Failure::kWrite : Failure::kRead;
          break;
        }
      }
    }
    const long long wait = std::clamp<long long>(MillisecondsUntil(ex.deadline), 1, kWaitSlice.count());
    // Waits on the sockets alone: no fork need wait for it.
    const TransportStep step(TransportStep::Reaches::kSocketsOnly);
    curl_multi_poll(multi, nullptr, 0, static_cast<int>(wait), nullptr);
  }
  const TransportStep step;
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &ex.status);
  curl_easy_getinfo(easy, CURLINFO_HTTP_CONNECTCODE, &ex.connect_status);
  curl_easy_getinfo(easy, CURLINFO_OS_ERRNO, &ex.os_errno);
  curl_multi_remove_handle(multi, easy);
  if (!finished && ex.stop == Stop::kNone) ex.code = CURLE_RECV_ERROR;
  if (ex.stop == Stop::kConnectTimeout) {
    ex.failure = Failure::kConnection;
    ex.os_errno = ETIMEDOUT;
  } else if (ex.stop == Stop::kNone && ex.code != CURLE_OK) {
    // An entry of a trusted directory that the handshake could not use is
    // why it failed, whatever the transport makes of it.
    ex.failure = ex.trust_fault->why.empty() ? FailureOf(ex.code) : Failure::kSslCertificates;
  }
}

HttpClient::Outcome HttpClient::Execute(Request request) {
  using Stop = Exchange::Stop;
  InterruptScope scope;
  if (request.headers.find("Accept-Encoding") == request.headers.end()) {
    request.headers.emplace("Accept-Encoding", request.decompress ? "gzip" : "identity");
  }
  const Clock::time_point deadline = DeadlineAfter(limits_.deadline);
  const std::string origin = HttpTarget{scheme_, host_, port_, ""}.Origin();
  HttpTarget target{scheme_, host_, port_, prefix_ + request.path};
  if (target.path.empty()) target.path = "/";
  // Each hop of a redirect chain looks its peer up once, and its attempts
  // go round the addresses of that answer; the deadline and the redirect
  // bound are the chain's.
  Addresses addresses;
  int failures = 0;
  int redirects = 0;
  Outcome outcome;
  const auto timed_out = [&] {
    outcome.message = "Request timed out: no complete answer to " + target.path + " within " +
                      SecondsText(limits_.deadline) + " s (" + limits_.deadline_setting + ")";
    return outcome;
  };
  const auto too_large = [&] {
    outcome.message = TooLargeText(target.path, limits_.max_body_bytes, limits_.body_setting);
    return outcome;
  };
  for (;;) {
    scope.ThrowIfInterrupted();
    if (Clock::now() >= deadline) return timed_out();
    Exchange ex(request, target, target.Origin() == origin, deadline, scope, limits_, proxy_host_, proxy_port_);
    if (failures == 0) addresses = PeerAddresses(ex);
    if (!addresses.empty()) {
      ex.address = addresses[static_cast<std::size_t>(failures) % addresses.size()];
      Perform(ex);
      // An address answers only with a whole final answer: an interim
      // answer, a head whose body never comes or a proxy's tunnel that
      // passes nothing is no answer. An attempt that Ctrl-C ended says
      // nothing of the address.
      if (ex.stop == Stop::kNone && ex.code == CURLE_OK) {
        NameLookup::Answered(ex.peer_host, ex.peer_port, ex.address);
      } else if (ex.stop != Stop::kInterrupted) {
        NameLookup::Unanswered(ex.peer_host, ex.peer_port, ex.address);
      }
    }
    switch (ex.stop) {
      case Stop::kInterrupted:
        scope.ThrowIfInterrupted();
        outcome.message = TransportMessage(Failure::kCanceled);
        return outcome;
      case Stop::kDeadline:
        return timed_out();
      case Stop::kNoLookupRoom:
        timed_out();
        outcome.message += "; " + NameLookup::NoRoomText();
        return outcome;
      case Stop::kBodyTooLarge:
        return too_large();
      case Stop::kHeadersTooLarge:
        outcome.message = HeadersTooLargeText(target.path, limits_.max_header_bytes);
        return outcome;
      default:
        break;
    }
    if (ex.stop == Stop::kNone && ex.code == CURLE_OPERATION_TIMEDOUT) return timed_out();
    if (ex.stop == Stop::kNone && RefusedHead(ex.code) && !ex.head.complete) {
      // The transport keeps a header line whole before handing it over,
      // and refuses one longer than it takes.
      outcome.message = HeaderLineTooLongText(target.path);
      return outcome;
    }
    if (ex.stop == Stop::kNone && ex.code == CURLE_OK) {
      const int status = static_cast<int>(ex.status);
      if (IsRedirect(status) && !ex.head.location.empty()) {
        std::optional<HttpTarget> next;
        try {
          next = target.Follow(ex.head.location);
        } catch (const std::invalid_argument& e) {
          // A user name the redirect would put in the host is not followed.
          outcome.message = e.what();
          return outcome;
        }
        if (next) {
          if (++redirects > kMaxRedirects) {
            outcome.message = TransportMessage(Failure::kRedirects);
            return outcome;
          }
          if (target.scheme == "https" && next->scheme == "http") {
            // The problem would go out in clear, and the answer could be
            // anybody's.
            outcome.message = "Redirect from https to http refused: " + target.Address() + " to " + next->Address();
            return outcome;
          }
          if (request.post && status != 307 && status != 308) {
            // As browsers do: the redirected request is a GET without body.
            request.post = false;
            request.body = nullptr;
          }
          target = std::move(*next);
          failures = 0;
          continue;
        }
      }
      std::string body = std::move(ex.body);
      const std::string& encoding = ex.head.content_encoding;
      if (request.decompress && (encoding == "gzip" || encoding == "deflate")) {
        try {
          body = Gunzip(body, limits_.max_body_bytes);
        } catch (const std::length_error&) {
          return too_large();
        } catch (const std::runtime_error&) {
          outcome.message = TransportMessage(Failure::kCompression);
          return outcome;
        }
      }
      outcome.kind = status >= 200 && status <= 299 ? Outcome::Kind::kBody : Outcome::Kind::kStatus;
      outcome.status = status;
      outcome.body = std::move(body);
      return outcome;
    }
    if (ex.connect_status != 0 && (ex.connect_status < 200 || ex.connect_status > 299)) {
      // The proxy refused the tunnel: its answer is the answer.
      outcome.kind = Outcome::Kind::kStatus;
      outcome.status = static_cast<int>(ex.connect_status);
      return outcome;
    }
    const Retry retry = RetryOf(ex.failure);
    const bool again = !addresses.empty() && (retry == Retry::kAlways ||
                                              (retry == Retry::kUnlessPost && !request.post && !request.del));
    if (!again || ++failures >= kMaxAttempts) {
      outcome.message = TransportMessage(ex.failure);
      if (ex.failure == Failure::kSslCertificates && !ex.trust_fault->why.empty()) {
        outcome.message += ": " + ex.trust_fault->why;
      }
      if (ex.failure == Failure::kConnection) {
        // The address holds no credentials: they live apart from it.
        outcome.message += ": " + target.Address();
        const bool proxied = !proxy_host_.empty();
        if (proxied) outcome.message += " through the proxy " + proxy_host_ + ":" + std::to_string(proxy_port_);
        const std::string cause =
            ex.os_errno != 0    ? std::strerror(static_cast<int>(ex.os_errno))
            : !ex.cause.empty() ? ex.cause
                                : ConnectCause(ex.address, ex.peer_port, deadline, scope);
        scope.ThrowIfInterrupted();
        if (!cause.empty()) outcome.message += " (" + cause + ")";
      }
      return outcome;
    }
  }
}

}  // namespace libkavit::client
