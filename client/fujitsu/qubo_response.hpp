// The answer of a Digital Annealer solve (first and second generation): the
// solutions with energies, frequencies and 0/1 values, the timing, the
// status and the parameters the service used.
#pragma once

#include <rapidjson/document.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "client/fujitsu/result_status.hpp"
#include "client/result.hpp"

namespace libkavit::client::fujitsu {

// Milliseconds as the service reports them; 0 when not reported.
struct QuboTiming {
  std::int64_t cpu_time = 0;
  std::int64_t queue_time = 0;
  std::int64_t solve_time = 0;
  std::int64_t total_elapsed_time = 0;
  std::int64_t anneal_time = 0;
};

struct QuboAnswer {
  std::vector<ClientSolution<double>> solutions;
  QuboTiming timing;
  ResultStatus status = ResultStatus::Done;
  std::unordered_map<std::string, std::string> solver_input_parameters;
  // The first element the reading let pass (see ParseQuboSolution).
  std::optional<LenientElement> lenient;
};

// The variables a request named, by index (VariablesOf in poly_terms.hpp
// for a polynomial; every index for a matrix, whose rows go whole). Empty
// when not known.
using SentVariables = std::vector<bool>;

// Reads a QuboResponse. `offset` is added to every energy; `num_vars` is
// the number of variables of the problem sent: a configuration that names a
// variable at or beyond it, or a name that is not a plain decimal index, is
// refused, and so is a frequency outside 32 bits (std::invalid_argument). A
// document that is not an object raises FujitsuDAError "response json is not
// in the object form." with code 0, a timing text that is not a number
// FujitsuDAError with code -1. What the reading lets pass is recorded in
// `lenient` (see ParseQuboSolution).
QuboAnswer ParseQuboResponse(const rapidjson::Value& document, double offset, std::size_t num_vars,
                             const SentVariables& sent = {});

// The pieces of the reader that every generation's answer shares:
// One element of a "solutions" array, element `index` of it: "energy" (plus
// `offset`), "frequency" and the 0/1 values of "configuration", with the
// checks above. A configuration member whose value is not a boolean is
// skipped, and a variable of `sent` that a configuration with values leaves
// out reads 0; the first of either in the answer is recorded in `lenient`
// unless one already is. A configuration without any boolean member gives
// a solution without values.
ClientSolution<double> ParseQuboSolution(const rapidjson::Value& element, double offset, std::size_t num_vars,
                                         const SentVariables& sent, std::size_t index,
                                         std::optional<LenientElement>& lenient);
// The solutions of a QuboResponse (none unless "result_status" is true).
std::vector<ClientSolution<double>> ParseQuboSolutions(const rapidjson::Value& document, double offset,
                                                       std::size_t num_vars, const SentVariables& sent,
                                                       std::optional<LenientElement>& lenient);
// A time of the object `path` names ("QuboResponse[\"qubo_solution\"]
// [\"timing\"]"): a text read as the standard decimal conversion reads it
// (leading blanks skipped, digits up to the first other character), or an
// integer, within 32 signed bits; 0 when absent or of another kind. A text
// that holds no such number raises `Error` (code -1) naming the member.
template <class Error>
std::int64_t ReadTimingValue(const rapidjson::Value& object, const char* name, const std::string& path);

}  // namespace libkavit::client::fujitsu
