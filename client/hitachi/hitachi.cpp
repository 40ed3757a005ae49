/*
 * Solves quadratic problems on a remote annealing service that works on a 512 by 512 lattice of
 * spins. A Solve call turns a binary problem into spin form where needed, writes the JSON body
 * together with the constant and the cells it used, posts it, and reads the answer back into
 * solutions. The constant is not sent, so it is added to the energies on the way back. Binary jobs
 * get their spins mapped to 0 and 1 as the last step, after the cells named by the answer have
 * been noted.
 */
#include "client/hitachi/hitachi.hpp"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>

#include "client/dump_file.hpp"
#include "client/http.hpp"
#include "client/json.hpp"
#include "client/json_read.hpp"
#include "core/matrix_convert.hpp"
#include "core/poly_convert.hpp"
#include "core/sent_form.hpp"

namespace libkavit::client {

namespace {

using Client = HitachiClient;
using Result = Client::Result;
namespace json = utility::json;

// 512 * 512 cells; the cell at x, y has the number 512 * x + y.
constexpr std::size_t kCells = 262144;
// Cell numbers an answer may use: the lattice and a margin beyond it. An
// entry further out is dropped rather than growing a solution without bound.
constexpr std::int64_t kCellLimit = std::int64_t(1) << 20;

// Gives null for a missing member and also for a value that is not an object, on which FindMember
// must not be called, so callers can test one pointer.
const rapidjson::Value* Member(const rapidjson::Value& object, const char* name) {
  if (!object.IsObject()) return nullptr;
  const auto it = object.FindMember(name);
  return it == object.MemberEnd() ? nullptr : &it->value;
}

// ---- request -----------------------------------------------------------------

void AppendKey(std::string& out, const char* key, bool& first) {
  // The flag first belongs to one JSON object or array: it must be set to true whenever a new one
  // is opened, or the text gets a stray or a missing comma.
  if (!first) out += ',';
  first = false;
  out += '"';
  out += key;
  out += "\":";
}

// An unset value leaves its key out of the request altogether instead of sending null or a
// default.
template <class T>
void AppendOptional(std::string& out, const char* key, const std::optional<T>& value, bool& first) {
  if (!value) return;
  AppendKey(out, key, first);
  if constexpr (std::is_same_v<T, bool>) out += *value ? "true" : "false";
  else if constexpr (std::is_same_v<T, int>) json::AppendInteger(out, *value);
  else json::AppendReal(out, *value);
}

// Splits a cell number into its coordinates, x = v / 512 and y = v % 512: cell 1030 is written as
// 2,6, and the readers below get 512 * 2 + 6 = 1030 back.
void AppendCell(std::string& out, std::uint32_t v) {
  json::AppendInteger(out, v >> 9);
  out += ',';
  json::AppendInteger(out, v & 511u);
}

// Writes one entry as [x1,y1,x2,y2,c]. A linear term names the same cell twice, so a coefficient 3
// on cell 513 becomes [1,1,1,1,3].
template <class C>
void AppendEntry(std::string& out, std::uint32_t a, std::uint32_t b, C c, bool& first) {
  if (!first) out += ',';
  first = false;
  out += '[';
  AppendCell(out, a);
  out += ',';
  AppendCell(out, b);
  out += ',';
  if constexpr (std::is_same_v<C, int>) json::AppendInteger(out, c);
  else json::AppendReal(out, c);  // refuses NaN and infinities
  out += ']';
}

// Everything but the model, left open after "model":[.
std::string RequestHead(const Client::Parameters& p) {
  std::string out = "{\"type\":4";
  // Starts as false because "type" already stands in the object, so the next key needs a comma;
  // the nested objects below start empty and set it to true.
  bool first = false;
  AppendOptional(out, "num_executions", p.num_executions.get(), first);
  out += ",\"parameters\":{";
  first = true;
  AppendOptional(out, "temperature_num_steps", p.temperature_num_steps.get(), first);
  AppendOptional(out, "temperature_step_length", p.temperature_step_length.get(), first);
  AppendOptional(out, "temperature_initial", p.temperature_initial.get(), first);
  AppendOptional(out, "temperature_target", p.temperature_target.get(), first);
  out += "},\"outputs\":{";
  first = true;
  const auto& o = p.outputs;
  AppendOptional(out, "energies", o.energies.get(), first);
  AppendOptional(out, "spins", o.spins.get(), first);
  AppendOptional(out, "execution_time", o.execution_time.get(), first);
  AppendOptional(out, "num_outputs", o.num_outputs.get(), first);
  AppendOptional(out, "averaged_spins", o.averaged_spins.get(), first);
  AppendOptional(out, "averaged_energy", o.averaged_energy.get(), first);
  out += "},\"model\":[";
  return out;
}

// A constant the energies are offset by is not posted; `offset_checked`
// refuses one that is not finite, for energies that are the answer.
template <class C>
Client::Request PolyRequest(const Client::Parameters& p, const Poly<Ising, C>& poly, bool offset_checked = true) {
  Client::Request r;
  r.body = RequestHead(p);
  r.body.reserve(r.body.size() + poly.size() * 24);
  bool first = true;
  for (const auto& [t, c] : poly.terms) {
    // The last index is taken as the highest of the term, which relies on the indices being stored
    // in ascending order. A term on cells 3 and 700 makes r.cells at least 701.
    if (t.size() > 0) r.cells = std::max<std::size_t>(r.cells, std::size_t(t.indices[t.size() - 1]) + 1);
    // Only the lattice's cells are noted: an index past it names no cell.
    for (const std::uint32_t cell : t.indices) {
      if (cell >= kCells) continue;
      if (r.sent.size() <= cell) r.sent.resize(std::size_t(cell) + 1);
      r.sent[cell] = true;
    }
    if (t.size() == 0) r.constant += static_cast<double>(c);
    else if (t.size() == 1) AppendEntry(r.body, t.indices[0], t.indices[0], c, first);
    else if (t.size() == 2) AppendEntry(r.body, t.indices[0], t.indices[1], c, first);
    else throw std::invalid_argument("Input polynomial must be quadratic");
  }
  if (offset_checked) json::CheckFinite(r.constant, "the constant term");
  r.body += "]}";
  return r;
}

template <class C>
Client::Request MatrixRequest(const Client::Parameters& p, const IsingMatrix<C>& m, C constant) {
  Client::Request r;
  r.body = RequestHead(p);
  r.constant = static_cast<double>(constant);
  json::CheckFinite(r.constant, "the constant");
  bool first = true;
  const std::size_t n = m.size();
  r.cells = n;
  r.sent.resize(std::min(n, kCells));
  for (std::size_t i = 0; i < n; ++i) {
    const C* row = m.row(i);
    for (std::size_t j = i; j < n; ++j) {
      // A row is stored from its diagonal on, so column j is found at j - i: for i = 1 and j = 2
      // that is row[1].
      const C c = row[j - i];
      if constexpr (std::is_same_v<C, double>) {
        if (std::fabs(c) <= 1e-10) continue;  // NaN is kept, and refused when written
      } else {
        if (c == 0) continue;
      }
      AppendEntry(r.body, static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(j), c, first);
      // Since i <= j, a column on the lattice means that the row is on it too; the second branch
      // covers a pair with just its row on the lattice.
      if (j < kCells) r.sent[i] = r.sent[j] = true;
      else if (i < kCells) r.sent[i] = true;
    }
  }
  r.body += "]}";
  return r;
}

// ---- answer ------------------------------------------------------------------

// Stores the cell entries [x, y, value] of `entries` into `values` (grown as
// needed) and cuts it to the highest cell stored + 1.
template <class T, class Read>
void ReadCells(const rapidjson::Value& entries, std::vector<T>& values, Read read) {
  // Starting at 0 means that at least one value is left after the cut, even when no entry could be
  // used.
  std::int64_t highest = 0;
  for (const auto& e : entries.GetArray()) {
    if (!e.IsArray()) continue;
    auto coordinate = [&e](rapidjson::SizeType k) -> std::int64_t {
      // A coordinate that is missing or not an integer counts as 0.
      return k < e.Size() && e[k].IsInt64() ? e[k].GetInt64() : 0;
    };
    const std::int64_t x = coordinate(0), y = coordinate(1);
    // Both coordinates are bounded before they are multiplied, so the cell number cannot overflow.
    // The limit is then applied to the result as well: 2047, 511 gives 1048575, the last cell
    // accepted, while 2048, 0 is dropped.
    if (x < 0 || y < 0 || x >= kCellLimit || y >= kCellLimit) continue;
    const std::int64_t cell = 512 * x + y;
    if (cell >= kCellLimit) continue;
    if (static_cast<std::size_t>(cell) >= values.size()) values.resize(static_cast<std::size_t>(cell) + 1, T(0));
    // When a cell is named more than once, the last entry wins.
    values[static_cast<std::size_t>(cell)] = e.Size() > 2 ? read(e[2]) : T(0);
    highest = std::max(highest, cell);
  }
  values.resize(static_cast<std::size_t>(highest) + 1, T(0));
}

// The spins of one solution: `cells` values (the cells the problem uses),
// zero where the answer names no spin. Entries on other cells are dropped,
// so a solution never outgrows the problem. The first entry element that
// is not an integer (read as 0), or else a solution that names no value on
// any cell of the problem (all read as 0), is noted in `lenient` unless one
// already is.
std::vector<int> ReadSpins(const rapidjson::Value& entries, std::size_t cells, rapidjson::SizeType solution,
                           std::optional<LenientElement>& lenient) {
  std::vector<int> values(cells, 0);
  for (rapidjson::SizeType k = 0; k < entries.Size(); ++k) {
    const rapidjson::Value& e = entries[k];
    if (!e.IsArray()) continue;
    // Checks the three elements x, y and value in turn and stops at the first odd one; the path it
    // notes reads like result.spins[0][4][2].
    for (rapidjson::SizeType j = 0; j < 3 && !lenient; ++j)
      if (j >= e.Size() || !e[j].IsInt())
        lenient = LenientElement{
            "result.spins[" + std::to_string(solution) + "][" + std::to_string(k) + "][" + std::to_string(j) + "]",
            j < e.Size() ? json::Excerpt(e[j]) : std::string("(missing)")};
    auto element = [&e](rapidjson::SizeType j) -> std::int64_t {
      return j < e.Size() && e[j].IsInt64() ? e[j].GetInt64() : 0;
    };
    const std::int64_t x = element(0), y = element(1);
    // A y of 512 or more is dropped, because it would land on a cell of the next x: 0, 513 would
    // give the same number as 1, 1. Bounding x by the cell count keeps the product from
    // overflowing.
    if (x < 0 || y < 0 || y >= 512 || x >= std::int64_t(cells)) continue;
    const std::int64_t cell = 512 * x + y;
    if (cell >= std::int64_t(cells)) continue;
    values[static_cast<std::size_t>(cell)] = e.Size() > 2 && e[2].IsInt() ? e[2].GetInt() : 0;
  }
  if (!lenient && cells > 0 && std::all_of(values.begin(), values.end(), [](int v) { return v == 0; }))
    lenient = LenientElement{"result.spins[" + std::to_string(solution) + "]", json::Excerpt(entries),
                             LenientElement::Kind::kNamesNothing};
  return values;
}

double AveragedSpinOf(const rapidjson::Value& v) { return v.IsDouble() ? v.GetDouble() : 0.0; }

// The code -1 keeps this apart from the errors that carry an HTTP status.
[[noreturn]] void ThrowNoResponse(const std::string& message) { throw HitachiCMOSResponseError(message, -1); }

std::string RefusalText(int status, const std::string& reason, const std::string& body) {
  return std::to_string(status) + " " + reason + "\n" + body;
}

}  // namespace

// Takes the text from the "message" member of the service's error object, or the status number as
// text when that member is missing or not a string. The length is passed along so that a NUL
// inside the message does not cut it.
HitachiCMOSError::HitachiCMOSError(const rapidjson::Document& error, int status)
    : CodedClientError(
          [&] {
            const rapidjson::Value* m = Member(error, "message");
            return m && m->IsString() ? std::string(m->GetString(), m->GetStringLength()) : std::to_string(status);
          }(),
          status) {}

// ---- settings ------------------------------------------------------------------

void Client::Parameters::Outputs::CopyValues(const Outputs& o) {
  energies_ = o.energies_;
  spins_ = o.spins_;
  execution_time_ = o.execution_time_;
  num_outputs_ = o.num_outputs_;
  averaged_spins_ = o.averaged_spins_;
  averaged_energy_ = o.averaged_energy_;
}

// Leaves the nested outputs alone; they have a CopyValues of their own.
void Client::Parameters::CopyValues(const Parameters& o) {
  num_executions_ = o.num_executions_;
  temperature_num_steps_ = o.temperature_num_steps_;
  temperature_step_length_ = o.temperature_step_length_;
  temperature_initial_ = o.temperature_initial_;
  temperature_target_ = o.temperature_target_;
}

// ---- requests ------------------------------------------------------------------

Client::Request Client::MakePolyRequest(const Poly<Ising, double>& poly) const { return PolyRequest(parameters, poly); }
Client::Request Client::MakePolyRequest(const Poly<Ising, int>& poly) const { return PolyRequest(parameters, poly); }
Client::Request Client::MakeMatrixRequest(const IsingMatrix<double>& matrix, double constant) const {
  return MatrixRequest(parameters, matrix, constant);
}
Client::Request Client::MakeMatrixRequest(const IsingMatrix<int>& matrix, int constant) const {
  return MatrixRequest(parameters, matrix, constant);
}

// ---- exchange --------------------------------------------------------------------

rapidjson::Document Client::PostSolve(const std::string& body, std::size_t cells) const {
  HttpClient http(url_, proxy_.value_or(""));
  // The limits depend on the size of the problem and must be set before max_bytes is read, since
  // the same bound is used again for parsing the answers.
  http.SetLimits(LimitsFor(cells));
  const std::size_t max_bytes = http.Limits().max_body_bytes;
  // Only a proxy refusal or a server fault fails the probe; any other answer
  // shows the service is there.
  struct ProbeAnswered {};
  try {
    http.PostRequest(
        "/solve", std::string(), std::string(), HttpHeaders{}, ThrowNoResponse,
        [](int status, const std::string& reason, const std::string& answer) {
          if (status == 407 || status >= 500)
            throw HitachiCMOSResponseError(RefusalText(status, reason, answer), status);
          // Thrown to leave PostRequest from inside its callback; the empty handler below catches
          // it and the job goes on.
          throw ProbeAnswered{};
        },
        false, false);
  } catch (const ProbeAnswered&) {
  }
  // Written before the post, so the request is on disk even when the exchange fails.
  WriteDumpFileIfWanted(write_request_data_, body);
  HttpHeaders headers{{"Accept", "application/json"}};
  if (!token_.empty()) headers.emplace("Authorization", "Bearer " + token_);
  const std::string answer = http.PostRequest(
      "/solve", body, "application/json", std::move(headers), ThrowNoResponse,
      [max_bytes](int status, const std::string& reason, const std::string& text) {
        rapidjson::Document error;
        // json::Read returns a fault or nothing, so the negation means that the body was parsed.
        // Such an answer becomes an error with the service's own message, while other text is
        // passed on raw with its status.
        if (!json::Read(error, text, max_bytes)) throw HitachiCMOSError(error, status);
        throw HitachiCMOSResponseError(RefusalText(status, reason, text), status);
      },
      false, false);
  // Dumped before parsing, so an answer that cannot be read is still kept for inspection.
  WriteDumpFileIfWanted(write_response_data_, answer);
  rapidjson::Document document;
  if (const auto fault = json::Read(document, answer, max_bytes))
    throw HitachiCMOSResponseError("Response json parse failed: " + *fault, -1);
  return document;
}

// Reads an answer without any network access. A missing result, or one that is not an object, is
// no error: it gives no solutions, and the job id and status are still read. More energies than
// spins, or more spins than executions, throws.
Result Client::ParseResponse(const rapidjson::Document& answer, double constant, std::size_t cells,
                             std::size_t max_solutions) {
  if (!answer.IsObject()) throw std::invalid_argument("response json is not in the object from.");
  Result r;
  const rapidjson::Value* result = Member(answer, "result");
  if (result && !result->IsObject()) result = nullptr;
  if (result) {
    const rapidjson::Value* e = Member(*result, "energies");
    const rapidjson::Value* s = Member(*result, "spins");
    const rapidjson::SizeType ne = e && e->IsArray() ? e->Size() : 0;
    const rapidjson::SizeType ns = s && s->IsArray() ? s->Size() : 0;
    // An energy without its spins would stand for a configuration of all
    // zeros that the service never reported.
    if (ne > ns)
      throw HitachiCMOSResponseError("The answer holds " + std::to_string(ne) + " energies but only " +
                                         std::to_string(ns) + " spin configurations",
                                     -1);
    // Each execution of the job gives one configuration at most.
    if (ns > max_solutions)
      throw HitachiCMOSResponseError("The answer holds " + std::to_string(ns) + " spin configurations for a job of " +
                                         std::to_string(max_solutions) + " executions",
                                     -1);
    r.solutions.reserve(ns);
    r.named_cells.reserve(ns);
    // The spin list sets the number of solutions. With 3 configurations and 2 energies, the third
    // solution gets NaN as its energy.
    for (rapidjson::SizeType i = 0; i < ns; ++i) {
      ClientSolution<double> sol;
      if ((*s)[i].IsArray()) {
        sol.values = ReadSpins((*s)[i], cells, i, r.lenient);
      } else {
        sol.values.assign(cells, 0);
        if (!r.lenient) r.lenient = LenientElement{"result.spins[" + std::to_string(i) + "]", json::Excerpt((*s)[i])};
      }
      sol.energy = i < ne && (*e)[i].IsNumber() ? (*e)[i].GetDouble() + constant
                                                : std::numeric_limits<double>::quiet_NaN();
      sol.frequency = 1;
      // Read before a binary job maps spins -1 to 0: only a spin names a cell.
      std::vector<bool>& named = r.named_cells.emplace_back(sol.values.size());
      for (std::size_t c = 0; c < sol.values.size(); ++c) named[c] = sol.values[c] != 0;
      r.solutions.push_back(std::move(sol));
    }
    if (const rapidjson::Value* t = Member(*result, "execution_time")) {
      // A real number is cut to an integer, 12.7 to 12. The upper bound stays below 2^64, about
      // 1.845e19, because converting a larger value would be undefined.
      if (t->IsUint64()) r.timing.execution_time = t->GetUint64();
      else if (t->IsNumber() && t->GetDouble() > 0 && t->GetDouble() < 1.8e19)
        r.timing.execution_time = static_cast<std::uint64_t>(t->GetDouble());
    }
  }
  if (const rapidjson::Value* id = Member(answer, "job_id"); id && id->IsString())
    r.job_id.assign(id->GetString(), id->GetStringLength());
  if (const rapidjson::Value* st = Member(answer, "status"); st && st->IsInt()) r.status = st->GetInt();
  r.averaged_energy = std::numeric_limits<double>::quiet_NaN();
  // Without averaged spins in the answer the result keeps all 262144 zeros; with them, ReadCells
  // cuts the list to the highest cell stored + 1.
  r.averaged_spins.assign(kCells, 0.0);
  if (result) {
    if (const rapidjson::Value* a = Member(*result, "averaged_energy"); a && a->IsDouble())
      r.averaged_energy = a->GetDouble() + constant;
    if (const rapidjson::Value* a = Member(*result, "averaged_spins"); a && a->IsArray())
      ReadCells(*a, r.averaged_spins, AveragedSpinOf);
  }
  return r;
}

// ---- solves ------------------------------------------------------------------------

Result Client::SolveRequest(const Request& request, bool binary) const {
  // The service runs the job once when num_executions is left out.
  const int executions = parameters.num_executions.get().value_or(1);
  // The number of executions caps the solutions accepted, and is raised to at least 1 so that a
  // zero or negative setting does not wrap to a huge size.
  Result r = ParseResponse(PostSolve(request.body, request.cells), request.constant, request.cells,
                           static_cast<std::size_t>(std::max(executions, 1)));
  r.sent_cells = request.sent;
  // Turns -1 into 0 and leaves 1 as it is. A cell the answer did not name is 0 too, so afterwards
  // only named_cells tells the two apart. The averaged spins are not mapped.
  if (binary)
    for (auto& s : r.solutions)
      for (int& v : s.values)
        if (v == -1) v = 0;
  return r;
}

Result Client::Solve(const Poly<Binary, double>& poly) const {
  return SolveRequest(MakePolyRequest(SpinFormSent(poly)), true);
}

Result Client::Solve(const Poly<Binary, int>& poly) const {
  return SolveRequest(MakePolyRequest(SpinFormSent(poly)), true);
}

Result Client::Solve(const Poly<Ising, double>& poly) const { return SolveRequest(MakePolyRequest(poly), false); }

Result Client::Solve(const Poly<Ising, int>& poly) const { return SolveRequest(MakePolyRequest(poly), false); }

Result Client::Solve(const QuboMatrix<double>& matrix, double constant) const {
  auto [j, offset] = SpinFormSent(matrix, constant);
  // The sum is added to the reported energies: with constant 2 and offset 3, a reported -7 comes
  // back as -2.
  return SolveRequest(MakeMatrixRequest(j, constant + offset), true);
}

Result Client::Solve(const QuboMatrix<int>& matrix, int constant) const {
  // Made real first, because putting x = (1 + s) / 2 into a product gives quarters, which an
  // integer matrix could not hold.
  auto [j, offset] = SpinFormSent(ToReal(matrix), static_cast<double>(constant));
  return SolveRequest(MakeMatrixRequest(j, static_cast<double>(constant) + offset), true);
}

Result Client::Solve(const IsingMatrix<double>& matrix, double constant) const {
  return SolveRequest(MakeMatrixRequest(matrix, constant), false);
}

Result Client::Solve(const IsingMatrix<int>& matrix, int constant) const {
  return SolveRequest(MakeMatrixRequest(matrix, constant), false);
}

// Takes a problem already in spin form but returns binary values. The check of the constant is
// switched off, so one that is not finite does not stop the job and goes into the energies
// instead.
Result Client::SolveBinaryInSpinForm(const Poly<Ising, double>& spin_form) const {
  return SolveRequest(PolyRequest(parameters, spin_form, false), true);
}

}  // namespace libkavit::client
