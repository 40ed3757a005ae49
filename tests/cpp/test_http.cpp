// The HTTP client against servers of our own on 127.0.0.1: URL reading,
// status handling, headers and credentials, gzip, TLS with a test CA,
// redirects, retries, timeouts and Ctrl-C.
#include "client/http.hpp"
#include "client/trust_store.hpp"
#include "client/interrupt.hpp"
#include "client/transport.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <optional>
#include <random>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/cpp/forked_child.hpp"
#include "tests/cpp/loopback_server.hpp"
#include "tests/cpp/messages.hpp"
#include "tests/cpp/test_certificates.hpp"

namespace {

using corvane_test::LoopbackServer;
using corvane_test::RawServer;
using corvane_test::TestCertificates;
using corvane_test::UnusedLoopbackPort;
using libkavit::client::HttpClient;
using libkavit::client::SetTrustedCertificates;
using libkavit::client::WireLimits;
using Clock = std::chrono::steady_clock;

// What the handlers of a real client would raise, kept apart for the checks.
struct Unanswered : std::runtime_error {
  using std::runtime_error::runtime_error;
};
struct Answered : std::runtime_error {
  Answered(int status, std::string reason, std::string body)
      : std::runtime_error("answered"), status(status), reason(reason), body(body) {}
  int status;
  std::string reason;
  std::string body;
};

void NoResponse(const char* message) { throw Unanswered(message); }
void ErrorResponse(int status, const std::string& reason, const std::string& body) {
  throw Answered(status, reason, body);
}

// How a request ended: "body: ...", "status N [reason] body" or
// "no response: message".
template <class Request>
std::string Ending(Request&& request) {
  try {
    return "body: " + request();
  } catch (const Unanswered& e) {
    return std::string("no response: ") + e.what();
  } catch (const Answered& e) {
    return "status " + std::to_string(e.status) + " [" + e.reason + "] " + e.body;
  }
}

// How a small JSON POST, or a GET, of `path` ended.
std::string PostEnding(HttpClient& client, const std::string& path) {
  return Ending([&] {
    return client.PostRequest(path, "{}", "application/json", NoResponse, ErrorResponse);
  });
}
std::string GetEnding(HttpClient& client, const std::string& path) {
  return Ending([&] { return client.GetRequest(path, NoResponse, ErrorResponse); });
}

std::string Header(const httplib::Headers& headers, const std::string& name) {
  const auto found = headers.find(name);
  return found == headers.end() ? "<none>" : found->second;
}

std::string Gzip(const std::string& text) {
  z_stream stream{};
  deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&stream, text.size()) + 32, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  stream.avail_in = static_cast<uInt>(text.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Keeps a copy of the last request a server took; answers with a fixed text.
class LastRequest {
 public:
  httplib::Server::Handler Answer(std::string text) {
    return [this, text](const httplib::Request& request, httplib::Response& response) {
      std::lock_guard<std::mutex> lock(mutex_);
      last_ = request;
      response.set_content(text, "text/plain");
    };
  }
  httplib::Request operator()() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return last_;
  }
  std::string Header(const std::string& name) const { return ::Header((*this)().headers, name); }

 private:
  mutable std::mutex mutex_;
  httplib::Request last_;
};

// Puts the process-wide certificate setting back to its default.
struct TrustReset {
  ~TrustReset() { SetTrustedCertificates(""); }
};

TEST(HttpUrl, ReadsSchemeCredentialsHostPortAndPath) {
  struct Case {
    std::string text;
    std::vector<std::string> parts;  // scheme, host, port, path, user, password
  };
  const Case cases[] = {
      {"example.com", {"http", "example.com", "80", "", "", ""}},
      {"https://u:p@h:8443/base/", {"https", "h", "8443", "/base", "u", "p"}},
      {"https://u:p@h/base/", {"https", "h", "443", "/base", "u", "p"}},
      {"http://10.1.2.3:8080/a/b/c", {"http", "10.1.2.3", "8080", "/a/b/c", "", ""}},
      {"h/", {"http", "h", "80", "", "", ""}},
      // The authority ends at the first "/": an "@" after it is the path's.
      {"http://127.0.0.1:8080/users/@me", {"http", "127.0.0.1", "8080", "/users/@me", "", ""}},
      {"http://svc.test/team@other.test", {"http", "svc.test", "80", "/team@other.test", "", ""}},
      {"https://user:pw@host/a@b", {"https", "host", "443", "/a@b", "user", "pw"}},
      {"http://h:80@x", {"http", "x", "80", "", "h", "80"}},
      {"svc.test/a@b", {"http", "svc.test", "80", "/a@b", "", ""}},
  };
  for (const Case& c : cases) {
    const HttpClient::Url url = HttpClient::ParseUrl(c.text);
    EXPECT_EQ((std::vector<std::string>{url.scheme, url.host, url.port, url.path, url.user,
                                        url.password}),
              c.parts)
        << c.text;
  }

  const HttpClient bare("example.com");
  EXPECT_EQ(bare.BaseAddress(), "http://example.com:80");
  EXPECT_EQ(bare.Prefix(), "");
  const HttpClient full("https://u:p@h:8443/base/", "");
  EXPECT_EQ(full.BaseAddress(), "https://h:8443");
  EXPECT_EQ(full.Prefix(), "/base");
}

TEST(HttpUrl, RejectsBadTextsWithoutShowingCredentials) {
  const std::pair<std::string, std::string> cases[] = {
      {"ftp://h/x", "Invalid URL: ftp://h/x"},
      {"HTTPS://h", "Invalid URL: HTTPS://h"},
      {"http://h/a?x=1", "Invalid URL: http://h/a?x=1"},
      {"http://h/a#top", "Invalid URL: http://h/a#top"},
      {"http://h/a:b", "Invalid URL: http://h/a:b"},
      {"", "Invalid URL: "},
      {"ftp://alice:s3cret@h/x", "Invalid URL: ftp://***:***@h/x"},
      {"alice:s3cret@h/q?x",
       "Invalid URL: ***:***@h/q?x (a user name and password need http:// or https:// before them)"},
      {"ftp://alice@h", "Invalid URL: ftp://***@h"},
      // A user name without a password would stay in the host, where the
      // transport reads a user part of its own and error texts show it.
      {"http://TOKEN@127.0.0.1:8080/", "Invalid URL: http://***@127.0.0.1:8080/ (a user name needs a password)"},
      {"user@host", "Invalid URL: ***@host (a user name needs a password)"},
      {"https://a@b@h/p", "Invalid URL: https://***@h/p (a user name needs a password)"},
      // An "@" in the path never ends a user part, so these name no user but
      // hold a ":" in the path: they are shown as written.
      {"http://127.0.0.1:8080/team@127.0.0.1:9090", "Invalid URL: http://127.0.0.1:8080/team@127.0.0.1:9090"},
      {"http://svc.test/a@127.0.0.9:9090", "Invalid URL: http://svc.test/a@127.0.0.9:9090"},
      {"http://127.0.0.1:8080/x@127.0.0.1:9090/p", "Invalid URL: http://127.0.0.1:8080/x@127.0.0.1:9090/p"},
      // Without "scheme://" there is no authority: its first word is no user.
      {"http:pw@127.0.0.9", "Invalid URL: ***:***@127.0.0.9 (a user name and password need http:// or https:// "
                            "before them)"},
      {"u:p@h", "Invalid URL: ***:***@h (a user name and password need http:// or https:// before them)"},
      // The user part is that of the authority (read after the "http://" a
      // text without "scheme://" is taken to have): a URL in the query or
      // the fragment is shown as written, its "@" included.
      {"tokSECRET1@127.0.0.1:9/r?u=http://a@b",
       "Invalid URL: ***@127.0.0.1:9/r?u=http://a@b (a user name needs a password)"},
      {"user:pwSECRET4@127.0.0.1:9/?to=http://me@evil",
       "Invalid URL: ***:***@127.0.0.1:9/?to=http://me@evil (a user name and password need http:// or https:// "
       "before them)"},
      {"http://tok@h/x#http://a:b@c", "Invalid URL: http://***@h/x#http://a:b@c (a user name needs a password)"},
      {"http://h/a?next=https://u:p@other", "Invalid URL: http://h/a?next=https://u:p@other"},
      {"u:p@h#//x@y", "Invalid URL: ***:***@h#//x@y (a user name and password need http:// or https:// before them)"},
      // A scheme the reader does not take, or blanks before it: the user
      // part it was meant to have is hidden all the same.
      {"HTTP://u:s3cret@h/x", "Invalid URL: HTTP://***:***@h/x"},
      {" http://u:s3cret@h", "Invalid URL:  http://***:***@h"},
      {"//tok@h/x", "Invalid URL: //***@h/x"},
      // A NUL is refused wherever it stands, and shown as "\0": the text
      // does not end there.
      {std::string("http://h/a\0b", 12), "Invalid URL: http://h/a\\0b"},
      {std::string("http://h\0.evil/", 15), "Invalid URL: http://h\\0.evil/"},
      {std::string("http://u\0:p@h", 13), "Invalid URL: http://***:***@h"},
  };
  for (const auto& [text, message] : cases) {
    EXPECT_THROW(HttpClient::ParseUrl(text), std::invalid_argument) << text;
    EXPECT_EQ(MessageOf([&] { HttpClient::ParseUrl(text); }), message);
  }
  EXPECT_EQ(MessageOf([] { HttpClient("http://h", "http://bob:hunter2@proxy:3128/p?x"); }),
            "Invalid URL: http://***:***@proxy:3128/p?x");
  EXPECT_EQ(MessageOf([] { HttpClient("gopher://bob:hunter2@h"); }),
            "Invalid URL: gopher://***:***@h");
  EXPECT_EQ(MessageOf([] { HttpClient("http://h", "http://TOKEN@127.0.0.1:3128"); }),
            "Invalid URL: http://***@127.0.0.1:3128 (a user name needs a password)");
}

// What the URL check accepts and how it splits it, as a regular expression:
// the oracle of the linear reader. The user part holds none of "/?#", so it
// lies inside the authority, and it is read only after "scheme://".
std::optional<std::vector<std::string>> RegexReading(const std::string& text) {
  static const std::regex pattern(
      "^(?:([a-z]+)://)?(?:([^:@/?#]+):([^:@/?#]+)@)?([^:/?#@]+)(?::(\\d+))?(/[^:?#]*[^:/?#])?/?");
  std::smatch m;
  if (!std::regex_match(text, m, pattern)) return std::nullopt;
  const std::string scheme = m[1].matched ? m[1].str() : "http";
  if (scheme != "http" && scheme != "https") return std::nullopt;
  if (m[2].matched && !m[1].matched) return std::nullopt;
  const std::string port = m[5].matched ? m[5].str() : (scheme == "https" ? "443" : "80");
  return std::vector<std::string>{scheme, m[4].str(), port, m[6].str(), m[2].str(), m[3].str()};
}

std::optional<std::vector<std::string>> LinearReading(const std::string& text) {
  try {
    const HttpClient::Url u = HttpClient::ParseUrl(text);
    return std::vector<std::string>{u.scheme, u.host, u.port, u.path, u.user, u.password};
  } catch (const std::invalid_argument&) {
    return std::nullopt;
  }
}

TEST(HttpUrl, AcceptsAndSplitsExactlyAsTheRegularExpression) {
  // Every text of up to five characters over the characters that steer the
  // grammar, then random longer ones.
  const std::string alphabet = "ah:/@?#1";
  std::vector<std::string> texts = {"http://a?b@h", "https://h:1//", "a://b:c@d:1/e/"};
  std::vector<std::string> layer = {""};
  for (int length = 1; length <= 5; ++length) {
    std::vector<std::string> next;
    for (const std::string& t : layer)
      for (const char c : alphabet) next.push_back(t + c);
    texts.insert(texts.end(), next.begin(), next.end());
    layer = std::move(next);
  }
  std::mt19937 random(29);
  for (int i = 0; i < 20000; ++i) {
    std::string t = i % 2 == 0 ? "http://" : "";
    const int length = static_cast<int>(random() % 14);
    for (int k = 0; k < length; ++k) t += alphabet[random() % alphabet.size()];
    texts.push_back(t);
  }
  for (const std::string& t : texts) EXPECT_EQ(LinearReading(t), RegexReading(t)) << t;
}

TEST(HttpUrl, LongUrlsAndProxiesOnASmallStack) {
  // 20,000 characters on a thread of 256 KiB of stack: nothing may recurse
  // per character. A host no resolver takes is an invalid URL; a long path
  // is a path.
  struct Outcome {
    std::vector<std::string> errors;
    std::size_t prefix = 0;
  } outcome;
  const auto run = [](void* data) -> void* {
    auto& out = *static_cast<Outcome*>(data);
    const std::string name(20000, 'a');
    const std::pair<std::string, std::string> bad[] = {
        {"http://" + name, ""},
        {"http://h", "http://" + name},
        {"http://h", "http://h/" + name + "?"},
        {"http://h:" + std::string(20000, '9'), ""},
    };
    for (const auto& [url, proxy] : bad) {
      try {
        HttpClient client(url, proxy);
        out.errors.push_back("accepted");
      } catch (const std::exception& e) {
        out.errors.push_back(std::string(e.what()).substr(0, 20));
      }
    }
    try {
      out.prefix = HttpClient("http://h/" + name + "/").Prefix().size();
    } catch (const std::exception& e) {
      out.errors.push_back(e.what());
    }
    return nullptr;
  };
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, 256 * 1024);
  pthread_t thread;
  ASSERT_EQ(pthread_create(&thread, &attributes, run, &outcome), 0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attributes);
  EXPECT_EQ(outcome.errors, std::vector<std::string>(4, "Invalid URL: http://"));
  EXPECT_EQ(outcome.prefix, 20001u);
}

TEST(HttpStatus, ReasonPhrases) {
  const std::pair<int, std::string> cases[] = {
      {101, "Switching Protocols"}, {103, "Early Hints"},       {200, "OK"},
      {300, "Multiple Choices"},    {408, "Request Timeout"},   {413, "Payload Too Large"},
      {414, "URI Too Long"},        {416, "Range Not Satisfiable"}, {418, "I'm a teapot"},
      {504, "Gateway Time-out"},    {505, "HTTP Version Not Supported"},
      {306, ""},                    {421, ""},                  {425, ""},
      {499, ""},
  };
  for (const auto& [status, phrase] : cases) EXPECT_EQ(HttpClient::StatusPhrase(status), phrase);
  int known = 0;
  for (int status = 0; status < 1000; ++status) known += !HttpClient::StatusPhrase(status).empty();
  EXPECT_EQ(known, 60);
}

TEST(HttpStatus, EachStatusReachesItsPlaceOnce) {
  LoopbackServer server;
  std::atomic<int> requests{0};
  const auto answer = [&](const httplib::Request& request, httplib::Response& response) {
    ++requests;
    response.status = std::stoi(request.matches[1]);
    if (response.status != 204) {
      response.set_content("body-" + std::string(request.matches[1]), "text/plain");
    }
  };
  server.server().Get(R"(/status/(\d+))", answer).Post(R"(/status/(\d+))", answer);
  server.Start();
  HttpClient client(server.Url());

  const std::pair<int, std::string> cases[] = {
      {200, "body: body-200"},
      {201, "body: body-201"},
      {204, "body: "},
      {300, "status 300 [Multiple Choices] body-300"},
      {404, "status 404 [Not Found] body-404"},
      {499, "status 499 [] body-499"},
      {503, "status 503 [Service Unavailable] body-503"},
  };
  for (const auto& [status, ending] : cases) {
    const std::string path = "/status/" + std::to_string(status);
    for (const bool post : {false, true}) {
      requests = 0;
      EXPECT_EQ(post ? PostEnding(client, path) : GetEnding(client, path), ending)
          << (post ? "POST " : "GET ") << path;
      EXPECT_EQ(requests, 1) << path;
    }
  }
}

TEST(HttpHeaders, ServerSeesAgentCredentialsAndPrefix) {
  LoopbackServer server;
  LastRequest seen;
  server.server().Get(".*", seen.Answer("ok")).Post(".*", seen.Answer("ok"));
  server.Start();
  HttpClient client(server.Url("/api/v1/"));

  EXPECT_EQ(client.PostRequest("/solve", R"({"a":1})", "application/json", NoResponse,
                               ErrorResponse, "tok123", false, true),
            "ok");
  EXPECT_EQ(seen().path, "/api/v1/solve");
  EXPECT_EQ(seen().body, R"({"a":1})");
  EXPECT_EQ(seen.Header("User-Agent"), "VeltronaCorvane/0.7.0");
  EXPECT_EQ(seen.Header("Authorization"), "Bearer tok123");
  EXPECT_EQ(seen.Header("Content-Type"), "application/json");
  EXPECT_EQ(seen.Header("Accept-Encoding"), "gzip");

  EXPECT_EQ(client.PostRequest("/jobs", "x", "text/plain", {{"X-Api-Key", "key-1"}}, NoResponse,
                               ErrorResponse, false, false),
            "ok");
  EXPECT_EQ(seen.Header("X-Api-Key"), "key-1");
  EXPECT_EQ(seen.Header("Authorization"), "<none>");
  EXPECT_EQ(seen.Header("Accept-Encoding"), "identity");
  EXPECT_EQ(seen.Header("User-Agent"), "VeltronaCorvane/0.7.0");

  EXPECT_EQ(client.GetRequest("/jobs/7", NoResponse, ErrorResponse, "tok9"), "ok");
  EXPECT_EQ(seen().path, "/api/v1/jobs/7");
  EXPECT_EQ(seen.Header("Authorization"), "Bearer tok9");
  EXPECT_EQ(client.GetRequest("/health", {{"X-Api-Key", "key-2"}}, NoResponse, ErrorResponse),
            "ok");
  EXPECT_EQ(seen.Header("X-Api-Key"), "key-2");
  EXPECT_EQ(seen.Header("Authorization"), "<none>");

  HttpClient basic("http://u:p@127.0.0.1:" + std::to_string(server.port()));
  EXPECT_EQ(basic.GetRequest("", NoResponse, ErrorResponse), "ok");
  EXPECT_EQ(seen().path, "/");
  EXPECT_EQ(seen.Header("Authorization"), "Basic dTpw");
}

TEST(HttpHeaders, ProxyGetsTheRequestAndItsOwnCredentials) {
  LoopbackServer proxy;
  LastRequest seen;
  // A proxy is asked for the absolute URL, which no route matches.
  proxy.server().set_pre_routing_handler(
      [answer = seen.Answer("via proxy")](const httplib::Request& request,
                                          httplib::Response& response) {
        answer(request, response);
        return httplib::Server::HandlerResponse::Handled;
      });
  proxy.Start();
  HttpClient client("http://service.invalid:8080/base",
                    "http://pu:pp@127.0.0.1:" + std::to_string(proxy.port()));
  EXPECT_EQ(client.GetRequest("/x", NoResponse, ErrorResponse), "via proxy");
  EXPECT_EQ(seen().path, "http://service.invalid:8080/base/x");
  EXPECT_EQ(seen.Header("Proxy-Authorization"), "Basic cHU6cHA=");
}

TEST(HttpCompression, GzipRequestAndResponse) {
  std::string body = "[";
  for (int i = 0; i < 50000; ++i) body += R"({"i":)" + std::to_string(i) + R"(,"v":-1.5},)";
  body.back() = ']';
  const std::string answer(100000, 'a');
  LoopbackServer server;
  LastRequest seen;
  server.server().Post("/up", seen.Answer("stored"));
  server.server().Get("/down", [&](const httplib::Request&, httplib::Response& response) {
    response.set_header("Content-Encoding", "gzip");
    response.set_content(Gzip(answer), "application/octet-stream");
  });
  server.Start();
  HttpClient client(server.Url());

  EXPECT_EQ(client.PostRequest("/up", body, "application/json", NoResponse, ErrorResponse, "",
                               true, true),
            "stored");
  EXPECT_EQ(seen.Header("Content-Encoding"), "gzip");
  EXPECT_LT(std::stoul(seen.Header("Content-Length")), body.size() / 5);
  EXPECT_TRUE(seen().body == body);  // the server took the gzip off
  EXPECT_TRUE(client.GetRequest("/down", NoResponse, ErrorResponse, "", true) == answer);
}

// The text of the file at `path`.
std::string FileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Writes `text` beside `path` and renames it into its place, as a package
// manager replaces a bundle.
void ReplaceFile(const std::string& path, const std::string& text) {
  const std::string next = path + ".next";
  std::ofstream(next, std::ios::binary | std::ios::trunc) << text;
  std::filesystem::rename(next, path);
}

// What a request ends with when the trusted certificates cannot be used.
std::string UnusableText(const std::string& path, const std::string& why) {
  return "no response: SSL certificate error: the trusted certificates " + path + " cannot be used (" + why + ")";
}

// Answers GET /hello with "secure", and starts.
void ServeHello(LoopbackServer& server) {
  server.server().Get("/hello", [](const httplib::Request&, httplib::Response& response) {
    response.set_content("secure", "text/plain");
  });
  server.Start();
}

// A server with a certificate of the test CA that answers GET /hello, a CA
// it does not know, and the process-wide setting put back afterwards.
// A loopback listener that takes connections (the kernel does) and never
// reads or answers; the https URL of it.
class SilentListener {
 public:
  SilentListener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(fd_, 4096) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      throw std::runtime_error("silent listener: cannot listen");
    }
    url_ = "https://127.0.0.1:" + std::to_string(ntohs(address.sin_port));
  }
  ~SilentListener() { ::close(fd_); }
  SilentListener(const SilentListener&) = delete;
  SilentListener& operator=(const SilentListener&) = delete;
  const std::string& url() const { return url_; }

 private:
  int fd_ = -1;
  std::string url_;
};

struct SecureHello {
  TestCertificates certificates;
  TestCertificates stranger;
  LoopbackServer server{certificates.server_certificate(), certificates.server_key()};
  TrustReset reset;

  SecureHello() { ServeHello(server); }

  // How a GET of /hello ended.
  std::string Hello() const {
    HttpClient client(server.Url());
    WireLimits limits;
    limits.deadline = std::chrono::seconds(60);
    client.SetLimits(limits);
    return GetEnding(client, "/hello");
  }
};

TEST(HttpTls, VerifiesTheServerAgainstTheConfiguredCertificates) {
  TestCertificates certificates;
  LoopbackServer server(certificates.server_certificate(), certificates.server_key());
  ServeHello(server);
  TrustReset reset;
  const auto hello = [](const std::string& url) {
    HttpClient client(url);
    return GetEnding(client, "/hello");
  };
  const std::string by_name = "https://localhost:" + std::to_string(server.port());

  EXPECT_EQ(hello(server.Url()), "no response: SSL certificate verification failed");
  SetTrustedCertificates(certificates.CaFile());
  EXPECT_EQ(hello(server.Url()), "body: secure");
  // The certificate names 127.0.0.1, not localhost.
  EXPECT_EQ(hello(by_name), "no response: SSL certificate verification failed");
  SetTrustedCertificates(certificates.CaDirectory());
  EXPECT_EQ(hello(server.Url()), "body: secure");
  const std::string missing = certificates.Directory() + "/missing.pem";
  SetTrustedCertificates(missing);
  EXPECT_EQ(hello(server.Url()), UnusableText(missing, "No such file or directory"));
}

// A trusted file is read once while it stays as it is: rewritten in place,
// it holds from the next request on.
TEST(HttpTls, ATrustedFileRewrittenInPlaceHoldsFromTheNextRequest) {
  SecureHello tls;
  const TestCertificates& certificates = tls.certificates;
  const TestCertificates& stranger = tls.stranger;
  const std::string path = certificates.Directory() + "/trusted.pem";
  const auto trust = [&](const std::string& from) {
    std::filesystem::copy_file(from, path, std::filesystem::copy_options::overwrite_existing);
  };
  const auto hello = [&] { return tls.Hello(); };
  SetTrustedCertificates(path);
  trust(stranger.CaFile());
  EXPECT_EQ(hello(), "no response: SSL certificate verification failed");
  trust(certificates.CaFile());
  EXPECT_EQ(hello(), "body: secure");
  EXPECT_EQ(hello(), "body: secure");
  trust(stranger.CaFile());
  EXPECT_EQ(hello(), "no response: SSL certificate verification failed");
  std::filesystem::resize_file(path, 0);
  EXPECT_EQ(hello(), UnusableText(path, "no certificate in it"));
}

// A child forked while another thread sets the trusted certificates finds
// the setting's lock free.
TEST(HttpTls, AForkedChildReadsTheTrustedCertificates) {
  TrustReset reset;
  const std::string path = "/nowhere/" + std::string(1 << 16, 'c') + ".pem";
  std::atomic<bool> done{false};
  std::thread setter([&] {
    while (!done) SetTrustedCertificates(path);
  });
  while (libkavit::client::TrustedCertificates() != path) std::this_thread::yield();
  for (int i = 0; i < 20; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(InForkedChild([&] { return libkavit::client::TrustedCertificates() == path; }), 0);
  }
  done = true;
  setter.join();
}

// A file replaced while a connection reads it, and later set back: the
// connection trusts what it read, so trust follows the file's last bytes,
// never a version that stood there for a moment. The file starts as a FIFO,
// which holds a reader's first read open until the file has been replaced.
TEST(HttpTls, TrustFollowsTheLastBytesOfAFileReplacedWhileItWasRead) {
  SecureHello tls;
  const std::string path = tls.certificates.Directory() + "/replaced.pem";
  const std::string strange = FileText(tls.stranger.CaFile());
  const std::string right = FileText(tls.certificates.CaFile());
  const auto hello = [&] { return tls.Hello(); };
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  SetTrustedCertificates(path);
  std::atomic<bool> first_ended{false};
  // Once a reader has the FIFO open: the stranger's CA goes into that read,
  // and the server's CA takes the file's place before the read ends.
  std::thread replacer([&] {
    sigset_t pipe_signal;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);  // a reader that left gives EPIPE
    int fd = -1;
    while (!first_ended && (fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) < 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (fd < 0) return;
    [[maybe_unused]] const ssize_t wrote = ::write(fd, strange.data(), strange.size());
    ReplaceFile(path, right);
    ::close(fd);
  });
  const std::string first = hello();
  first_ended = true;
  replacer.join();
  EXPECT_EQ(first, UnusableText(path, "not a regular file"));
  ReplaceFile(path, strange);
  EXPECT_EQ(hello(), "no response: SSL certificate verification failed");
  ReplaceFile(path, right);
  EXPECT_EQ(hello(), "body: secure");
}

// Lets a reader stuck in one of the FIFOs go after a while (a writer's open
// ends its open, and the writer's close its read), so that a fault fails
// the test instead of hanging it.
class FifoRelease {
 public:
  explicit FifoRelease(std::vector<std::string> fifos) : fifos_(std::move(fifos)), thread_([this] { Run(); }) {}
  ~FifoRelease() {
    done_ = true;
    thread_.join();
  }
  FifoRelease(const FifoRelease&) = delete;
  FifoRelease& operator=(const FifoRelease&) = delete;

 private:
  void Run() {
    const Clock::time_point until = Clock::now() + std::chrono::seconds(20);
    while (!done_) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      if (Clock::now() < until) continue;
      for (const std::string& path : fifos_) {
        const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) ::close(fd);
      }
    }
  }

  const std::vector<std::string> fifos_;
  std::atomic<bool> done_{false};
  std::thread thread_;
};

// Trusted certificates that cannot be used end the request at once, well
// within its deadline, with the path and the reason; no read of them can
// block (a FIFO without a writer, a device). A directory stays a hashed CA
// directory. Afterwards requests, and a forked child's, go on as before.
TEST(HttpTls, TrustedCertificatesThatCannotBeUsedFailAtOnceNamingThem) {
  SecureHello tls;
  const std::string dir = tls.certificates.Directory();
  ASSERT_EQ(::mkfifo((dir + "/fifo.pem").c_str(), 0600), 0);
  std::ofstream(dir + "/empty.pem").flush();
  std::ofstream(dir + "/garbage.pem") << "-----BEGIN CERTIFICATE-----\nbm90IGEgY2VydGlmaWNhdGU=\n-----END CERTIFICATE-----\n";
  std::ofstream(dir + "/key.pem") << "-----BEGIN PRIVATE KEY-----\n-----END PRIVATE KEY-----\n";
  std::ofstream(dir + "/huge.pem").flush();
  std::filesystem::resize_file(dir + "/huge.pem", (std::uintmax_t{64} << 20) + 1);
  std::filesystem::create_directory(dir + "/empty_directory");
  struct Case {
    std::string path;
    std::string ending;
  };
  const std::vector<Case> cases = {
      {dir + "/fifo.pem", UnusableText(dir + "/fifo.pem", "not a regular file")},
      {"/dev/null", UnusableText("/dev/null", "not a regular file")},
      {dir + "/missing.pem", UnusableText(dir + "/missing.pem", "No such file or directory")},
      {dir + "/empty.pem", UnusableText(dir + "/empty.pem", "no certificate in it")},
      {dir + "/garbage.pem", UnusableText(dir + "/garbage.pem", "no certificate in it")},
      {dir + "/key.pem", UnusableText(dir + "/key.pem", "no certificate in it")},
      {dir + "/huge.pem", UnusableText(dir + "/huge.pem", "larger than 67108864 bytes")},
      {dir + "/empty_directory", "no response: SSL certificate verification failed"},
  };
  const auto hello = [&] { return tls.Hello(); };
  {
    const FifoRelease release({cases[0].path});
    for (const Case& c : cases) {
      SCOPED_TRACE(c.path);
      SetTrustedCertificates(c.path);
      const Clock::time_point start = Clock::now();
      EXPECT_EQ(hello(), c.ending);
      EXPECT_LT(SecondsSince(start), 10.0);
    }
  }
  SetTrustedCertificates(tls.certificates.CaFile());
  EXPECT_EQ(InForkedChild([&] { return hello() == "body: secure"; }, 30), 0);
  EXPECT_EQ(hello(), "body: secure");
}

// Writes a bundle of about 60 MB at `path` that trusts `ca`, and gives its
// size. Most of it is blocks of a kind a bundle may hold and a trust store
// skips, so that the file is large without a parse of it taking long.
std::size_t WriteLargeBundle(const std::string& path, const TestCertificates& ca) {
  std::string filler = "-----BEGIN CORVANE FILLER-----\n";
  for (int i = 0; i < 1024; ++i) filler += "Y29ydmFuZSBmaWxsZXIgY29ydmFuZSBmaWxsZXIgY29ydmFuZSBmaWxsZXIgY29y\n";
  filler += "-----END CORVANE FILLER-----\n";
  std::string bundle;
  const std::size_t size = std::size_t{60} << 20;
  bundle.reserve(size + filler.size() * 2);
  while (bundle.size() < size) bundle += filler;
  bundle += FileText(ca.CaFile());
  std::ofstream(path, std::ios::binary) << bundle;
  return bundle.size();
}

// The peak memory of a forked child that sets up `threads` connections at
// once, over what it held when it began, in KiB; -1 when it failed.
long PeakGrowthKib(int threads, const std::function<std::string()>& request) {
  int out[2];
  if (::pipe(out) != 0) return -1;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::alarm(120);
    const auto status = [](const char* field) {
      std::ifstream in("/proc/self/status");
      std::string line;
      while (std::getline(in, line)) {
        if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::strlen(field)));
      }
      return -1L;
    };
    std::ofstream("/proc/self/clear_refs") << "5";  // the peak starts from here
    const long before = status("VmRSS:");
    std::atomic<int> ready{0};
    std::atomic<bool> all_secure{true};
    std::vector<std::thread> workers;
    for (int i = 0; i < threads; ++i) {
      workers.emplace_back([&] {
        ++ready;
        while (ready < threads) std::this_thread::yield();
        if (request() != "body: secure") all_secure = false;
      });
    }
    for (std::thread& worker : workers) worker.join();
    const long growth = all_secure ? status("VmHWM:") - before : -1;
    [[maybe_unused]] const ssize_t wrote = ::write(out[1], &growth, sizeof growth);
    ::_exit(0);
  }
  ::close(out[1]);
  long growth = -1;
  if (pid < 0 || ::read(out[0], &growth, sizeof growth) != sizeof growth) growth = -1;
  ::close(out[0]);
  int status = 0;
  if (pid > 0) ::waitpid(pid, &status, 0);
  return growth;
}

// Connections that set up at once share one read of a large bundle: eight
// of them hold about what one does, not a copy of the file each.
TEST(HttpTls, ConnectionsSettingUpAtOnceHoldALargeBundleOnce) {
  SecureHello tls;
  const std::string path = tls.certificates.Directory() + "/large.pem";
  const long bundle_kib = static_cast<long>(WriteLargeBundle(path, tls.certificates) >> 10);
  SetTrustedCertificates(path);
  const auto hello = [&] { return tls.Hello(); };
  // Each child begins with nothing of the file read.
  const long one = PeakGrowthKib(1, hello);
  const long eight = PeakGrowthKib(8, hello);
  ASSERT_GE(one, 0);
  ASSERT_GE(eight, 0);
  EXPECT_LT(eight - one, 3 * bundle_kib) << "one connection: " << one << " KiB, eight: " << eight << " KiB";
}

// Whether this process has the file at `path` open.
bool OpenHere(const std::string& path) {
  std::error_code ec;
  for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
    if (std::filesystem::read_symlink(fd.path(), ec) == path) return true;
  }
  return false;
}

// A fork waits for a thread of its parent that reads a trusted file: the
// child never inherits a read under way (which no thread of the child would
// end), and sets up connections of its own. The connections go to a
// listener that never answers, so that no thread of the test's own is inside
// the TLS library when it forks (its locks are not ours to guard).
TEST(HttpTls, AForkWaitsForATrustedFileBeingRead) {
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "the sanitizer's allocator is not fork-safe: a child forked while another thread allocates "
                  "can find its lock taken for good";
#endif
  TestCertificates certificates;
  TrustReset reset;
  const SilentListener silent;
  const std::string path = certificates.Directory() + "/large.pem";
  WriteLargeBundle(path, certificates);
  SetTrustedCertificates(path);
  // The file is read as the connection's TLS is set up; the greeting then
  // goes unanswered until the request's deadline.
  const auto attempt = [&silent] {
    HttpClient client(silent.url());
    WireLimits limits;
    limits.deadline = std::chrono::milliseconds(200);
    client.SetLimits(limits);
    return GetEnding(client, "/hello");
  };
  const std::string unanswered = attempt();
  ASSERT_EQ(unanswered, "no response: Request timed out: no complete answer to /hello within 0.2 s (request_timeout)");
  std::atomic<int> reads{0};
  std::atomic<bool> done{false};
  std::thread reader([&] {
    while (!done) {
      attempt();
      ++reads;
    }
  });
  struct Join {
    std::atomic<bool>& done;
    std::thread& thread;
    ~Join() {
      done = true;
      thread.join();
    }
  } join{done, reader};
  enum : int { kSetUp = 0, kFailed = 1, kForkedDuringARead = 2 };
  for (int i = 0; i < 20; ++i) {
    SCOPED_TRACE(i);
    // Each fork comes while the reader goes round its requests.
    const int before = reads.load();
    while (reads.load() == before) std::this_thread::yield();
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::alarm(60);
      const bool reading = OpenHere(path);
      ::_exit(attempt() != unanswered ? kFailed : reading ? kForkedDuringARead : kSetUp);
    }
    ASSERT_GT(pid, 0);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
    }
    ASSERT_TRUE(WIFEXITED(status)) << "the child did not end by itself";
    EXPECT_EQ(WEXITSTATUS(status), kSetUp);
  }
}

// The entry of a hashed directory that a handshake needs is read as a
// bundle is: one that is no regular file (whose open or read could block or
// never end in the TLS library), passes the bound, cannot be opened or holds
// no certificate fails the request at once, well within its deadline,
// naming the entry; so does a bad entry after a good one for the same
// name, since every entry of a name is read. An entry for another name is
// never read.
TEST(HttpTls, AnEntryOfATrustedDirectoryThatCannotBeUsedFailsTheRequestNamingIt) {
  SecureHello tls;
  const std::string dir = tls.certificates.Directory();
  const std::string ca = tls.certificates.CaFile();
  const std::string hash = tls.certificates.CaHash();
  const std::string garbage = "-----BEGIN CERTIFICATE-----\nbm90IGEgY2VydGlmaWNhdGU=\n-----END CERTIFICATE-----\n";
  using Make = std::function<void(const std::string& entry)>;
  std::vector<std::string> fifos;
  const Make fifo = [&](const std::string& entry) {
    ASSERT_EQ(::mkfifo(entry.c_str(), 0600), 0);
    fifos.push_back(entry);
  };
  const Make zeros = [](const std::string& entry) { std::filesystem::create_symlink("/dev/zero", entry); };
  const Make directory = [](const std::string& entry) { std::filesystem::create_directory(entry); };
  const Make huge = [](const std::string& entry) {
    std::ofstream(entry).flush();
    std::filesystem::resize_file(entry, (std::uintmax_t{64} << 20) + 1);
  };
  // A link to itself: no open of it succeeds, even for root.
  const Make loop = [](const std::string& entry) { std::filesystem::create_symlink(entry, entry); };
  const Make junk = [&](const std::string& entry) { std::ofstream(entry) << garbage; };
  const Make empty = [](const std::string& entry) { std::ofstream(entry).flush(); };
  const Make right = [&](const std::string& entry) { std::filesystem::copy_file(ca, entry); };
  const Make stranger = [&](const std::string& entry) { std::filesystem::copy_file(tls.stranger.CaFile(), entry); };
  struct Case {
    std::string name;
    // The entries `<hash>.0`, `<hash>.1`, ... of the directory.
    std::vector<Make> entries;
    // The entry that cannot be used (its suffix) and why; none: the request is answered.
    int bad = -1;
    std::string why;
    // Entries for other names, which no handshake of this server reads.
    bool others = false;
  };
  const std::vector<Case> cases = {
      {"fifo", {fifo}, 0, "not a regular file", false},
      {"link to /dev/zero", {zeros}, 0, "not a regular file", false},
      {"directory", {directory}, 0, "not a regular file", false},
      {"past the bound", {huge}, 0, "larger than 67108864 bytes", false},
      {"link to itself", {loop}, 0, "Too many levels of symbolic links", false},
      {"garbage", {junk}, 0, "no certificate in it", false},
      {"empty", {empty}, 0, "no certificate in it", false},
      {"fifo after the right one", {right, fifo}, 1, "not a regular file", false},
      {"the right one after another CA of the same hash", {stranger, right}, -1, "", false},
      {"the right one beside bad entries for other names", {right}, -1, "", true},
  };
  const auto hashed = [&](std::size_t i) { return dir + "/hashed_" + std::to_string(i); };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    std::filesystem::create_directory(hashed(i));
    for (std::size_t suffix = 0; suffix < cases[i].entries.size(); ++suffix) {
      cases[i].entries[suffix](hashed(i) + "/" + hash + "." + std::to_string(suffix));
    }
    if (cases[i].others) {
      fifo(hashed(i) + "/00000000.0");
      zeros(hashed(i) + "/ffffffff.0");
      fifo(hashed(i) + "/" + hash + ".r0");  // a revocation list's name: none is looked up
    }
  }
  const FifoRelease release(fifos);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    SetTrustedCertificates(hashed(i));
    HttpClient client(tls.server.Url());
    WireLimits limits;
    limits.deadline = std::chrono::seconds(5);
    client.SetLimits(limits);
    const Clock::time_point start = Clock::now();
    const std::string entry = hashed(i) + "/" + hash + "." + std::to_string(c.bad);
    EXPECT_EQ(GetEnding(client, "/hello"), c.bad < 0 ? "body: secure" : UnusableText(entry, c.why));
    EXPECT_LT(SecondsSince(start), 5.0);
  }
}

// A directory of several CAs as the TLS library's rehash tool lays it out
// (`<hash>.<n>` links to the certificates' files, two CAs of one name at
// `.0` and `.1`) trusts each of them; the layout is made by hand where the
// tool is not installed.
TEST(HttpTls, ADirectoryOfSeveralCasLaidOutByTheRehashToolTrustsEach) {
  TrustReset reset;
  TestCertificates cas[3] = {TestCertificates("corvane test CA one"), TestCertificates("corvane test CA two"),
                             TestCertificates("corvane test CA two")};
  ASSERT_NE(cas[0].CaHash(), cas[1].CaHash());
  ASSERT_EQ(cas[1].CaHash(), cas[2].CaHash());
  const std::string hashed = cas[0].Directory() + "/rehashed";
  std::filesystem::create_directory(hashed);
  for (int i = 0; i < 3; ++i) {
    std::filesystem::copy_file(cas[i].CaFile(), hashed + "/ca" + std::to_string(i) + ".pem");
  }
  const std::vector<std::string> entries = {cas[0].CaHash() + ".0", cas[1].CaHash() + ".0", cas[1].CaHash() + ".1"};
  if (::access("/usr/bin/openssl", X_OK) == 0) {
    ASSERT_EQ(std::system(("/usr/bin/openssl rehash " + hashed).c_str()), 0);
  } else {
    for (int i = 0; i < 3; ++i) std::filesystem::create_symlink("ca" + std::to_string(i) + ".pem", hashed + "/" + entries[i]);
  }
  for (const std::string& entry : entries) EXPECT_TRUE(std::filesystem::is_symlink(hashed + "/" + entry)) << entry;
  SetTrustedCertificates(hashed);
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    LoopbackServer server(cas[i].server_certificate(), cas[i].server_key());
    ServeHello(server);
    HttpClient client(server.Url());
    EXPECT_EQ(GetEnding(client, "/hello"), "body: secure");
  }
}

TEST(HttpRedirect, FollowsAndKeepsCredentialsOnTheirOwnHost) {
  LoopbackServer home;
  LoopbackServer other;
  LastRequest landed;
  other.server().Get("/landing", landed.Answer("landed")).Post("/landing", landed.Answer("landed"));
  other.Start();
  home.server().Get("/landing", landed.Answer("landed")).Post("/landing", landed.Answer("landed"));
  home.server().Post(R"(/hop/(\d+)/(home|other))",
                     [&](const httplib::Request& request, httplib::Response& response) {
                       response.status = std::stoi(request.matches[1]);
                       response.set_header("Location", request.matches[2] == "home"
                                                           ? std::string("/landing")
                                                           : other.Url("/landing"));
                     });
  home.Start();

  HttpClient client(home.Url());
  for (const int status : {301, 302, 303, 307, 308}) {
    for (const std::string where : {"home", "other"}) {
      const std::string path = "/hop/" + std::to_string(status) + "/" + where;
      EXPECT_EQ(client.PostRequest(path, "payload", "text/plain", NoResponse, ErrorResponse, "tok"),
                "landed");
      const bool keeps_post = status == 307 || status == 308;
      EXPECT_EQ(landed().method, keeps_post ? "POST" : "GET") << path;
      EXPECT_EQ(landed().body, keeps_post ? "payload" : "") << path;
      EXPECT_EQ(landed.Header("Authorization"), where == "home" ? "Bearer tok" : "<none>") << path;
    }
  }
  HttpClient basic("http://u:p@127.0.0.1:" + std::to_string(home.port()));
  basic.PostRequest("/hop/307/other", "x", "text/plain", NoResponse, ErrorResponse);
  EXPECT_EQ(landed.Header("Authorization"), "<none>");
  basic.PostRequest("/hop/307/home", "x", "text/plain", NoResponse, ErrorResponse);
  EXPECT_EQ(landed.Header("Authorization"), "Basic dTpw");
}

TEST(HttpRedirect, ALocationKeepsNoUserPartAndRefusesALoneUserName) {
  const libkavit::client::HttpTarget from{"http", "127.0.0.1", 8080, "/api/solve"};
  const std::pair<std::string, std::string> cases[] = {
      // A user name with its password is dropped, never sent.
      {"http://u:p@h:81/x", "http://h:81/x"},
      {"//u:p@h/x", "http://h:80/x"},
      {"http://h/p@q", "http://h:80/p@q"},
      // The authority ends at the first "/", "?" or "#": what follows names no host.
      {"http://127.0.0.1:81/x@127.0.0.1:9090", "http://127.0.0.1:81/x@127.0.0.1:9090"},
      {"//h:81/a@127.0.0.9:9?b@c", "http://h:81/a@127.0.0.9:9?b@c"},
      {"/a@127.0.0.1:9", "http://127.0.0.1:8080/a@127.0.0.1:9"},
      {"http://h?u:p@127.0.0.9/", "http://h:80/?u:p@127.0.0.9/"},
      // Any other "@" in the authority would leave a user name in the host.
      {"http://TOKEN@127.0.0.1:81/x", "Invalid URL: http://***@127.0.0.1:81/x (a user name needs a password)"},
      {"//TOKEN@h/x", "Invalid URL: //***@h/x (a user name needs a password)"},
      {"//TOKEN@h/a://b@c", "Invalid URL: //***@h/a://b@c (a user name needs a password)"},
      {"http://TOKEN@h/r?u=http://a@b", "Invalid URL: http://***@h/r?u=http://a@b (a user name needs a password)"},
      {"HTTP://TOKEN@h#http://a:b@c", "Invalid URL: HTTP://***@h#http://a:b@c (a user name needs a password)"},
      {"https://u:@h/", "Invalid URL: https://***:***@h/ (a user name needs a password)"},
      {"http://:p@h/", "Invalid URL: http://***:***@h/ (a user name needs a password)"},
      {"http://a@b:c@h/", "Invalid URL: http://***:***@h/ (a user name needs a password)"},
  };
  for (const auto& [location, expected] : cases) {
    std::string got;
    try {
      const auto next = from.Follow(location);
      got = next ? next->Address() : "<none>";
    } catch (const std::invalid_argument& e) {
      got = e.what();
    }
    EXPECT_EQ(got, expected) << location;
  }

  // The service's redirect ends the request in the client's error; the
  // host named after the "@" hears nothing.
  RawServer elsewhere(RawServer::Action::kCloseAfterRequest);
  LoopbackServer server;
  server.server().Get("/go", [&](const httplib::Request&, httplib::Response& response) {
    response.status = 302;
    response.set_header("Location", "http://TOKEN@127.0.0.1:" + std::to_string(elsewhere.port()) + "/x");
  });
  server.Start();
  HttpClient client(server.Url());
  const std::string ending = GetEnding(client, "/go");
  EXPECT_EQ(ending, "no response: Invalid URL: http://***@127.0.0.1:" + std::to_string(elsewhere.port()) +
                        "/x (a user name needs a password)");
  EXPECT_EQ(elsewhere.connections(), 0);
}

TEST(HttpRedirect, GivesUpAfterTwentyRedirects) {
  LoopbackServer server;
  std::atomic<int> requests{0};
  server.server().Get("/loop", [&](const httplib::Request&, httplib::Response& response) {
    ++requests;
    response.status = 302;
    response.set_header("Location", "/loop");
  });
  server.Start();
  HttpClient client(server.Url());
  EXPECT_EQ(GetEnding(client, "/loop"), "no response: Redirect count exceeded");
  EXPECT_EQ(requests, 21);
}

TEST(HttpRetry, RefusedConnectionFailsFast) {
  const auto start = Clock::now();
  const int port = UnusedLoopbackPort();
  HttpClient refused("http://user:secret@127.0.0.1:" + std::to_string(port) + "/api");
  // The address and the system's reason follow the words; credentials never do.
  EXPECT_EQ(PostEnding(refused, "/solve"), "no response: Connection failed: http://127.0.0.1:" +
                                               std::to_string(port) + "/api/solve (Connection refused)");
  EXPECT_LT(SecondsSince(start), 1.0);
}

TEST(HttpRetry, OnlyRequestsThatCannotHaveArrivedAreSentAgain) {
  using Action = RawServer::Action;
  struct Case {
    Action action;
    bool tls;
    bool post;
    int connections;
    std::string ending;
  };
  const Case cases[] = {
      // The TLS handshake never finished: the POST never left.
      {Action::kCloseAtOnce, true, true, 4, "no response: SSL connection failed"},
      // The server took the POST and hung up: it must not run twice.
      {Action::kCloseAfterRequest, false, true, 1, "no response: Response error"},
      {Action::kResetAfterRequest, false, true, 1, "no response: Response error"},
      // A GET may go again.
      {Action::kCloseAfterRequest, false, false, 4, "no response: Response error"},
  };
  for (const Case& c : cases) {
    RawServer raw(c.action);
    HttpClient client(std::string(c.tls ? "https" : "http") + "://127.0.0.1:" +
                      std::to_string(raw.port()));
    const std::string ending = c.post ? PostEnding(client, "/solve") : GetEnding(client, "/jobs");
    EXPECT_EQ(ending, c.ending) << static_cast<int>(c.action) << (c.post ? " POST" : " GET");
    EXPECT_EQ(raw.connections(), c.connections) << static_cast<int>(c.action);
  }
}

TEST(HttpRetry, ASlowAnswerOnAKeptConnectionIsNoConnectionFailure) {
  // The connection timeout bounds reaching the host, also when a request
  // goes on a connection an earlier one left open.
  LoopbackServer server;
  std::atomic<int> connections{0};
  server.server().Get("/quick", [](const httplib::Request&, httplib::Response& response) {
    response.set_content("quick", "text/plain");
  });
  server.server().Get("/slow", [&](const httplib::Request&, httplib::Response& response) {
    server.Pause(std::chrono::milliseconds(1500));
    response.set_content("slow", "text/plain");
  });
  server.Start();
  HttpClient client(server.Url());
  client.SetConnectionTimeout(std::chrono::milliseconds(300));
  EXPECT_EQ(GetEnding(client, "/quick"), "body: quick");
  EXPECT_EQ(GetEnding(client, "/slow"), "body: slow");
}

TEST(HttpRetry, ReadTimeoutEndsAPostWithoutResending) {
  LoopbackServer server;
  std::atomic<int> requests{0};
  server.server().Post("/slow", [&](const httplib::Request&, httplib::Response& response) {
    ++requests;
    server.Pause(std::chrono::seconds(3));
    response.set_content("late", "text/plain");
  });
  server.Start();
  HttpClient client(server.Url());
  client.SetReadTimeout(std::chrono::milliseconds(200));
  const auto start = Clock::now();
  EXPECT_EQ(PostEnding(client, "/slow"), "no response: Response error");
  EXPECT_LT(SecondsSince(start), 2.0);
  EXPECT_EQ(requests, 1);
}

volatile sig_atomic_t g_previous_handler_calls = 0;
extern "C" void PreviousHandler(int) { g_previous_handler_calls = g_previous_handler_calls + 1; }

// Stands for the interpreter's own SIGINT handler while it lives.
class PreviousSigint {
 public:
  PreviousSigint() {
    struct sigaction previous {};
    previous.sa_handler = PreviousHandler;
    sigemptyset(&previous.sa_mask);
    installed_ = sigaction(SIGINT, &previous, &original_) == 0;
    g_previous_handler_calls = 0;
  }
  ~PreviousSigint() {
    if (installed_) sigaction(SIGINT, &original_, nullptr);
  }
  bool installed() const { return installed_; }
  static bool InPlace() {
    struct sigaction now {};
    sigaction(SIGINT, nullptr, &now);
    return now.sa_handler == &PreviousHandler;
  }

 private:
  struct sigaction original_ {};
  bool installed_ = false;
};

// Presses Ctrl-C, from another thread, as soon as `ready` holds (not at all
// when it does not within a minute), and notes when in `sent`.
std::thread CtrlCWhen(std::function<bool()> ready, std::atomic<Clock::time_point>& sent) {
  return std::thread([ready, &sent] {
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    while (!ready() && Clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (!ready()) return;
    sent = Clock::now();
    kill(getpid(), SIGINT);
  });
}

// Ctrl-C ends a wait at once; on a loaded machine "at once" is well within
// this, and the wait's own end is a minute away.
constexpr double kCtrlCPrompt = 20.0;

TEST(HttpInterrupt, CtrlCEndsTheWaitAndPutsThePreviousHandlerBack) {
  LoopbackServer server;
  std::atomic<bool> answering{false};
  server.server().Post("/slow", [&](const httplib::Request&, httplib::Response& response) {
    answering = true;
    server.Pause(std::chrono::seconds(60));
    response.set_content("late", "text/plain");
  });
  server.server().Get("/quick", [](const httplib::Request&, httplib::Response& response) {
    response.set_content("quick", "text/plain");
  });
  server.Start();
  PreviousSigint previous;
  ASSERT_TRUE(previous.installed());

  HttpClient client(server.Url());
  std::atomic<Clock::time_point> sent{Clock::now()};
  std::thread timer = CtrlCWhen([&] { return answering.load(); }, sent);
  std::string message = "<no exception>";
  try {
    client.PostRequest("/slow", "{}", "application/json", NoResponse, ErrorResponse);
  } catch (const libkavit::client::Interrupted& e) {
    // Of its own type, so the Python module can raise KeyboardInterrupt.
    message = e.what();
  }
  timer.join();
  EXPECT_EQ(message, "KeyboardInterrupt");
  EXPECT_LT(SecondsSince(sent.load()), kCtrlCPrompt);
  EXPECT_TRUE(PreviousSigint::InPlace());
  EXPECT_EQ(g_previous_handler_calls, 0);
  EXPECT_EQ(client.GetRequest("/quick", NoResponse, ErrorResponse), "quick");
}

TEST(HttpInterrupt, CtrlCEndsATlsHandshakeThatHangs) {
  RawServer silent(RawServer::Action::kHold);
  PreviousSigint previous;
  ASSERT_TRUE(previous.installed());
  HttpClient client("https://127.0.0.1:" + std::to_string(silent.port()));
  client.SetConnectionTimeout(std::chrono::seconds(60));
  client.SetReadTimeout(std::chrono::seconds(60));
  std::atomic<Clock::time_point> sent{Clock::now()};
  std::thread timer = CtrlCWhen([&] { return silent.connections() > 0; }, sent);
  const std::string message =
      MessageOf([&] { client.GetRequest("/jobs", NoResponse, ErrorResponse); });
  timer.join();
  EXPECT_EQ(message, "KeyboardInterrupt");
  EXPECT_LT(SecondsSince(sent.load()), kCtrlCPrompt);
  EXPECT_EQ(silent.connections(), 1);
}

// The wait statuses of forked children, `at_once` of them running at a
// time so that they load each other; `child(k)` runs in child k and is its
// exit status. A child has `seconds` before SIGALRM ends it.
std::vector<int> ForkedStatuses(int children, int at_once, const std::function<int(int)>& child,
                                unsigned seconds = 30) {
  std::vector<int> statuses;
  std::vector<pid_t> running;
  const auto reap = [&] {
    int status = 0;
    while (::waitpid(running.front(), &status, 0) < 0) {
    }
    statuses.push_back(status);
    running.erase(running.begin());
  };
  for (int k = 0; k < children; ++k) {
    if (static_cast<int>(running.size()) >= at_once) reap();
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::alarm(seconds);
      ::_exit(child(k));
    }
    if (pid < 0) {
      statuses.push_back(-1);
      continue;
    }
    running.push_back(pid);
  }
  while (!running.empty()) reap();
  return statuses;
}

// Requests on other threads making the process's first https requests
// (loading the trusted certificates, greeting a server that never answers)
// when the program calls exit: the exit handlers tear the TLS library down,
// and none of the threads may be inside it by then, however soon after
// their start the exit comes. The forks run ten at a time, loading the
// machine as other programs would.
TEST(HttpExit, RequestsSettingUpTlsWhenTheProgramExitsLeaveItItsStatus) {
  // No thread of the test's own: a child forked while another thread holds
  // the allocator's locks (the sanitizers' among them) could find them
  // taken for good.
  const SilentListener silent;
  const std::string url = silent.url();
  static constexpr std::chrono::microseconds kExitAfter[] = {
      std::chrono::microseconds(0), std::chrono::microseconds(500), std::chrono::microseconds(1000),
      std::chrono::microseconds(2000)};
  const std::vector<int> statuses = ForkedStatuses(100, 10, [&](int k) -> int {
    for (int t = 0; t < 8; ++t) {
      std::thread([url] {
        try {
          HttpClient client(url);
          client.GetRequest("/jobs", NoResponse, ErrorResponse);
        } catch (...) {
        }
      }).detach();
    }
    std::this_thread::sleep_for(kExitAfter[k % 4]);
    std::exit(3);
  });
  int wrong = 0;
  for (std::size_t k = 0; k < statuses.size(); ++k) {
    const int status = statuses[k];
    if (!(WIFEXITED(status) && WEXITSTATUS(status) == 3)) {
      ++wrong;
      ADD_FAILURE() << "fork " << k << ": wait status " << status;
    }
  }
  EXPECT_EQ(wrong, 0);
}

// A step that does not end holds the exit up once, for the exit's bound,
// however many hosts end the transport (the Python module after the
// interpreter, the C library's exit handlers after it).
TEST(HttpExit, AStepThatDoesNotEndHoldsTheExitUpOnce) {
  const int status = InForkedChild([] {
    std::atomic<bool> inside{false};
    std::thread([&inside] {
      const libkavit::client::detail::TransportStep step;
      inside = true;
      for (;;) ::pause();
    }).detach();
    while (!inside) std::this_thread::yield();
    const auto start = Clock::now();
    libkavit::client::EndTransport();
    const double first = SecondsSince(start);
    libkavit::client::EndTransport();
    const double second = SecondsSince(start) - first;
    return first >= 0.9 * std::chrono::duration<double>(libkavit::client::kTransportExitWait).count() &&
           second < 0.5;
  }, 30);
  EXPECT_EQ(status, 0);
}

// A child forked while another thread makes the process's first request
// can solve: the transport was set up before any thread could make one.
// Each trial is a process of its own (so that its request is its first),
// which forks 0 to 2 ms after the request began; the child sends an https
// request of its own to the trial's server.
TEST(HttpExit, AChildForkedDuringTheFirstRequestCanSendRequests) {
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "the sanitizer's allocator is not fork-safe: a child forked while another thread allocates "
                  "can find its lock taken for good";
#endif
  TestCertificates certificates;
  const SilentListener silent;
  const std::vector<int> statuses = ForkedStatuses(24, 6, [&](int k) -> int {
    LoopbackServer server(certificates.server_certificate(), certificates.server_key());
    ServeHello(server);
    SetTrustedCertificates(certificates.CaFile());
    const std::string silent_url = silent.url();
    std::thread([silent_url] {
      try {
        HttpClient client(silent_url);
        client.SetReadTimeout(std::chrono::seconds(2));
        client.GetRequest("/jobs", NoResponse, ErrorResponse);
      } catch (...) {
      }
    }).detach();
    std::this_thread::sleep_for(std::chrono::microseconds(250 * (k % 9)));
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::alarm(20);
      HttpClient client(server.Url());
      ::_exit(GetEnding(client, "/hello") == "body: secure" ? 0 : 1);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
    }
    // The child's answer, or why it had none: 1 for a wrong answer, 2 for
    // a child ended by a signal (the alarm of a child that hangs).
    ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 2);
  });
  for (std::size_t k = 0; k < statuses.size(); ++k) {
    EXPECT_TRUE(WIFEXITED(statuses[k]) && WEXITSTATUS(statuses[k]) == 0) << "trial " << k << ": " << statuses[k];
  }
}

TEST(HttpMultipart, UploadsFormDataAndRaisesPlainErrors) {
  LoopbackServer server;
  LastRequest seen;
  server.server().Post("/upload", seen.Answer("uploaded"));
  server.server().Post("/denied", [](const httplib::Request&, httplib::Response& response) {
    response.status = 401;
  });
  server.Start();
  HttpClient client(server.Url());
  const libkavit::client::FormItems items = {
      {"file", R"({"qubo":[1]})", "problem.json", "application/json"}};

  EXPECT_EQ(client.PostMultipart("/upload", items, "u", "p"), "uploaded");
  const httplib::MultipartFormData part = seen().get_file_value("file");
  EXPECT_EQ(part.content, R"({"qubo":[1]})");
  EXPECT_EQ(part.filename, "problem.json");
  EXPECT_EQ(seen.Header("Authorization"), "Basic dTpw");
  EXPECT_EQ(MessageOf([&] { client.PostMultipart("/denied", items, "", ""); }),
            "401: Unauthorized");
  const int port = UnusedLoopbackPort();
  HttpClient down("127.0.0.1:" + std::to_string(port));
  EXPECT_EQ(MessageOf([&] { down.PostMultipart("/upload", items, "", ""); }),
            "Connection failed: http://127.0.0.1:" + std::to_string(port) + "/upload (Connection refused)");
}

// Hostile answers, each against a small deadline and a small body bound:
// every one ends in the documented text, well within the deadline.
TEST(HttpLimits, HostileAnswersEndInTheirErrorWithinTheDeadline) {
  using Send = RawServer::Send;
  const auto head = [](const std::string& extra) {
    return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n" + extra + "\r\n";
  };
  const std::string bomb = Gzip(std::string(std::size_t{64} << 20, '0'));
  struct Case {
    const char* name;
    std::function<void(const Send&)> answer;
    const char* expected;  // the start of the text
  };
  const Case cases[] = {
      {"silence",
       [](const Send& send) {
         while (send("")) std::this_thread::sleep_for(std::chrono::milliseconds(20));
       },
       "no response: Request timed out: no complete answer to /api/solve within 1.5 s (request_timeout)"},
      {"drip",
       [&](const Send& send) {
         if (!send(head("Content-Length: 1000\r\n"))) return;
         while (send("[")) std::this_thread::sleep_for(std::chrono::milliseconds(300));
       },
       "no response: Request timed out: no complete answer to /api/solve within 1.5 s"},
      {"endless headers",
       [&](const Send& send) {
         if (!send("HTTP/1.1 200 OK\r\n")) return;
         const std::string line = "X-Filler: " + std::string(1000, 'x') + "\r\n";
         std::string block;
         for (int i = 0; i < 64; ++i) block += line;
         while (send(block)) {
         }
       },
       "no response: Answer too large: the headers of the answer to /api/solve exceed 262144 bytes"},
      {"a status line longer than a header line may be",
       [&](const Send& send) {
         send("HTTP/1.1 200 " + std::string(200000, 'A') + "\r\nContent-Length: 2\r\n\r\n{}");
       },
       "no response: Answer too large: a header line of the answer to /api/solve exceeds 102400 bytes"},
      {"a header line longer than a header line may be",
       [&](const Send& send) {
         send(head("X-Filler: " + std::string(200000, 'x') + "\r\nContent-Length: 2\r\n") + "{}");
       },
       "no response: Answer too large: a header line of the answer to /api/solve exceeds 102400 bytes"},
      {"endless chunked body",
       [&](const Send& send) {
         if (!send(head("Transfer-Encoding: chunked\r\n"))) return;
         const std::string chunk = "10000\r\n" + std::string(0x10000, '1') + "\r\n";
         while (send(chunk)) {
         }
       },
       "no response: Answer too large: the answer to /api/solve exceeds 1048576 bytes"},
      {"body over the bound",
       [&](const Send& send) {
         send(head("Content-Length: 1048577\r\n") + std::string(1048577, '1'));
       },
       "no response: Answer too large: the answer to /api/solve exceeds 1048576 bytes"},
      {"gzip bomb",
       [&](const Send& send) {
         send(head("Content-Encoding: gzip\r\nContent-Length: " + std::to_string(bomb.size()) + "\r\n") + bomb);
       },
       "no response: Answer too large: the answer to /api/solve exceeds 1048576 bytes"},
  };
  for (const Case& c : cases) {
    RawServer server(c.answer);
    HttpClient client("http://127.0.0.1:" + std::to_string(server.port()) + "/api");
    WireLimits limits;
    limits.deadline = std::chrono::milliseconds(1500);
    limits.max_body_bytes = std::size_t{1} << 20;
    client.SetLimits(limits);
    const auto start = Clock::now();
    const std::string ending =
        Ending([&] { return client.GetRequest("/solve", NoResponse, ErrorResponse); });
    EXPECT_EQ(ending.substr(0, std::string(c.expected).size()), c.expected) << c.name << ": " << ending;
    // Only the deadline can end the silent and dripping answers; the bound
    // leaves a loaded machine room and is still far from any other bound.
    EXPECT_LT(SecondsSince(start), 10.0) << c.name;
  }
}

TEST(HttpLimits, LongStatusLinesAndHeadsWithinTheBoundArriveWhole) {
  // A reason phrase of 30,000 bytes once overflowed the request thread's
  // stack; now it is one more header line.
  for (const std::size_t reason : {30000, 90000}) {
    RawServer server([&](const RawServer::Send& send) {
      send("HTTP/1.1 200 " + std::string(reason, 'A') + "\r\nContent-Length: 2\r\n\r\n{}");
    });
    HttpClient client("http://127.0.0.1:" + std::to_string(server.port()));
    EXPECT_EQ(GetEnding(client, "/solve"), "body: {}") << reason;
  }
  // Many lines up to the head's bound.
  RawServer server([&](const RawServer::Send& send) {
    std::string head = "HTTP/1.1 200 OK\r\n";
    while (head.size() < 200000) head += "X-Filler: " + std::string(1000, 'x') + "\r\n";
    send(head + "Content-Length: 2\r\n\r\n{}");
  });
  HttpClient client("http://127.0.0.1:" + std::to_string(server.port()));
  EXPECT_EQ(GetEnding(client, "/solve"), "body: {}");
}

TEST(HttpLimits, AnswersWithinTheBoundsArriveWhole) {
  const std::string text(std::size_t{1} << 20, '7');
  const std::string packed = Gzip(text);
  LoopbackServer server;
  server.server().Get("/exact", [&](const httplib::Request&, httplib::Response& response) {
    response.set_content(text, "text/plain");
  });
  server.server().Get("/packed", [&](const httplib::Request&, httplib::Response& response) {
    response.set_header("Content-Encoding", "gzip");
    // A type the server does not compress again on its own.
    response.set_content(packed, "application/octet-stream");
  });
  server.Start();
  HttpClient client(server.Url());
  WireLimits limits;
  limits.deadline = std::chrono::seconds(10);
  limits.max_body_bytes = text.size();
  client.SetLimits(limits);
  EXPECT_EQ(client.GetRequest("/exact", NoResponse, ErrorResponse), text);
  EXPECT_EQ(client.GetRequest("/packed", NoResponse, ErrorResponse), text);
  limits.max_body_bytes = text.size() - 1;
  client.SetLimits(limits);
  EXPECT_EQ(GetEnding(client, "/packed"),
            "no response: Answer too large: the answer to /packed exceeds 1048575 bytes (max_answer_size)");
}

}  // namespace
