// The client of a Simulated Bifurcation Machine server. A quadratic problem
// over binary variables goes out as Matrix Market text (spin problems in
// their binary form), the set solver parameters as the query string; the
// JSON answer comes back as solutions with the server's report and
// statistics. Ready-made TSP, QAP and shift-scheduling texts go unchanged to
// the server's dedicated solvers.
#pragma once

#include <rapidjson/document.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "client/accessor.hpp"
#include "client/endpoint_settings.hpp"
#include "client/result.hpp"
#include "core/matrix.hpp"
#include "core/poly.hpp"

namespace libkavit::client {

class ToshibaSbmClient;

namespace toshiba {

// Calculation strategy: the text is what the server receives.
enum class Prefer : std::int32_t { kAuto = 0, kSpeed = 1 };
// How much statistical information the server returns.
enum class Stats : std::int32_t { kNone = 0, kSummary = 1, kFull = 2 };
// Completion condition of a calculation.
enum class Message : std::int32_t { kFinished = 0, kTimeout = 1, kReached = 2 };

const char* Text(Prefer p);
const char* Text(Stats s);
const char* Text(Message m);

struct StatisticalInformation {
  double avg = 0.0;
  double stddev = 0.0;
  std::int32_t histogram_width = 1;
  // (energy value, occurrences), in the server's order.
  std::vector<std::pair<std::int32_t, std::int32_t>> histogram;
  double hits = 0.0;

  StatisticalInformation() = default;
  explicit StatisticalInformation(const rapidjson::Value& stats_object);
};

// Problem texts in the server's own formats, posted unchanged.
struct TSPData {
  std::string text;
};
struct QAPData {
  std::string text;
};
struct ShiftData {
  std::string text;
};

// The Matrix Market coordinate text of a quadratic binary problem (lower
// triangle, 1-based, values as "%f" writes them, no final newline). The
// polynomial forms also give the constant term, which the server never
// sees. A term of degree three or more, a matrix without a non-zero cell and
// a coefficient that is not finite are refused (std::invalid_argument).
std::pair<std::string, double> ToMatrixMarket(const Poly<Binary, double>& poly);
std::pair<std::string, double> ToMatrixMarket(const Poly<Binary, int>& poly);
std::string ToMatrixMarket(const QuboMatrix<double>& matrix);
std::string ToMatrixMarket(const QuboMatrix<int>& matrix);

// The number of variables the text of a problem declares.
std::size_t ProblemSize(const std::string& matrix_market);

// A query value: std::to_string's text, trailing zeros of a fraction and a
// bare "." removed (0.5 -> "0.5", 2.0 -> "2", 10 -> "10").
std::string ToQueryValue(int value);
std::string ToQueryValue(float value);
std::string ToQueryValue(double value);

}  // namespace toshiba

// Failures of the service: `code` is the HTTP status of a refused request, or
// -1 when no response came or the answer was not readable.
class ToshibaSbmClientError : public CodedClientError {
 public:
  using CodedClientError::CodedClientError;
};

template <>
struct Timing<ToshibaSbmClient, std::nullptr_t> : TimingBase<Timing<ToshibaSbmClient, std::nullptr_t>> {
  // Seconds waited in the server's queue, and net calculation time.
  double wait = 0.0;
  double time = 0.0;

  Timing() = default;
  explicit Timing(const rapidjson::Value& answer);
  double AnnealingTimeMs() const { return time * 1000.0; }
};

template <>
struct ClientResult<ToshibaSbmClient, std::nullptr_t> : ClientResultBase<ToshibaSbmClient> {
  Timing<ToshibaSbmClient, std::nullptr_t> timing{};
  std::string id;
  std::int32_t runs = 0;
  toshiba::Message message = toshiba::Message::kFinished;
  // The best objective value as the server reports it (no offset added).
  double value = 0.0;
  std::optional<std::vector<ClientSolution<double>>> others;
  std::optional<std::string> NAME;
  std::optional<double> dt;
  std::optional<std::int32_t> deeper;
  std::optional<std::int32_t> algo;
  std::optional<std::int32_t> steps;
  std::optional<double> C;
  std::optional<toshiba::StatisticalInformation> stats;
  std::string response_json;

  ClientResult() = default;
  // `energy_offset` is added to every solution's energy. Throws
  // ToshibaSbmClientError when the answer is not a JSON object. `size` is
  // the number of variables the problem sent (0 when not known): a solution
  // with fewer values leaves out some of them, and the first such solution
  // is recorded in `lenient` (unless an element already is).
  ClientResult(const rapidjson::Value& answer, double energy_offset, std::size_t size = 0);
};

class ToshibaSbmClient : public IClient<ToshibaSbmClient>, public EndpointSettings {
 public:
  using Seconds = std::chrono::duration<double>;
  using Result = ClientResult<ToshibaSbmClient, std::nullptr_t>;

  static constexpr const char* version = "1_40";
  // The largest problem the server takes; the solver refuses larger ones.
  static constexpr std::size_t num_bits = 100000;

  class Parameters {
   public:
    Parameters() = default;
    Parameters(const Parameters& o) { CopyValues(o); }
    Parameters(Parameters&& o) { CopyValues(o); }
    Parameters& operator=(const Parameters& o) {
      CopyValues(o);
      return *this;
    }
    Parameters& operator=(Parameters&& o) {
      CopyValues(o);
      return *this;
    }

    // The set parameters as query keys and texts; unset ones are left out.
    QueryParams ToQueryParams() const;

   private:
    void CopyValues(const Parameters& o);
    static void CheckTime(const Seconds& t);

    std::optional<int> steps_;
    std::optional<int> loops_;
    std::optional<Seconds> timeout_;
    std::optional<Seconds> maxwait_;
    std::optional<int> target_;
    std::optional<toshiba::Prefer> prefer_;
    std::optional<toshiba::Stats> stats_;
    std::optional<float> C_;
    std::optional<float> dt_;
    std::optional<int> maxout_;
    std::optional<int> deeper_;
    std::optional<float> algo_;

   public:
    OptionalAccessor<int> steps = BindOptionalAccessor(steps_);
    OptionalAccessor<int> loops = BindOptionalAccessor(loops_);
    // Refused below 0 with "time_out must be >= 0".
    OptionalAccessor<Seconds> timeout = BindOptionalAccessor(timeout_, CheckTime);
    OptionalAccessor<Seconds> maxwait = BindOptionalAccessor(maxwait_, CheckTime);
    OptionalAccessor<int> target = BindOptionalAccessor(target_);
    OptionalAccessor<toshiba::Prefer> prefer = BindOptionalAccessor(prefer_);
    OptionalAccessor<toshiba::Stats> stats = BindOptionalAccessor(stats_);
    OptionalAccessor<float> C = BindOptionalAccessor(C_);
    OptionalAccessor<float> dt = BindOptionalAccessor(dt_);
    OptionalAccessor<int> deeper = BindOptionalAccessor(deeper_);
    OptionalAccessor<float> algo = BindOptionalAccessor(algo_);
    OptionalAccessor<int> maxout = BindOptionalAccessor(maxout_);
  };

  Parameters parameters;

 private:
  std::string solver_ = "ising";

  // The URL is stored ending in "/"; the empty text is refused ("url is
  // empty"). There is no default.
  static void StoreUrl(std::string& stored, const std::string& v);
  static void CheckSolver(const std::string& solver);

 public:
  // One of "ising", "autoising", "tsp", "qap", "shift".
  Accessor<std::string> solver{[this]() -> const std::string& { return solver_; },
                               [this](const std::string& v) {
                                 CheckSolver(v);
                                 solver_ = v;
                               }};

  ToshibaSbmClient() : EndpointSettings("", StoreUrl) {}

 protected:
  // The computation's `timeout` plus the queue's `maxwait`, each taken as
  // kUntimedSolveSeconds while unset.
  double LongestSolveSeconds() const override {
    const auto& t = parameters.timeout.get();
    const auto& w = parameters.maxwait.get();
    return (t ? t->count() : kUntimedSolveSeconds) + (w ? w->count() : kUntimedSolveSeconds);
  }
  std::size_t AnswerSolutions() const override {
    const auto& n = parameters.maxout.get();
    return n && *n > 0 ? static_cast<std::size_t>(*n) : 1;
  }
  std::size_t LargestProblem() const override { return num_bits; }

 public:
  ToshibaSbmClient(const ToshibaSbmClient& o) : EndpointSettings(o), parameters(o.parameters), solver_(o.solver_) {}
  ToshibaSbmClient(ToshibaSbmClient&& o) : ToshibaSbmClient(static_cast<const ToshibaSbmClient&>(o)) {}
  ToshibaSbmClient& operator=(const ToshibaSbmClient& o) {
    EndpointSettings::operator=(o);
    solver_ = o.solver_;
    parameters = o.parameters;
    return *this;
  }
  ToshibaSbmClient& operator=(ToshibaSbmClient&& o) { return *this = static_cast<const ToshibaSbmClient&>(o); }

  // Binary problems answer 0/1, spin problems -1/+1 (in `others` too). The
  // energies are the server's values plus the problem's constant.
  Result Solve(const Poly<Binary, double>& poly) const;
  Result Solve(const Poly<Binary, int>& poly) const;
  Result Solve(const Poly<Ising, double>& poly) const;
  Result Solve(const Poly<Ising, int>& poly) const;
  Result Solve(const QuboMatrix<double>& matrix, double constant) const;
  Result Solve(const QuboMatrix<int>& matrix, int constant) const;
  Result Solve(const IsingMatrix<double>& matrix, double constant) const;
  Result Solve(const IsingMatrix<int>& matrix, int constant) const;

  // The texts go to the "tsp", "qap" and "shift" solvers whatever `solver`
  // says; the energies are the server's values.
  Result Solve(const toshiba::TSPData& data) const;
  Result Solve(const toshiba::QAPData& data) const;
  Result Solve(const toshiba::ShiftData& data) const;

  // Health check, then the POST of `body` to the solver with the query; the
  // answer parsed, under the bound of a problem of `num_vars` variables (0:
  // the largest the service takes). PostJsonSolve sends the body as JSON.
  rapidjson::Document PostSolve(const std::string& body, const std::string& solver_name, const QueryParams& query,
                                std::size_t num_vars = 0) const;
  rapidjson::Document PostJsonSolve(const std::string& body, const std::string& solver_name,
                                    const QueryParams& query, std::size_t num_vars = 0) const;

 private:
  rapidjson::Document Exchange(const std::string& body, const std::string& solver_name, const QueryParams& query,
                               const char* content_type, std::size_t num_vars) const;
  // Text of a binary problem with `size` variables to the configured solver.
  Result SolveText(const std::string& text, std::size_t size, double offset, bool spins) const;
};

}  // namespace libkavit::client
