// The answer of a Digital Annealer solve (first and second generation): the
// solutions with energies, frequencies and 0/1 values, the timing, the
// status and the parameters the service used.
#pragma once

#include <rapidjson/document.h>

#include <cstddef>
#include <cstdint>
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
};

// Reads a QuboResponse. `offset` is added to every energy; `num_vars` is
// the number of variables of the problem sent: a configuration that names a
// variable at or beyond it, or a name that is not a plain decimal index, is
// refused, and so is a frequency outside 32 bits (std::invalid_argument). A
// document that is not an object raises FujitsuDAError "response json is not
// in the object form." with code 0.
QuboAnswer ParseQuboResponse(const rapidjson::Value& document, double offset, std::size_t num_vars);

// The pieces of the reader that every generation's answer shares:
// One element of a "solutions" array: "energy" (plus `offset`), "frequency"
// and the 0/1 values of "configuration", with the checks above.
ClientSolution<double> ParseQuboSolution(const rapidjson::Value& element, double offset, std::size_t num_vars);
// The solutions of a QuboResponse (none unless "result_status" is true).
std::vector<ClientSolution<double>> ParseQuboSolutions(const rapidjson::Value& document, double offset,
                                                       std::size_t num_vars);
// A time of a "timing" object: a decimal text, or an integer within 32
// signed bits; 0 when absent or of another kind.
std::int64_t ReadTimingValue(const rapidjson::Value& object, const char* name);

}  // namespace libkavit::client::fujitsu
