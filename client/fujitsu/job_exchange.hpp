// The exchange of the Digital Annealer clients with the service's job API
// (second and third generations): post a job, poll its result with DELETE
// requests until the service hands it over, and make room when the key has
// reached its request limit. The per-request pieces (headers, health check,
// error answers, JSON bodies) serve the synchronous solve as well.
//
// What differs between generations is a JobApi value (path version, texts,
// when health checks run) and the error family (errors.hpp).
//
// Safety rules kept here, whatever the generation:
// - a job POST is sent again only after the service refused it with its
//   request-limit answer (the HTTP layer repeats a POST only when the
//   connection never came up), so a job is never billed twice;
// - on a request limit only results of jobs this client posted and never
//   collected are deleted, never another job of the account;
// - the job id of an answer must be a non-empty text and is percent-encoded
//   into the path;
// - polling is bounded in time, and every wait ends at once on Ctrl-C with
//   the interrupt error, which no other error replaces.
#pragma once

#include <rapidjson/document.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "client/fujitsu/errors.hpp"
#include "client/http.hpp"

namespace libkavit::client::fujitsu {

// ---- waits -------------------------------------------------------------------

// The length of the client's one-second waits (health check and request
// limit): one second unless a test shortens it. Process-wide.
void SetWaitUnit(std::chrono::microseconds unit);
std::chrono::microseconds WaitUnit();

// Sleeps `d`; Ctrl-C ends the sleep at once with the interrupt error.
void SleepInterruptibly(std::chrono::microseconds d);

// ---- job list ------------------------------------------------------------------

enum class JobStatus : int { Done = 1, Running = 2, Waiting = 4, Canceled = 8, Error = 16 };
inline constexpr int kFinishedJobs = 1 | 8 | 16;

struct JobStatusEntry {
  std::string job_id;
  JobStatus job_status = JobStatus::Waiting;
  std::string start_time;
};

// "Done", "Running", "Waiting", "Canceled", "Error"; any other text throws
// std::invalid_argument.
JobStatus ParseJobStatus(const std::string& text);
// The entries of "job_status_list" that have "job_id", "job_status" and
// "start_time"; others are skipped.
std::vector<JobStatusEntry> ParseJobStatusList(const rapidjson::Value& answer);

// ---- per-request pieces ---------------------------------------------------------

inline constexpr const char* kJsonContentType = "application/json";

// "Accept: application/json" and the API key under `key_header` ("X-API-Key"
// for the synchronous endpoint, "X-Api-Key" for the job endpoints).
HttpHeaders ApiHeaders(const std::string& token, const char* key_header);

// "Response json parse failed: <RapidJSON's text>" with code -1. Reading
// takes at most a small multiple of `max_bytes` (the answer's bound).
template <class Errors>
void ParseJsonBody(rapidjson::Document& document, const std::string& text, std::size_t max_bytes);

// Throws the error of a non-2xx answer: the status and reason for a body
// that is not JSON, the request-limit or invalid-job-id error, else the
// family's error with the answer's text and the status as code.
template <class Errors>
[[noreturn]] void ThrowHttpStatusError(rapidjson::Document& document, int status, const std::string& reason,
                                       const std::string& body, std::size_t max_bytes);

// The two callbacks of HttpClient's request methods for one family: a
// transport failure raises the family's error with code 0, an error answer
// is read into `document` by ThrowHttpStatusError, under the answer bound of
// `http`.
template <class Errors>
auto NoResponseError() {
  return [](const std::string& text) { throw typename Errors::Error(text, 0); };
}
template <class Errors>
auto ErrorResponseError(rapidjson::Document& document, const HttpClient& http) {
  return [&document, max_bytes = http.Limits().max_body_bytes](int status, const std::string& reason,
                                                                const std::string& body) {
    ThrowHttpStatusError<Errors>(document, status, reason, body, max_bytes);
  };
}

// The time by which the waits of a health check must end, and the error
// they end with then: `expire` throws it.
struct WaitDeadline {
  std::chrono::steady_clock::time_point when;
  std::function<void()> expire;
};

// GET "/v1/healthcheck" until it answers 2xx. A request-limit answer waits
// one unit and asks again, 180 times at most ("Health Check failed: reached
// the maximum number of retries."); with a `deadline`, a wait that would end
// past it is not begun and `deadline->expire()` ends the check instead. Any
// other failure ends it with "Health Check failed: <cause>". Ctrl-C passes
// through unchanged.
template <class Errors>
void HealthCheck(HttpClient& http, const HttpHeaders& headers, rapidjson::Document& document,
                 const WaitDeadline* deadline = nullptr);

// Every byte but the unreserved ones (letters, digits, "-", ".", "_", "~")
// as %XX: a job id can never change the path it is put in.
std::string PercentEncode(const std::string& text);

// ---- the job exchange -------------------------------------------------------------

// What differs between the job APIs.
struct JobApi {
  const char* version;                 // "v2", "v3": "/<version>/async/..."
  const char* interval_error;          // text of WaitJobResult's argument check
  bool health_check_while_polling;     // a health check before every poll
  bool delete_sends_content_type;      // DELETE carries "Content-Type: application/json"
};

inline constexpr JobApi kJobApiV2{"v2", "Must be min_interval <= max_interval.", true, false};
inline constexpr JobApi kJobApiV3{"v3", "min_interval <= max_interval must be satisfied.", false, true};

// The client's settings an exchange reads, taken when it starts.
struct JobSettings {
  std::string url;
  std::string proxy;
  std::string token;
  std::optional<std::string> write_request_data;
  std::optional<std::string> write_response_data;
  // How long WaitJobResult polls before it gives up (the job then stays at
  // the service and is remembered as this client's). It bounds the health
  // checks' request-limit waits too: those while polling by the polling
  // deadline, those before the job is posted by polling_timeout from the
  // exchange's start.
  std::chrono::duration<double> polling_timeout{kDefaultPollingTimeoutSeconds};
  // Posts of one job on request-limit answers, the first included.
  int post_attempts = kDefaultPostAttempts;
  // Deadline and answer bound of each request; a poll also ends by what is
  // left of polling_timeout plus a short grace.
  WireLimits limits;

  static constexpr double kDefaultPollingTimeoutSeconds = 7200.0;
  static constexpr int kDefaultPostAttempts = 6;
};

// The settings of a client that posts jobs, read through its accessors
// (url, proxy, token, the two dump paths and polling_timeout in seconds),
// with the limits of a problem of `num_vars` variables.
template <class Client>
JobSettings JobSettingsOf(const Client& client, std::size_t num_vars) {
  JobSettings s;
  s.url = client.url.get();
  s.proxy = client.proxy.get().value_or("");
  s.token = client.token.get();
  s.write_request_data = client.write_request_data.get();
  s.write_response_data = client.write_response_data.get();
  s.polling_timeout = std::chrono::duration<double>(client.polling_timeout.get());
  s.limits = client.LimitsFor(num_vars);
  return s;
}

// Jobs a client posted and has not collected (a wait that failed or was
// interrupted leaves its job at the service). Only these may be deleted to
// make room under the request limit. Safe to share between threads.
class OwnJobs {
 public:
  OwnJobs() = default;
  // A copy starts empty: the record belongs to the object that posted.
  OwnJobs(const OwnJobs&) {}
  OwnJobs& operator=(const OwnJobs&) { return *this; }

  void Add(const std::string& id);
  void Remove(const std::string& id);
  bool Contains(const std::string& id) const;
  std::vector<std::string> Ids() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> ids_;
};

template <class Errors>
class JobExchange {
 public:
  using Error = typename Errors::Error;

  JobExchange(const JobApi& api, JobSettings settings, OwnJobs& own);

  // Post, take the job id, wait for the result: the final answer (whose
  // "status" is "Deleted"), not yet checked for a job error. A health check
  // that is still refused for the request limit when polling_timeout has run
  // out ends it with the polling-timeout error: "Gave up waiting for the
  // result of job <id> after <s> s; the job stays at the service." while
  // polling, "Gave up waiting for the service after <s> s; no job was
  // posted." before.
  rapidjson::Document Run(const std::string& body);

  // The POST with the request dump (once) and the request-limit recovery:
  // up to post_attempts posts with growing waits between them (random
  // 1 to 2, 2 to 4, ... units; one unit after a deletion), deleting a
  // finished job of this client's before each repeat when there is one.
  // All attempts limited: the family's request-limit error. Any other
  // failure: "Failed to post a job in PostAsyncQuboSolve." with its cause.
  rapidjson::Document PostJob(const std::string& body);

  // The answer's "job_id": a non-empty text, else the family's error.
  std::string JobId(const rapidjson::Document& answer) const;

  // DELETE the job's result until the answer's "status" is "Deleted";
  // pauses from min_interval, doubling up to max_interval (ms), for at most
  // polling_timeout, health checks included.
  rapidjson::Document WaitJobResult(const std::string& job_id, std::int64_t min_interval, std::int64_t max_interval);

  // `remaining`: seconds left of the polling budget, for a poll of `job_id`;
  // its health check then ends with the polling-timeout error of that job
  // when the budget runs out. Without it (making room), the health check is
  // bounded as the ones before the post are.
  rapidjson::Document DeleteJobResult(const std::string& job_id, bool health_check,
                                      std::optional<double> remaining = std::nullopt);
  rapidjson::Document GetJobs();

  // Deletes the result of this client's oldest finished job from the job
  // list: 0 when one was deleted, 1 when there was none to delete (or it
  // was gone already). Failures of the job list pass through; a failed
  // deletion raises "Failed to delete a job." with its cause.
  int HandleRequestLimit();

  HttpHeaders Headers(bool content_type = false) const;
  std::string Path(const std::string& operation) const;

 private:
  using Clock = std::chrono::steady_clock;
  // The polling-timeout error: the family's error, of its own type only so
  // that making room passes it on unwrapped.
  class PollingTimeout : public Error {
   public:
    using Error::Error;
  };

  // polling_timeout as a wait (beyond a century the bound is no bound; a
  // longer one would overflow the clock), and as the error's text.
  double PollingSeconds() const;
  Clock::time_point PollingDeadline(Clock::time_point start) const;
  // The polling-timeout error, for a job being waited for or (null) before
  // the exchange's job is posted.
  [[noreturn]] void GiveUp(const std::string* job_id) const;
  // The bound of the health checks before the job is posted.
  WaitDeadline BeforePostDeadline() const;

  JobApi api_;
  JobSettings settings_;
  OwnJobs& own_;
  Clock::time_point started_ = Clock::now();
};

extern template class JobExchange<DAErrors>;
extern template class JobExchange<DA3Errors>;

}  // namespace libkavit::client::fujitsu
