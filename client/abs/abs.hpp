// The client of the ABS QUBO solver, a web service that takes a QUBO matrix
// as CSV text through an upload form and later serves the solver's result as
// a text file. A solve uploads the matrix, waits the solver's run time,
// polls the result file until the solver reports it has terminated and reads
// one solution out of it.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client/accessor.hpp"
#include "client/endpoint_settings.hpp"
#include "client/result.hpp"
#include "core/matrix.hpp"
#include "core/poly.hpp"

namespace libkavit::client {

class ABSClient;

template <>
struct Timing<ABSClient, std::nullptr_t> : TimingBase<Timing<ABSClient, std::nullptr_t>> {
  // Seconds, as the result text reports them.
  double actual_time = 0.0;
  double specified_time = 0.0;
  double time_to_solution = 0.0;
  double AnnealingTimeMs() const { return actual_time * 1000.0; }
};

template <>
struct ClientResult<ABSClient, std::nullptr_t> : ClientResultBase<ABSClient> {
  Timing<ABSClient, std::nullptr_t> timing{};
  // Whether the solver detected row-by-row or column-by-column one-hot
  // constraints in the matrix.
  bool one_hot_row = false;
  bool one_hot_column = false;
};

// Raised by the result requests: the HTTP status as code, or -1 when no
// response came.
class ABSError : public CodedClientError {
 public:
  using CodedClientError::CodedClientError;
};

// The URL refuses the empty text ("url is empty").
class ABSClient : public IClient<ABSClient>, public EndpointSettings {
 public:
  using Result = ClientResult<ABSClient, std::nullptr_t>;

  static constexpr const char* version = "20211117";
  // The largest number of variables a problem may have.
  static constexpr std::size_t num_bits = 32768;
  static constexpr const char* kDefaultUrl = "https://qubo.abs.example.jp";

  class Parameters {
   public:
    // The solver's run time, sent with the upload; also the wait before the
    // first look at the result. 1 to 100 seconds.
    OptionalAccessor<std::chrono::seconds> timeout = BindOptionalAccessor(timeout_value, CheckTimeout);
    // Target energy in the units of the model being solved.
    OptionalAccessor<double> target_energy = BindOptionalAccessor(target_energy_value);
    // Bit width of the uploaded matrix elements (16, 32 or 64); chosen from
    // the matrix when unset.
    OptionalAccessor<int> word_size = BindOptionalAccessor(word_size_value, CheckWordSize);
    // The solver's arithmetic precision (32 or 64); derived from the word
    // size when unset.
    OptionalAccessor<int> arithmetic_precision =
        BindOptionalAccessor(arithmetic_precision_value, CheckArithmeticPrecision);
    // Whether real coefficients are scaled to the word size before they are
    // truncated to integers.
    Accessor<bool> scale = BindAccessor(scale_value);

    Parameters() = default;
    Parameters(const Parameters& o) { *this = o; }
    Parameters& operator=(const Parameters& o) {
      timeout_value = o.timeout_value;
      target_energy_value = o.target_energy_value;
      word_size_value = o.word_size_value;
      arithmetic_precision_value = o.arithmetic_precision_value;
      scale_value = o.scale_value;
      return *this;
    }

   private:
    std::optional<std::chrono::seconds> timeout_value = std::chrono::seconds(10);
    std::optional<double> target_energy_value;
    std::optional<int> word_size_value;
    std::optional<int> arithmetic_precision_value;
    bool scale_value = true;

    static void CheckTimeout(const std::chrono::seconds& t);
    static void CheckWordSize(const int& w);
    static void CheckArithmeticPrecision(const int& p);
  };

 private:
  std::string user_name_value;
  std::string password_value;

 public:
  Accessor<std::string> user_name = BindAccessor(user_name_value);
  Accessor<std::string> password = BindAccessor(password_value);
  Parameters parameters;

  ABSClient() : EndpointSettings(kDefaultUrl, StoreNonEmptyUrl) {}

 protected:
  // The solver's run time, 100 seconds (its longest) while unset.
  double LongestSolveSeconds() const override {
    const auto& t = parameters.timeout.get();
    return t ? static_cast<double>(t->count()) : 100.0;
  }
  std::size_t LargestProblem() const override { return num_bits; }

 public:
  // A copy gets accessors of its own; only the settings travel.
  ABSClient(const ABSClient& o) : ABSClient() { *this = o; }
  ABSClient& operator=(const ABSClient& o) {
    EndpointSettings::operator=(o);
    user_name_value = o.user_name_value;
    password_value = o.password_value;
    parameters = o.parameters;
    return *this;
  }

  // Each returns one solution: the values of every uploaded variable (a
  // problem of fewer than 32 variables is padded to 32, and the padding comes
  // back too), 0/1 for binary inputs and -1/+1 for spin inputs, with the
  // service's energy brought back to the input's scale and constant.
  // std::invalid_argument "problem size too large" above num_bits variables.
  Result Solve(const Poly<Binary, double>& poly) const;
  Result Solve(const Poly<Binary, int>& poly) const;
  Result Solve(const Poly<Ising, double>& poly) const;
  Result Solve(const Poly<Ising, int>& poly) const;
  Result Solve(const QuboMatrix<double>& matrix, double constant) const;
  Result Solve(const QuboMatrix<int>& matrix, int constant) const;
  Result Solve(const IsingMatrix<double>& matrix, double constant) const;
  Result Solve(const IsingMatrix<int>& matrix, int constant) const;

 private:
  template <class T>
  Result SolveQubo(const QuboMatrix<T>& matrix, double constant) const;
};

namespace abs {

// The CSV body of an upload with the factor every coefficient was
// multiplied by and the arithmetic precision to send.
struct AbsCsvRequest {
  std::string text;
  double scale = 1.0;
  int precision = 64;
  std::size_t size = 0;  // rows after padding
};

// Pads the matrix to at least 32 rows, chooses the word size, precision and
// scale factor from the parameters and the largest coefficient, and writes
// the CSV text. A coefficient that does not fit a signed 64-bit integer once
// scaled is refused with std::invalid_argument.
AbsCsvRequest BuildAbsCsv(const ABSClient::Parameters& parameters, const QuboMatrix<double>& matrix);
AbsCsvRequest BuildAbsCsv(const ABSClient::Parameters& parameters, const QuboMatrix<int>& matrix);

// The result path named by the upload answer ("/result/<name>.txt"), or
// std::invalid_argument "no filename found".
std::string FindAbsResultPath(std::string_view answer);

// True when the page's first line says the solver has terminated;
// std::runtime_error with the line when it is an error line of the service.
bool IsAbsSolverTerminated(std::string_view page);

// The one solution and the timing of a terminated result text; the energy
// read is divided by `scale` and `constant` added. The solution must have
// exactly `size` values.
ClientResult<ABSClient, std::nullptr_t> abs_parse_result_text(std::string_view text, double constant, double scale,
                                                              std::size_t size);

// How long one second of the client's waits lasts. Only tests shorten it.
void SetWaitUnit(std::chrono::microseconds unit);
std::chrono::microseconds WaitUnit();

}  // namespace abs

}  // namespace libkavit::client
