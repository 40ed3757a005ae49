/*
 * Solves problems as jobs of the version 3 job API and reads the answers into FujitsuDA3Result.
 * Every input, matrix or spin problem included, is first made a binary polynomial, so its constant
 * travels inside the request and nothing has to be added to the energies afterwards. The typed
 * Solve overloads go through SolveBinary, which renders the request and hands it to the Solve that
 * takes text; that one runs the job and passes the answer to ParseDA3Result. Spin values are
 * restored only after parsing.
 */
#include "client/fujitsu/da3.hpp"

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>

#include "client/fujitsu/qubo_response.hpp"
#include "core/matrix_convert.hpp"
#include "core/sent_form.hpp"

namespace libkavit::client {

namespace json = utility::json;

// ---- parameters -------------------------------------------------------------------

void DA3SolverClientParameters::CopyValues(const DA3SolverClientParameters& o) {
  // Copies the stored values one by one. A new parameter has to be added here and in ToJsonObject,
  // or this copy leaves it out.
  time_limit_sec_ = o.time_limit_sec_;
  target_energy_ = o.target_energy_;
  num_run_ = o.num_run_;
  num_group_ = o.num_group_;
  num_output_solution_ = o.num_output_solution_;
  gs_level_ = o.gs_level_;
  gs_cutoff_ = o.gs_cutoff_;
  penalty_auto_mode_ = o.penalty_auto_mode_;
  penalty_coef_ = o.penalty_coef_;
  penalty_inc_rate_ = o.penalty_inc_rate_;
  max_penalty_coef_ = o.max_penalty_coef_;
  guidance_config_ = o.guidance_config_;
  fixed_config_ = o.fixed_config_;
}

namespace {

// Writes a config as a JSON object of booleans, in the container's iteration order: entries "0" =
// true and "3" = false become {"0":true,"3":false}. An empty config gives {}.
void AppendConfig(std::string& out, const DA3SolverClientParameters::Config& config) {
  out.push_back('{');
  bool first = true;
  for (const auto& [key, value] : config) {
    if (!first) out.push_back(',');
    first = false;
    json::AppendQuoted(out, key);
    // False entries are written out too, so a key set to false stays distinct from a key that is
    // not there.
    out += value ? ":true" : ":false";
  }
  out.push_back('}');
}

}  // namespace

// Only parameters that hold a value are written; the service sees no key for the others. A value
// explicitly set to 0 does count as set and is sent.
json::Object DA3SolverClientParameters::ToJsonObject() const {
  json::Object o;
  // The cast gives Append the same argument type on every platform, as std::int64_t is long on
  // some and long long on others.
  auto integer = [&o](const char* key, const std::optional<std::int64_t>& v) {
    if (v) o.Append(key, static_cast<long long>(*v));
  };
  integer("time_limit_sec", time_limit_sec_);
  if (target_energy_) o.Append("target_energy", *target_energy_);  // refuses NaN and infinities
  integer("num_run", num_run_);
  integer("num_group", num_group_);
  integer("num_output_solution", num_output_solution_);
  integer("gs_level", gs_level_);
  integer("gs_cutoff", gs_cutoff_);
  integer("penalty_auto_mode", penalty_auto_mode_);
  integer("penalty_coef", penalty_coef_);
  integer("penalty_inc_rate", penalty_inc_rate_);
  integer("max_penalty_coef", max_penalty_coef_);
  // The config is captured by value because the returned object can outlive these parameters, or
  // be dumped after they have changed.
  if (guidance_config_)
    o.Append("guidance_config", [c = *guidance_config_](std::string& out) { AppendConfig(out, c); });
  if (fixed_config_) o.Append("fixed_config", [c = *fixed_config_](std::string& out) { AppendConfig(out, c); });
  return o;
}

// ---- answers -------------------------------------------------------------------------

namespace fujitsu {

namespace {

// Returns a pointer into the document, valid as long as the document is, or nullptr when the name
// is absent. The argument must be a JSON object, as FindMember requires. A member whose value is
// JSON null is still found, so callers test the type as well.
const rapidjson::Value* Find(const rapidjson::Value& object, const char* name) {
  const auto it = object.FindMember(name);
  return it == object.MemberEnd() ? nullptr : &it->value;
}

// Has to run before the first member lookup on the answer, which is only allowed on an object.
void CheckObject(const rapidjson::Value& answer) {
  if (!answer.IsObject()) throw FujitsuDA3Error("response json is not in the object form.", 0);
}

// "qubo_solution" when its "result_status" is true: solutions, penalty
// energies and progress are read only then.
const rapidjson::Value* SolvedPart(const rapidjson::Value& answer) {
  // Never throws: a missing or malformed part gives nullptr, just like a result that is not
  // successful. ParseDA3Result tells these cases apart later.
  const rapidjson::Value* q = Find(answer, "qubo_solution");
  if (q == nullptr || !q->IsObject()) return nullptr;
  const rapidjson::Value* status = Find(*q, "result_status");
  // Only the JSON boolean true counts; the number 1 or the text "true" does not.
  return status != nullptr && status->IsBool() && status->GetBool() ? q : nullptr;
}

// Once the result is marked successful, a missing list is an error and not an answer without
// solutions. An empty array is accepted and gives no solutions.
const rapidjson::Value& SolutionList(const rapidjson::Value& solved) {
  const rapidjson::Value* list = Find(solved, "solutions");
  if (list == nullptr) throw std::invalid_argument("QuboResponse[\"qubo_solution\"] does not have \"solutions\" key.");
  if (!list->IsArray())
    throw std::invalid_argument("QuboResponse[\"qubo_solution\"][\"solutions\"] is not in the array form.");
  return *list;
}

// The caller's message covers both an absent member and one that is not a number. Integers are
// accepted and converted, so 3 is read as 3.0.
double Number(const rapidjson::Value& object, const char* name, const char* missing) {
  const rapidjson::Value* v = Find(object, name);
  if (v == nullptr || !v->IsNumber()) throw std::invalid_argument(missing);
  return v->GetDouble();
}

// Uses the same test as Number but reports failure as nullopt, which keeps "not given" distinct
// from an energy of 0.
std::optional<double> OptionalNumber(const rapidjson::Value& object, const char* name) {
  const rapidjson::Value* v = Find(object, name);
  if (v == nullptr || !v->IsNumber()) return std::nullopt;
  return v->GetDouble();
}

}  // namespace

// Reads the answer in a fixed order: solutions, timing, status, then penalty energies and
// progress. An answer with several defects therefore raises the error of the first one in that
// order. An unsuccessful result is not an error in itself: it returns with empty solutions,
// provided "qubo_solution" is an object and the status is valid.
FujitsuDA3Result ParseDA3Result(const rapidjson::Value& answer, double offset, std::size_t num_vars,
                                const SentVariables& sent) {
  CheckObject(answer);
  FujitsuDA3Result r;
  const rapidjson::Value* solved = SolvedPart(answer);
  if (solved != nullptr) {
    const rapidjson::Value& list = SolutionList(*solved);
    // The size passed in the loop below is taken before the push, so it is the index of the
    // solution being read: 0 for the first, 1 for the second.
    r.solutions.reserve(list.Size());
    // Each solution as the earlier generations' answers hold it.
    for (const auto& s : list.GetArray())
      r.solutions.push_back(ParseQuboSolution(s, offset, num_vars, sent, r.solutions.size(), r.lenient));
  }

  // Looked up again because a null `solved` does not say why. Here a missing or non-object part
  // throws, while a result that was merely unsuccessful carries on.
  const rapidjson::Value* q = Find(answer, "qubo_solution");
  if (q == nullptr) throw std::invalid_argument("QuboResponse does not have \"qubo_solution\" key.");
  if (!q->IsObject()) throw std::invalid_argument("QuboResponse[\"qubo_solution\"] is not in the object form.");
  // Timing is optional and is read for unsuccessful results too; without it the fields keep the
  // values they were constructed with.
  if (const rapidjson::Value* timing = Find(*q, "timing"); timing != nullptr && timing->IsObject()) {
    const std::string path = "QuboResponse[\"qubo_solution\"][\"timing\"]";
    r.timing.solve_time = ReadTimingValue<FujitsuDA3Error>(*timing, "solve_time", path);
    r.timing.total_elapsed_time = ReadTimingValue<FujitsuDA3Error>(*timing, "total_elapsed_time", path);
  }

  const rapidjson::Value* status = Find(answer, "status");
  if (status == nullptr) throw std::invalid_argument("QuboResponse does not have \"status\" key");
  // The length is passed along so that a text with a NUL character inside is compared whole and
  // not cut short.
  const std::string text = status->IsString() ? std::string(status->GetString(), status->GetStringLength()) : "";
  // The match is exact and case-sensitive: "done" is refused.
  if (text == "Done") r.status = ResultStatus::Done;
  else if (text == "Deleted") r.status = ResultStatus::Deleted;
  else throw std::invalid_argument("QuboResponse[\"status\"] has neither Done nor Deleted: " + text);

  if (solved != nullptr) {
    const rapidjson::Value& list = SolutionList(*solved);
    // Filled from the same list in the same order as the solutions, so entry i belongs to
    // solutions[i]. A solution without a penalty energy gets nullopt, which keeps the two vectors
    // the same length.
    r.penalty_energy.reserve(list.Size());
    for (const auto& s : list.GetArray()) r.penalty_energy.push_back(OptionalNumber(s, "penalty_energy"));
    // A missing progress list is passed over, but the elements of one that is present are checked
    // strictly: each must be an object with a numeric energy and time, or the whole parse throws.
    if (const rapidjson::Value* progress = Find(*solved, "progress"); progress != nullptr && progress->IsArray()) {
      r.progress.reserve(progress->Size());
      for (const auto& p : progress->GetArray()) {
        if (!p.IsObject()) throw std::invalid_argument("An element of the progress array is not an object.");
        FujitsuDA3Result::ProgressElement e;
        e.energy = Number(p, "energy", "\"energy\" is missing from an element in the progress array.");
        // A duration of double with the default period counts seconds, so a time of 0.25 means 250
        // milliseconds.
        e.time = std::chrono::duration<double>(
            Number(p, "time", "\"time\" is missing from an element in the progress array."));
        e.penalty_energy = OptionalNumber(p, "penalty_energy");
        r.progress.push_back(e);
      }
    }
  }
  return r;
}

}  // namespace fujitsu

// ---- the client ----------------------------------------------------------------------

template <class Params>
fujitsu::JobSettings FujitsuDA3Client<Params>::Settings(std::size_t num_vars) const {
  return fujitsu::JobSettingsOf(*this, num_vars);
}

namespace {

// Writes the request as one string, parameters first and then the polynomial. MakeRequestJson and
// SolveBinary both use it, so the text a caller can inspect is built the same way as the text that
// is posted.
template <class T>
std::string PolyRequest(const DA3SolverClientParameters& parameters, const Poly<Binary, T>& poly) {
  std::string out = "{\"fujitsuDA3\":";
  parameters.ToJsonObject().DumpTo(out, false);
  out += ",\"binary_polynomial\":";
  fujitsu::AppendPolyTerms(out, poly);
  out += '}';
  return out;
}

}  // namespace

template <class Params>
std::string FujitsuDA3Client<Params>::MakeRequestJson(const Poly<Binary, double>& poly) const {
  return PolyRequest(parameters, poly);
}
template <class Params>
std::string FujitsuDA3Client<Params>::MakeRequestJson(const Poly<Binary, int>& poly) const {
  return PolyRequest(parameters, poly);
}
template <class Params>
std::string FujitsuDA3Client<Params>::MakeRequestJson(const QuboMatrix<double>& matrix, double constant) const {
  // The constant becomes part of the polynomial here, so it is sent with the problem.
  return PolyRequest(parameters, PolyFromMatrix(matrix, constant));
}
template <class Params>
std::string FujitsuDA3Client<Params>::MakeRequestJson(const QuboMatrix<int>& matrix, int constant) const {
  return PolyRequest(parameters, PolyFromMatrix(matrix, constant));
}

// Takes a request already rendered. num_vars and sent must describe the same problem as the text,
// since the answer is read by them and not by the request.
template <class Params>
typename FujitsuDA3Client<Params>::Result FujitsuDA3Client<Params>::Solve(const std::string& request,
                                                                           std::size_t num_vars,
                                                                           const fujitsu::SentVariables& sent) const {
  rapidjson::Document answer =
      fujitsu::JobExchange<fujitsu::DA3Errors>(fujitsu::kJobApiV3, Settings(num_vars), own_jobs_).Run(request);
  // A finished job that failed says why in "message".
  if (answer.IsObject() && answer.HasMember("message")) throw FujitsuDA3Error(answer, 0);
  // The offset is 0 because the constant was part of the request.
  return fujitsu::ParseDA3Result(answer, 0.0, num_vars, sent);
}

namespace {

// Sends `binary` as the problem of `num_vars` variables, its answer read as
// spins when `spins`.
template <class Client, class T>
typename Client::Result SolveBinary(const Client& client, const Poly<Binary, T>& binary, std::size_t num_vars,
                                    bool spins) {
  // The count comes from the caller while the named variables come from the terms. If no term
  // names the last variable of a 4-row matrix, the answer is still read for 4 variables.
  typename Client::Result r =
      client.Solve(PolyRequest(client.parameters, binary), num_vars, fujitsu::VariablesOf(binary));
  if (spins) BinaryResultToSpins(r);
  return r;
}

}  // namespace

template <class Params>
typename FujitsuDA3Client<Params>::Result FujitsuDA3Client<Params>::Solve(const Poly<Binary, double>& poly) const {
  return SolveBinary(*this, poly, fujitsu::da3_detail::VariableCount(poly), false);
}
template <class Params>
typename FujitsuDA3Client<Params>::Result FujitsuDA3Client<Params>::Solve(const Poly<Binary, int>& poly) const {
  return SolveBinary(*this, poly, fujitsu::da3_detail::VariableCount(poly), false);
}
template <class Params>
typename FujitsuDA3Client<Params>::Result FujitsuDA3Client<Params>::Solve(const Poly<Ising, double>& poly) const {
  // The variables are counted on the caller's spin polynomial, not on its converted form.
  return SolveBinary(*this, BinaryFormSent(poly), fujitsu::da3_detail::VariableCount(poly), true);
}
template <class Params>
typename FujitsuDA3Client<Params>::Result FujitsuDA3Client<Params>::Solve(const Poly<Ising, int>& poly) const {
  return SolveBinary(*this, BinaryFormSent(poly), fujitsu::da3_detail::VariableCount(poly), true);
}
template <class Params>
typename FujitsuDA3Client<Params>::Result FujitsuDA3Client<Params>::Solve(const QuboMatrix<double>& matrix,
                                                                           double constant) const {
  // The matrix size is the count, so rows without any non-zero cell still have their variable in
  // the result.
  return SolveBinary(*this, PolyFromMatrix(matrix, constant), matrix.size(), false);
}
template <class Params>
typename FujitsuDA3Client<Params>::Result FujitsuDA3Client<Params>::Solve(const QuboMatrix<int>& matrix,
                                                                           int constant) const {
  return SolveBinary(*this, PolyFromMatrix(matrix, constant), matrix.size(), false);
}
template <class Params>
typename FujitsuDA3Client<Params>::Result FujitsuDA3Client<Params>::Solve(const IsingMatrix<double>& matrix,
                                                                           double constant) const {
  // With s = 2x - 1, a coupling 3 s0 s1 becomes 12 x0 x1 - 6 x0 - 6 x1 + 3. The 3 ends up in k and
  // is posted as the polynomial's constant; at x0 = 1, x1 = 0 the sum is -6 + 3 = -3, the spin
  // energy.
  auto [qubo, k] = BinaryFormSent(matrix, constant);
  return SolveBinary(*this, PolyFromMatrix(qubo, k), matrix.size(), true);
}
template <class Params>
typename FujitsuDA3Client<Params>::Result FujitsuDA3Client<Params>::Solve(const IsingMatrix<int>& matrix,
                                                                           int constant) const {
  auto [qubo, k] = BinaryFormSent(matrix, constant);
  // Posted as a term of the integer polynomial: it must fit 32 bits.
  return SolveBinary(*this, PolyFromMatrix(qubo, ConstantSent(k)), matrix.size(), true);
}

// The member functions are defined in this source file, so a client over another parameter set
// would need its own line here to link.
template class FujitsuDA3Client<DA3SolverClientParameters>;

}  // namespace libkavit::client
