// The third-generation Digital Annealer client. A solve turns a binary
// quadratic problem into one JSON request (the set solver parameters under
// "fujitsuDA3", the objective under "binary_polynomial" and, when asked, the
// weighted constraint penalties apart under "penalty_binary_polynomial"),
// posts it as a job, polls the job until the service hands its result over
// and reads solutions, timing, status, penalty energies and progress.
//
// Spin problems are sent in binary form (s = 2x - 1, the constant of the
// conversion inside the request) and their answers turned back into spins
// (0 becomes -1). A constant of the problem travels as the constant term of
// the polynomial; energies come back as the service reports them.
#pragma once

#include <rapidjson/document.h>

#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "client/accessor.hpp"
#include "client/endpoint_settings.hpp"
#include "client/fujitsu/poly_terms.hpp"
#include "client/fujitsu/errors.hpp"
#include "client/fujitsu/job_exchange.hpp"
#include "client/fujitsu/qubo_response.hpp"
#include "client/fujitsu/result_status.hpp"
#include "client/json.hpp"
#include "client/result.hpp"
#include "client/spin_values.hpp"
#include "core/constraint_penalty.hpp"
#include "core/constraint_term.hpp"
#include "core/matrix.hpp"
#include "core/model.hpp"
#include "core/poly.hpp"
#include "core/poly_convert.hpp"
#include "core/sent_form.hpp"

namespace libkavit::client {

// The solver parameters of a third-generation job. Every one starts unset
// and is sent only once set; values are sent as they were set (the service
// checks their ranges).
class DA3SolverClientParameters {
 public:
  using Config = std::map<std::string, bool>;

  DA3SolverClientParameters() = default;
  DA3SolverClientParameters(const DA3SolverClientParameters& o) { CopyValues(o); }
  DA3SolverClientParameters& operator=(const DA3SolverClientParameters& o) {
    CopyValues(o);
    return *this;
  }

  // The members of the "fujitsuDA3" object, in this class's order. Keys of
  // the two configuration maps are escaped; a target_energy that is not
  // finite throws std::invalid_argument.
  utility::json::Object ToJsonObject() const;

 private:
  std::optional<std::int64_t> time_limit_sec_;
  std::optional<double> target_energy_;
  std::optional<std::int64_t> num_run_;
  std::optional<std::int64_t> num_group_;
  std::optional<std::int64_t> num_output_solution_;
  std::optional<std::int64_t> gs_level_;
  std::optional<std::int64_t> gs_cutoff_;
  std::optional<std::int64_t> penalty_auto_mode_;
  std::optional<std::int64_t> penalty_coef_;
  std::optional<std::int64_t> penalty_inc_rate_;
  std::optional<std::int64_t> max_penalty_coef_;
  std::optional<Config> guidance_config_;
  std::optional<Config> fixed_config_;

  void CopyValues(const DA3SolverClientParameters& o);

 public:
  OptionalAccessor<std::int64_t> time_limit_sec = BindOptionalAccessor(time_limit_sec_);
  OptionalAccessor<double> target_energy = BindOptionalAccessor(target_energy_);
  OptionalAccessor<std::int64_t> num_run = BindOptionalAccessor(num_run_);
  OptionalAccessor<std::int64_t> num_group = BindOptionalAccessor(num_group_);
  OptionalAccessor<std::int64_t> num_output_solution = BindOptionalAccessor(num_output_solution_);
  OptionalAccessor<std::int64_t> gs_level = BindOptionalAccessor(gs_level_);
  OptionalAccessor<std::int64_t> gs_cutoff = BindOptionalAccessor(gs_cutoff_);
  OptionalAccessor<std::int64_t> penalty_auto_mode = BindOptionalAccessor(penalty_auto_mode_);
  OptionalAccessor<std::int64_t> penalty_coef = BindOptionalAccessor(penalty_coef_);
  OptionalAccessor<std::int64_t> penalty_inc_rate = BindOptionalAccessor(penalty_inc_rate_);
  OptionalAccessor<std::int64_t> max_penalty_coef = BindOptionalAccessor(max_penalty_coef_);
  // A set map is replaced whole, never merged.
  OptionalAccessor<Config> guidance_config = BindOptionalAccessor(guidance_config_);
  OptionalAccessor<Config> fixed_config = BindOptionalAccessor(fixed_config_);
};

template <class Params>
class FujitsuDA3Client;

using FujitsuDA3SolverClient = FujitsuDA3Client<DA3SolverClientParameters>;

template <>
struct Timing<FujitsuDA3SolverClient, std::nullptr_t> : TimingBase<Timing<FujitsuDA3SolverClient, std::nullptr_t>> {
  // Milliseconds, as the service reports them.
  std::int64_t solve_time = 0;
  std::int64_t total_elapsed_time = 0;
  double AnnealingTimeMs() const { return static_cast<double>(solve_time); }
};

template <>
struct ClientResult<FujitsuDA3SolverClient, std::nullptr_t> : ClientResultBase<FujitsuDA3SolverClient> {
  // One report of the search: the best energy found so far, its penalty
  // energy, and when it was found, in seconds from the start of the search
  // (the service reports seconds).
  struct ProgressElement {
    std::optional<double> energy;
    std::optional<double> penalty_energy;
    std::optional<std::chrono::duration<double>> time;
  };

  Timing<FujitsuDA3SolverClient, std::nullptr_t> timing{};
  fujitsu::ResultStatus status = fujitsu::ResultStatus::Deleted;
  // One entry per solution; unset when the service gave none.
  std::vector<std::optional<double>> penalty_energy;
  std::vector<ProgressElement> progress;
};

using FujitsuDA3Result = ClientResult<FujitsuDA3SolverClient, std::nullptr_t>;

namespace fujitsu {

// The third generation's answer as a result, `offset` added to every
// solution energy. Solutions are read as the earlier generations' (variable
// indices below `num_vars`, frequencies counts below 2^31; anything else
// there is refused with std::invalid_argument; what the reading lets pass,
// such as a variable of `sent` left out, recorded in `lenient`), and so are
// progress reports that are not objects. A timing text that is not a number
// raises FujitsuDA3Error with code -1.
FujitsuDA3Result ParseDA3Result(const rapidjson::Value& answer, double offset, std::size_t num_vars,
                                const SentVariables& sent = {});

}  // namespace fujitsu

template <class Params>
class FujitsuDA3Client : public IClient<FujitsuDA3Client<Params>>, public EndpointSettings {
 public:
  using Result = ClientResult<FujitsuDA3Client, std::nullptr_t>;
  using Parameters = Params;

  static constexpr const char* version = "210601";
  static constexpr std::size_t num_bits = 100000;
  static constexpr const char* kDefaultUrl = "https://api.aispf.global.fujitsu.com/da";

 private:
  std::string token_;
  bool set_penalty_binary_polynomial_ = false;
  double polling_timeout_ = fujitsu::JobSettings::kDefaultPollingTimeoutSeconds;
  // Jobs posted by this object whose results were never collected.
  mutable fujitsu::OwnJobs own_jobs_;

 public:
  Params parameters;

  // The URL refuses the empty text ("url is empty").
  Accessor<std::string> token = BindAccessor(token_);
  Accessor<bool> set_penalty_binary_polynomial = BindAccessor(set_penalty_binary_polynomial_);
  // Seconds a solve polls for its job's result before it gives up.
  Accessor<double> polling_timeout{[this]() -> const double& { return polling_timeout_; },
                                   [this](const double& v) {
                                     if (!(v > 0.0) || !std::isfinite(v))
                                       throw std::invalid_argument("polling_timeout must be > 0");
                                     polling_timeout_ = v;
                                   }};

  FujitsuDA3Client() : EndpointSettings(kDefaultUrl, StoreNonEmptyUrl) {}

 protected:
  double LongestSolveSeconds() const override { return polling_timeout_; }
  std::size_t AnswerSolutions() const override {
    const auto& n = parameters.num_output_solution.get();
    return n && *n > 0 ? static_cast<std::size_t>(std::min<std::int64_t>(*n, 1 << 20)) : 1;
  }
  std::size_t LargestProblem() const override { return num_bits; }

 public:
  FujitsuDA3Client(const FujitsuDA3Client& o) : FujitsuDA3Client() { *this = o; }
  // Values only: the accessors stay bound to this object, and the record of
  // posted jobs belongs to the object that posted them.
  FujitsuDA3Client& operator=(const FujitsuDA3Client& o) {
    EndpointSettings::operator=(o);
    token_ = o.token_;
    set_penalty_binary_polynomial_ = o.set_penalty_binary_polynomial_;
    polling_timeout_ = o.polling_timeout_;
    parameters = o.parameters;
    return *this;
  }

  // ---- requests -------------------------------------------------------------------

  // {"fujitsuDA3":{...},"binary_polynomial":{"terms":[...]}}. Terms of
  // degree three or more: std::out_of_range "Poly must be quadratic";
  // values that are not finite: std::invalid_argument. Nothing is sent then.
  std::string MakeRequestJson(const Poly<Binary, double>& poly) const;
  std::string MakeRequestJson(const Poly<Binary, int>& poly) const;
  // The matrix's polynomial plus the constant as its constant term.
  std::string MakeRequestJson(const QuboMatrix<double>& matrix, double constant) const;
  std::string MakeRequestJson(const QuboMatrix<int>& matrix, int constant) const;

  // The objective with the constraints' penalties, each times its weight:
  // apart as "penalty_binary_polynomial" when set_penalty_binary_polynomial
  // is true, else added into the objective. The penalties are over the
  // variables of the objective (a model's logical ones, or the user's own
  // for terms the user hands over: OwnConstraints). Integer sums are exact:
  // only a final coefficient that does not fit 32 bits is refused
  // (std::overflow_error). Spin problems go in binary form. The variables
  // the request names are marked in `sent` when given.
  template <class V, class C, class CC, class W>
  std::string MakeRequestJsonWithPenalty(const Poly<V, C>& objective, const SentConstraints<V, CC, W>& terms,
                                         fujitsu::SentVariables* sent = nullptr) const;

  // ---- solves ---------------------------------------------------------------------

  // Posts a ready request and waits for the job; the values of the answer
  // are checked against `num_vars` variables, and a variable of `sent` (the
  // variables the request names) that a solution leaves out is recorded as
  // the result's lenient element.
  Result Solve(const std::string& request, std::size_t num_vars = num_bits,
               const fujitsu::SentVariables& sent = {}) const;

  Result Solve(const Poly<Binary, double>& poly) const;
  Result Solve(const Poly<Binary, int>& poly) const;
  Result Solve(const Poly<Ising, double>& poly) const;
  Result Solve(const Poly<Ising, int>& poly) const;
  Result Solve(const QuboMatrix<double>& matrix, double constant) const;
  Result Solve(const QuboMatrix<int>& matrix, int constant) const;
  Result Solve(const IsingMatrix<double>& matrix, double constant) const;
  Result Solve(const IsingMatrix<int>& matrix, int constant) const;

  // With constraints (see MakeRequestJsonWithPenalty); spin problems
  // answer -1/+1.
  template <class V, class C, class CC, class W>
  Result Solve(const Poly<V, C>& objective, const SentConstraints<V, CC, W>& terms, std::size_t num_vars = 0) const;

  fujitsu::JobSettings Settings(std::size_t num_vars) const;
  const fujitsu::OwnJobs& OwnJobs() const { return own_jobs_; }
};

extern template class FujitsuDA3Client<DA3SolverClientParameters>;

// ---- requests and solves with constraint terms --------------------------------------

namespace fujitsu::da3_detail {

inline constexpr const char* kSentSumOverflow = "sum of the objective and the weighted penalties does not fit a "
                                                "32-bit integer";

// The objective (when given) plus every penalty times its weight, in the
// objective's coefficient type, as the model adds them: integer sums
// exactly, real ones the objective first and then the penalties in order.
template <class V, class C, class CC, class W>
Poly<V, C> WeightedSum(const Poly<V, C>* objective, const SentConstraints<V, CC, W>& terms) {
  Poly<V, C> sum;
  if constexpr (std::is_same_v<C, int>) {
    ExactSum<V> exact(sum, kSentSumOverflow);
    if (objective)
      for (const auto& [t, c] : objective->terms) exact.AddTerm(t, c);
    for (const auto& s : terms) {
      if (s.weight == 0) continue;
      for (const auto& [t, c] : s.penalty->terms) exact.AddTerm(t, static_cast<Wide>(c) * static_cast<Wide>(s.weight));
    }
    exact.Finish();
  } else {
    if (objective) model_detail::AddScaled(sum, *objective, C(1));
    for (const auto& s : terms) model_detail::AddScaled(sum, *s.penalty, s.weight);
  }
  return sum;
}

// The binary form of a sum about to be sent as `form`: an integer one
// exact or refused, a real one refused when it is not finite.
template <class V, class C>
Poly<Binary, C> InBinary(Poly<V, C>&& p, const char* form) {
  if constexpr (std::is_same_v<V, Ising>) {
    Poly<Binary, C> b = ToBinaryExactly(p, true);
    RefuseNonFiniteSent(b, form);
    return b;
  } else {
    RefuseNonFiniteSent(p, form);
    return std::move(p);
  }
}

template <class V, class C>
std::size_t VariableCount(const Poly<V, C>& p) {
  return p.Degree() > 0 ? std::size_t(p.MaxIndex()) + 1 : 0;
}

}  // namespace fujitsu::da3_detail

template <class Params>
template <class V, class C, class CC, class W>
std::string FujitsuDA3Client<Params>::MakeRequestJsonWithPenalty(const Poly<V, C>& objective,
                                                                 const SentConstraints<V, CC, W>& terms,
                                                                 fujitsu::SentVariables* sent) const {
  namespace d = fujitsu::da3_detail;
  auto append = [sent](std::string& out, const Poly<Binary, C>& poly) {
    fujitsu::AppendPolyTerms(out, poly);
    if (sent) fujitsu::MarkVariables(*sent, poly);
  };
  std::string out = "{\"fujitsuDA3\":";
  parameters.ToJsonObject().DumpTo(out, false);
  out += ",\"binary_polynomial\":";
  // What is derived here (a binary form, weighted penalties and their sum
  // with the objective) is checked to be finite before it is written.
  if (set_penalty_binary_polynomial_) {
    if constexpr (std::is_same_v<V, Ising>) append(out, BinaryFormSent(objective));
    else append(out, objective);
    out += ",\"penalty_binary_polynomial\":";
    append(out, d::InBinary(d::WeightedSum<V, C>(nullptr, terms), kPenaltyBinaryForm));
  } else {
    // The model's own sum, converted once: parts that cancel in it are
    // never converted apart (their binary shares could overflow or cancel
    // into NaN, which no form of the model has).
    append(out, d::InBinary(d::WeightedSum<V, C>(&objective, terms), kBinaryForm));
  }
  out += '}';
  return out;
}

template <class Params>
template <class V, class C, class CC, class W>
typename FujitsuDA3Client<Params>::Result FujitsuDA3Client<Params>::Solve(
    const Poly<V, C>& objective, const SentConstraints<V, CC, W>& terms, std::size_t num_vars) const {
  namespace d = fujitsu::da3_detail;
  fujitsu::SentVariables sent;
  std::string request = MakeRequestJsonWithPenalty(objective, terms, &sent);
  if (num_vars == 0) {
    num_vars = d::VariableCount(objective);
    for (const auto& term : terms) num_vars = std::max(num_vars, d::VariableCount(*term.penalty));
  }
  Result r = Solve(request, num_vars, sent);
  if constexpr (std::is_same_v<V, Ising>) BinaryResultToSpins(r);
  return r;
}

}  // namespace libkavit::client
