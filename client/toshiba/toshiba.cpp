/*
 * Sends quadratic, TSP, QAP and shift problems to a solver over HTTP and turns its JSON answers
 * into results. The matrix and polynomial overloads of Solve produce a text, a size and a constant
 * and meet in SolveText; the ready-made texts skip it and carry neither size nor constant. Both
 * ways lead through Exchange, which probes the server, posts the body and parses the answer, and
 * then to the ClientResult constructor. The constant stays on this side and is added to the
 * energies while parsing. SolveText then checks the solution lengths and, for spin problems,
 * converts the values, in that order.
 */
#include "client/toshiba/toshiba.hpp"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "client/dump_file.hpp"
#include "client/http.hpp"
#include "client/json_read.hpp"
#include "client/spin_values.hpp"
#include "core/matrix_convert.hpp"
#include "core/poly_convert.hpp"
#include "core/sent_form.hpp"
#include "core/utf8_text.hpp"

namespace libkavit::client {

namespace {

using Client = ToshibaSbmClient;
using Result = Client::Result;

constexpr const char* kOctetStream = "application/octet-stream";
constexpr const char* kJson = "application/json";

// ---- small helpers --------------------------------------------------------------

// The answer as JSON text. Outside its strings the writer's text is ASCII,
// so every byte that is not UTF-8 stands in a string (a member name or a
// value): written as an escaped backslash and xNN, the strings read back
// with \xNN, as the result's own texts do.
std::string SerializeDocument(const rapidjson::Value& value) {
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
  value.Accept(writer);
  const std::string_view text(buffer.GetString(), buffer.GetSize());
  if (IsValidUtf8(text)) return std::string(text);
  // The literal is two backslashes and an x. A JSON reader turns the pair into one backslash, so
  // the text stays valid JSON; a single backslash before x would be no JSON escape.
  return EscapeInvalidUtf8(text, "\\\\x");
}

// Null means the name is absent; a member holding JSON null still gives a pointer. `object` must
// be a JSON object, as FindMember requires, and the pointer lives only as long as the document
// that owns the value.
const rapidjson::Value* Member(const rapidjson::Value& object, const char* name) {
  const auto it = object.FindMember(name);
  return it == object.MemberEnd() ? nullptr : &it->value;
}

// A member of the wrong type counts as absent. Integers pass IsNumber too, so 3 reads as 3.0.
double NumberOr(const rapidjson::Value& object, const char* name, double fallback) {
  const rapidjson::Value* v = Member(object, name);
  return v && v->IsNumber() ? v->GetDouble() : fallback;
}

// IsInt holds only for integers that fit 32 signed bits: 3.0 and 3000000000 both give the
// fallback.
std::int32_t IntOr(const rapidjson::Value& object, const char* name, std::int32_t fallback) {
  const rapidjson::Value* v = Member(object, name);
  return v && v->IsInt() ? v->GetInt() : fallback;
}

// Built with the explicit length, so a zero byte inside the string does not cut it short.
std::string StringOr(const rapidjson::Value& object, const char* name, const std::string& fallback) {
  const rapidjson::Value* v = Member(object, name);
  return v && v->IsString() ? std::string(v->GetString(), v->GetStringLength()) : fallback;
}

// The values of a "result" array when every element is an integer; nothing
// otherwise, so a solution is never shifted by a dropped element. The first
// element that is not an integer, or else the first variable a list shorter
// than the `size` variables sent (0: not known) leaves out, is noted in
// `lenient` (unless one already is), with `where` naming the array.
std::optional<std::vector<int>> IntegerValues(const rapidjson::Value& array, std::optional<LenientElement>& lenient,
                                              const std::string& where, std::size_t size) {
  std::vector<int> values;
  values.reserve(array.Size());
  for (const auto& v : array.GetArray()) {
    if (!v.IsInt()) {
      // Every earlier element was pushed, so values.size() is the index of the failing one: [1, 0,
      // 0.5] notes "[2]" after the array's name.
      if (!lenient)
        lenient = LenientElement{where + "[" + std::to_string(values.size()) + "]", utility::json::Excerpt(v)};
      return std::nullopt;
    }
    values.push_back(v.GetInt());
  }
  // A short list is noted but still returned. Its length is also the zero-based index of the first
  // variable left out: 3 values for 5 variables note "3". With `size` 0 the comparison never
  // holds, and an empty list is not noted.
  if (!values.empty() && values.size() < size && !lenient)
    lenient = LenientElement{where, std::to_string(values.size()), LenientElement::Kind::kMissingValue};
  return values;
}

ClientSolution<double> MakeSolution(std::vector<int> values, double energy) {
  ClientSolution<double> s;
  s.values = std::move(values);
  s.energy = energy;
  s.frequency = 1;
  return s;
}

// The best solution: present when "result" is a non-empty array of integers
// and "value" a number.
void ParseBestSolution(std::vector<ClientSolution<double>>& solutions, std::optional<LenientElement>& lenient,
                       const rapidjson::Value& answer, double offset, std::size_t size) {
  // The result constructor calls this before anything has rejected an answer that is no object,
  // and Member may not be used on one.
  if (!answer.IsObject()) return;
  const rapidjson::Value* result = Member(answer, "result");
  const rapidjson::Value* value = Member(answer, "value");
  if (!result || !result->IsArray() || result->Empty() || !value || !value->IsNumber()) return;
  // The reported value excludes the problem's constant: -7 with an offset of 2.5 is stored as
  // -4.5.
  if (auto values = IntegerValues(*result, lenient, "result", size))
    solutions.push_back(MakeSolution(std::move(*values), value->GetDouble() + offset));
}

// Only the two exact texts are told apart; a message that is absent, not a string or unknown
// counts as finished.
toshiba::Message ParseMessage(const rapidjson::Value& answer) {
  const rapidjson::Value* m = Member(answer, "message");
  if (!m || !m->IsString()) return toshiba::Message::kFinished;
  const std::string text(m->GetString(), m->GetStringLength());
  if (text == "timeout") return toshiba::Message::kTimeout;
  if (text == "reached") return toshiba::Message::kReached;
  return toshiba::Message::kFinished;
}

// The further solutions in ascending energy. Elements that are not objects
// with a "result" array, and solutions with a value that is not an integer,
// are left out whole.
std::vector<ClientSolution<double>> ParseOthers(const rapidjson::Value& others, double offset,
                                                std::optional<LenientElement>& lenient, std::size_t size) {
  std::vector<ClientSolution<double>> out;
  if (!others.IsArray()) return out;
  for (rapidjson::SizeType i = 0; i < others.Size(); ++i) {
    const rapidjson::Value& element = others[i];
    if (!element.IsObject()) continue;
    const rapidjson::Value* result = Member(element, "result");
    if (!result || !result->IsArray()) continue;
    // `i` is the position in the server's array, counting skipped elements, so the note still
    // points to the right place after the sort below reorders the solutions.
    auto values = IntegerValues(*result, lenient, "others[" + std::to_string(i) + "].result", size);
    if (!values) continue;
    // Without a numeric "value" the energy is the offset alone. Unlike the best solution, an
    // element is kept in that case, and also when its "result" is empty.
    out.push_back(MakeSolution(std::move(*values), NumberOr(element, "value", 0.0) + offset));
  }
  // std::sort is not stable, so solutions of equal energy may come out in another order than the
  // server gave.
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.energy < b.energy; });
  return out;
}

// ---- query ---------------------------------------------------------------------

template <class T>
std::string QueryValueOf(T value) {
  char buf[400];  // "%f" of the largest double: 309 digits, point, six decimals
  char* end;
  // to_chars ignores the locale, so the decimal point is always a dot, and it writes no
  // terminator, hence the end pointer. A float is widened first, but six decimals hide the
  // difference: 0.1f gives "0.100000".
  if constexpr (std::is_integral_v<T>) end = std::to_chars(buf, buf + sizeof buf, value).ptr;
  else end = std::to_chars(buf, buf + sizeof buf, static_cast<double>(value), std::chars_format::fixed, 6).ptr;
  std::string text(buf, end);
  // Zeros are cut only after a point, so 10 stays "10". 2.500000 becomes "2.5"; 2.000000 becomes
  // "2." and then "2". A value too small for six decimals, such as 0.0000001, ends as "0".
  if (text.find('.') != std::string::npos) {
    text.erase(text.find_last_not_of('0') + 1);
    if (!text.empty() && text.back() == '.') text.pop_back();
  }
  return text;
}

// key=value pairs joined by "&" in key order; value bytes other than
// letters, digits and - _ . ! ~ * ' ( ) written as %XX.
std::string QueryString(const QueryParams& params) {
  // Explicit ranges rather than isalnum keep the choice independent of the locale; bytes above 127
  // match none of them and are encoded.
  const auto plain = [](unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("-_.!~*'()").find(static_cast<char>(c)) != std::string_view::npos;
  };
  std::string out;
  for (const auto& [key, value] : params) {
    if (!out.empty()) out += '&';
    // Keys are written as they are, so they must need no encoding; only values are escaped.
    out += key;
    out += '=';
    out += PercentEncoded(value, plain);
  }
  return out;
}

// Code -1 marks a failure without an HTTP status, which callers can tell from a refusal by the
// server.
[[noreturn]] void ThrowNoResponse(const std::string& message) { throw ToshibaSbmClientError(message, -1); }

// Only too many values are an error here; a shorter solution passes, having been noted while
// parsing. The further solutions are covered as well, since the result constructor appends them to
// `solutions`.
void CheckAnswerSize(const std::vector<ClientSolution<double>>& solutions, std::size_t size) {
  for (const auto& s : solutions)
    if (s.values.size() > size)
      throw ToshibaSbmClientError("The answer holds a solution of " + std::to_string(s.values.size()) +
                                      " values for a problem of " + std::to_string(size) + " variables",
                                  -1);
}

}  // namespace

// ---- texts -----------------------------------------------------------------------

namespace toshiba {

const char* Text(Prefer p) { return p == Prefer::kSpeed ? "speed" : "auto"; }

const char* Text(Stats s) {
  switch (s) {
    case Stats::kSummary: return "summary";
    case Stats::kFull: return "full";
    default: return "none";
  }
}

const char* Text(Message m) {
  switch (m) {
    case Message::kTimeout: return "timeout";
    case Message::kReached: return "reached";
    default: return "finished";
  }
}

std::string ToQueryValue(int value) { return QueryValueOf(value); }
std::string ToQueryValue(float value) { return QueryValueOf(value); }
std::string ToQueryValue(double value) { return QueryValueOf(value); }

// `stats_object` must be a JSON object, which the result constructor checks first. Fields that are
// absent or of another type take the defaults given here.
StatisticalInformation::StatisticalInformation(const rapidjson::Value& stats_object)
    : avg(NumberOr(stats_object, "avg", 0.0)),
      stddev(NumberOr(stats_object, "stddev", 0.0)),
      histogram_width(IntOr(stats_object, "histogram_width", 1)),
      hits(NumberOr(stats_object, "hits", 0.0)) {
  const rapidjson::Value* h = Member(stats_object, "histogram");
  if (!h || !h->IsArray()) return;
  for (const auto& pair : h->GetArray()) {
    // A malformed pair is dropped alone and the rest are kept: [[-5, 3], [1.5, 2]] leaves only
    // (-5, 3).
    if (!pair.IsArray() || pair.Size() != 2 || !pair[0].IsInt() || !pair[1].IsInt()) continue;
    histogram.emplace_back(pair[0].GetInt(), pair[1].GetInt());
  }
}

}  // namespace toshiba

// ---- result ----------------------------------------------------------------------

Timing<ToshibaSbmClient, std::nullptr_t>::Timing(const rapidjson::Value& answer) {
  if (!answer.IsObject()) throw ToshibaSbmClientError("timing json data is not in the object form.", -1);
  wait = NumberOr(answer, "wait", 0.0);
  time = NumberOr(answer, "time", 0.0);
}

ClientResult<ToshibaSbmClient, std::nullptr_t>::ClientResult(const rapidjson::Value& answer, double energy_offset,
                                                             std::size_t size) {
  // Runs first so that the best solution stands at the front of `solutions`. The Timing line that
  // follows throws for an answer that is no object, which is what allows the unguarded member
  // reads after it.
  ParseBestSolution(solutions, lenient, answer, energy_offset, size);
  timing = Timing<ToshibaSbmClient, std::nullptr_t>(answer);
  id = StringOr(answer, "id", "");
  runs = IntOr(answer, "runs", 0);
  message = ParseMessage(answer);
  value = NumberOr(answer, "value", 0.0);
  // `others` is set whenever the key is present, even if empty after parsing. Its solutions are
  // copied behind the best one without removing duplicates, so a solution the server lists in both
  // places appears twice.
  if (const rapidjson::Value* o = Member(answer, "others")) {
    others = ParseOthers(*o, energy_offset, lenient, size);
    solutions.insert(solutions.end(), others->begin(), others->end());
  }
  // From here on an optional field is set exactly when its key is present; a value of the wrong
  // type then reads as empty or 0 instead of leaving the field unset.
  if (const rapidjson::Value* v = Member(answer, "NAME")) NAME = v->IsString() ? std::string(v->GetString(), v->GetStringLength()) : "";
  if (Member(answer, "dt")) dt = NumberOr(answer, "dt", 0.0);
  if (Member(answer, "deeper")) deeper = IntOr(answer, "deeper", 0);
  if (Member(answer, "algo")) algo = IntOr(answer, "algo", 0);
  if (Member(answer, "steps")) steps = IntOr(answer, "steps", 0);
  if (Member(answer, "C")) C = NumberOr(answer, "C", 0.0);
  if (const rapidjson::Value* s = Member(answer, "stats"); s && s->IsObject()) stats.emplace(*s);
  response_json = SerializeDocument(answer);
}

// ---- settings --------------------------------------------------------------------

void Client::Parameters::CheckTime(const Seconds& t) {
  if (t.count() < 0.0) throw std::invalid_argument("time_out must be >= 0");
}

// Copies the stored values but not the accessors: those are bound to the fields of their own
// object, and copying them would tie one object to another. A new parameter must be added here
// too, or copies and moves lose it.
void Client::Parameters::CopyValues(const Parameters& o) {
  steps_ = o.steps_;
  loops_ = o.loops_;
  timeout_ = o.timeout_;
  maxwait_ = o.maxwait_;
  target_ = o.target_;
  prefer_ = o.prefer_;
  stats_ = o.stats_;
  C_ = o.C_;
  dt_ = o.dt_;
  maxout_ = o.maxout_;
  deeper_ = o.deeper_;
  algo_ = o.algo_;
}

QueryParams Client::Parameters::ToQueryParams() const {
  QueryParams params;
  // Takes the optionals whose value ToQueryValue can write directly. The durations and
  // enumerations below need their count or text taken first.
  auto put = [&params](const char* key, const auto& field) {
    if (field) params.emplace(key, toshiba::ToQueryValue(*field));
  };
  put("C", C_);
  put("algo", algo_);
  put("deeper", deeper_);
  put("dt", dt_);
  put("loops", loops_);
  put("maxout", maxout_);
  // Seconds is a duration of double, so count() gives seconds with their fraction: 1.5 s is sent
  // as "1.5".
  if (maxwait_) params.emplace("maxwait", toshiba::ToQueryValue(maxwait_->count()));
  if (prefer_) params.emplace("prefer", toshiba::Text(*prefer_));
  if (stats_) params.emplace("stats", toshiba::Text(*stats_));
  put("steps", steps_);
  put("target", target_);
  if (timeout_) params.emplace("timeout", toshiba::ToQueryValue(timeout_->count()));
  return params;
}

void Client::StoreUrl(std::string& stored, const std::string& v) {
  if (v.empty()) throw std::invalid_argument("url is empty");
  stored = v.back() == '/' ? v : v + "/";
}

// The comparison is exact, so case matters.
void Client::CheckSolver(const std::string& solver) {
  for (const char* name : {"ising", "autoising", "tsp", "qap", "shift"})
    if (solver == name) return;
  throw std::invalid_argument("solver is not appropriately chosen");
}

// ---- exchange ----------------------------------------------------------------------

rapidjson::Document Client::Exchange(const std::string& body, const std::string& solver_name,
                                     const QueryParams& query, const char* content_type, std::size_t num_vars) const {
  HttpClient http(url_, proxy_.value_or(""));
  // Set before the first request, since the limits depend on the problem's size; the same body
  // limit bounds the JSON parse further down.
  http.SetLimits(LimitsFor(num_vars));
  // Only a proxy refusal or a server fault fails the health check; a server
  // that answers the probe otherwise (404, 405, ...) is up.
  struct ProbeAnswered {};
  // The probe posts an empty body to the ising solver whatever `solver_name` is. Its status
  // handler leaves by throwing: ProbeAnswered is swallowed and the solve goes on, while a
  // ToshibaSbmClientError passes this catch and ends the exchange before the problem is sent.
  try {
    http.PostRequest(
        "/solver/ising", std::string(), kOctetStream, HttpHeaders{}, ThrowNoResponse,
        [](int status, const std::string& reason, const std::string& answer) {
          // 407 is HTTP's "Proxy Authentication Required": the request was stopped at the proxy,
          // so nothing is known of the server.
          if (status == 407 || status >= 500)
            throw ToshibaSbmClientError("health check: " + std::to_string(status) + " " + reason + "\n" + answer,
                                        status);
          throw ProbeAnswered{};
        },
        false, false);
  } catch (const ProbeAnswered&) {
  }
  // With steps 100 and timeout 2 on "ising" this gives "/solver/ising?steps=100&timeout=2".
  const std::string path = "/solver/" + solver_name + "?" + QueryString(query);
  // Written before the post, so the request is on record even when sending it fails.
  WriteDumpFileIfWanted(write_request_data_, body);
  const std::string answer = http.PostRequest(
      path, body, content_type, HttpHeaders{}, ThrowNoResponse,
      [](int status, const std::string& reason, const std::string& text) {
        throw ToshibaSbmClientError(std::to_string(status) + " " + reason + "\n" + text, status);
      },
      false, false);
  // Written before parsing, so an answer that is not readable JSON can still be looked at. A
  // request that throws above leaves no response dump.
  WriteDumpFileIfWanted(write_response_data_, answer);
  rapidjson::Document document;
  if (const auto fault = utility::json::Read(document, answer, http.Limits().max_body_bytes))
    throw ToshibaSbmClientError("Response json parse failed: " + *fault, -1);
  return document;
}

rapidjson::Document Client::PostSolve(const std::string& body, const std::string& solver_name,
                                      const QueryParams& query, std::size_t num_vars) const {
  return Exchange(body, solver_name, query, kOctetStream, num_vars);
}

rapidjson::Document Client::PostJsonSolve(const std::string& body, const std::string& solver_name,
                                          const QueryParams& query, std::size_t num_vars) const {
  return Exchange(body, solver_name, query, kJson, num_vars);
}

// ---- solves --------------------------------------------------------------------------

Result Client::SolveText(const std::string& text, std::size_t size, double offset, bool spins) const {
  // Checked before anything is sent: the constant is added to the energies, and a non-finite one
  // would spoil them after the whole solve had been spent.
  if (!std::isfinite(offset)) throw std::invalid_argument("the problem holds a non-finite constant");
  const rapidjson::Document answer = PostSolve(text, solver_, parameters.ToQueryParams(), size);
  Result r(answer, offset, size);
  // Must come after parsing, which fills `solutions`, and it refuses an overlong answer before any
  // conversion.
  CheckAnswerSize(r.solutions, size);
  if (spins) {
    BinaryResultToSpins(r);
    // `others` holds its own copies of the solutions, so converting `solutions` does not reach
    // them; without this step they would stay 0/1.
    if (r.others) BinaryValuesToSpins(*r.others);
  }
  return r;
}

Result Client::Solve(const Poly<Binary, double>& poly) const {
  // The constant is split off because the text has no place for it; SolveText adds it back to the
  // energies. The size is read from the text, so it matches what the server is told.
  auto [text, constant] = toshiba::ToMatrixMarket(poly);
  return SolveText(text, toshiba::ProblemSize(text), constant, false);
}

Result Client::Solve(const Poly<Binary, int>& poly) const {
  auto [text, constant] = toshiba::ToMatrixMarket(poly);
  return SolveText(text, toshiba::ProblemSize(text), constant, false);
}

Result Client::Solve(const Poly<Ising, double>& poly) const {
  // Text and constant both come from the binary form, not from the spin polynomial, so the
  // energies fit the problem actually sent. The final `true` asks for the values to be turned back
  // into spins.
  auto [text, constant] = toshiba::ToMatrixMarket(BinaryFormSent(poly));
  return SolveText(text, toshiba::ProblemSize(text), constant, true);
}

Result Client::Solve(const Poly<Ising, int>& poly) const {
  auto [text, constant] = toshiba::ToMatrixMarket(BinaryFormSent(poly));
  return SolveText(text, toshiba::ProblemSize(text), constant, true);
}

Result Client::Solve(const QuboMatrix<double>& matrix, double constant) const {
  // A matrix has no constant term of its own, so the caller's is passed on as the offset.
  return SolveText(toshiba::ToMatrixMarket(matrix), matrix.size(), constant, false);
}

Result Client::Solve(const QuboMatrix<int>& matrix, int constant) const {
  return SolveText(toshiba::ToMatrixMarket(matrix), matrix.size(), static_cast<double>(constant), false);
}

Result Client::Solve(const IsingMatrix<double>& matrix, double constant) const {
  // `k` replaces the caller's constant from here on, as it belongs to the converted matrix `q`.
  auto [q, k] = BinaryFormSent(matrix, constant);
  return SolveText(toshiba::ToMatrixMarket(q), q.size(), k, true);
}

Result Client::Solve(const IsingMatrix<int>& matrix, int constant) const {
  auto [q, k] = BinaryFormSent(matrix, constant);
  // The constant only shifts the energies, in doubles: the exact one.
  return SolveText(toshiba::ToMatrixMarket(q), q.size(), static_cast<double>(k), true);
}

Result Client::Solve(const toshiba::TSPData& data) const {
  // No size is known for a ready-made text, so it stays 0: short solutions are not noted, no
  // length check is made, and the request limits are those for an unknown size. The set parameters
  // are still sent.
  return Result(PostSolve(data.text, "tsp", parameters.ToQueryParams()), 0.0);
}

Result Client::Solve(const toshiba::QAPData& data) const {
  return Result(PostSolve(data.text, "qap", parameters.ToQueryParams()), 0.0);
}

Result Client::Solve(const toshiba::ShiftData& data) const {
  // Shift data is the one kind posted as JSON; the other texts go out as an octet stream.
  return Result(PostJsonSolve(data.text, "shift", parameters.ToQueryParams()), 0.0);
}

}  // namespace libkavit::client
