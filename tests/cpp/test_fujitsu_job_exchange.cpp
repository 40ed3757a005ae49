// The job exchange of the Digital Annealer clients against a small job
// service of our own on 127.0.0.1: posting, polling, the dump files, error
// answers, the request-limit recovery and the polling bound.
#include "client/fujitsu/job_exchange.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/cpp/loopback_server.hpp"
#include "tests/cpp/messages.hpp"

namespace {

namespace fj = libkavit::client::fujitsu;
using Clock = std::chrono::steady_clock;
using corvane_test::LoopbackServer;
using libkavit::client::FujitsuDA3Error;
using libkavit::client::FujitsuDA3InvalidJobIdError;
using libkavit::client::FujitsuDA3JobMissingError;
using libkavit::client::FujitsuDA3RequestLimitError;
using libkavit::client::FujitsuDAError;

// Body sent with the 429 answers of both the health check and the POST. The sentence ends right
// after its full stop; a poll error with a space after it is reported as an ordinary message in
// PollAnswersAndErrors.
constexpr const char* kLimit = R"({"message":[{"message":"Exceed limit of number of request."}]})";

// A job service that takes one job per POST, reports it running for
// `polls_before_done` polls and then hands its result over. Request limits,
// the job list and error answers are set per test.
struct FakeService {
  LoopbackServer server;
  // Handlers run on the server's threads, so each one holds this while it records the request and
  // picks its answer. Tests set the knobs below before they start an exchange.
  std::mutex mutex;
  std::vector<std::string> log;  // "METHOD path"
  // Filled together with log, so headers[i] belongs to the request in log[i].
  std::vector<httplib::Headers> headers;
  // Body of the latest POST, including one refused for the request limit.
  std::string posted_body;
  int limited_posts = 0;       // request-limit answers before a POST is taken
  int healthy_checks = 0;      // health checks answered before limited_health applies
  int limited_health = 0;      // request-limit answers of the health check
  // Each unfinished poll takes one off. With 2, a job needs three DELETEs: Running, Running, then
  // the result.
  int polls_before_done = 2;
  int post_status = 200;
  // The id holds a space and a slash, so a client that put it into the path unencoded would ask
  // for a different path.
  std::string post_answer = R"({"job_id":"job 1/a"})";
  std::string job_list = R"({"job_status_list":[]})";
  std::string poll_error;      // non-empty: every poll answers 500 with this body
  // Handed out again for every later DELETE, as nothing here forgets a job once its result is
  // given.
  std::string result = R"({"status":"Deleted","qubo_solution":{}})";

  // The handlers match any path and are registered before Start(), so a request to an unexpected
  // address still gets an answer and shows up in the log.
  explicit FakeService() {
    auto& s = server.server();
    s.Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard<std::mutex> lock(mutex);
      Record(req);
      // Only the suffix tells a health check apart; any other GET is answered with the job list.
      if (req.path.ends_with("/v1/healthcheck")) {
        // The two counters run out in this order. With healthy_checks 1 and limited_health 2, the
        // answers are fine, refused, refused, then fine for good.
        if (healthy_checks > 0) {
          --healthy_checks;
          res.set_content("{}", "application/json");
        } else if (limited_health > 0) {
          --limited_health;
          res.status = 429;
          res.set_content(kLimit, "application/json");
        } else {
          res.set_content("{}", "application/json");
        }
        return;
      }
      res.set_content(job_list, "application/json");
    });
    s.Post(".*", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard<std::mutex> lock(mutex);
      Record(req);
      posted_body = req.body;
      // The limit comes before post_status and post_answer, so a test can have refusals first and
      // its own answer afterwards.
      if (limited_posts > 0) {
        --limited_posts;
        res.status = 429;
        res.set_content(kLimit, "application/json");
        return;
      }
      res.status = post_status;
      res.set_content(post_answer, "application/json");
    });
    // Fetching a result and deleting an old one are the same request to this service, so clearing
    // out an earlier job also uses up one of polls_before_done.
    s.Delete(".*", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard<std::mutex> lock(mutex);
      Record(req);
      // Wins over the countdown, which then stays where it is.
      if (!poll_error.empty()) {
        res.status = 500;
        res.set_content(poll_error, "application/json");
      } else if (polls_before_done > 0) {
        --polls_before_done;
        res.set_content(R"({"status":"Running"})", "application/json");
      } else {
        res.set_content(result, "application/json");
      }
    });
    server.Start();
  }

  // Takes no lock itself: the caller must already hold mutex, which cannot be locked twice by one
  // thread.
  void Record(const httplib::Request& req) {
    log.push_back(req.method + " " + req.target);  // as sent, not decoded
    headers.push_back(req.headers);
  }

  // Returns a copy, so callers can walk through it without the lock while the server goes on
  // recording.
  std::vector<std::string> Log() {
    std::lock_guard<std::mutex> lock(mutex);
    return log;
  }
  int Count(const std::string& prefix) {
    int n = 0;
    // rfind starting at 0 can match only at the beginning of the line, and the comparison adds 1
    // or 0. Refused requests count too.
    for (const auto& line : Log()) n += line.rfind(prefix, 0) == 0;
    return n;
  }

  fj::JobSettings Settings() const {
    fj::JobSettings s;
    s.url = server.Url("/da");
    s.token = "secret-key";
    return s;
  }
};

// The one-second waits of the exchange last a millisecond here.
class FujitsuJobExchange : public ::testing::Test {
 protected:
  // The unit is set by a free function and not per exchange, so TearDown has to put the second
  // back for whatever test runs next.
  void SetUp() override { fj::SetWaitUnit(std::chrono::milliseconds(1)); }
  void TearDown() override { fj::SetWaitUnit(std::chrono::seconds(1)); }
};

// Reads the bytes unchanged. A missing file gives an empty string, which fails the comparisons
// with the expected dumps.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string TempPath(const char* name) { return ::testing::TempDir() + name; }

TEST_F(FujitsuJobExchange, PostsPollsAndHandsOverTheFinalAnswer) {
  FakeService service;
  auto settings = service.Settings();
  settings.write_request_data = TempPath("fj_request.json");
  settings.write_response_data = TempPath("fj_response.json");
  fj::OwnJobs own;
  const auto answer = fj::JobExchange<fj::DA3Errors>(fj::kJobApiV3, settings, own).Run(R"({"x":1})");

  EXPECT_STREQ(answer["status"].GetString(), "Deleted");
  EXPECT_EQ(service.posted_body, R"({"x":1})");
  // One health check before the POST; none while polling (third generation);
  // the job id is percent-encoded into the path.
  const std::vector<std::string> expected{
      "GET /da/v1/healthcheck", "POST /da/v3/async/qubo/solve", "DELETE /da/v3/async/jobs/result/job%201%2Fa",
      "DELETE /da/v3/async/jobs/result/job%201%2Fa", "DELETE /da/v3/async/jobs/result/job%201%2Fa"};
  EXPECT_EQ(service.Log(), expected);
  for (const auto& h : service.headers) {
    EXPECT_EQ(h.find("X-Api-Key")->second, "secret-key");
    EXPECT_EQ(h.find("Accept")->second, "application/json");
  }
  // Index 2 is the first DELETE, after the health check and the POST. The third generation sends a
  // content type with it, the second does not.
  EXPECT_EQ(service.headers[2].find("Content-Type")->second, "application/json");
  EXPECT_EQ(ReadFile(*settings.write_request_data), R"({"x":1})");
  // Just the final answer is in the file, not the two Running answers before it.
  EXPECT_EQ(ReadFile(*settings.write_response_data), service.result);
  // A job whose result has been handed over is no longer kept as one of the client's own.
  EXPECT_TRUE(own.Ids().empty());
}

TEST_F(FujitsuJobExchange, SecondGenerationChecksHealthBeforeEveryPoll) {
  FakeService service;
  // One Running answer and one result make two polls, each with its own health check in front.
  service.polls_before_done = 1;
  fj::OwnJobs own;
  fj::JobExchange<fj::DAErrors>(fj::kJobApiV2, service.Settings(), own).Run("{}");
  const std::vector<std::string> expected{"GET /da/v1/healthcheck",
                                          "POST /da/v2/async/qubo/solve",
                                          "GET /da/v1/healthcheck",
                                          "DELETE /da/v2/async/jobs/result/job%201%2Fa",
                                          "GET /da/v1/healthcheck",
                                          "DELETE /da/v2/async/jobs/result/job%201%2Fa"};
  EXPECT_EQ(service.Log(), expected);
  // Index 3 is the first DELETE here, one later than in the third generation because of the extra
  // health check.
  EXPECT_EQ(service.headers[3].count("Content-Type"), 0u);
}

TEST_F(FujitsuJobExchange, RequestLimitIsRetriedWithBackOffThenRaised) {
  FakeService service;
  service.limited_posts = 2;
  service.limited_health = 2;  // waited out by the health check
  auto settings = service.Settings();
  settings.write_request_data = TempPath("fj_request_once.json");
  fj::OwnJobs own;
  fj::JobExchange<fj::DA3Errors>(fj::kJobApiV3, settings, own).Run("{}");
  // Two refused and one taken.
  EXPECT_EQ(service.Count("POST"), 3);
  // Without jobs of its own the client never lists the account's jobs.
  EXPECT_EQ(service.Count("GET /da/v3/async/jobs"), 0);
  // The body was posted three times but dumped as one copy; appending at each attempt would leave
  // {}{}{}.
  EXPECT_EQ(ReadFile(*settings.write_request_data), "{}");

  FakeService limited;
  limited.limited_posts = 100;
  // Fresh settings also drop the dump path of the first half.
  settings = limited.Settings();
  // Counts the first try as well: 3 means three POSTs in all, not three repeats.
  settings.post_attempts = 3;
  try {
    fj::JobExchange<fj::DA3Errors>(fj::kJobApiV3, settings, own).Run("{}");
    FAIL() << "no error";
  } catch (const FujitsuDA3RequestLimitError& e) {
    // The service's own sentence, without the "Failed to post a job" prefix that other post
    // failures get.
    EXPECT_STREQ(e.what(), "Exceed limit of number of request.");
  }
  EXPECT_EQ(limited.Count("POST"), 3);
  EXPECT_EQ(limited.Count("DELETE"), 0);
}

TEST_F(FujitsuJobExchange, RequestLimitDeletesOnlyTheOldestFinishedJobOfItsOwn) {
  FakeService service;
  service.limited_posts = 1;
  // The oldest finished job belongs to someone else and the client's oldest is still running, so
  // the choice falls between mine-old (January) and mine-new (June). An entry without a start time
  // is left out when the list is read, so mine-no-time counts as not listed.
  service.job_list = R"({"job_status_list":[
      {"job_id":"theirs","job_status":"Done","start_time":"2020-01-01"},
      {"job_id":"mine-running","job_status":"Running","start_time":"2020-01-02"},
      {"job_id":"mine-new","job_status":"Error","start_time":"2021-06-01"},
      {"job_id":"mine-old","job_status":"Done","start_time":"2021-01-01"},
      {"job_id":"mine-no-time","job_status":"Done"}]})";
  fj::OwnJobs own;
  for (const char* id : {"mine-running", "mine-new", "mine-old", "mine-no-time", "mine-gone"}) own.Add(id);
  // The clearing DELETE would otherwise receive a Running answer, since it shares the countdown
  // with the polls.
  service.polls_before_done = 0;
  fj::JobExchange<fj::DA3Errors>(fj::kJobApiV3, service.Settings(), own).Run("{}");

  std::vector<std::string> deletes;
  for (const auto& line : service.Log())
    if (line.rfind("DELETE", 0) == 0) deletes.push_back(line);
  // The old result goes first, to make room for the repeated POST; the second DELETE fetches the
  // new job's result.
  const std::vector<std::string> expected{"DELETE /da/v3/async/jobs/result/mine-old",
                                          "DELETE /da/v3/async/jobs/result/job%201%2Fa"};
  EXPECT_EQ(deletes, expected);
  // The deleted job and those the service does not list are forgotten.
  const std::vector<std::string> left{"mine-running", "mine-new"};
  // Of five ids, mine-old was deleted and mine-no-time and mine-gone were not in the list, which
  // leaves two. The new job is gone as well, its result having been delivered.
  EXPECT_EQ(own.Ids(), left);
}

TEST_F(FujitsuJobExchange, FailuresKeepTheirCauseAndThePostIsNotRepeated) {
  FakeService service;
  service.post_status = 500;
  service.post_answer = R"({"error":{"code":"E1","title":"T","message":"M"}})";
  fj::OwnJobs own;
  fj::JobExchange<fj::DA3Errors> exchange(fj::kJobApiV3, service.Settings(), own);
  try {
    exchange.Run("{}");
    FAIL() << "no error";
  } catch (const FujitsuDA3Error& e) {
    EXPECT_STREQ(e.what(), "Failed to post a job in PostAsyncQuboSolve. Cause: E1 T: M");
    // The service's "E1" goes into the text only; the numeric code stays 0.
    EXPECT_EQ(e.code(), 0);
  }
  // A plain 500 is final. Repeating is kept for the request limit, as another POST might start a
  // second job.
  EXPECT_EQ(service.Count("POST"), 1);

  // A dump that cannot be written is a post failure too, with its cause.
  auto settings = service.Settings();
  settings.write_request_data = "/nonexistent-dir/x.json";
  try {
    // The service would still answer 500 with E1, so a cause that names the file shows that the
    // failed write is what ends the attempt.
    fj::JobExchange<fj::DA3Errors>(fj::kJobApiV3, settings, own).PostJob("{}");
    FAIL() << "no error";
  } catch (const FujitsuDA3Error& e) {
    EXPECT_STREQ(e.what(),
                 "Failed to post a job in PostAsyncQuboSolve. Cause: Failed to write file: /nonexistent-dir/x.json");
  }

  // Health check failures: "Health Check failed: <cause>".
  fj::JobSettings dead;
  // Nothing listens on this port, so the connection is refused at once. There is no /da here,
  // hence the bare /v1/healthcheck in the message.
  dead.url = "http://127.0.0.1:" + std::to_string(corvane_test::UnusedLoopbackPort());
  try {
    fj::JobExchange<fj::DAErrors>(fj::kJobApiV2, dead, own).Run("{}");
    FAIL() << "no error";
  } catch (const FujitsuDAError& e) {
    EXPECT_EQ(e.what(), "Health Check failed: Connection failed: " + dead.url + "/v1/healthcheck (Connection refused)");
  }
}

TEST_F(FujitsuJobExchange, AJobIdMustBeANonEmptyText) {
  // In turn: no job_id, a number, an empty text, and an answer that is not an object. All come
  // with status 200, so only the check of the id can refuse them.
  for (const char* answer : {R"({})", R"({"job_id":17})", R"({"job_id":""})", R"([1])"}) {
    FakeService service;
    service.post_answer = answer;
    fj::OwnJobs own;
    EXPECT_THROW(fj::JobExchange<fj::DA3Errors>(fj::kJobApiV3, service.Settings(), own).Run("{}"), FujitsuDA3Error)
        << answer;
    EXPECT_EQ(service.Count("DELETE"), 0) << answer;
  }
}

TEST_F(FujitsuJobExchange, PollAnswersAndErrors) {
  fj::OwnJobs own;
  {
    FakeService service;
    fj::JobExchange<fj::DA3Errors> exchange(fj::kJobApiV3, service.Settings(), own);
    try {
      exchange.WaitJobResult("j", 1000, 10);
      FAIL() << "no error";
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), "min_interval <= max_interval must be satisfied.");
    }
    // The intervals are checked before anything is sent.
    EXPECT_TRUE(service.Log().empty());
  }
  struct Case {
    const char* body;
    const char* what;
  };
  // The first text is recognised inside a longer message. The second is not JSON, so the HTTP
  // status line stands in for it. The third is close to kLimit but has a trailing space and comes
  // with 500; it is written out as a general message, with the absent method, detail and time left
  // blank.
  for (const Case& c : {Case{R"({"message":[{"message":"xx Invalid job ID. yy"}]})",
                             "Invalid job ID was used in the request."},
                        Case{"not json", "500: Internal Server Error"},
                        Case{R"({"message":[{"message":"Exceed limit of number of request. "}]})",
                             "message: Exceed limit of number of request. , method: , detail: , time: \n"}}) {
    FakeService service;
    service.poll_error = c.body;
    fj::JobExchange<fj::DA3Errors> exchange(fj::kJobApiV3, service.Settings(), own);
    try {
      exchange.WaitJobResult("j", 10, 1000);
      FAIL() << "no error";
    } catch (const std::exception& e) {
      EXPECT_STREQ(e.what(), c.what);
    }
  }
  {
    FakeService service;
    service.polls_before_done = 0;
    // An answer without "status" is taken to mean that the job is missing, not that it is still
    // running.
    service.result = R"({"qubo_solution":{}})";
    fj::JobExchange<fj::DA3Errors> exchange(fj::kJobApiV3, service.Settings(), own);
    EXPECT_THROW(exchange.WaitJobResult("j", 10, 1000), FujitsuDA3JobMissingError);
  }
  {
    FakeService service;
    service.polls_before_done = 0;
    service.result = "";
    fj::JobExchange<fj::DA3Errors> exchange(fj::kJobApiV3, service.Settings(), own);
    try {
      exchange.WaitJobResult("j", 10, 1000);
      FAIL() << "no error";
    } catch (const FujitsuDA3Error& e) {
      EXPECT_STREQ(e.what(), "Response json parse failed: The document is empty.");
      // An unreadable answer carries -1, where the post failure above carries 0.
      EXPECT_EQ(e.code(), -1);
    }
  }
}

TEST_F(FujitsuJobExchange, PollingIsBoundedAndTheJobIsRemembered) {
  FakeService service;
  service.polls_before_done = 1000000;
  auto settings = service.Settings();
  settings.polling_timeout = std::chrono::milliseconds(200);
  fj::OwnJobs own;
  const auto start = std::chrono::steady_clock::now();
  try {
    fj::JobExchange<fj::DA3Errors>(fj::kJobApiV3, settings, own).Run("{}");
    FAIL() << "no error";
  } catch (const FujitsuDA3Error& e) {
    // The message names the job as the service gave it, not in its percent-encoded form. Only the
    // beginning is compared.
    EXPECT_EQ(std::string(e.what()).rfind("Gave up waiting for the result of job job 1/a", 0), 0u) << e.what();
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  // Pauses 10, 20, 40, 80 ms fit in 200 ms: five polls at most (fewer on a
  // loaded machine, where each poll itself takes time).
  EXPECT_GE(service.Count("DELETE"), 1);
  // Without delays the polls fall at about 0, 10, 30, 70 and 150 ms.
  EXPECT_LE(service.Count("DELETE"), 5);
  // Kept so that a later request limit can still make room with it, since that recovery deletes
  // only the client's own jobs.
  EXPECT_EQ(own.Ids(), std::vector<std::string>{"job 1/a"});
}

// A health check refused for the request limit waits no longer than
// polling_timeout, wherever it comes in the exchange: the job's own polling
// budget while polling, polling_timeout from the start before the job is
// posted. A far bound leaves the count of 180 waits in force.
TEST_F(FujitsuJobExchange, HealthCheckWaitsEndWithThePollingBudget) {
  const std::string before_post = "Gave up waiting for the service after 0.2 s; no job was posted.";
  struct Case {
    const char* where;
    bool second_generation;
    int healthy_checks;  // answered before every later one is refused
    int limited_posts;
    double polling_timeout;
    std::string message;
    // Refused POSTs count, so a case can expect 1 here although its message says that no job was
    // posted.
    int posts;
    int health_checks;  // -1: not counted
  };
  // healthy_checks picks the point where the refusals begin. In the third case one check passes
  // before the POST, which is refused, and one before the job list, so the check before the DELETE
  // is the first to be refused. In the last case 7200 s is far away, and 180 waits of a
  // millisecond end it first.
  const std::vector<Case> cases = {
      {"before the post", false, 0, 0, 0.2, before_post, 0, -1},
      {"listing the jobs to make room", false, 1, 1, 0.2, before_post, 1, -1},
      {"deleting a result to make room", true, 2, 1, 0.2, before_post, 1, -1},
      {"before a poll", true, 1, 0, 0.2,
       "Gave up waiting for the result of job job 1/a after 0.2 s; the job stays at the service.", 1, -1},
      {"far bound", true, 0, 0, 7200.0, "Health Check failed: reached the maximum number of retries.", 0, 180},
  };
  for (const Case& c : cases) {
    FakeService service;
    service.healthy_checks = c.healthy_checks;
    service.limited_health = 1000000;
    service.limited_posts = c.limited_posts;
    service.job_list = R"({"job_status_list":[{"job_id":"earlier","job_status":"Done","start_time":"t"}]})";
    auto settings = service.Settings();
    settings.polling_timeout = std::chrono::duration<double>(c.polling_timeout);
    fj::OwnJobs own;
    own.Add("earlier");  // a job of its own to make room with
    const auto start = Clock::now();
    const std::string message = MessageOf([&] {
      // The two generations are different template types, so the choice has to be a branch and
      // cannot be a variable.
      if (c.second_generation) fj::JobExchange<fj::DAErrors>(fj::kJobApiV2, settings, own).Run("{}");
      else fj::JobExchange<fj::DA3Errors>(fj::kJobApiV3, settings, own).Run("{}");
    });
    EXPECT_EQ(message, c.message) << c.where;
    EXPECT_EQ(service.Count("POST"), c.posts) << c.where;
    // The number of checks is fixed only when the retry count ends the wait. Under a time bound it
    // depends on the machine, so those cases check the elapsed time.
    if (c.health_checks >= 0) EXPECT_EQ(service.Count("GET /da/v1/healthcheck"), c.health_checks) << c.where;
    else EXPECT_LT(Clock::now() - start, std::chrono::seconds(2)) << c.where;
  }
}

TEST(FujitsuJobList, ReadsCompleteEntriesAndRefusesUnknownStates) {
  rapidjson::Document d;
  // Four entries, two kept: "b" has no start time and 3 is not an object. A job_id that is not
  // text does not drop its entry but reads as an empty id.
  d.Parse(R"({"job_status_list":[{"job_id":"a","job_status":"Canceled","start_time":"t"},
      {"job_id":"b","job_status":"Done"}, 3, {"job_id":5,"job_status":"Waiting","start_time":"u"}]})");
  const auto list = fj::ParseJobStatusList(d);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].job_id, "a");
  EXPECT_EQ(list[0].job_status, fj::JobStatus::Canceled);
  EXPECT_EQ(list[1].job_id, "");
  // State names are matched with their case, and an unknown one fails the whole list where an
  // incomplete entry is merely skipped.
  d.Parse(R"({"job_status_list":[{"job_id":"a","job_status":"done","start_time":"t"}]})");
  try {
    fj::ParseJobStatusList(d);
    FAIL() << "no error";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "JobStatusList[\"job_status\"] doesn't have valid status; The result ->done");
  }
  // Letters, digits and - _ . ~ stay as they are. A percent sign is encoded too, so encoding a
  // text twice changes it again, and é becomes its two UTF-8 bytes.
  EXPECT_EQ(fj::PercentEncode("a-Z_0.~/ %é"), "a-Z_0.~%2F%20%25%C3%A9");
}

}  // namespace

namespace {

TEST_F(FujitsuJobExchange, TheApiKeyNeverFollowsARedirectToAnotherHost) {
  LoopbackServer other;
  httplib::Headers seen;
  other.server().Delete(".*", [&seen](const httplib::Request& req, httplib::Response& res) {
    seen = req.headers;
    res.set_content(R"({"status":"Deleted"})", "application/json");
  });
  other.Start();
  LoopbackServer home;
  home.server().Delete(".*", [&other](const httplib::Request&, httplib::Response& res) {
    // 307 keeps the method, so the redirected request is still a DELETE and reaches the handler of
    // the other server.
    res.status = 307;
    res.set_header("Location", other.Url("/elsewhere"));
  });
  home.Start();
  fj::JobSettings settings;
  settings.url = home.Url();
  settings.token = "secret-key";
  fj::OwnJobs own;
  fj::JobExchange<fj::DA3Errors>(fj::kJobApiV3, settings, own).DeleteJobResult("j", false);
  EXPECT_EQ(seen.count("X-Api-Key"), 0u);
  // Shows that the redirect was followed at all; with no request received, seen would be empty and
  // the check for the key would pass for nothing.
  EXPECT_EQ(seen.count("Accept"), 1u);
}

}  // namespace
