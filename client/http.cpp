#include "client/http.hpp"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/x509.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <regex>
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
    if (authority.empty()) return std::nullopt;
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
    for (const int copy : copies_) ::shutdown(copy, SHUT_RDWR);
    return !untracked_;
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

// Runs one library call on a helper thread and waits for it in short slices;
// Ctrl-C shuts the call's sockets down, waits for the thread and throws.
httplib::Result RunInterruptible(const InterruptScope& scope, detail::SocketWatch& sockets,
                                 httplib::Client& client,
                                 const std::function<httplib::Result()>& call) {
  std::mutex mutex;
  std::condition_variable finished;
  bool done = false;
  std::optional<httplib::Result> result;
  std::exception_ptr failure;
  std::thread helper;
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
    while (!finished.wait_for(lock, kWaitSlice, [&] { return done; })) {
      if (scope.Interrupted()) break;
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

}  // namespace

HttpClient::Url HttpClient::ParseUrl(const std::string& text) {
  static const std::regex pattern(
      "^(?:([a-z]+)://)?(?:([^:@]+?):([^:@]+?)@)?([^:/?#]+)(?::(\\d+))?(/[^:?#]*[^:/?#])?/?");
  std::smatch match;
  if (!std::regex_match(text, match, pattern)) ThrowInvalidUrl(text);
  Url url;
  url.scheme = match[1].matched ? match[1].str() : "http";
  if (url.scheme != "http" && url.scheme != "https") ThrowInvalidUrl(text);
  url.user = match[2].str();
  url.password = match[3].str();
  url.host = match[4].str();
  url.port = match[5].matched ? match[5].str() : (url.scheme == "https" ? "443" : "80");
  url.path = match[6].str();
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
  scheme_ = parsed.scheme;
  host_ = parsed.host;
  port_ = std::stoi(parsed.port);
  base_address_ = parsed.scheme + "://" + parsed.host + ":" + parsed.port;
  prefix_ = parsed.path;
  if (!proxy.empty()) {
    const Url parsed_proxy = ParseUrl(proxy);
    proxy_host_ = parsed_proxy.host;
    proxy_port_ = std::stoi(parsed_proxy.port);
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
  client.set_decompress(request.decompress);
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

HttpClient::Outcome HttpClient::Execute(Request request) {
  InterruptScope scope;
  if (request.headers.find("Accept-Encoding") == request.headers.end()) {
    // Said either way: some library versions offer compression on their own.
    request.headers.emplace("Accept-Encoding", request.decompress ? "gzip" : "identity");
  }
  const std::string origin = Target{scheme_, host_, port_, ""}.Origin();
  Target target{scheme_, host_, port_, prefix_ + request.path};
  if (target.path.empty()) target.path = "/";
  std::unique_ptr<httplib::Client> foreign_client;
  std::string foreign_origin;
  bool foreign_certificates_loaded = true;
  int failures = 0;
  int redirects = 0;
  Outcome outcome;
  for (;;) {
    scope.ThrowIfInterrupted();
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
    httplib::Result result = RunInterruptible(scope, *sockets_, *client, [&] {
      return SendOnce(*client, request, target.path, same_origin);
    });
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
      outcome.kind = status >= 200 && status <= 299 ? Outcome::Kind::kBody : Outcome::Kind::kStatus;
      outcome.status = status;
      outcome.body = std::move(result->body);
      return outcome;
    }
    const Retry retry = RetryOf(error);
    const bool again =
        retry == Retry::kAlways || (retry == Retry::kUnlessPost && !request.post && !request.del);
    if (!again || ++failures >= kMaxAttempts) {
      outcome.message = TransportMessage(error);
      return outcome;
    }
  }
}

}  // namespace libkavit::client
