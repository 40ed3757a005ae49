// The settings that say where a web client sends its requests and what one
// request may cost: the service URL, the proxy, the files each request text
// and each answer are written to, the deadline of a request and the largest
// answer taken. Clients hold them by deriving from EndpointSettings, give it
// their default URL and the rule their `url` setter follows, and say how long
// the service may work on one request of theirs.
#pragma once

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "client/accessor.hpp"
#include "client/http.hpp"

namespace libkavit::client {

class EndpointSettings {
 public:
  // Stores a URL given to the `url` setter in `stored`, or throws to refuse
  // it and leaves the stored one unchanged.
  using UrlRule = void (*)(std::string& stored, const std::string& v);

  // The rule of most clients: any text but the empty one, stored as given
  // (std::invalid_argument "url is empty").
  static void StoreNonEmptyUrl(std::string& stored, const std::string& v) {
    if (v.empty()) throw std::invalid_argument("url is empty");
    stored = v;
  }

  // Added to a client's own time budget (a solve timeout it sends, or what
  // is left of its polling time) for the service's work around the solve:
  // queueing, reading the request, writing the answer.
  static constexpr double kServiceGraceSeconds = 60.0;
  // Added to what is left of a polling budget for one poll, which asks the
  // service for nothing but a look.
  static constexpr double kPollGraceSeconds = 5.0;
  // The longest solve assumed of a service whose parameters state no time.
  static constexpr double kUntimedSolveSeconds = 600.0;
  // Bytes allowed per value of a solution in an answer, whatever the format:
  // what the most costly format (a cell of the king graph as a triple, a
  // configuration entry as a named member) takes once read, with room to
  // spare for its text.
  static constexpr std::size_t kBytesPerValue = 128;
  // Added to every answer's bound for what an answer holds besides its
  // solutions (energies, timings, texts); also the least bound.
  static constexpr std::size_t kAnswerMarginBytes = std::size_t{1} << 20;

  // The limits of one request of this client on a problem of `num_vars`
  // variables (0: the largest the service takes). The answer's bound also
  // bounds what reading it may take (json::Read). `remaining` is what is left
  // of a polling budget, for a poll: the request then ends by then plus
  // kPollGraceSeconds, whatever the deadline.
  WireLimits LimitsFor(std::size_t num_vars = 0, std::optional<double> remaining = std::nullopt) const {
    WireLimits limits;
    limits.deadline = std::chrono::duration<double>(EffectiveTimeout());
    if (remaining) {
      const double bound = std::max(0.0, *remaining) + kPollGraceSeconds;
      limits.deadline = std::min(limits.deadline, std::chrono::duration<double>(bound));
    }
    limits.max_body_bytes = max_answer_size_ ? *max_answer_size_ : DefaultAnswerSize(num_vars);
    return limits;
  }

 protected:
  std::string url_;
  // Unset or empty: a direct connection, and no file written.
  std::optional<std::string> proxy_;
  std::optional<std::string> write_request_data_;
  std::optional<std::string> write_response_data_;
  // Unset: the defaults below.
  std::optional<double> request_timeout_;
  std::optional<std::size_t> max_answer_size_;

  // The longest the service may work on one request of this client, in
  // seconds, as its settings stand: a solve timeout it sends, its polling
  // budget, or the longest solve its parameters can ask for.
  virtual double LongestSolveSeconds() const = 0;
  // The most solutions one answer may hold as the settings stand, and the
  // largest problem the service takes.
  virtual std::size_t AnswerSolutions() const { return 1; }
  virtual std::size_t LargestProblem() const = 0;

 private:
  UrlRule url_rule_;
  // What the getters of the two limits show.
  mutable double shown_timeout_ = 0.0;
  mutable std::size_t shown_answer_size_ = 0;

  double EffectiveTimeout() const {
    if (request_timeout_) return *request_timeout_;
    const double solve = LongestSolveSeconds();
    return std::isnan(solve) ? kServiceGraceSeconds : std::max(0.0, solve) + kServiceGraceSeconds;
  }

  // The largest honest answer to a problem of `num_vars` variables: room
  // for every value of every solution the parameters ask for, plus the
  // margin.
  std::size_t DefaultAnswerSize(std::size_t num_vars) const {
    const double n = static_cast<double>(num_vars == 0 ? LargestProblem() : num_vars);
    const double bytes = n * static_cast<double>(std::max<std::size_t>(1, AnswerSolutions())) * kBytesPerValue +
                         static_cast<double>(kAnswerMarginBytes);
    const double cap = static_cast<double>(std::numeric_limits<std::size_t>::max() / 2);
    return static_cast<std::size_t>(std::min(bytes, cap));
  }

  static void CheckRequestTimeout(const std::optional<double>& v) {
    if (v && !(*v > 0.0)) throw std::invalid_argument("request_timeout must be > 0");
  }
  static void CheckMaxAnswerSize(const std::optional<std::size_t>& v) {
    if (v && *v == 0) throw std::invalid_argument("max_answer_size must be > 0");
  }

 public:
  Accessor<std::string> url{[this]() -> const std::string& { return url_; },
                            [this](const std::string& v) { url_rule_(url_, v); }};
  OptionalAccessor<std::string> proxy = BindOptionalAccessor(proxy_);
  OptionalAccessor<std::string> write_request_data = BindOptionalAccessor(write_request_data_);
  OptionalAccessor<std::string> write_response_data = BindOptionalAccessor(write_response_data_);
  // Seconds one request may take in whole, from connecting to the last byte
  // of the answer; reads the default while unset, and None puts it back.
  Accessor<double, std::optional<double>> request_timeout{[this]() -> const double& {
                                                            shown_timeout_ = EffectiveTimeout();
                                                            return shown_timeout_;
                                                          },
                                                          [this](const std::optional<double>& v) {
                                                            CheckRequestTimeout(v);
                                                            request_timeout_ = v;
                                                          }};
  // Bytes of the largest answer taken (after gunzip); same rules. Unset, it
  // reads the bound for the largest problem the service takes; a solve
  // bounds its answer by the size of its own problem.
  Accessor<std::size_t, std::optional<std::size_t>> max_answer_size{
      [this]() -> const std::size_t& {
        shown_answer_size_ = max_answer_size_ ? *max_answer_size_ : DefaultAnswerSize(0);
        return shown_answer_size_;
      },
      [this](const std::optional<std::size_t>& v) {
        CheckMaxAnswerSize(v);
        max_answer_size_ = v;
      }};

 protected:
  EndpointSettings(std::string default_url, UrlRule rule) : url_(std::move(default_url)), url_rule_(rule) {}
  // The accessors are bound to the object that holds them: a copy builds
  // its own and takes the values only.
  EndpointSettings(const EndpointSettings& o)
      : url_(o.url_),
        proxy_(o.proxy_),
        write_request_data_(o.write_request_data_),
        write_response_data_(o.write_response_data_),
        request_timeout_(o.request_timeout_),
        max_answer_size_(o.max_answer_size_),
        url_rule_(o.url_rule_) {}
  EndpointSettings& operator=(const EndpointSettings& o) {
    url_ = o.url_;
    proxy_ = o.proxy_;
    write_request_data_ = o.write_request_data_;
    write_response_data_ = o.write_response_data_;
    request_timeout_ = o.request_timeout_;
    max_answer_size_ = o.max_answer_size_;
    return *this;
  }
  virtual ~EndpointSettings() = default;
};

}  // namespace libkavit::client
