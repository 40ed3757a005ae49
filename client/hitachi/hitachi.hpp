// The client of the CMOS annealing cloud. The service solves spin problems
// whose variables are cells of the 512 x 512 king graph (cell r * 512 + c is
// sent as (x, y) = (r, c)); binary problems go out in spin form and their
// answers come back as 0/1. A solve is a probe POST, then the JSON job POST
// to "<url>/solve", then the JSON answer read into solutions indexed by cell.
#pragma once

#include <rapidjson/document.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "client/accessor.hpp"
#include "client/endpoint_settings.hpp"
#include "client/result.hpp"
#include "core/matrix.hpp"
#include "core/poly.hpp"

namespace libkavit::client {

class HitachiClient;

namespace hitachi_detail {
// Setter checks: refuse with `message` and leave the stored value.
inline auto AtLeastOne(const char* message) {
  return [message](int v) {
    if (v <= 0) throw std::invalid_argument(message);
  };
}
inline auto Positive(const char* message) {
  return [message](double v) {
    if (!(v > 0.0)) throw std::invalid_argument(message);
  };
}
}  // namespace hitachi_detail

// The service refused the job and said why in JSON: `code` is the HTTP status.
class HitachiCMOSError : public CodedClientError {
 public:
  using CodedClientError::CodedClientError;
  // The message is the document's "message" string, else the status.
  HitachiCMOSError(const rapidjson::Document& error, int status);
};

// No usable answer: `code` is the HTTP status of a refusal without a JSON
// explanation, or -1 when no response came or the answer was not readable.
class HitachiCMOSResponseError : public CodedClientError {
 public:
  using CodedClientError::CodedClientError;
};

template <>
struct Timing<HitachiClient, std::nullptr_t> : TimingBase<Timing<HitachiClient, std::nullptr_t>> {
  // Nanoseconds.
  std::uint64_t execution_time = 0;
  double AnnealingTimeMs() const { return static_cast<double>(execution_time) / 1000000.0; }
};

template <>
struct ClientResult<HitachiClient, std::nullptr_t> : ClientResultBase<HitachiClient> {
  Timing<HitachiClient, std::nullptr_t> timing{};
  std::string job_id;
  int status = 255;
  double averaged_energy = 0.0;
  std::vector<double> averaged_spins;
  // Per solution, whether its configuration gave each cell a spin (one flag
  // per value). A binary answer reads a cell left out as 0, as it reads a
  // spin -1, so only these flags tell the two apart.
  std::vector<std::vector<bool>> named_cells;
  // Which cells of the lattice the job's model used (a cell past the end
  // was not used); empty when the answer was read apart from a job.
  std::vector<bool> sent_cells;
};

class HitachiClient : public IClient<HitachiClient>, public EndpointSettings {
 public:
  using Result = ClientResult<HitachiClient, std::nullptr_t>;

  static constexpr const char* version = "v2";
  // The cells of the king graph: the largest problem the service takes.
  static constexpr std::size_t num_bits = 262144;
  static constexpr const char* kDefaultUrl = "https://annealing-cloud.com/api/v2";

  class Parameters {
   public:
    class Outputs {
     public:
      Outputs() = default;
      Outputs(const Outputs& o) { CopyValues(o); }
      Outputs& operator=(const Outputs& o) {
        CopyValues(o);
        return *this;
      }

     private:
      std::optional<bool> energies_;
      std::optional<bool> spins_;
      std::optional<bool> execution_time_;
      std::optional<int> num_outputs_;
      std::optional<bool> averaged_spins_;
      std::optional<bool> averaged_energy_;
      void CopyValues(const Outputs& o);

     public:
      OptionalAccessor<bool> energies = BindOptionalAccessor(energies_);
      OptionalAccessor<bool> spins = BindOptionalAccessor(spins_);
      OptionalAccessor<bool> execution_time = BindOptionalAccessor(execution_time_);
      OptionalAccessor<int> num_outputs = BindOptionalAccessor(num_outputs_, [](int v) {
        if (v < 0) throw std::invalid_argument("num_outputs must be >= 0");
      });
      OptionalAccessor<bool> averaged_spins = BindOptionalAccessor(averaged_spins_);
      OptionalAccessor<bool> averaged_energy = BindOptionalAccessor(averaged_energy_);
    };

    Parameters() = default;
    Parameters(const Parameters& o) : outputs(o.outputs) { CopyValues(o); }
    Parameters& operator=(const Parameters& o) {
      outputs = o.outputs;
      CopyValues(o);
      return *this;
    }

    Outputs outputs;

   private:
    std::optional<int> num_executions_;
    std::optional<int> temperature_num_steps_;
    std::optional<int> temperature_step_length_;
    std::optional<double> temperature_initial_;
    std::optional<double> temperature_target_;
    void CopyValues(const Parameters& o);

   public:
    OptionalAccessor<int> num_executions =
        BindOptionalAccessor(num_executions_, hitachi_detail::AtLeastOne("num_executions must be >= 1"));
    OptionalAccessor<int> temperature_num_steps =
        BindOptionalAccessor(temperature_num_steps_, hitachi_detail::AtLeastOne("temperature_num_steps must be >= 1"));
    OptionalAccessor<int> temperature_step_length =
        BindOptionalAccessor(temperature_step_length_, hitachi_detail::AtLeastOne("temperature_step_length must be >= 1"));
    OptionalAccessor<double> temperature_initial =
        BindOptionalAccessor(temperature_initial_, hitachi_detail::Positive("temperature_initial must be > 0.0"));
    OptionalAccessor<double> temperature_target =
        BindOptionalAccessor(temperature_target_, hitachi_detail::Positive("temperature_target must be > 0.0"));
  };

 private:
  std::string token_;

  // An empty URL is ignored; any other text is stored as it is.
  static void StoreUrl(std::string& stored, const std::string& v) {
    if (!v.empty()) stored = v;
  }

 public:
  // Sent as a bearer token when not empty.
  Accessor<std::string> token = BindAccessor(token_);

  Parameters parameters;

  HitachiClient() : EndpointSettings(kDefaultUrl, StoreUrl) {}

 protected:
  // The service states no time for a solve.
  double LongestSolveSeconds() const override { return kUntimedSolveSeconds; }
  std::size_t AnswerSolutions() const override {
    const auto& n = parameters.num_executions.get();
    return n && *n > 0 ? static_cast<std::size_t>(*n) : 1;
  }
  std::size_t LargestProblem() const override { return num_bits; }

 public:
  HitachiClient(const HitachiClient& o) : EndpointSettings(o), token_(o.token_), parameters(o.parameters) {}
  HitachiClient& operator=(const HitachiClient& o) {
    EndpointSettings::operator=(o);
    token_ = o.token_;
    parameters = o.parameters;
    return *this;
  }

  // A job body and the constant the service never sees (added back to every
  // energy).
  struct Request {
    std::string body;
    double constant = 0.0;
    // One more than the highest cell the problem uses: the length of every
    // solution read back.
    std::size_t cells = 0;
    // Which cells of the lattice an entry of the model names; a cell past
    // the end is named by none.
    std::vector<bool> sent;
  };

  // Spin problems whose variable indices are cells. Non-finite coefficients
  // and terms of degree three or more are refused (std::invalid_argument).
  Request MakePolyRequest(const Poly<Ising, double>& poly) const;
  Request MakePolyRequest(const Poly<Ising, int>& poly) const;
  Request MakeMatrixRequest(const IsingMatrix<double>& matrix, double constant) const;
  Request MakeMatrixRequest(const IsingMatrix<int>& matrix, int constant) const;

  // Binary inputs answer 0/1 per cell, spin inputs -1/+1; the energies are
  // the service's plus the problem's constant.
  Result Solve(const Poly<Binary, double>& poly) const;
  Result Solve(const Poly<Binary, int>& poly) const;
  Result Solve(const Poly<Ising, double>& poly) const;
  Result Solve(const Poly<Ising, int>& poly) const;
  Result Solve(const QuboMatrix<double>& matrix, double constant) const;
  Result Solve(const QuboMatrix<int>& matrix, int constant) const;
  Result Solve(const IsingMatrix<double>& matrix, double constant) const;
  Result Solve(const IsingMatrix<int>& matrix, int constant) const;
  // A binary problem handed over in the spin form it is posted in (made and
  // checked by the caller), answered 0/1. Only its terms are posted: its
  // constant is added to the energies as it is, finite or not, for a caller
  // that computes its energies again.
  Result SolveBinaryInSpinForm(const Poly<Ising, double>& spin_form) const;

  // Probe, dumps, job POST; the answer parsed, under the bound of a problem
  // on `cells` cells (0: the whole graph).
  rapidjson::Document PostSolve(const std::string& body, std::size_t cells = 0) const;
  // The answer as a result; `constant` is added to every energy. Every
  // solution holds `cells` values (the cells the problem uses), and as many
  // flags in `named_cells`; entries on other cells are dropped. Throws std::invalid_argument when the root is
  // not an object and HitachiCMOSResponseError when energies come without
  // spin configurations or there are more configurations than
  // `max_solutions` (the job's executions).
  static Result ParseResponse(const rapidjson::Document& answer, double constant, std::size_t cells = num_bits,
                              std::size_t max_solutions = num_bits);

 private:
  Result SolveRequest(const Request& request, bool binary) const;
};

}  // namespace libkavit::client
