// What every client returns and raises: solutions (values, energy,
// frequency), a result holding them with a timing record and the client's
// own fields, and the error family of all clients.
#pragma once

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace libkavit::client {

template <class Values, class Energy>
struct SolutionBase {
  Values values{};
  Energy energy{};
  std::size_t frequency = 0;
};

// One answer of a client: values indexed by the variable's index in the
// request (0/1 for binary problems, -1/+1 for spin problems, as each client
// states).
template <class Energy>
struct ClientSolution : SolutionBase<std::vector<int>, Energy> {};

template <class Solution>
struct ResultBase {
  std::vector<Solution> solutions;
};

// An element of an answer that a client's own reading let pass: where it
// stood in the answer ("spins[0][3]") and an excerpt of its JSON text (for a
// missing value, the index of the first variable left out). A client's own
// solve keeps such an answer; the solve pipeline refuses it.
struct LenientElement {
  enum class Kind {
    // Not an integer where a value belonged (read as 0, or its solution
    // left out).
    kNotInteger,
    // Not a boolean where a value belonged (read as 0).
    kNotBoolean,
    // A binary answer value other than 0 or 1 to a spin problem, kept as it
    // came when mapped to spins.
    kOutsideBinary,
    // A solution that names some variables but leaves out one the request
    // sent (read as 0).
    kMissingValue,
    // A solution that names no variable of the problem (all read as 0).
    kNamesNothing,
  };
  std::string where;
  std::string text;
  Kind kind = Kind::kNotInteger;
};

template <class Client>
struct ClientResultBase : ResultBase<ClientSolution<double>> {
  // The first element the reading let pass, if any.
  std::optional<LenientElement> lenient;
};

// The base of every timing record; each record answers AnnealingTimeMs(),
// the annealing time of the job in milliseconds.
template <class Derived>
struct TimingBase {
  double operator()() const { return static_cast<const Derived&>(*this).AnnealingTimeMs(); }
};

// Each client specialises Timing<Client, std::nullptr_t> with its own
// fields, and ClientResult<Client, std::nullptr_t> when it reports more than
// solutions and timing.
template <class Client, class Extra = std::nullptr_t>
struct Timing;

template <class Client, class Extra = std::nullptr_t>
struct ClientResult : ClientResultBase<Client> {
  Timing<Client, Extra> timing{};
};

// The common base of every client class: no members, no virtual operations.
template <class Client>
struct IClient {};

// Base of every client's exception type.
class ClientError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A client error with a code: the HTTP status of an unsuccessful response,
// -1 when no usable response came. An empty message reads as the code.
class CodedClientError : public ClientError {
 public:
  CodedClientError(const std::string& message, int code)
      : ClientError(message.empty() ? std::to_string(code) : message), code_(code) {}
  int code() const noexcept { return code_; }

 private:
  int code_;
};

}  // namespace libkavit::client
