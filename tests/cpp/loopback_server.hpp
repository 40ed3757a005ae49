// Servers on 127.0.0.1 for the HTTP client tests: an httplib server (plain or
// TLS) run on its own thread, and a raw TCP server that misbehaves on purpose.
#pragma once

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace corvane_test {

// An httplib server on an ephemeral port of 127.0.0.1. Register the routes on
// server(), then Start(); the destructor stops it and joins its thread.
class LoopbackServer {
 public:
  LoopbackServer() : server_(std::make_unique<httplib::Server>()), scheme_("http") {}
  // TLS with the given certificate and key (not owned).
  LoopbackServer(X509* certificate, EVP_PKEY* key)
      : server_(std::make_unique<httplib::SSLServer>(certificate, key)), scheme_("https") {}
  ~LoopbackServer() { Stop(); }
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  httplib::Server& server() { return *server_; }

  void Start() {
    port_ = server_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("loopback server: no port");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!server_->is_running()) {
      if (std::chrono::steady_clock::now() > deadline) {
        throw std::runtime_error("loopback server: did not start");
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  int port() const { return port_; }
  std::string Url(const std::string& path = "") const {
    return scheme_ + "://127.0.0.1:" + std::to_string(port_) + path;
  }

  // Sleeps up to `duration` in a handler, less once the server is stopping,
  // so that a slow answer never holds up the end of a test.
  void Pause(std::chrono::milliseconds duration) const {
    const auto until = std::chrono::steady_clock::now() + duration;
    while (!stopping_ && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  void Stop() {
    stopping_ = true;
    if (thread_.joinable()) {
      server_->stop();
      thread_.join();
    }
  }

 private:
  std::unique_ptr<httplib::Server> server_;
  std::string scheme_;
  int port_ = 0;
  std::thread thread_;
  std::atomic<bool> stopping_{false};
};

// Accepts TCP connections on 127.0.0.1 and never answers: it drops each
// connection at once, or after reading the whole request (closing it, or
// resetting it), or holds it open in silence until it is destroyed. Counts
// the connections it took.
class RawServer {
 public:
  enum class Action { kCloseAtOnce, kCloseAfterRequest, kResetAfterRequest, kHold, kAnswer };

  // Writes an answer of its own: `answer(send)` after reading each request;
  // `send` returns false once the peer is gone or the server is stopping.
  using Send = std::function<bool(const std::string&)>;
  explicit RawServer(std::function<void(const Send&)> answer) : RawServer(Action::kAnswer) {
    answer_ = std::move(answer);
    thread_ = std::thread([this] { Serve(); });
  }

  explicit RawServer(Action action) : action_(action) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(listener_, 16) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      throw std::runtime_error("raw server: cannot listen");
    }
    port_ = ntohs(address.sin_port);
    if (action_ != Action::kAnswer) thread_ = std::thread([this] { Serve(); });
  }

  ~RawServer() {
    stopping_ = true;
    thread_.join();
    for (const int connection : held_) ::close(connection);
    ::close(listener_);
  }
  RawServer(const RawServer&) = delete;
  RawServer& operator=(const RawServer&) = delete;

  int port() const { return port_; }
  int connections() const { return connections_; }

 private:
  void Serve() {
    while (!stopping_) {
      pollfd waiting{listener_, POLLIN, 0};
      if (::poll(&waiting, 1, 20) <= 0) continue;
      const int connection = ::accept(listener_, nullptr, nullptr);
      if (connection < 0) continue;
      ++connections_;
      if (action_ == Action::kHold) {
        held_.push_back(connection);
        continue;
      }
      if (action_ != Action::kCloseAtOnce) ReadRequest(connection);
      if (action_ == Action::kAnswer) {
        answer_([&](const std::string& data) {
          return !stopping_ && ::send(connection, data.data(), data.size(), MSG_NOSIGNAL) ==
                                   static_cast<ssize_t>(data.size());
        });
      }
      if (action_ == Action::kResetAfterRequest) {
        const linger reset{1, 0};
        ::setsockopt(connection, SOL_SOCKET, SO_LINGER, &reset, sizeof(reset));
      }
      ::close(connection);
    }
  }

  // Reads the head and a Content-Length body, for at most two seconds.
  static void ReadRequest(int connection) {
    std::string data;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (std::chrono::steady_clock::now() < deadline) {
      const std::size_t head_end = data.find("\r\n\r\n");
      if (head_end != std::string::npos) {
        std::size_t body_length = 0;
        const std::size_t field = data.find("Content-Length: ");
        if (field != std::string::npos && field < head_end) {
          body_length = std::stoul(data.substr(field + 16));
        }
        if (data.size() >= head_end + 4 + body_length) return;
      }
      pollfd waiting{connection, POLLIN, 0};
      if (::poll(&waiting, 1, 50) <= 0) continue;
      char buffer[4096];
      const ssize_t got = ::recv(connection, buffer, sizeof(buffer), 0);
      if (got <= 0) return;
      data.append(buffer, static_cast<std::size_t>(got));
    }
  }

  Action action_;
  std::function<void(const Send&)> answer_;
  int listener_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::atomic<bool> stopping_{false};
  std::atomic<int> connections_{0};
  std::vector<int> held_;
};

// A port of 127.0.0.1 on which nothing listens.
inline int UnusedLoopbackPort() {
  const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  ::bind(probe, reinterpret_cast<sockaddr*>(&address), length);
  ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(probe);
  return ntohs(address.sin_port);
}

}  // namespace corvane_test
