// The client of the maker's GPU annealing engine: one JSON request per solve
// (the set parameters, the problem as a polynomial or as an upper-triangular
// matrix with a constant, and for models with constraints the weighted
// constraints beside the objective), a health check and a POST, and a
// lenient reading of the answer into spins, energies and feasibilities.
//
// Only binary problems are sent: spin problems are converted with
// s = 2q - 1 before the request is built and their answers turned back into
// spins (0 becomes -1).
#pragma once

#include <rapidjson/document.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "client/accessor.hpp"
#include "client/endpoint_settings.hpp"
#include "client/json.hpp"
#include "client/result.hpp"
#include "core/constraint_penalty.hpp"
#include "core/constraint_term.hpp"
#include "core/matrix.hpp"
#include "core/poly.hpp"

namespace libkavit::client {

class VeltronaClient;

template <>
struct Timing<VeltronaClient, std::nullptr_t> : TimingBase<Timing<VeltronaClient, std::nullptr_t>> {
  // Milliseconds, as the engine reports them.
  double annealing_time = 0.0;
  double queue_time = 0.0;
  double cpu_time = 0.0;
  // When each solution was found.
  std::vector<double> time_stamps;

  double AnnealingTimeMs() const { return annealing_time; }
};

template <>
struct ClientResult<VeltronaClient, std::nullptr_t> : ClientResultBase<VeltronaClient> {
  // The parameters the engine actually used.
  struct ExecutionParameters {
    int num_unit_steps = 0;
    double timeout = 0.0;
    int num_gpus = 0;
    int num_iterations = 0;
    bool penalty_calibration = false;
    std::vector<double> penalty_multipliers;
    std::string version;
  };

  Timing<VeltronaClient, std::nullptr_t> timing{};
  ExecutionParameters execution_parameters{};
  // One flag per entry of the engine's list (one byte each, not a packed
  // bit set); its length need not match the number of solutions.
  std::vector<std::uint8_t> feasibilities;
};

// Every failure of the exchange with the engine: the HTTP status of an
// unsuccessful answer as code, or -1 when no usable answer came.
class VeltronaError : public CodedClientError {
 public:
  using CodedClientError::CodedClientError;
};

// The URL refuses the empty text ("url is empty"). An unset or empty proxy
// means a direct connection; the two dump paths name the files to which each
// request text and each successful answer are written (unset or empty writes
// nothing).
class VeltronaClient : public IClient<VeltronaClient>, public EndpointSettings {
  // Stored settings; read and written from outside only through the
  // accessors below.
  std::string token_;
  bool compression_ = true;

 public:
  using Milliseconds = std::chrono::milliseconds;
  using Result = ClientResult<VeltronaClient, std::nullptr_t>;

  static constexpr const char* version = "v0.6.0";
  // The number of variables the engine is advertised for; nothing checks a
  // problem against it.
  static constexpr std::size_t num_bits = 65536;
  static constexpr const char* kDefaultUrl = "https://engine.veltrona.com";

  class Parameters {
   public:
    class Outputs {
     public:
      OptionalAccessor<bool> spins = BindOptionalAccessor(spins_);
      OptionalAccessor<bool> energies = BindOptionalAccessor(energies_);
      OptionalAccessor<bool> sort = BindOptionalAccessor(sort_);
      OptionalAccessor<bool> duplicate = BindOptionalAccessor(duplicate_);
      OptionalAccessor<bool> feasibilities = BindOptionalAccessor(feasibilities_);
      OptionalAccessor<int> num_outputs = BindOptionalAccessor(num_outputs_, CheckNumOutputs);

      Outputs() = default;
      Outputs(const Outputs& o) { *this = o; }
      Outputs& operator=(const Outputs& o);

     private:
      friend class VeltronaClient;
      static void CheckNumOutputs(const int& n);

      std::optional<bool> spins_, energies_, sort_, duplicate_, feasibilities_;
      std::optional<int> num_outputs_;
    };

    Outputs outputs;
    OptionalAccessor<int> num_unit_steps = BindOptionalAccessor(num_unit_steps_, CheckNumUnitSteps);
    OptionalAccessor<Milliseconds> timeout = BindOptionalAccessor(timeout_, CheckTimeout);
    OptionalAccessor<int> num_gpus = BindOptionalAccessor(num_gpus_, CheckNumGpus);
    OptionalAccessor<bool> penalty_calibration = BindOptionalAccessor(penalty_calibration_);

    Parameters() = default;
    Parameters(const Parameters& o) { *this = o; }
    Parameters& operator=(const Parameters& o);

   private:
    friend class VeltronaClient;
    static void CheckNumUnitSteps(const int& n);
    static void CheckTimeout(const Milliseconds& t);
    static void CheckNumGpus(const int& n);

    std::optional<int> num_unit_steps_;
    std::optional<Milliseconds> timeout_;
    std::optional<int> num_gpus_;
    std::optional<bool> penalty_calibration_;
  };

  Accessor<std::string> token = BindAccessor(token_);
  Accessor<bool> compression = BindAccessor(compression_);

  Parameters parameters;

  VeltronaClient() : EndpointSettings(kDefaultUrl, StoreNonEmptyUrl) {}

 protected:
  // The engine works for its `timeout`, at most ten minutes, also when unset.
  double LongestSolveSeconds() const override {
    const auto& t = parameters.timeout.get();
    return t ? static_cast<double>(t->count()) / 1000.0 : 600.0;
  }
  std::size_t AnswerSolutions() const override {
    const auto& n = parameters.outputs.num_outputs.get();
    return n && *n > 0 ? static_cast<std::size_t>(*n) : 1;
  }
  std::size_t LargestProblem() const override { return num_bits; }

 public:
  // Copies the stored values only; each object's accessors stay bound to it.
  VeltronaClient(const VeltronaClient& o) : VeltronaClient() { *this = o; }
  VeltronaClient& operator=(const VeltronaClient& o);

  // ---- request text ---------------------------------------------------------------

  // The set parameters, in the engine's order, and "outputs" when any output
  // switch is set.
  utility::json::Object ParametersToJsonObject() const;

  // A polynomial's term array: [i,j,c] for a quadratic term, [i,c] for a
  // linear one, the bare coefficient for the constant, in the term table's
  // order. Throws std::out_of_range "Poly must be quadratic" for a term of
  // higher degree and std::invalid_argument for a non-finite coefficient.
  // `parallel` renders in ordered chunks on several threads (same text).
  template <class T>
  static void AppendPolynomial(std::string& out, const Poly<Binary, T>& poly, bool parallel = false);
  template <class T>
  static std::string SerializePolynomial(const Poly<Binary, T>& poly);

  template <class T>
  void AddPolyToJson(utility::json::Object& object, const Poly<Binary, T>& poly) const;
  // "matrix" (rows rendered in parallel chunks) and "constant": always for
  // an integer matrix, for a real one unless the zero rule calls it zero.
  template <class T>
  void AddMatrixToJson(utility::json::Object& object, const QuboMatrix<T>& matrix, T constant) const;
  // "constraints": one object per term, in parallel chunks; over the
  // variables of the objective they go with.
  template <class T, class W>
  void AddConstraintsToJson(utility::json::Object& object, const SentConstraints<Binary, T, W>& terms) const;

  template <class T>
  std::string MakePolyRequest(const Poly<Binary, T>& poly) const;
  template <class T>
  std::string MakeMatrixRequest(const QuboMatrix<T>& matrix, T constant) const;
  template <class T, class C, class W>
  std::string MakePolyRequest(const Poly<Binary, T>& poly, const SentConstraints<Binary, C, W>& terms) const;
  template <class T, class C, class W>
  std::string MakeMatrixRequest(const QuboMatrix<T>& matrix, T constant,
                                const SentConstraints<Binary, C, W>& terms) const;

  // ---- exchange ---------------------------------------------------------------------

  // GET <path>/health, then POST <path>/solve with the text (gzipped when
  // `compression` is on), dumping request and answer when asked; returns the
  // parsed answer. Throws VeltronaError for every failure of the service,
  // std::runtime_error "Failed to write file: <path>" for a dump that cannot
  // be written, Interrupted on Ctrl-C. The answer is bounded as the answer
  // to a problem of `num_vars` variables (0: the largest the engine takes).
  rapidjson::Document PostSolve(const std::string& request, std::size_t num_vars = 0) const;

  // The answer read leniently: a missing or mistyped member gives a neutral
  // value, never an error.
  static Result ParseResponse(const rapidjson::Document& answer);

  // ---- solve ----------------------------------------------------------------------------

  // The eight direct forms. Spin problems come back as -1/+1 values.
  Result Solve(const Poly<Binary, double>& poly) const;
  Result Solve(const Poly<Binary, int>& poly) const;
  Result Solve(const Poly<Ising, double>& poly) const;
  Result Solve(const Poly<Ising, int>& poly) const;
  Result Solve(const QuboMatrix<double>& matrix, double constant) const;
  Result Solve(const QuboMatrix<int>& matrix, int constant) const;
  Result Solve(const IsingMatrix<double>& matrix, double constant) const;
  Result Solve(const IsingMatrix<int>& matrix, int constant) const;

  // Binary problems with their weighted constraints sent beside the
  // objective (no penalty is added to the objective).
  Result Solve(const Poly<Binary, double>& poly, const SentConstraints<Binary, double, double>& terms) const;
  Result Solve(const Poly<Binary, int>& poly, const SentConstraints<Binary, int, int>& terms) const;
  Result Solve(const Poly<Binary, double>& poly, const SentConstraints<Binary, int, double>& terms) const;
  Result Solve(const QuboMatrix<double>& matrix, double constant,
               const SentConstraints<Binary, double, double>& terms) const;
  Result Solve(const QuboMatrix<int>& matrix, int constant, const SentConstraints<Binary, int, int>& terms) const;
  Result Solve(const QuboMatrix<double>& matrix, double constant,
               const SentConstraints<Binary, int, double>& terms) const;

 private:
  // Posts the text, reads the answer and refuses a solution with more values
  // than the problem has variables.
  Result Exchange(const std::string& request, std::size_t num_vars) const;
};

namespace veltrona {

// The request text as one gzip stream (deflate at the fastest level, 15-bit
// window, memory level 8). A large text is compressed in slices on several
// threads and joined into the same single stream.
std::string Gzip(const std::string& text);

// Number of variables a request names: one more than the highest index in
// the polynomials sent (0 for none).
template <class T>
std::size_t VariableCount(const Poly<Binary, T>& poly);

// The "op" text of a condition kind ("" for a kind outside 0 to 4).
const char* ConditionOp(std::int32_t kind);

}  // namespace veltrona

}  // namespace libkavit::client
