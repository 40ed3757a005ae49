/*
 * Carries a job from its POST to its collected result over HTTP, blocking the calling thread
 * meanwhile. Run drives the path: PostJob sends the body, JobId takes the id from the answer, and
 * WaitJobResult repeats DeleteJobResult until the result is handed over. A request-limit refusal
 * of the post goes to HandleRequestLimit, which picks a job from the GetJobs list and deletes it
 * through the same DeleteJobResult. The OwnJobs record is held by reference, so a job left behind
 * by one exchange can be deleted by a later one that shares the record.
 */
#include "client/fujitsu/job_exchange.hpp"


#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <random>
#include <stdexcept>
#include <thread>
#include <utility>

#include "client/dump_file.hpp"
#include "client/endpoint_settings.hpp"
#include "client/json_read.hpp"
#include "client/interrupt.hpp"

namespace libkavit::client::fujitsu {

namespace {

// Held in microseconds and atomic, because threads may read it while SetWaitUnit changes it.
std::atomic<std::int64_t> g_wait_unit_us{1000000};

// With the default unit of one second this allows about three minutes of refusals.
constexpr int kHealthCheckRetries = 180;

// A missing member, a member that is not text and a value that is not an object all give the
// fallback. Copying by length keeps any NUL bytes inside the text.
std::string TextOr(const rapidjson::Value& object, const char* name, std::string fallback) {
  if (!object.IsObject()) return fallback;
  const auto it = object.FindMember(name);
  if (it == object.MemberEnd() || !it->value.IsString()) return fallback;
  return std::string(it->value.GetString(), it->value.GetStringLength());
}

// The statuses are single bits, so one mask test covers three of them: Canceled is 8 and 8 & 25 is
// not zero, while Running is 2 and 2 & 25 is 0. A new status needs a bit of its own.
bool Finished(JobStatus s) { return (static_cast<int>(s) & kFinishedJobs) != 0; }

using Clock = std::chrono::steady_clock;

// The cast to the clock's integer ticks needs a value that fits them, which is why polling times
// pass through PollingSeconds first.
Clock::time_point SecondsAfter(Clock::time_point start, double seconds) {
  return start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

}  // namespace

// A negative unit becomes 0, which makes the waits end at once.
void SetWaitUnit(std::chrono::microseconds unit) { g_wait_unit_us = std::max<std::int64_t>(0, unit.count()); }
std::chrono::microseconds WaitUnit() { return std::chrono::microseconds(g_wait_unit_us.load()); }

void SleepInterruptibly(std::chrono::microseconds d) {
  InterruptScope scope;
  const auto deadline = std::chrono::steady_clock::now() + d;
  for (;;) {
    scope.ThrowIfInterrupted();
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return;
    // Sleeping in slices of at most kWaitSlice bounds how long an interrupt can go unnoticed; the
    // last slice is cut to end at the deadline.
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(kWaitSlice, deadline - now));
  }
}

// ---- job list ------------------------------------------------------------------

JobStatus ParseJobStatus(const std::string& text) {
  if (text == "Done") return JobStatus::Done;
  if (text == "Running") return JobStatus::Running;
  if (text == "Waiting") return JobStatus::Waiting;
  if (text == "Canceled") return JobStatus::Canceled;
  if (text == "Error") return JobStatus::Error;
  throw std::invalid_argument("JobStatusList[\"job_status\"] doesn't have valid status; The result ->" + text);
}

std::vector<JobStatusEntry> ParseJobStatusList(const rapidjson::Value& answer) {
  std::vector<JobStatusEntry> out;
  if (!answer.IsObject()) return out;
  const auto list = answer.FindMember("job_status_list");
  // An answer without a usable list counts as an empty list, not as an error.
  if (list == answer.MemberEnd() || !list->value.IsArray()) return out;
  out.reserve(list->value.Size());
  for (const auto& e : list->value.GetArray()) {
    if (!e.IsObject() || !e.HasMember("job_id") || !e.HasMember("job_status") || !e.HasMember("start_time")) continue;
    // A listed entry with an unknown or non-text status is not skipped: ParseJobStatus throws and
    // the whole list fails.
    out.push_back(JobStatusEntry{TextOr(e, "job_id", ""), ParseJobStatus(TextOr(e, "job_status", "")),
                                 TextOr(e, "start_time", "")});
  }
  return out;
}

// ---- per-request pieces ---------------------------------------------------------

HttpHeaders ApiHeaders(const std::string& token, const char* key_header) {
  return {{"Accept", kJsonContentType}, {key_header, token}};
}

template <class Errors>
void ParseJsonBody(rapidjson::Document& document, const std::string& text, std::size_t max_bytes) {
  // Read returns a value only when it failed, and that value is the text of the fault.
  if (const auto fault = utility::json::Read(document, text, max_bytes))
    throw typename Errors::Error("Response json parse failed: " + *fault, -1);
}

template <class Errors>
void ThrowHttpStatusError(rapidjson::Document& document, int status, const std::string& reason,
                          const std::string& body, std::size_t max_bytes) {
  if (utility::json::Read(document, body, max_bytes)) throw typename Errors::Error(std::to_string(status) + ": " + reason, status);
  // The two specific errors are tested before the general one, because callers catch them by type
  // to wait, make room or forget a job.
  if (IsRequestLimitError(document)) throw typename Errors::RequestLimit();
  if (IsInvalidJobIdError(document)) throw typename Errors::InvalidJobId();
  throw typename Errors::Error(document, status);
}

template <class Errors>
void HealthCheck(HttpClient& http, const HttpHeaders& headers, rapidjson::Document& document,
                 const WaitDeadline* deadline) {
  // The count goes up only on request-limit answers; every other outcome leaves the loop at once.
  for (int limited = 0;;) {
    try {
      http.GetRequest("/v1/healthcheck", headers, NoResponseError<Errors>(), ErrorResponseError<Errors>(document, http),
                      false);
      return;
    } catch (const typename Errors::RequestLimit&) {
      // Read once, so that the deadline test and the sleep use the same length even if the unit
      // changes in between.
      const auto pause = WaitUnit();
      // expire throws from inside this handler, so the handler below does not catch it and its
      // error leaves without the "Health Check failed" text.
      if (deadline && std::chrono::steady_clock::now() + pause > deadline->when) deadline->expire();
      SleepInterruptibly(pause);
      if (++limited >= kHealthCheckRetries)
        throw typename Errors::Error("Health Check failed: reached the maximum number of retries.", 0);
    } catch (const std::exception& e) {
      if (IsInterrupt(e)) throw;
      throw typename Errors::Error(std::string("Health Check failed: ") + e.what(), 0);
    }
  }
}

std::string PercentEncode(const std::string& text) {
  // The predicate names the bytes that stay as they are, so "a/b" becomes "a%2Fb". It compares
  // ranges directly and does not depend on the locale.
  return PercentEncoded(text, [](unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
  });
}

// ---- own jobs ----------------------------------------------------------------------

void OwnJobs::Add(const std::string& id) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Each id is kept once, so adding it again changes nothing.
  if (std::find(ids_.begin(), ids_.end(), id) == ids_.end()) ids_.push_back(id);
}

void OwnJobs::Remove(const std::string& id) {
  std::lock_guard<std::mutex> lock(mutex_);
  ids_.erase(std::remove(ids_.begin(), ids_.end(), id), ids_.end());
}

bool OwnJobs::Contains(const std::string& id) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return std::find(ids_.begin(), ids_.end(), id) != ids_.end();
}

std::vector<std::string> OwnJobs::Ids() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // Returns a copy made under the lock, so a caller can loop over it while calling Remove.
  return ids_;
}

// ---- the job exchange -------------------------------------------------------------

template <class Errors>
JobExchange<Errors>::JobExchange(const JobApi& api, JobSettings settings, OwnJobs& own)
    : api_(api), settings_(std::move(settings)), own_(own) {}

template <class Errors>
double JobExchange<Errors>::PollingSeconds() const {
  // The cap is 3.2e9 s, or 3.2e18 ns, which fits a signed 64-bit nanosecond count (about 9.2e18)
  // with room for the clock's current value.
  return std::min(settings_.polling_timeout.count(), 3.2e9);
}

template <class Errors>
auto JobExchange<Errors>::PollingDeadline(Clock::time_point start) const -> Clock::time_point {
  return SecondsAfter(start, PollingSeconds());
}

template <class Errors>
void JobExchange<Errors>::GiveUp(const std::string* job_id) const {
  char limit[32];
  // %g drops trailing zeros, so the default shows as "7200" and the cap as "3.2e+09".
  std::snprintf(limit, sizeof limit, "%g", PollingSeconds());
  if (job_id == nullptr)
    throw PollingTimeout(std::string("Gave up waiting for the service after ") + limit + " s; no job was posted.", 0);
  throw PollingTimeout(
      "Gave up waiting for the result of job " + *job_id + " after " + limit + " s; the job stays at the service.", 0);
}

template <class Errors>
WaitDeadline JobExchange<Errors>::BeforePostDeadline() const {
  // Counted from the construction of the exchange, so all health checks that use it share one
  // budget. The callback holds `this`, so the deadline must not outlive the exchange.
  return {PollingDeadline(started_), [this] { GiveUp(nullptr); }};
}

template <class Errors>
HttpHeaders JobExchange<Errors>::Headers(bool content_type) const {
  HttpHeaders h = ApiHeaders(settings_.token, "X-Api-Key");
  if (content_type) h.emplace("Content-Type", kJsonContentType);
  return h;
}

template <class Errors>
std::string JobExchange<Errors>::Path(const std::string& operation) const {
  return std::string("/") + api_.version + operation;
}

template <class Errors>
rapidjson::Document JobExchange<Errors>::Run(const std::string& body) {
  rapidjson::Document posted = PostJob(body);
  const std::string id = JobId(posted);
  // Remembered until its result is in hand: a wait that fails leaves the
  // job at the service, and only such jobs may be deleted to make room.
  own_.Add(id);
  // The first pause is 10 ms, so short jobs return quickly, and the growing pauses spare the
  // service during long ones.
  rapidjson::Document answer = WaitJobResult(id, 10, 1000);
  own_.Remove(id);
  return answer;
}

template <class Errors>
rapidjson::Document JobExchange<Errors>::PostJob(const std::string& body) {
  HttpClient http(settings_.url, settings_.proxy);
  http.SetLimits(settings_.limits);
  rapidjson::Document document;
  const HttpHeaders headers = Headers();
  const WaitDeadline deadline = BeforePostDeadline();
  // Runs outside the try block, so its errors reach the caller without the "Failed to post a job"
  // text.
  HealthCheck<Errors>(http, headers, document, &deadline);
  std::mt19937 random{std::random_device{}()};
  for (int attempt = 0;; ++attempt) {
    try {
      if (attempt == 0) WriteDumpFileIfWanted(settings_.write_request_data, body);
      const std::string text = http.PostRequest(Path("/async/qubo/solve"), body, kJsonContentType, headers,
                                                NoResponseError<Errors>(), ErrorResponseError<Errors>(document, http),
                                                false, false);
      // An unreadable answer to an accepted post lands in the general handler below, which throws,
      // so the job is not posted again.
      ParseJsonBody<Errors>(document, text, http.Limits().max_body_bytes);
      return document;
    } catch (const typename Errors::RequestLimit&) {
      // With the default of 6 attempts, the sixth refusal is rethrown as it is, without another
      // deletion.
      if (attempt + 1 >= settings_.post_attempts) throw;
      // The service refused the job, so posting it again bills nothing twice.
      const bool deleted = HandleRequestLimit() == 0;
      // Without a deletion the wait doubles and is spread at random, so clients refused together
      // do not return together. At attempt 2 with a draw of 1.5 it is 4 * 1.5 = 6 units; from
      // attempt 4 on it stays between 16 and 32.
      const double units = deleted ? 1.0
                                   : std::ldexp(1.0, std::min(attempt, 4)) *
                                         std::uniform_real_distribution<double>(1.0, 2.0)(random);
      SleepInterruptibly(std::chrono::microseconds(static_cast<std::int64_t>(units * WaitUnit().count())));
    } catch (const std::exception& e) {
      // The interrupt must leave unwrapped, or callers could no longer recognise it.
      if (IsInterrupt(e)) throw;
      throw Error(WithCause("Failed to post a job in PostAsyncQuboSolve.", e), 0);
    }
  }
}

template <class Errors>
std::string JobExchange<Errors>::JobId(const rapidjson::Document& answer) const {
  const std::string id = TextOr(answer, "job_id", "");
  // A numeric id also ends here, since TextOr accepts only text.
  if (id.empty()) throw Error("The service accepted the job but its answer has no job id.", 0);
  return id;
}

template <class Errors>
rapidjson::Document JobExchange<Errors>::WaitJobResult(const std::string& job_id, std::int64_t min_interval,
                                                       std::int64_t max_interval) {
  if (max_interval < min_interval) throw std::invalid_argument(api_.interval_error);
  // Starts afresh here, so time spent on posting does not shorten the polling.
  const auto deadline = PollingDeadline(Clock::now());
  std::int64_t interval = min_interval;
  for (;;) {
    const double remaining = std::chrono::duration<double>(deadline - Clock::now()).count();
    rapidjson::Document answer = DeleteJobResult(job_id, api_.health_check_while_polling, remaining);
    // The object test must come first, because HasMember may be called only on an object.
    if (!answer.IsObject() || !answer.HasMember("status")) throw typename Errors::JobMissing();
    if (TextOr(answer, "status", "") == "Deleted") return answer;
    const auto pause = std::chrono::milliseconds(std::max<std::int64_t>(0, interval));
    // Gives up before a pause that would end past the deadline, instead of sleeping through it.
    if (Clock::now() + pause > deadline) GiveUp(&job_id);
    if (interval > 0) SleepInterruptibly(pause);
    // Doubling is decided before it is applied, so one pause may exceed the
    // maximum once (10, 20, ..., 640, 1280, then 1000 ms).
    if (interval > max_interval) interval = max_interval;
    else if (interval < max_interval) interval *= 2;
  }
}

template <class Errors>
rapidjson::Document JobExchange<Errors>::DeleteJobResult(const std::string& job_id, bool health_check,
                                                         std::optional<double> remaining) {
  HttpClient http(settings_.url, settings_.proxy);
  WireLimits limits = settings_.limits;
  if (remaining) {
    const double bound = std::max(0.0, *remaining) + EndpointSettings::kPollGraceSeconds;
    // The tighter bound wins: with 3 s left, a poll gets 3 s plus the grace, or the configured
    // deadline if that is shorter. A budget already spent counts as 0.
    limits.deadline = std::min(limits.deadline, std::chrono::duration<double>(bound));
  }
  http.SetLimits(limits);
  rapidjson::Document document;
  const HttpHeaders headers = Headers(api_.delete_sends_content_type);
  if (health_check) {
    // A poll's health check may wait no longer than the polling budget.
    const WaitDeadline deadline =
        remaining ? WaitDeadline{SecondsAfter(Clock::now(), std::max(0.0, *remaining)),
                                 [this, &job_id] { GiveUp(&job_id); }}
                  : BeforePostDeadline();
    HealthCheck<Errors>(http, headers, document, &deadline);
  }
  const std::string text =
      http.DeleteRequest(Path("/async/jobs/result/") + PercentEncode(job_id), headers, NoResponseError<Errors>(),
                         ErrorResponseError<Errors>(document, http), false);
  // Written before it is parsed, so an unreadable answer is kept too.
  WriteDumpFileIfWanted(settings_.write_response_data, text);
  ParseJsonBody<Errors>(document, text, http.Limits().max_body_bytes);
  return document;
}

template <class Errors>
rapidjson::Document JobExchange<Errors>::GetJobs() {
  HttpClient http(settings_.url, settings_.proxy);
  http.SetLimits(settings_.limits);
  rapidjson::Document document;
  const HttpHeaders headers = Headers();
  const WaitDeadline deadline = BeforePostDeadline();
  HealthCheck<Errors>(http, headers, document, &deadline);
  const std::string text = http.GetRequest(Path("/async/jobs"), headers, NoResponseError<Errors>(),
                                           ErrorResponseError<Errors>(document, http), false);
  ParseJsonBody<Errors>(document, text, http.Limits().max_body_bytes);
  return document;
}

template <class Errors>
int JobExchange<Errors>::HandleRequestLimit() {
  // With no job on record nothing may be deleted, so the job list is not requested.
  if (own_.Ids().empty()) return 1;
  // Outside the try block below, and PostJob calls this from within a handler, so a failure here
  // leaves both methods unwrapped.
  const std::vector<JobStatusEntry> jobs = ParseJobStatusList(GetJobs());
  // Forget jobs the service no longer lists: nothing is left to collect.
  for (const std::string& id : own_.Ids()) {
    if (std::none_of(jobs.begin(), jobs.end(), [&id](const JobStatusEntry& j) { return j.job_id == id; }))
      own_.Remove(id);
  }
  // Points into `jobs`, which must stay unchanged until the end of the method.
  const JobStatusEntry* chosen = nullptr;
  for (const JobStatusEntry& j : jobs) {
    if (!Finished(j.job_status) || !own_.Contains(j.job_id)) continue;
    // Start times are compared as text, and between equal ones the first listed is kept.
    if (chosen == nullptr || j.start_time < chosen->start_time) chosen = &j;
  }
  if (chosen == nullptr) return 1;
  try {
    DeleteJobResult(chosen->job_id, true);
  } catch (const typename Errors::InvalidJobId&) {
    // The service no longer knows the job, so the id is dropped; returning 1 makes PostJob take
    // the longer random wait, as no room was made.
    own_.Remove(chosen->job_id);
    return 1;
  } catch (const PollingTimeout&) {
    // This handler must stand before the general one, which would otherwise wrap the timeout as a
    // failed deletion.
    throw;
  } catch (const std::exception& e) {
    if (IsInterrupt(e)) throw;
    throw Error(WithCause("Failed to delete a job.", e), 0);
  }
  // Reached only after a successful deletion; after other failures the id stays on record for a
  // later try.
  own_.Remove(chosen->job_id);
  return 0;
}

// The template bodies are visible only in this source file, so each error family must be
// instantiated here; a new family needs its own set of these lines.
template void ParseJsonBody<DAErrors>(rapidjson::Document&, const std::string&, std::size_t);
template void ParseJsonBody<DA3Errors>(rapidjson::Document&, const std::string&, std::size_t);
template void ThrowHttpStatusError<DAErrors>(rapidjson::Document&, int, const std::string&, const std::string&,
                                             std::size_t);
template void ThrowHttpStatusError<DA3Errors>(rapidjson::Document&, int, const std::string&, const std::string&,
                                              std::size_t);
template void HealthCheck<DAErrors>(HttpClient&, const HttpHeaders&, rapidjson::Document&, const WaitDeadline*);
template void HealthCheck<DA3Errors>(HttpClient&, const HttpHeaders&, rapidjson::Document&, const WaitDeadline*);
template class JobExchange<DAErrors>;
template class JobExchange<DA3Errors>;

}  // namespace libkavit::client::fujitsu
