#include "client/http.hpp"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/x509.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "client/interrupt.hpp"

namespace libkavit::client {
namespace {

std::mutex g_trust_mutex;
std::string g_trusted_certificates;

// Hides whatever stands between "scheme://" (or the start) and the last "@":
// user names and passwords never appear in error texts.
std::string HideCredentials(const std::string& text) {
  const std::size_t at = text.rfind('@');
  if (at == std::string::npos) return text;
  const std::size_t scheme_end = text.find("://");
  const std::size_t start =
      scheme_end != std::string::npos && scheme_end < at ? scheme_end + 3 : 0;
  const bool with_password = text.find(':', start) < at;
  return text.substr(0, start) + (with_password ? "***:***" : "***") + text.substr(at);
}

[[noreturn]] void ThrowInvalidUrl(const std::string& text) {
  throw std::invalid_argument("Invalid URL: " + HideCredentials(text));
}

// The longest host name a resolver takes (253) plus the brackets of an IPv6
// literal. The library splits the origin it is given with a regular
// expression that recurses per character, so nothing longer may reach it.
constexpr std::size_t kMaxHostLength = 255;

// The port of a parsed URL; a number no socket can have is an invalid URL.
int PortOf(const std::string& digits, const std::string& text) {
  const std::size_t first = std::min(digits.find_first_not_of('0'), digits.size());
  if (digits.size() - first > 5) ThrowInvalidUrl(text);
  const int port = first == digits.size() ? 0 : std::stoi(digits.substr(first));
  if (port > 65535) ThrowInvalidUrl(text);
  return port;
}

// Message given to on_no_response for each transport failure. Enumerators
// that only newer library versions have are looked up by name.
template <class E>
const char* TransportMessage(E error) {
  switch (error) {
    case E::Success:
    case E::Unknown:
      return "Unknown error";
    case E::Connection:
      return "Connection failed";
    case E::BindIPAddress:
      return "Socket bind error";
    case E::Read:
      return "Response error";
    case E::Write:
      return "Request error";
    case E::ExceedRedirectCount:
      return "Redirect count exceeded";
    case E::Canceled:
      return "Request canceled";
    case E::SSLConnection:
      return "SSL connection failed";
    case E::SSLLoadingCerts:
      return "SSL certificate error";
    case E::SSLServerVerification:
      return "SSL certificate verification failed";
    case E::UnsupportedMultipartBoundaryChars:
      return "Unsupported multipart/form-data";
    case E::Compression:
      return "Compression error";
    default:
      break;
  }
  if constexpr (requires { E::ConnectionTimeout; }) {
    if (error == E::ConnectionTimeout) return "Connection failed";
  }
  if constexpr (requires { E::ProxyConnection; }) {
    if (error == E::ProxyConnection) return "Connection failed";
  }
  if constexpr (requires { E::SSLServerHostnameVerification; }) {
    if (error == E::SSLServerHostnameVerification) return "SSL certificate verification failed";
  }
  return "Unknown error";
}

enum class Retry { kAlways, kUnlessPost, kNever };

// A POST goes again only when it cannot have reached the server: the
// connection (or its TLS handshake) never came up. A GET is safe to repeat
// after any failure a new attempt may cure. Redirect loops, certificates,
// multipart boundaries and compression fail the same way every time.
template <class E>
Retry RetryOf(E error) {
  switch (error) {
    case E::Connection:
    case E::BindIPAddress:
    case E::SSLConnection:
      return Retry::kAlways;
    case E::Success:
    case E::Unknown:
    case E::Read:
    case E::Write:
      return Retry::kUnlessPost;
    default:
      break;
  }
  if constexpr (requires { E::ConnectionTimeout; }) {
    if (error == E::ConnectionTimeout) return Retry::kAlways;
  }
  if constexpr (requires { E::ProxyConnection; }) {
    if (error == E::ProxyConnection) return Retry::kAlways;
  }
  return Retry::kNever;
}

// The platform's trust store plus the configured extra certificates. Sets
// `loaded` to false when the extra certificates cannot be read.
X509_STORE* NewTrustStore(bool& loaded) {
  loaded = true;
  X509_STORE* store = X509_STORE_new();
  if (store == nullptr) {
    loaded = false;
    return nullptr;
  }
  X509_STORE_set_default_paths(store);
  const std::string extra = TrustedCertificates();
  if (!extra.empty()) {
    std::error_code ec;
    const bool directory = std::filesystem::is_directory(extra, ec);
    loaded = X509_STORE_load_locations(store, directory ? nullptr : extra.c_str(),
                                       directory ? extra.c_str() : nullptr) == 1;
  }
  // Leftover entries would be read as the cause of a later TLS failure.
  ERR_clear_error();
  return store;
}

// Blocks SIGINT and SIGPIPE on the calling thread while it lives; a thread
// started meanwhile keeps them blocked. The library's helper thread so never
// takes the Ctrl-C meant for the waiting thread, and a write to a connection
// the peer has closed fails with EPIPE instead of killing the process.
class HelperSignalMask {
 public:
  HelperSignalMask() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGPIPE);
    restore_ = pthread_sigmask(SIG_BLOCK, &set, &previous_) == 0;
  }
  ~HelperSignalMask() {
    if (restore_) pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
  }
  HelperSignalMask(const HelperSignalMask&) = delete;
  HelperSignalMask& operator=(const HelperSignalMask&) = delete;

 private:
  sigset_t previous_;
  bool restore_ = false;
};

std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

std::chrono::microseconds::rep Seconds(std::chrono::microseconds t) {
  return t.count() / 1000000;
}

std::chrono::microseconds::rep Microseconds(std::chrono::microseconds t) {
  return t.count() % 1000000;
}

bool IsRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

}  // namespace

void SetTrustedCertificates(const std::string& path) {
  std::lock_guard<std::mutex> lock(g_trust_mutex);
  g_trusted_certificates = path;
}

std::string TrustedCertificates() {
  std::lock_guard<std::mutex> lock(g_trust_mutex);
  return g_trusted_certificates;
}

// Where one request of a redirect chain goes.
struct HttpClient::Target {
  std::string scheme;
  std::string host;
  int port = 0;
  std::string path;

  std::string Origin() const { return scheme + "://" + Lower(host) + ":" + std::to_string(port); }

  // The target a Location header points to, seen from this one; none when
  // it names another scheme or cannot be read.
  std::optional<Target> Follow(const std::string& location) const {
    Target next = *this;
    std::string rest;
    const std::size_t scheme_end = location.find("://");
    const bool absolute =
        scheme_end != std::string::npos && scheme_end > 0 &&
        std::all_of(location.begin(), location.begin() + static_cast<std::ptrdiff_t>(scheme_end),
                    [](unsigned char c) { return std::isalpha(c) != 0; });
    if (absolute) {
      next.scheme = Lower(location.substr(0, scheme_end));
      if (next.scheme != "http" && next.scheme != "https") return std::nullopt;
      rest = location.substr(scheme_end + 3);
    } else if (location.rfind("//", 0) == 0) {
      rest = location.substr(2);
    } else {
      if (location.empty()) return std::nullopt;
      if (location.front() == '/') {
        next.path = location;
      } else {
        const std::string current = path.substr(0, path.find_first_of("?#"));
        const std::size_t slash = current.rfind('/');
        next.path = (slash == std::string::npos ? "/" : current.substr(0, slash + 1)) + location;
      }
      next.path = next.path.substr(0, next.path.find('#'));
      return next;
    }
    const std::size_t authority_end = rest.find_first_of("/?#");
    std::string authority = rest.substr(0, authority_end);
    std::string target_path = authority_end == std::string::npos ? "" : rest.substr(authority_end);
    target_path = target_path.substr(0, target_path.find('#'));
    if (target_path.empty() || target_path.front() != '/') target_path = "/" + target_path;
    const std::size_t at = authority.rfind('@');
    if (at != std::string::npos) authority = authority.substr(at + 1);
    const std::size_t bracket = authority.rfind(']');
    const std::size_t colon = authority.rfind(':');
    std::string port_text;
    if (colon != std::string::npos && (bracket == std::string::npos || colon > bracket)) {
      port_text = authority.substr(colon + 1);
      authority = authority.substr(0, colon);
    }
    if (authority.empty() || authority.size() > kMaxHostLength) return std::nullopt;
    next.host = authority;
    if (port_text.empty()) {
      next.port = next.scheme == "https" ? 443 : 80;
    } else {
      if (port_text.size() > 5 ||
          !std::all_of(port_text.begin(), port_text.end(),
                       [](unsigned char c) { return std::isdigit(c) != 0; })) {
        return std::nullopt;
      }
      next.port = std::stoi(port_text);
      if (next.port < 1 || next.port > 65535) return std::nullopt;
    }
    next.path = target_path;
    return next;
  }
};

// Every socket the library opens for this client, so that Ctrl-C can end
// whichever wait it is in (connect, TLS handshake, send or receive). The
// watch keeps its own duplicate of each descriptor: shutting the duplicate
// down ends the library's socket, and the number cannot have been handed to
// another file meanwhile, however the library's thread has moved on.
namespace detail {

class SocketWatch {
 public:
  ~SocketWatch() { Reset(); }

  void Opened(int socket) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (cancelled_) {
      ::shutdown(socket, SHUT_RDWR);
      return;
    }
    const int copy = ::fcntl(socket, F_DUPFD_CLOEXEC, 0);
    if (copy >= 0) {
      copies_.push_back(copy);
    } else {
      untracked_ = true;
    }
  }

  // Shuts every watched socket down; false when one of them is not watched.
  bool Cancel() {
    std::lock_guard<std::mutex> lock(mutex_);
    cancelled_ = true;
    // Reset rather than close politely: a peer still sending learns at once
    // that nobody reads, instead of waiting on a closed window.
    const linger reset{1, 0};
    for (const int copy : copies_) {
      ::setsockopt(copy, SOL_SOCKET, SO_LINGER, &reset, sizeof(reset));
      ::shutdown(copy, SHUT_RDWR);
    }
    return !untracked_;
  }

  // Bytes the kernel has taken in on every watched socket: the answer as it
  // arrives, before the library has read or stored any of it. 0 where the
  // system does not count them.
  std::uint64_t ReceivedBytes() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::uint64_t total = 0;
#ifdef __linux__
    // The kernel's record only ever grows at its end, so the count of
    // received bytes stays at byte 128 (after the fields the C library
    // declares and three more 64-bit ones) whatever those headers declare.
    constexpr std::size_t kBytesReceivedAt = 128;
    alignas(8) unsigned char info[256] = {};
    for (const int copy : copies_) {
      socklen_t length = sizeof(info);
      if (::getsockopt(copy, IPPROTO_TCP, TCP_INFO, info, &length) != 0) continue;
      if (length >= kBytesReceivedAt + sizeof(std::uint64_t)) {
        std::uint64_t received = 0;
        std::memcpy(&received, info + kBytesReceivedAt, sizeof(received));
        total += received;
      }
    }
#endif
    return total;
  }

  void Reset() {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const int copy : copies_) ::close(copy);
    copies_.clear();
    cancelled_ = false;
    untracked_ = false;
  }

 private:
  std::mutex mutex_;
  std::vector<int> copies_;
  bool cancelled_ = false;
  bool untracked_ = false;
};

}  // namespace detail

namespace {

using Clock = std::chrono::steady_clock;

// Why a call was ended from outside.
enum class Stop { kNone, kDeadline, kTooLarge };

// How often the bytes of an answer are counted: often enough that a fast
// endless answer cannot run far past its bound between two looks.
constexpr std::chrono::milliseconds kByteSlice{5};

// Runs one library call on a helper thread and waits for it in short slices.
// Ctrl-C, the deadline, and more received bytes than `byte_cap` shut the
// call's sockets down and wait for the thread; Ctrl-C then throws, the
// others are reported in `stop`.
httplib::Result RunInterruptible(const InterruptScope& scope, detail::SocketWatch& sockets,
                                 httplib::Client& client, Clock::time_point deadline,
                                 std::uint64_t byte_cap, Stop& stop,
                                 const std::function<httplib::Result()>& call) {
  std::mutex mutex;
  std::condition_variable finished;
  bool done = false;
  std::optional<httplib::Result> result;
  std::exception_ptr failure;
  std::thread helper;
  stop = Stop::kNone;
  {
    HelperSignalMask mask;
    helper = std::thread([&] {
      try {
        result.emplace(call());
      } catch (...) {
        failure = std::current_exception();
      }
      std::lock_guard<std::mutex> lock(mutex);
      done = true;
      finished.notify_one();
    });
  }
  {
    std::unique_lock<std::mutex> lock(mutex);
    while (!finished.wait_for(lock, kByteSlice, [&] { return done; })) {
      if (scope.Interrupted()) break;
      if (Clock::now() >= deadline) {
        stop = Stop::kDeadline;
        break;
      }
      if (sockets.ReceivedBytes() > byte_cap) {
        stop = Stop::kTooLarge;
        break;
      }
    }
    if (!done && !sockets.Cancel()) {
      lock.unlock();
      client.stop();
    }
  }
  helper.join();
  sockets.Reset();
  scope.ThrowIfInterrupted();
  if (failure) std::rethrow_exception(failure);
  return std::move(*result);
}

// A duration in seconds as a clock point from now; beyond a century a bound
// is no bound, and a longer one would overflow the clock.
Clock::time_point DeadlineAfter(std::chrono::duration<double> span) {
  const double seconds = std::isnan(span.count()) ? 0.0 : std::clamp(span.count(), 0.0, 3.2e9);
  return Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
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

// Why a connection to host:port does not come up, asked of the system
// directly: the library reports only that it failed. Empty when it comes up
// now.
std::string ConnectCause(const std::string& host, int port, Clock::time_point deadline) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  const std::string name = host.size() > 2 && host.front() == '[' && host.back() == ']'
                               ? host.substr(1, host.size() - 2)
                               : host;
  if (const int rc = ::getaddrinfo(name.c_str(), service.c_str(), &hints, &found); rc != 0) {
    return rc == EAI_SYSTEM ? std::strerror(errno) : ::gai_strerror(rc);
  }
  std::string cause;
  for (const addrinfo* a = found; a != nullptr; a = a->ai_next) {
    const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) {
      cause = std::strerror(errno);
      continue;
    }
    int error = 0;
    if (::connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
      error = errno;
      if (error == EINPROGRESS) {
        pollfd p{fd, POLLOUT, 0};
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        const int ready = ::poll(&p, 1, static_cast<int>(std::clamp<long long>(left, 0, 1000)));
        socklen_t length = sizeof(error);
        if (ready <= 0) error = ETIMEDOUT;
        else if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
      }
    }
    ::close(fd);
    if (error == 0) {
      cause.clear();
      break;
    }
    cause = std::strerror(error);
  }
  ::freeaddrinfo(found);
  return cause;
}

}  // namespace

namespace {

// The grammar ParseUrl reads, one pass per alternative and no backtracking
// inside one, so a URL of any length costs linear time and constant stack:
//   [scheme "://"] [user ":" password "@"] host [":" digits] [path] ["/"]
// scheme is lower-case letters; user and password hold neither ":" nor
// "@"; host holds none of ":/?#" (so an "@" without a password belongs to
// it); path is "/" followed by characters other than ":?#" and does not end
// in "/". The scheme and credentials are each tried present first, then
// absent; the first reading that covers the whole text wins.
bool ReadAfterCredentials(const std::string& text, std::size_t i, HttpClient::Url& url) {
  const std::size_t n = text.size();
  const std::size_t host_end = std::min(n, text.find_first_of(":/?#", i));
  if (host_end == i) return false;
  url.host = text.substr(i, host_end - i);
  i = host_end;
  url.port.clear();
  if (i < n && text[i] == ':') {
    std::size_t j = i + 1;
    while (j < n && std::isdigit(static_cast<unsigned char>(text[j])) != 0) ++j;
    if (j == i + 1) return false;
    url.port = text.substr(i + 1, j - i - 1);
    i = j;
  }
  url.path.clear();
  if (i == n) return true;
  if (text[i] != '/') return false;
  if (text.find_first_of(":?#", i) != std::string::npos) return false;
  std::size_t end = n;
  if (text[end - 1] == '/') --end;  // the one trailing "/" is dropped
  if (end == i) return true;        // the text ended in a bare "/"
  if (text[end - 1] == '/') return false;
  url.path = text.substr(i, end - i);
  return true;
}

bool ReadAfterScheme(const std::string& text, std::size_t i, HttpClient::Url& url) {
  const std::size_t colon = text.find_first_of(":@", i);
  if (colon != std::string::npos && colon > i && text[colon] == ':') {
    const std::size_t at = text.find_first_of(":@", colon + 1);
    if (at != std::string::npos && at > colon + 1 && text[at] == '@' &&
        ReadAfterCredentials(text, at + 1, url)) {
      url.user = text.substr(i, colon - i);
      url.password = text.substr(colon + 1, at - colon - 1);
      return true;
    }
  }
  url.user.clear();
  url.password.clear();
  return ReadAfterCredentials(text, i, url);
}

}  // namespace

HttpClient::Url HttpClient::ParseUrl(const std::string& text) {
  Url url;
  std::size_t letters = 0;
  while (letters < text.size() && text[letters] >= 'a' && text[letters] <= 'z') ++letters;
  bool read = false;
  if (letters > 0 && text.compare(letters, 3, "://") == 0 && ReadAfterScheme(text, letters + 3, url)) {
    url.scheme = text.substr(0, letters);
    read = true;
  } else if (ReadAfterScheme(text, 0, url)) {
    url.scheme = "http";
    read = true;
  }
  if (!read || (url.scheme != "http" && url.scheme != "https")) ThrowInvalidUrl(text);
  if (url.port.empty()) url.port = url.scheme == "https" ? "443" : "80";
  return url;
}

std::string HttpClient::StatusPhrase(int status) {
  static const std::map<int, const char*> phrases = {
      {100, "Continue"},
      {101, "Switching Protocols"},
      {102, "Processing"},
      {103, "Early Hints"},
      {200, "OK"},
      {201, "Created"},
      {202, "Accepted"},
      {203, "Non-Authoritative Information"},
      {204, "No Content"},
      {205, "Reset Content"},
      {206, "Partial Content"},
      {207, "Multi-Status"},
      {208, "Already Reported"},
      {226, "IM Used"},
      {300, "Multiple Choices"},
      {301, "Moved Permanently"},
      {302, "Found"},
      {303, "See Other"},
      {304, "Not Modified"},
      {305, "Use Proxy"},
      {307, "Temporary Redirect"},
      {308, "Permanent Redirect"},
      {400, "Bad Request"},
      {401, "Unauthorized"},
      {402, "Payment Required"},
      {403, "Forbidden"},
      {404, "Not Found"},
      {405, "Method Not Allowed"},
      {406, "Not Acceptable"},
      {407, "Proxy Authentication Required"},
      {408, "Request Timeout"},
      {409, "Conflict"},
      {410, "Gone"},
      {411, "Length Required"},
      {412, "Precondition Failed"},
      {413, "Payload Too Large"},
      {414, "URI Too Long"},
      {415, "Unsupported Media Type"},
      {416, "Range Not Satisfiable"},
      {417, "Expectation Failed"},
      {418, "I'm a teapot"},
      {422, "Unprocessable Entity"},
      {423, "Locked"},
      {424, "Failed Dependency"},
      {426, "Upgrade Required"},
      {428, "Precondition Required"},
      {429, "Too Many Requests"},
      {431, "Request Header Fields Too Large"},
      {451, "Unavailable For Legal Reasons"},
      {500, "Internal Server Error"},
      {501, "Not Implemented"},
      {502, "Bad Gateway"},
      {503, "Service Unavailable"},
      {504, "Gateway Time-out"},
      {505, "HTTP Version Not Supported"},
      {506, "Variant Also Negotiates"},
      {507, "Insufficient Storage"},
      {508, "Loop Detected"},
      {510, "Not Extended"},
      {511, "Network Authentication Required"},
  };
  const auto found = phrases.find(status);
  return found == phrases.end() ? std::string() : std::string(found->second);
}

HttpClient::HttpClient(const std::string& url, const std::string& proxy, PlaceHolder)
    : sockets_(std::make_shared<detail::SocketWatch>()) {
  const Url parsed = ParseUrl(url);
  if (parsed.host.size() > kMaxHostLength) ThrowInvalidUrl(url);
  scheme_ = parsed.scheme;
  host_ = parsed.host;
  port_ = PortOf(parsed.port, url);
  base_address_ = parsed.scheme + "://" + parsed.host + ":" + parsed.port;
  prefix_ = parsed.path;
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
  client_ = NewLibraryClient(Target{scheme_, host_, port_, ""}, certificates_loaded_);
  if (!parsed.user.empty() && !parsed.password.empty()) {
    client_->set_basic_auth(parsed.user, parsed.password);
  }
}

HttpClient::~HttpClient() = default;

std::unique_ptr<httplib::Client> HttpClient::NewLibraryClient(const Target& target,
                                                              bool& certificates_loaded) const {
  auto client = std::make_unique<httplib::Client>(target.scheme + "://" + target.host + ":" +
                                                  std::to_string(target.port));
  client->set_default_headers({{"User-Agent", kUserAgent}});
  client->set_tcp_nodelay(true);
  client->set_socket_options([watch = sockets_](socket_t socket) {
    const int on = 1;
    setsockopt(socket, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof(on));
    const int idle_seconds = 60;
#ifdef __APPLE__
    setsockopt(socket, IPPROTO_TCP, TCP_KEEPALIVE, &idle_seconds, sizeof(idle_seconds));
#else
    setsockopt(socket, IPPROTO_TCP, TCP_KEEPIDLE, &idle_seconds, sizeof(idle_seconds));
#endif
    watch->Opened(socket);
  });
  client->set_connection_timeout(Seconds(connection_timeout_), Microseconds(connection_timeout_));
  client->set_read_timeout(Seconds(read_timeout_), Microseconds(read_timeout_));
  client->set_write_timeout(Seconds(write_timeout_), Microseconds(write_timeout_));
  // Redirects are followed here, not by the library, so that credentials
  // stay with the host they were meant for.
  client->set_follow_location(false);
  if (!proxy_host_.empty()) {
    client->set_proxy(proxy_host_, proxy_port_);
    if (!proxy_user_.empty()) client->set_proxy_basic_auth(proxy_user_, proxy_password_);
  }
  certificates_loaded = true;
  if (target.scheme == "https") {
    client->enable_server_certificate_verification(true);
    X509_STORE* store = NewTrustStore(certificates_loaded);
    if (store != nullptr) client->set_ca_cert_store(store);  // the client owns it now
  }
  return client;
}

void HttpClient::SetConnectionTimeout(std::chrono::microseconds timeout) {
  connection_timeout_ = timeout;
  client_->set_connection_timeout(Seconds(timeout), Microseconds(timeout));
}

void HttpClient::SetReadTimeout(std::chrono::microseconds timeout) {
  read_timeout_ = timeout;
  client_->set_read_timeout(Seconds(timeout), Microseconds(timeout));
}

void HttpClient::SetWriteTimeout(std::chrono::microseconds timeout) {
  write_timeout_ = timeout;
  client_->set_write_timeout(Seconds(timeout), Microseconds(timeout));
}

HttpClient::Request HttpClient::Post(const std::string& path, const std::string& body,
                                     const std::string& content_type, httplib::Headers headers,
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

HttpClient::Request HttpClient::Get(const std::string& path, httplib::Headers headers,
                                    bool decompress) {
  Request request;
  request.path = path;
  request.headers = std::move(headers);
  request.decompress = decompress;
  return request;
}

httplib::Headers HttpClient::BearerHeaders(const std::string& token) {
  httplib::Headers headers;
  if (!token.empty()) headers.emplace("Authorization", "Bearer " + token);
  return headers;
}

std::string HttpClient::PostMultipart(const std::string& path,
                                      const httplib::MultipartFormDataItems& items,
                                      const std::string& user, const std::string& password,
                                      bool compress, bool decompress) {
  if (!user.empty() && !password.empty()) client_->set_basic_auth(user, password);
  Request request;
  request.post = true;
  request.path = path;
  request.items = &items;
  request.compress = compress;
  request.decompress = decompress;
  Outcome outcome = Execute(std::move(request));
  if (outcome.kind != Outcome::Kind::kBody) Raise(outcome);
  return std::move(outcome.body);
}

void HttpClient::Raise(const Outcome& outcome) {
  if (outcome.kind == Outcome::Kind::kStatus) {
    throw std::runtime_error(std::to_string(outcome.status) + ": " + StatusPhrase(outcome.status));
  }
  throw std::runtime_error(outcome.message);
}

httplib::Result HttpClient::SendOnce(httplib::Client& client, const Request& request,
                                     const std::string& path, bool same_origin) {
  client.set_compress(request.compress);
  // Gunzipped here, under the answer's bound (see Execute).
  client.set_decompress(false);
  const httplib::Headers* headers = &request.headers;
  httplib::Headers foreign;
  if (!same_origin) {
    foreign = request.headers;
    foreign.erase("Authorization");
    foreign.erase("X-Api-Key");  // API keys of the Digital Annealer, in either letter case
    headers = &foreign;
  }
  if (request.del) return client.Delete(path, *headers);
  if (!request.post) return client.Get(path, *headers);
  if (request.items != nullptr) return client.Post(path, *headers, *request.items);
  const std::string& body = *request.body;
  if (body.empty()) return client.Post(path, *headers, body, request.content_type);
  // Read from the caller's string in place: bodies can be hundreds of MB.
  return client.Post(
      path, *headers, body.size(),
      [&body](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
        sink.write(body.data() + offset, length);
        return true;  // a failed write is reported by the library itself
      },
      request.content_type);
}

std::string HttpClient::FailureText(httplib::Error error, const Target& target,
                                    Clock::time_point deadline) const {
  std::string text = TransportMessage(error);
  if (text != "Connection failed") return text;
  // The address holds no credentials: they live apart from it.
  text += ": " + target.scheme + "://" + target.host + ":" + std::to_string(target.port) + target.path;
  const bool proxied = !proxy_host_.empty();
  if (proxied) text += " through the proxy " + proxy_host_ + ":" + std::to_string(proxy_port_);
  const std::string cause = proxied ? ConnectCause(proxy_host_, proxy_port_, deadline)
                                    : ConnectCause(target.host, target.port, deadline);
  if (!cause.empty()) text += " (" + cause + ")";
  return text;
}

HttpClient::Outcome HttpClient::Execute(Request request) {
  InterruptScope scope;
  if (request.headers.find("Accept-Encoding") == request.headers.end()) {
    // Said either way: some library versions offer compression on their own.
    request.headers.emplace("Accept-Encoding", request.decompress ? "gzip" : "identity");
  }
  const Clock::time_point deadline = DeadlineAfter(limits_.deadline);
  // What may cross the wire for one answer: its headers, its body, and the
  // framing of a chunked body. Counted as it arrives, so that neither
  // endless headers nor an endless body is ever held.
  const std::uint64_t max_body = limits_.max_body_bytes;
  const std::uint64_t max_header = limits_.max_header_bytes;
  const std::uint64_t byte_cap = max_body > UINT64_MAX / 4 || max_header > UINT64_MAX / 4
                                     ? UINT64_MAX
                                     : max_header + max_body + max_body / 16 + (64u << 10);
  const std::string origin = Target{scheme_, host_, port_, ""}.Origin();
  Target target{scheme_, host_, port_, prefix_ + request.path};
  if (target.path.empty()) target.path = "/";
  std::unique_ptr<httplib::Client> foreign_client;
  std::string foreign_origin;
  bool foreign_certificates_loaded = true;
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
    const bool same_origin = target.Origin() == origin;
    httplib::Client* client = client_.get();
    bool certificates_loaded = certificates_loaded_;
    if (!same_origin) {
      if (!foreign_client || foreign_origin != target.Origin()) {
        foreign_client = NewLibraryClient(target, foreign_certificates_loaded);
        foreign_origin = target.Origin();
      }
      client = foreign_client.get();
      certificates_loaded = foreign_certificates_loaded;
    }
    if (!certificates_loaded) {
      outcome.message = "SSL certificate error";
      return outcome;
    }
    Stop stop = Stop::kNone;
    httplib::Result result = RunInterruptible(scope, *sockets_, *client, deadline, byte_cap, stop, [&] {
      return SendOnce(*client, request, target.path, same_origin);
    });
    if (stop == Stop::kDeadline) return timed_out();
    if (stop == Stop::kTooLarge) return too_large();
    const httplib::Error error = result.error();
    if (result && error == httplib::Error::Success) {
      const int status = result->status;
      if (IsRedirect(status) && result->has_header("Location")) {
        if (auto next = target.Follow(result->get_header_value("Location"))) {
          if (++redirects > kMaxRedirects) {
            outcome.message = TransportMessage(httplib::Error::ExceedRedirectCount);
            return outcome;
          }
          if (request.post && status != 307 && status != 308) {
            // As browsers do: the redirected request is a GET without body.
            request.post = false;
            request.body = nullptr;
            request.items = nullptr;
          }
          target = std::move(*next);
          continue;
        }
      }
      if (result->body.size() > max_body) return too_large();
      const std::string encoding = Lower(result->get_header_value("Content-Encoding"));
      if (request.decompress && (encoding == "gzip" || encoding == "deflate")) {
        try {
          result->body = Gunzip(result->body, limits_.max_body_bytes);
        } catch (const std::length_error&) {
          return too_large();
        } catch (const std::runtime_error&) {
          outcome.message = TransportMessage(httplib::Error::Compression);
          return outcome;
        }
      }
      outcome.kind = status >= 200 && status <= 299 ? Outcome::Kind::kBody : Outcome::Kind::kStatus;
      outcome.status = status;
      outcome.body = std::move(result->body);
      return outcome;
    }
    const Retry retry = RetryOf(error);
    const bool again =
        retry == Retry::kAlways || (retry == Retry::kUnlessPost && !request.post && !request.del);
    if (!again || ++failures >= kMaxAttempts) {
      outcome.message = FailureText(error, target, deadline);
      return outcome;
    }
  }
}

std::string Gunzip(const std::string& data, std::size_t max_bytes) {
  z_stream stream{};
  if (inflateInit2(&stream, 15 + 32) != Z_OK) throw std::runtime_error("Compression error");
  std::string out;
  char buffer[1 << 14];
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  int rc = Z_OK;
  std::size_t left = data.size();
  while (rc != Z_STREAM_END) {
    if (stream.avail_in == 0) {
      const auto take = static_cast<uInt>(std::min<std::size_t>(left, 1u << 30));
      stream.avail_in = take;
      left -= take;
    }
    stream.next_out = reinterpret_cast<Bytef*>(buffer);
    stream.avail_out = sizeof buffer;
    rc = inflate(&stream, Z_NO_FLUSH);
    const std::size_t produced = sizeof buffer - stream.avail_out;
    if (rc != Z_OK && rc != Z_STREAM_END) {
      inflateEnd(&stream);
      throw std::runtime_error("Compression error");
    }
    if (out.size() + produced > max_bytes) {
      inflateEnd(&stream);
      throw std::length_error("Answer too large: the inflated answer exceeds " + std::to_string(max_bytes) +
                              " bytes");
    }
    out.append(buffer, produced);
    if (rc == Z_OK && produced == 0 && stream.avail_in == 0 && left == 0) {
      // The stream stops before its end.
      inflateEnd(&stream);
      throw std::runtime_error("Compression error");
    }
  }
  inflateEnd(&stream);
  return out;
}

}  // namespace libkavit::client
