/*
 * Turns an already parsed JSON answer of the solve service into a QuboAnswer. ParseQuboResponse
 * runs four readers over the same document: solutions, timing, status and echoed parameters.
 * Solutions are read one element at a time, and a single optional record travels by reference
 * through all of them, so it keeps the first tolerated oddity of the whole answer. Faults that are
 * not tolerated leave as exceptions, so a caller gets a complete answer or none.
 */
#include "client/fujitsu/qubo_response.hpp"

#include <cctype>
#include <charconv>
#include <stdexcept>
#include <string>

#include "client/fujitsu/errors.hpp"
#include "client/json_read.hpp"

namespace libkavit::client::fujitsu {

namespace {

// Gives a pointer into the document, valid only while the document lives and is not changed. A
// member holding JSON null still gives a non-null pointer, so callers test the kind separately.
// The argument must already be known to be an object, since FindMember requires one.
const rapidjson::Value* Member(const rapidjson::Value& object, const char* name) {
  const auto it = object.FindMember(name);
  return it == object.MemberEnd() ? nullptr : &it->value;
}

void CheckObject(const rapidjson::Value& document) {
  if (!document.IsObject()) throw FujitsuDAError("response json is not in the object form.", 0);
}

// The solution block, for the timing step: absent or not an object fails.
const rapidjson::Value& SolutionBlock(const rapidjson::Value& document) {
  const rapidjson::Value* block = Member(document, "qubo_solution");
  if (!block) throw std::invalid_argument("QuboResponse does not have \"qubo_solution\" key.");
  if (!block->IsObject()) throw std::invalid_argument("QuboResponse[\"qubo_solution\"] is not in the object form.");
  return *block;
}

// A configuration name read as the standard decimal conversion reads it
// (leading blanks skipped, digits up to the first other character); a name
// without digits, a negative one, and one naming no variable of the problem
// sent are refused.
std::size_t VariableIndex(const rapidjson::Value& name, std::size_t num_vars) {
  // Built with the explicit length, so a NUL inside the name does not cut it short.
  const std::string text(name.GetString(), name.GetStringLength());
  const char* first = text.c_str();
  const char* last = first + text.size();
  while (first != last && std::isspace(static_cast<unsigned char>(*first))) ++first;
  // std::from_chars accepts no plus sign, so one is skipped by hand. It reads no minus sign for an
  // unsigned type either, so "-3" and "+-3" stop at the sign with no digit read. " +12a" gives 12.
  if (first != last && *first == '+') ++first;
  std::size_t index = 0;
  const auto [end, error] = std::from_chars(first, last, index);
  // Both tests are needed: a name without digits leaves end at first, while a number too large for
  // std::size_t moves end past its digits and shows only in the error code.
  if (end == first || error != std::errc())
    throw std::invalid_argument("QuboResponse[\"configuration\"] has a member that is not a variable index: \"" +
                                text + "\"");
  // This bound also limits the caller's resize, which grows the value list to the index returned
  // here.
  if (index >= num_vars)
    throw std::invalid_argument("QuboResponse[\"configuration\"] names variable " + std::to_string(index) +
                                " of a problem with " + std::to_string(num_vars) + " variables");
  return index;
}

// A count, truncated toward zero: negative or beyond 32 bits it has no
// meaning (and would wrap in the unsigned field).
std::size_t Frequency(double value) {
  // Written as a negated range so that NaN, for which every comparison is false, is refused too.
  // What passes fits the 32-bit cast: -0.5 becomes 0 and 2147483647.9 becomes 2147483647.
  if (!(value > -1.0 && value < 2147483648.0)) throw std::invalid_argument("QuboResponse[\"frequency\"] is out of range");
  return static_cast<std::size_t>(static_cast<std::int32_t>(value));
}

}  // namespace

ClientSolution<double> ParseQuboSolution(const rapidjson::Value& element, double offset, std::size_t num_vars,
                                         const SentVariables& sent, std::size_t index,
                                         std::optional<LenientElement>& lenient) {
  if (!element.IsObject()) throw std::invalid_argument("QuboResponse[\"energy\"] is missing");
  const rapidjson::Value* energy = Member(element, "energy");
  if (!energy || !energy->IsNumber()) throw std::invalid_argument("QuboResponse[\"energy\"] is missing");
  const rapidjson::Value* frequency = Member(element, "frequency");
  if (!frequency || !frequency->IsNumber()) throw std::invalid_argument("QuboResponse[\"frequency\"] is missing");
  const rapidjson::Value* configuration = Member(element, "configuration");
  if (!configuration || !configuration->IsObject())
    throw std::invalid_argument("QuboResponse[\"configuration\"] is missing");
  // Used only in the text of a lenient record, to tell which element of the array it concerns.
  const std::string where = "qubo_solution.solutions[" + std::to_string(index) + "].configuration";
  ClientSolution<double> s;
  s.frequency = Frequency(frequency->GetDouble());
  // Variables the configuration does not name hold this until it is read.
  constexpr int kUnnamed = -1;
  // Visited backwards, so that of two members naming one variable the first
  // in the document decides; so does the value recorded as not a boolean.
  std::optional<LenientElement> not_boolean;
  const auto begin = configuration->MemberBegin();
  for (auto it = configuration->MemberEnd(); it != begin;) {
    --it;
    if (!it->value.IsBool()) {
      // The name of a skipped member never reaches VariableIndex, so a non-boolean value under an
      // unusable name is tolerated, not refused. Each hit overwrites the previous one, which
      // leaves the member nearest the start of the document.
      if (!lenient)
        not_boolean = LenientElement{where + "[" + utility::json::Excerpt(it->name) + "]",
                                     utility::json::Excerpt(it->value), LenientElement::Kind::kNotBoolean};
      continue;
    }
    const std::size_t variable = VariableIndex(it->name, num_vars);
    // The list grows only to the highest index named. With "1": false and "4": true, index 4 is
    // read first and gives -1,-1,-1,-1,1; index 1 then becomes 0, and the loop further down turns
    // the remaining -1 entries into 0.
    if (s.values.size() < variable + 1) s.values.resize(variable + 1, kUnnamed);
    s.values[variable] = it->value.GetBool() ? 1 : 0;
  }
  // Must come before the search for left-out variables: within one element a non-boolean member
  // takes precedence over a missing one.
  if (not_boolean) lenient = std::move(not_boolean);
  // A variable the request sent that a configuration with values leaves out
  // reads 0 here, and is recorded; one the request did not send is no fault.
  if (!s.values.empty()) {
    std::optional<std::size_t> left_out;
    for (std::size_t v = 0; v < s.values.size(); ++v) {
      if (s.values[v] != kUnnamed) continue;
      s.values[v] = 0;
      if (!left_out && v < sent.size() && sent[v]) left_out = v;
    }
    // Sent variables past the end of the list have no slot to fill. With four sent and only 0 and
    // 1 named, this loop records 2 and the list keeps its length of two, so its size can be below
    // num_vars.
    for (std::size_t v = s.values.size(); !left_out && v < sent.size(); ++v)
      if (sent[v]) left_out = v;
    if (left_out && !lenient)
      lenient = LenientElement{where, std::to_string(*left_out), LenientElement::Kind::kMissingValue};
  }
  // GetDouble converts any JSON number, so an energy written as an integer is accepted: -12 with
  // an offset of 3.5 gives -8.5.
  s.energy = energy->GetDouble() + offset;
  return s;
}

std::vector<ClientSolution<double>> ParseQuboSolutions(const rapidjson::Value& document, double offset,
                                                       std::size_t num_vars, const SentVariables& sent,
                                                       std::optional<LenientElement>& lenient) {
  CheckObject(document);
  std::vector<ClientSolution<double>> out;
  const rapidjson::Value* block = Member(document, "qubo_solution");
  // A missing block only means no solutions here; within ParseQuboResponse the timing step that
  // follows rejects the same document.
  if (!block || !block->IsObject()) return out;
  const rapidjson::Value* result_status = Member(*block, "result_status");
  // Only the JSON literal true counts. The text "true" or the number 1 gives an empty list, and
  // "solutions" is then not examined at all.
  if (!result_status || !result_status->IsTrue()) return out;
  const rapidjson::Value* solutions = Member(*block, "solutions");
  if (!solutions) throw std::invalid_argument("QuboResponse[\"qubo_solution\"] does not have \"solutions\" key.");
  if (!solutions->IsArray())
    throw std::invalid_argument("QuboResponse[\"qubo_solution\"][\"solutions\"] is not in the array form.");
  out.reserve(solutions->Size());
  // Each element adds exactly one entry, so out.size() is the index of the element being read. One
  // element that throws discards the whole list.
  for (const auto& element : solutions->GetArray())
    out.push_back(ParseQuboSolution(element, offset, num_vars, sent, out.size(), lenient));
  return out;
}

template <class Error>
std::int64_t ReadTimingValue(const rapidjson::Value& object, const char* name, const std::string& path) {
  const rapidjson::Value* v = Member(object, name);
  if (!v) return 0;
  // A JSON number that is fractional or beyond 32 bits is not an Int and falls through to 0,
  // whereas the same overflow written as text raises.
  if (v->IsInt()) return v->GetInt();
  if (!v->IsString()) return 0;
  const char* first = v->GetString();
  const char* last = first + v->GetStringLength();
  while (first != last && std::isspace(static_cast<unsigned char>(*first))) ++first;
  // A plus sign may stand before the digits, a minus sign too (but not both).
  const bool plus = first != last && *first == '+';
  if (plus) ++first;
  // Parsing straight into 32 bits lets std::from_chars report the overflow: "2147483648" is an
  // error, "12ms" gives 12 and "1.9" gives 1.
  std::int32_t value = 0;
  const auto [end, error] = std::from_chars(first, last, value);
  // For a signed type std::from_chars accepts a minus sign itself, so "+-5" would read as -5 once
  // the plus is skipped; the last test refuses it.
  if (end == first || error != std::errc() || (plus && *first == '-'))
    throw Error(path + "[\"" + name + "\"] is not a 32-bit integer: " + utility::json::Excerpt(*v), -1);
  return value;
}

// The template body is visible only in this source file, so other files can link only to these two
// instantiations. Another error type needs its own line here.
template std::int64_t ReadTimingValue<FujitsuDAError>(const rapidjson::Value&, const char*, const std::string&);
template std::int64_t ReadTimingValue<FujitsuDA3Error>(const rapidjson::Value&, const char*, const std::string&);

namespace {

QuboTiming ParseQuboTiming(const rapidjson::Value& document) {
  CheckObject(document);
  const rapidjson::Value& block = SolutionBlock(document);
  QuboTiming t;
  const rapidjson::Value* timing = Member(block, "timing");
  // Timing is optional: without it all times stay at their initial 0, although the enclosing
  // solution block is required.
  if (!timing || !timing->IsObject()) return t;
  const std::string path = "QuboResponse[\"qubo_solution\"][\"timing\"]";
  t.cpu_time = ReadTimingValue<FujitsuDAError>(*timing, "cpu_time", path);
  t.queue_time = ReadTimingValue<FujitsuDAError>(*timing, "queue_time", path);
  t.solve_time = ReadTimingValue<FujitsuDAError>(*timing, "solve_time", path);
  t.total_elapsed_time = ReadTimingValue<FujitsuDAError>(*timing, "total_elapsed_time", path);
  const rapidjson::Value* detailed = Member(*timing, "detailed");
  if (detailed && detailed->IsObject())
    t.anneal_time = ReadTimingValue<FujitsuDAError>(*detailed, "anneal_time", path + "[\"detailed\"]");
  return t;
}

// A status that is not a string is treated as empty text, matches neither name and ends in the
// final throw.
ResultStatus ParseQuboStatus(const rapidjson::Value& document) {
  CheckObject(document);
  const rapidjson::Value* status = Member(document, "status");
  if (!status) throw std::invalid_argument("QuboResponse does not have \"status\" key.");
  // The whole text, an embedded NUL included: "Done\0x" is not "Done".
  const std::string text =
      status->IsString() ? std::string(status->GetString(), status->GetStringLength()) : std::string();
  if (text == "Done") return ResultStatus::Done;
  if (text == "Deleted") return ResultStatus::Deleted;
  throw std::invalid_argument("QuboResponse[\"status\"] has neither Done nor Delete; " + text);
}

std::unordered_map<std::string, std::string> ParseSolverInputParameters(const rapidjson::Value& document) {
  CheckObject(document);
  std::unordered_map<std::string, std::string> out;
  const rapidjson::Value* parameters = Member(document, "solver_input_parameters");
  if (!parameters || !parameters->IsObject()) return out;
  // Values that are not strings are dropped, and emplace keeps the first of two members with the
  // same name.
  for (const auto& m : parameters->GetObject())
    if (m.value.IsString())
      out.emplace(std::string(m.name.GetString(), m.name.GetStringLength()),
                  std::string(m.value.GetString(), m.value.GetStringLength()));
  return out;
}

}  // namespace

// The order decides which fault is reported when a document has several: a bad solution hides a
// bad timing, which hides a bad status. A deleted result must still carry a "qubo_solution"
// object, because timing is read before status.
QuboAnswer ParseQuboResponse(const rapidjson::Value& document, double offset, std::size_t num_vars,
                             const SentVariables& sent) {
  QuboAnswer a;
  a.solutions = ParseQuboSolutions(document, offset, num_vars, sent, a.lenient);
  a.timing = ParseQuboTiming(document);
  a.status = ParseQuboStatus(document);
  a.solver_input_parameters = ParseSolverInputParameters(document);
  return a;
}

}  // namespace libkavit::client::fujitsu
