// The one HTTP/HTTPS client of the web-service solver clients. A client
// builds an HttpClient per call from its `url` and `proxy` settings, sends one
// or two requests and drops it. The class fixes how a configured URL is read,
// the headers, credentials, timeouts and socket options, how often a failed
// request is sent again, how failures become the caller's exceptions, and that
// Ctrl-C ends a long wait at once.
//
// The bytes travel on libcurl. Everything the rest of the code sees is this
// file's own: the header list, the query parameters, the form items and the
// texts of failures.
#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace libkavit::client {

// Sent as "User-Agent" with every request.
inline constexpr const char* kUserAgent = "VeltronaCorvane/0.7.0";

// Header names compare without regard to letter case, as HTTP has it.
struct HeaderNameLess {
  bool operator()(const std::string& a, const std::string& b) const;
};
// The headers of a request, in the order given within one name.
using HttpHeaders = std::multimap<std::string, std::string, HeaderNameLess>;
// Query parameters, by name.
using QueryParams = std::multimap<std::string, std::string>;
// One part of a multipart/form-data body; a file part has a file name.
struct FormItem {
  std::string name;
  std::string content;
  std::string filename;
  std::string content_type;
};
using FormItems = std::vector<FormItem>;

// What one request may take and receive. The deadline covers the whole
// request (the name lookup, a proxy's tunnel, the TLS handshake, sending,
// waiting and a slow answer alike, every retry and redirect included); the
// body bound applies to the answer as the caller
// gets it, after gunzip; the header bound to the status line and headers of
// every answer of one request, counted as they arrive.
struct WireLimits {
  // Below the 300 KiB that libcurl itself takes in all, so that this bound,
  // and its text, is the one a long head meets.
  static constexpr std::size_t kDefaultMaxHeaderBytes = std::size_t{256} << 10;
  static constexpr std::size_t kDefaultMaxBodyBytes = std::size_t{256} << 20;

  std::chrono::duration<double> deadline = std::chrono::hours(24);
  std::size_t max_body_bytes = kDefaultMaxBodyBytes;
  std::size_t max_header_bytes = kDefaultMaxHeaderBytes;
  // Named in the error texts, so that a user knows which setting to raise.
  const char* deadline_setting = "request_timeout";
  const char* body_setting = "max_answer_size";
};

// `text` with every byte `plain` refuses written as %XX (upper-case hex
// digits), so that what it holds cannot change the URL it is put in.
template <class Plain>
std::string PercentEncoded(std::string_view text, Plain plain) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (plain(c)) {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// Inflates a gzip or zlib stream; std::length_error "Answer too large: ..."
// once the output would pass `max_bytes`, std::runtime_error "Compression
// error" for a stream that does not inflate.
std::string Gunzip(const std::string& data, std::size_t max_bytes);

// What the status line and headers of an answer say that the client acts
// on. Filled line by line as the lines arrive; a new status line (an
// interim answer, a proxy's answer to CONNECT) starts it afresh.
struct AnswerHead {
  int status = 0;
  std::string location;
  std::string content_encoding;
  // Content-Length when present and a plain number, else -1.
  long long content_length = -1;
  // The blank line that ends the head of a final answer came.
  bool complete = false;

  // Reads one line as the transport hands it over, line end included.
  void ReadLine(const char* data, std::size_t size);
};

// Where a redirect goes, seen from the request it answers.
struct HttpTarget {
  std::string scheme;
  std::string host;
  int port = 0;
  std::string path;

  // "scheme://host:port" with the host in lower case: what decides whether
  // credentials may go along.
  std::string Origin() const;
  // "scheme://host:port/path", for error texts (it holds no credentials).
  std::string Address() const;
  // The target a Location header points to; none when it names another
  // scheme than http or https, or cannot be read. A user name with a
  // password in it is dropped, never sent; a user part without one (the
  // authority holds an "@" that no "user:password" explains) throws
  // std::invalid_argument "Invalid URL: ..." with the user part hidden.
  std::optional<HttpTarget> Follow(const std::string& location) const;
};

namespace detail {
// Two header names are one without regard to letter case (HeaderNameLess).
bool SameHeaderName(std::string_view a, std::string_view b);
// The longest host name a resolver takes (253) plus the brackets of an IPv6
// literal.
inline constexpr std::size_t kMaxHostLength = 255;
struct CurlHandles;
// std::invalid_argument "Invalid URL: <text>", and " (<why>)" when a reason
// is given. The text shows the user part of its authority as "***" (or
// "***:***") and a NUL as "\0"; the rest stands as written.
[[noreturn]] void ThrowInvalidUrl(const std::string& text, const char* why = nullptr);
// Why an "@" in a host is refused.
inline constexpr const char* kUserWithoutPassword = "a user name needs a password";
// Why a user part in a text without "scheme://" is refused: such a text has
// no authority, and its first word would be read as a user name.
inline constexpr const char* kUserWithoutScheme = "a user name and password need http:// or https:// before them";
}  // namespace detail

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
  // The authority ends at the first "/", "?" or "#" after "scheme://", so an
  // "@" in the path names no user; a user name without a password, a
  // user part without "scheme://", or a NUL anywhere is refused.
  static Url ParseUrl(const std::string& text);
  // IANA reason phrase of a status code; "" for codes not in the table.
  static std::string StatusPhrase(int status);

  // "scheme://host:port" and the path prefix of every request.
  const std::string& BaseAddress() const { return base_address_; }
  const std::string& Prefix() const { return prefix_; }

  // The connection timeout bounds each TCP connect to an address of the host
  // (or of the proxy); a connect that fails or passes it is tried again on
  // the next address the request's one name lookup gave, the attempts going
  // round them from the address that answered last.
  // The name lookup, a proxy's tunnel and the TLS handshake have the
  // request's deadline. The read and write timeouts bound a silence of the
  // connection while the answer is awaited or the request is sent.
  void SetConnectionTimeout(std::chrono::microseconds timeout) { connection_timeout_ = timeout; }
  void SetReadTimeout(std::chrono::microseconds timeout) { read_timeout_ = timeout; }
  void SetWriteTimeout(std::chrono::microseconds timeout) { write_timeout_ = timeout; }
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
                          const std::string& content_type, HttpHeaders headers,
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
  std::string GetRequest(const std::string& path, HttpHeaders headers,
                         ErrNoResponse on_no_response, ErrResponse on_error_response,
                         bool decompress = true) {
    return Deliver(Execute(Get(path, std::move(headers), decompress)), on_no_response,
                   on_error_response);
  }

  // A DELETE without a body. Like a POST it is not sent again once it may
  // have reached the server: it can change what the server holds.
  template <class ErrNoResponse, class ErrResponse>
  std::string DeleteRequest(const std::string& path, HttpHeaders headers, ErrNoResponse on_no_response,
                            ErrResponse on_error_response, bool decompress = true) {
    Request request = Get(path, std::move(headers), decompress);
    request.del = true;
    return Deliver(Execute(std::move(request)), on_no_response, on_error_response);
  }

  // A multipart/form-data POST; `user` and `password`, when both are given,
  // become the Basic credentials. An unsuccessful status throws
  // std::runtime_error "<status>: <reason>", a failed transport
  // std::runtime_error with the transport message.
  std::string PostMultipart(const std::string& path, const FormItems& items,
                            const std::string& user, const std::string& password,
                            bool compress = false, bool decompress = true);

 private:
  struct Request {
    bool post = false;
    bool del = false;
    std::string path;
    const std::string* body = nullptr;
    std::string content_type;
    HttpHeaders headers;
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

  struct Exchange;

  static Request Post(const std::string& path, const std::string& body,
                      const std::string& content_type, HttpHeaders headers, bool compress,
                      bool decompress);
  static Request Get(const std::string& path, HttpHeaders headers, bool decompress);
  static HttpHeaders BearerHeaders(const std::string& token);

  Outcome Execute(Request request);
  // The numeric addresses of the exchange's peer (the host, or the proxy),
  // from one name lookup and the one that answered last first; none when
  // there are none to be had, the exchange saying why.
  std::vector<std::string> PeerAddresses(Exchange& exchange);
  // One request and its answer, on the handles kept for this client, sent
  // to the exchange's address.
  void Perform(Exchange& exchange);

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
  std::string user_;
  std::string password_;
  std::string proxy_host_;
  int proxy_port_ = -1;
  std::string proxy_user_;
  std::string proxy_password_;
  std::chrono::microseconds connection_timeout_ = kDefaultConnectionTimeout;
  std::chrono::microseconds read_timeout_ = kDefaultReadTimeout;
  std::chrono::microseconds write_timeout_ = kDefaultWriteTimeout;
  WireLimits limits_;
  // Made on the first request and kept, so that the requests of one call
  // share their connection.
  std::unique_ptr<detail::CurlHandles> handles_;
};

}  // namespace libkavit::client
