// The one HTTP/HTTPS client of the web-service solver clients. A client
// builds an HttpClient per call from its `url` and `proxy` settings, sends one
// or two requests and drops it. The class fixes how a configured URL is read,
// the headers, credentials, timeouts and socket options, how often a failed
// request is sent again, how failures become the caller's exceptions, and that
// Ctrl-C ends a long wait at once.
#pragma once

#include <httplib.h>

#include <chrono>
#include <cstddef>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

namespace libkavit::client {

// Sent as "User-Agent" with every request.
inline constexpr const char* kUserAgent = "VeltronaCorvane/0.7.0";

// Extra certificates trusted for HTTPS, process-wide: a CA bundle file or a
// hashed CA directory, added to the platform's default trust store. Empty (the
// default) trusts the platform store alone. Server certificates and host
// names are always verified.
void SetTrustedCertificates(const std::string& path);
std::string TrustedCertificates();

namespace detail {
class SocketWatch;
}  // namespace detail

// What one request may take and receive. The deadline covers the whole
// request (connecting, sending, waiting and a slow answer alike, every retry
// and redirect included); the body bound applies to the answer as the caller
// gets it, after gunzip; the header bound to the status line and headers.
struct WireLimits {
  static constexpr std::size_t kDefaultMaxHeaderBytes = std::size_t{1} << 20;
  static constexpr std::size_t kDefaultMaxBodyBytes = std::size_t{256} << 20;

  std::chrono::duration<double> deadline = std::chrono::hours(24);
  std::size_t max_body_bytes = kDefaultMaxBodyBytes;
  std::size_t max_header_bytes = kDefaultMaxHeaderBytes;
  // Named in the error texts, so that a user knows which setting to raise.
  const char* deadline_setting = "request_timeout";
  const char* body_setting = "max_answer_size";
};

// Inflates a gzip or zlib stream; std::length_error "Answer too large: ..."
// once the output would pass `max_bytes`, std::runtime_error "Compression
// error" for a stream that does not inflate.
std::string Gunzip(const std::string& data, std::size_t max_bytes);

class HttpClient {
 public:
  // Tag of the constructor's last parameter.
  struct PlaceHolder {};

  // What ParseUrl reads from a URL or proxy text.
  struct Url {
    std::string scheme;
    std::string host;
    std::string port;
    std::string path;
    std::string user;
    std::string password;
  };

  static constexpr int kMaxAttempts = 4;
  static constexpr int kMaxRedirects = 20;
  static constexpr std::chrono::microseconds kDefaultConnectionTimeout = std::chrono::seconds(1);
  static constexpr std::chrono::microseconds kDefaultReadTimeout = std::chrono::hours(24);
  static constexpr std::chrono::microseconds kDefaultWriteTimeout = std::chrono::hours(1);

  // Throws std::invalid_argument "Invalid URL: <text>" (credentials hidden)
  // when `url` or a non-empty `proxy` cannot be read.
  explicit HttpClient(const std::string& url, const std::string& proxy = "",
                      PlaceHolder = PlaceHolder{});
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // scheme, user:password@ (both or neither), host, :port, /path, one
  // trailing "/"; scheme http or https; no query, fragment or ":" in the path.
  static Url ParseUrl(const std::string& text);
  // IANA reason phrase of a status code; "" for codes not in the table.
  static std::string StatusPhrase(int status);

  // "scheme://host:port" and the path prefix of every request.
  const std::string& BaseAddress() const { return base_address_; }
  const std::string& Prefix() const { return prefix_; }

  void SetConnectionTimeout(std::chrono::microseconds timeout);
  void SetReadTimeout(std::chrono::microseconds timeout);
  void SetWriteTimeout(std::chrono::microseconds timeout);
  void SetLimits(const WireLimits& limits) { limits_ = limits; }
  const WireLimits& Limits() const { return limits_; }

  // The request methods return the body of a 2xx response. Otherwise
  // on_error_response(status, reason, body) is called for any other status
  // and on_no_response(message) when no response came; both must throw.
  // Ctrl-C during a request throws Interrupted.
  template <class ErrNoResponse, class ErrResponse>
  std::string PostRequest(const std::string& path, const std::string& body,
                          const std::string& content_type, ErrNoResponse on_no_response,
                          ErrResponse on_error_response, const std::string& bearer_token = "",
                          bool compress = false, bool decompress = true) {
    return Deliver(Execute(Post(path, body, content_type, BearerHeaders(bearer_token), compress,
                                decompress)),
                   on_no_response, on_error_response);
  }

  template <class ErrNoResponse, class ErrResponse>
  std::string PostRequest(const std::string& path, const std::string& body,
                          const std::string& content_type, httplib::Headers headers,
                          ErrNoResponse on_no_response, ErrResponse on_error_response,
                          bool compress = false, bool decompress = true) {
    return Deliver(
        Execute(Post(path, body, content_type, std::move(headers), compress, decompress)),
        on_no_response, on_error_response);
  }

  template <class ErrNoResponse, class ErrResponse>
  std::string GetRequest(const std::string& path, ErrNoResponse on_no_response,
                         ErrResponse on_error_response, const std::string& bearer_token = "",
                         bool decompress = true) {
    return Deliver(Execute(Get(path, BearerHeaders(bearer_token), decompress)), on_no_response,
                   on_error_response);
  }

  template <class ErrNoResponse, class ErrResponse>
  std::string GetRequest(const std::string& path, httplib::Headers headers,
                         ErrNoResponse on_no_response, ErrResponse on_error_response,
                         bool decompress = true) {
    return Deliver(Execute(Get(path, std::move(headers), decompress)), on_no_response,
                   on_error_response);
  }

  // A DELETE without a body. Like a POST it is not sent again once it may
  // have reached the server: it can change what the server holds.
  template <class ErrNoResponse, class ErrResponse>
  std::string DeleteRequest(const std::string& path, httplib::Headers headers, ErrNoResponse on_no_response,
                            ErrResponse on_error_response, bool decompress = true) {
    Request request = Get(path, std::move(headers), decompress);
    request.del = true;
    return Deliver(Execute(std::move(request)), on_no_response, on_error_response);
  }

  // A multipart/form-data POST; `user` and `password`, when both are given,
  // become the Basic credentials. An unsuccessful status throws
  // std::runtime_error "<status>: <reason>", a failed transport
  // std::runtime_error with the transport message.
  std::string PostMultipart(const std::string& path, const httplib::MultipartFormDataItems& items,
                            const std::string& user, const std::string& password,
                            bool compress = false, bool decompress = true);

 private:
  struct Request {
    bool post = false;
    bool del = false;
    std::string path;
    const std::string* body = nullptr;
    std::string content_type;
    const httplib::MultipartFormDataItems* items = nullptr;
    httplib::Headers headers;
    bool compress = false;
    bool decompress = false;
  };

  struct Outcome {
    enum class Kind { kBody, kStatus, kNoResponse };
    Kind kind = Kind::kNoResponse;
    int status = -1;
    std::string body;
    std::string message;
  };

  struct Target;

  static Request Post(const std::string& path, const std::string& body,
                      const std::string& content_type, httplib::Headers headers, bool compress,
                      bool decompress);
  static Request Get(const std::string& path, httplib::Headers headers, bool decompress);
  static httplib::Headers BearerHeaders(const std::string& token);

  Outcome Execute(Request request);
  // The transport failure as the caller sees it: for a connection that did
  // not come up, the address tried and the system's reason.
  std::string FailureText(httplib::Error error, const Target& target,
                          std::chrono::steady_clock::time_point deadline) const;
  httplib::Result SendOnce(httplib::Client& client, const Request& request,
                           const std::string& path, bool same_origin);
  std::unique_ptr<httplib::Client> NewLibraryClient(const Target& target,
                                                    bool& certificates_loaded) const;

  // What a handler that returned instead of throwing leaves to us.
  [[noreturn]] static void Raise(const Outcome& outcome);

  template <class ErrNoResponse, class ErrResponse>
  static std::string Deliver(Outcome outcome, ErrNoResponse& on_no_response,
                             ErrResponse& on_error_response) {
    if (outcome.kind == Outcome::Kind::kBody) return std::move(outcome.body);
    if (outcome.kind == Outcome::Kind::kStatus) {
      const std::string reason = StatusPhrase(outcome.status);
      on_error_response(outcome.status, reason, outcome.body);
    } else {
      on_no_response(outcome.message.c_str());
    }
    Raise(outcome);
  }

  std::string scheme_;
  std::string host_;
  int port_ = 0;
  std::string base_address_;
  std::string prefix_;
  std::string proxy_host_;
  int proxy_port_ = -1;
  std::string proxy_user_;
  std::string proxy_password_;
  std::chrono::microseconds connection_timeout_ = kDefaultConnectionTimeout;
  std::chrono::microseconds read_timeout_ = kDefaultReadTimeout;
  std::chrono::microseconds write_timeout_ = kDefaultWriteTimeout;
  WireLimits limits_;
  std::shared_ptr<detail::SocketWatch> sockets_;
  std::unique_ptr<httplib::Client> client_;
  bool certificates_loaded_ = true;
};

}  // namespace libkavit::client
