// The Digital Annealer clients of the first two generations: one template
// over the family's parameter set and the endpoint generation. The first
// generation posts the problem to the synchronous solve endpoint and reads
// the answer of that request; the second posts it as a job and collects the
// job's result. Both send the same request body and read the same answer.
//
// A client is a value: the Solver keeps its own copy. The accessors of its
// settings are bound to the object holding them, so copying copies the
// settings only and every copy's accessors reach that copy.
#pragma once

#include <rapidjson/document.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <utility>

#include "client/accessor.hpp"
#include "client/endpoint_settings.hpp"
#include "client/fujitsu/families.hpp"
#include "client/fujitsu/job_exchange.hpp"
#include "client/fujitsu/parameters.hpp"
#include "client/fujitsu/qubo_response.hpp"
#include "client/fujitsu/result_status.hpp"
#include "client/result.hpp"
#include "core/matrix.hpp"
#include "core/poly.hpp"

namespace libkavit::client {

template <class Params, fujitsu::EndpointVersion E = fujitsu::Family<Params>::kEndpoint, bool B = true>
class FujitsuClient;

// Milliseconds as the service reports them. The annealing time of a job is
// the solver's execution time, solve_time.
template <class P, fujitsu::EndpointVersion E, bool B>
struct Timing<FujitsuClient<P, E, B>, std::nullptr_t> : TimingBase<Timing<FujitsuClient<P, E, B>, std::nullptr_t>> {
  std::int64_t cpu_time = 0;
  std::int64_t queue_time = 0;
  std::int64_t solve_time = 0;
  std::int64_t total_elapsed_time = 0;
  // Processing time on the hardware.
  struct Detailed {
    std::int64_t anneal_time = 0;
  } detailed;

  double AnnealingTimeMs() const { return static_cast<double>(solve_time); }
};

template <class P, fujitsu::EndpointVersion E, bool B>
struct ClientResult<FujitsuClient<P, E, B>, std::nullptr_t> : ClientResultBase<FujitsuClient<P, E, B>> {
  Timing<FujitsuClient<P, E, B>, std::nullptr_t> timing{};
  fujitsu::ResultStatus status = fujitsu::ResultStatus::Done;
  // The parameters the service used, as it echoes them (text values only).
  std::unordered_map<std::string, std::string> solver_input_parameters;

  ClientResult() = default;
  explicit ClientResult(fujitsu::QuboAnswer&& answer)
      : status(answer.status), solver_input_parameters(std::move(answer.solver_input_parameters)) {
    this->solutions = std::move(answer.solutions);
    this->lenient = std::move(answer.lenient);
    timing.cpu_time = answer.timing.cpu_time;
    timing.queue_time = answer.timing.queue_time;
    timing.solve_time = answer.timing.solve_time;
    timing.total_elapsed_time = answer.timing.total_elapsed_time;
    timing.detailed.anneal_time = answer.timing.anneal_time;
  }
};

template <class Params, fujitsu::EndpointVersion E, bool B>
class FujitsuClient : public IClient<FujitsuClient<Params, E, B>>, public EndpointSettings {
 public:
  using Parameters = Params;
  using Result = ClientResult<FujitsuClient, std::nullptr_t>;
  using Family = fujitsu::Family<Params>;
  using Generation = fujitsu::Generation<E>;

  static constexpr fujitsu::EndpointVersion kEndpoint = E;
  static constexpr const char* version = "200301";
  // The largest problem the service takes; the Solver refuses larger ones.
  static constexpr std::size_t num_bits = Generation::kNumBits;

  // How often the synchronous solve is posted again after request-limit
  // answers, and the first pause before it (in units of fujitsu::WaitUnit(),
  // one second by default), doubled at every repeat.
  static constexpr int kRequestLimitReposts = 5;
  static constexpr double kFirstRepostPause = 0.1;

 private:
  std::string token_;
  double polling_timeout_ = fujitsu::JobSettings::kDefaultPollingTimeoutSeconds;
  // Jobs this client posted and has not collected (second generation).
  mutable fujitsu::OwnJobs own_jobs_;

 public:
  Params parameters;

  // The empty text is refused ("url is empty.", "token is not provided.").
  Accessor<std::string> token{[this]() -> const std::string& { return token_; },
                              [this](const std::string& v) {
                                if (v.empty()) throw std::invalid_argument("token is not provided.");
                                token_ = v;
                              }};
  // Set to a non-empty path, write_request_data and write_response_data
  // receive the request body (written once per solve, before the first post)
  // and the service's answer (written as it came, before it is read).
  // Second generation: how long, in seconds, a solve waits for its job's
  // result before it gives up (the job then stays at the service). Not
  // negative and not NaN ("polling_timeout must be >= 0").
  Accessor<double> polling_timeout{[this]() -> const double& { return polling_timeout_; },
                                   [this](const double& v) {
                                     if (!(v >= 0)) throw std::invalid_argument("polling_timeout must be >= 0");
                                     polling_timeout_ = v;
                                   }};

  FujitsuClient() : EndpointSettings(fujitsu::kDefaultUrl, StoreUrl) {}

 protected:
  // Second generation: the polling budget; the first states no time.
  double LongestSolveSeconds() const override {
    return E == fujitsu::EndpointVersion::V2 ? polling_timeout_ : kUntimedSolveSeconds;
  }
  // Each run, or each replica, may bring a solution of its own; the
  // services run at most 128 where the parameters leave it open.
  std::size_t AnswerSolutions() const override {
    std::optional<std::int32_t> n;
    if constexpr (requires(const Params& p) { p.number_replicas; }) {
      n = parameters.number_replicas.get();
    } else if constexpr (requires(const Params& p) { p.number_runs; }) {
      n = parameters.number_runs.get();
    }
    return n && *n > 0 ? static_cast<std::size_t>(*n) : 128;
  }
  std::size_t LargestProblem() const override { return num_bits; }

 public:
  // Empty texts keep the defaults.
  FujitsuClient(const std::string& token_text, const std::string& url_text, const std::string& proxy_text)
      : FujitsuClient() {
    if (!token_text.empty()) token.set(token_text);
    if (!url_text.empty()) url.set(url_text);
    if (!proxy_text.empty()) proxy.set(proxy_text);
  }
  FujitsuClient(const FujitsuClient& o) : FujitsuClient() { *this = o; }
  FujitsuClient& operator=(const FujitsuClient& o) {
    EndpointSettings::operator=(o);
    token_ = o.token_;
    polling_timeout_ = o.polling_timeout_;
    parameters = o.parameters;
    return *this;
  }

  // Binary problems answer 0/1, spin problems -1/+1 (s = 2x - 1). Every
  // energy is the service's plus `offset`, or for matrices `constant` (for
  // spin matrices plus the constant of the conversion to binary form).
  Result Solve(const Poly<Binary, double>& poly, double offset = 0.0) const;
  Result Solve(const Poly<Binary, int>& poly, double offset = 0.0) const;
  Result Solve(const Poly<Ising, double>& poly) const;
  Result Solve(const Poly<Ising, int>& poly) const;
  Result Solve(const QuboMatrix<double>& matrix, double constant) const;
  Result Solve(const QuboMatrix<int>& matrix, double constant) const;
  Result Solve(const IsingMatrix<double>& matrix, double constant) const;
  Result Solve(const IsingMatrix<int>& matrix, int constant) const;

  // The request body: the problem first ("binary_polynomial" or
  // "qubo_matrix"), then the parameters under the family's key. A term of
  // degree three or more raises std::out_of_range "Poly must be quadratic";
  // a value that is not finite std::invalid_argument.
  std::string MakeRequestJson(const Poly<Binary, double>& poly) const;
  std::string MakeRequestJson(const Poly<Binary, int>& poly) const;
  std::string MakeRequestJson(const QuboMatrix<double>& matrix) const;
  std::string MakeRequestJson(const QuboMatrix<int>& matrix) const;

  // First generation: health check, request dump, POST to "/v1/qubo/solve"
  // (sent again after request-limit answers, with growing pauses, at most
  // kRequestLimitReposts times), response dump; the answer parsed.
  rapidjson::Document PostQuboSolve(const std::string& body, std::size_t num_vars = 0) const;

 private:
  static void StoreUrl(std::string& stored, const std::string& v) {
    if (v.empty()) throw std::invalid_argument("url is empty.");
    stored = v;
  }
  template <class Problem>
  Result SolveBinary(const Problem& problem, double offset, bool spins) const;
  // The answer document of one solve, by the client's generation.
  rapidjson::Document Exchange(const std::string& body, std::size_t num_vars) const;
};

// The eight families.
using FujitsuDAPTSolverClient = FujitsuClient<fujitsu::DAPTSolverClientParameters>;
using FujitsuDA2PTSolverClient = FujitsuClient<fujitsu::DA2PTSolverClientParameters>;
using FujitsuDASolverExpertClient = FujitsuClient<fujitsu::DASolverExpertClientParameters>;
using FujitsuDA2SolverExpertClient = FujitsuClient<fujitsu::DA2SolverExpertClientParameters>;
using FujitsuDAMixedModeSolverClient = FujitsuClient<fujitsu::DAMixedModeSolverClientParameters>;
using FujitsuDA2MixedModeSolverClient = FujitsuClient<fujitsu::DA2MixedModeSolverClientParameters>;
using FujitsuDASolverClient = FujitsuClient<fujitsu::DASolverClientParameters>;
using FujitsuDA2SolverClient = FujitsuClient<fujitsu::DA2SolverClientParameters>;

extern template class FujitsuClient<fujitsu::DAPTSolverClientParameters>;
extern template class FujitsuClient<fujitsu::DA2PTSolverClientParameters>;
extern template class FujitsuClient<fujitsu::DASolverExpertClientParameters>;
extern template class FujitsuClient<fujitsu::DA2SolverExpertClientParameters>;
extern template class FujitsuClient<fujitsu::DAMixedModeSolverClientParameters>;
extern template class FujitsuClient<fujitsu::DA2MixedModeSolverClientParameters>;
extern template class FujitsuClient<fujitsu::DASolverClientParameters>;
extern template class FujitsuClient<fujitsu::DA2SolverClientParameters>;

}  // namespace libkavit::client
