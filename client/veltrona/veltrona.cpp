/*
 * Turns a binary or spin problem into JSON text, posts it to a solver over HTTP and reads the
 * answer into a Result. A Solve overload builds the text with MakePolyRequest or MakeMatrixRequest
 * and hands it to Exchange with the number of variables; Exchange sends it through PostSolve,
 * reads the document with ParseResponse and rejects solutions that are too long. Spin problems are
 * first rewritten in binary form, go through the binary Solve, and have their answers turned back
 * into spins. The request text is complete before the first network call, so a problem that cannot
 * be written sends nothing. Gzip compresses large bodies in slices on several threads.
 */
#include "client/veltrona/veltrona.hpp"

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <future>
#include <limits>
#include <ranges>
#include <stdexcept>
#include <type_traits>
#include <utility>

#include "client/dump_file.hpp"
#include "client/http.hpp"
#include "client/json_read.hpp"
#include "client/spin_values.hpp"
#include "core/coefficient.hpp"
#include "core/constraint_penalty.hpp"
#include "core/matrix_convert.hpp"
#include "core/poly_convert.hpp"
#include "core/sent_form.hpp"

namespace libkavit::client {

namespace json = utility::json;

namespace {

using Client = VeltronaClient;
using Result = Client::Result;

constexpr const char* kNotQuadratic = "Poly must be quadratic";
// Objectives with fewer terms are written on the calling thread.
constexpr std::size_t kParallelTermsMin = 4096;

// The choice is by exact type: double goes to the real writer and whatever else to the integer
// one, so another real type, float for instance, would need a branch of its own here.
template <class T>
void AppendNumber(std::string& out, T value) {
  if constexpr (std::is_same_v<T, double>) json::AppendReal(out, value);
  else json::AppendInteger(out, value);
}

// ---- answer ---------------------------------------------------------------------

const rapidjson::Value* Member(const rapidjson::Value& object, const char* name) {
  // RapidJSON's FindMember may be called on an object alone, so this test lets callers pass a
  // value of any kind, the root of an answer included. The pointer returned refers into the
  // document and lives no longer than it does.
  if (!object.IsObject()) return nullptr;
  auto it = object.FindMember(name);
  return it == object.MemberEnd() ? nullptr : &it->value;
}

double NumberOr0(const rapidjson::Value* v) { return v && v->IsNumber() ? v->GetDouble() : 0.0; }

// IsInt holds for a number written as an integer that fits 32 bits, so 2.0 and 3000000000 both
// read as 0.
int Int32Or0(const rapidjson::Value* v) { return v && v->IsInt() ? v->GetInt() : 0; }

// An element that is no number becomes 0.0 and is not dropped, so positions still match the
// server's list: [1, "x", 3] reads as 1, 0, 3.
std::vector<double> Numbers(const rapidjson::Value* v) {
  std::vector<double> out;
  if (!v || !v->IsArray()) return out;
  out.reserve(v->Size());
  for (const auto& e : v->GetArray()) out.push_back(e.IsNumber() ? e.GetDouble() : 0.0);
  return out;
}

// The text of an error answer's member `name` when the body is JSON (read
// under `max_bytes`), or nullopt when it is not JSON; an absent or non-text
// member reads "".
std::optional<std::string> JsonTextMember(const std::string& body, const char* name, std::size_t max_bytes) {
  rapidjson::Document d;
  // Read gives back a description of the fault when it fails, so a true result here means the body
  // is not JSON.
  if (json::Read(d, body, max_bytes)) return std::nullopt;
  const rapidjson::Value* v = Member(d, name);
  // The length is passed along so that text with a NUL character inside is not cut at it.
  if (v && v->IsString()) return std::string(v->GetString(), v->GetStringLength());
  return std::string();
}

std::string StatusText(int status, const std::string& reason) { return std::to_string(status) + ": " + reason; }

// ---- gzip -----------------------------------------------------------------------------

// The fastest level: on request texts (digits and punctuation) it compresses
// about five times faster than the default level for a body some 7% larger,
// which keeps compressing well below the cost of writing the text.
constexpr int kLevel = Z_BEST_SPEED;
constexpr int kMemLevel = 8;
// The reach of deflate matches for the window bits of 15 used below (2^15 bytes); a longer
// dictionary would add nothing.
constexpr std::size_t kWindow = 32768;
// Texts below this size are compressed on the calling thread.
constexpr std::size_t kParallelGzipMin = std::size_t(1) << 20;

[[noreturn]] void ThrowCompression() { throw std::runtime_error("Compression error"); }

// Raw deflate of text[begin, end), primed with the window before `begin` so
// that matches reach back across the slice boundary. A slice that is not the
// last ends on a byte boundary (sync flush), so the slices concatenate into
// one deflate stream.
std::string DeflateSlice(const std::string& text, std::size_t begin, std::size_t end, bool last) {
  // Negative window bits ask zlib for a raw stream with no header or checksum of its own, since
  // Gzip writes one header and one trailer around all slices. A failure here throws before the try
  // block because there is no stream to end yet.
  z_stream s{};
  if (deflateInit2(&s, kLevel, Z_DEFLATED, -15, kMemLevel, Z_DEFAULT_STRATEGY) != Z_OK) ThrowCompression();
  std::string out;
  try {
    if (begin > 0) {
      // A slice beginning at 524288 is primed with the 32768 bytes from 491520 on; one beginning
      // at 1000 has just those 1000 bytes before it. The decoder has the same bytes at hand, as it
      // has already unpacked the earlier slices.
      const std::size_t dict = std::min(begin, kWindow);
      if (deflateSetDictionary(&s, reinterpret_cast<const Bytef*>(text.data() + begin - dict),
                               static_cast<uInt>(dict)) != Z_OK)
        ThrowCompression();
    }
    // The whole slice goes through one deflate call, so the output must fit at once. deflateBound
    // counts on a finishing call, and the extra bytes leave room for the empty block that a sync
    // flush appends.
    out.resize(deflateBound(&s, static_cast<uLong>(end - begin)) + 16);
    s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data() + begin));
    // The narrowing casts hold because Gzip makes no slice longer than 2^30 bytes.
    s.avail_in = static_cast<uInt>(end - begin);
    s.next_out = reinterpret_cast<Bytef*>(out.data());
    s.avail_out = static_cast<uInt>(out.size());
    const int rc = deflate(&s, last ? Z_FINISH : Z_SYNC_FLUSH);
    // The last slice must reach the end of the stream. Any other must have taken all its input, or
    // bytes would be missing at the joint with the next slice.
    if (last ? rc != Z_STREAM_END : (rc != Z_OK || s.avail_in != 0)) ThrowCompression();
    out.resize(out.size() - s.avail_out);
  } catch (...) {
    // The stream's memory is zlib's own and no destructor frees it, so the failing path has to end
    // it as well as the normal one.
    deflateEnd(&s);
    throw;
  }
  deflateEnd(&s);
  return out;
}

// Lowest byte first whatever the machine's byte order, as the gzip trailer needs: 0x01020304 is
// appended as 04 03 02 01.
void AppendLittleEndian32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

}  // namespace

// ---- settings ------------------------------------------------------------------------

void Client::Parameters::Outputs::CheckNumOutputs(const int& n) {
  if (n < 0) throw std::invalid_argument("num_outputs must be >= 0");
}

// The copy goes member by member, so a setting added to Outputs must be added here too, or
// assignment silently leaves the old value in place. The same holds for the two assignment
// operators below.
Client::Parameters::Outputs& Client::Parameters::Outputs::operator=(const Outputs& o) {
  spins_ = o.spins_;
  energies_ = o.energies_;
  sort_ = o.sort_;
  duplicate_ = o.duplicate_;
  feasibilities_ = o.feasibilities_;
  num_outputs_ = o.num_outputs_;
  return *this;
}

// Zero is refused here, while a timeout, a GPU count or a number of outputs of zero passes its
// check.
void Client::Parameters::CheckNumUnitSteps(const int& n) {
  if (n <= 0) throw std::invalid_argument("num_unit_steps must be >= 1");
}
void Client::Parameters::CheckTimeout(const Milliseconds& t) {
  if (t.count() < 0) throw std::invalid_argument("time_out must be >= 0");
}
void Client::Parameters::CheckNumGpus(const int& n) {
  if (n < 0) throw std::invalid_argument("num_gpus must be >= 0");
}

Client::Parameters& Client::Parameters::operator=(const Parameters& o) {
  outputs = o.outputs;
  num_unit_steps_ = o.num_unit_steps_;
  timeout_ = o.timeout_;
  num_gpus_ = o.num_gpus_;
  penalty_calibration_ = o.penalty_calibration_;
  return *this;
}

// The base class copies the settings it holds through its own operator, and the parameters through
// theirs; this body adds what the client itself holds.
Client& Client::operator=(const VeltronaClient& o) {
  EndpointSettings::operator=(o);
  token_ = o.token_;
  compression_ = o.compression_;
  parameters = o.parameters;
  return *this;
}

// ---- request text ----------------------------------------------------------------------

json::Object Client::ParametersToJsonObject() const {
  // Each test asks whether a setting is held, not what its value is: a sort set to false or a
  // num_outputs set to 0 is still written, while one that was not set leaves no key in the
  // request.
  const Parameters& p = parameters;
  json::Object o;
  if (p.num_unit_steps_) o.Append("num_unit_steps", *p.num_unit_steps_);
  if (p.timeout_) o.Append("timeout", static_cast<long long>(p.timeout_->count()));
  if (p.num_gpus_) o.Append("num_gpus", *p.num_gpus_);
  if (p.penalty_calibration_) o.Append("penalty_calibration", *p.penalty_calibration_);
  const Parameters::Outputs& s = p.outputs;
  json::Object outputs;
  if (s.spins_) outputs.Append("spins", *s.spins_);
  if (s.energies_) outputs.Append("energies", *s.energies_);
  if (s.sort_) outputs.Append("sort", *s.sort_);
  if (s.duplicate_) outputs.Append("duplicate", *s.duplicate_);
  if (s.feasibilities_) outputs.Append("feasibilities", *s.feasibilities_);
  if (s.num_outputs_) outputs.Append("num_outputs", *s.num_outputs_);
  // With no output setting held, the key is left out altogether, so no empty object is sent.
  if (!outputs.empty()) o.Append("outputs", std::move(outputs));
  return o;
}

// Each term becomes one element: its indices followed by its coefficient, or the bare number for
// the constant. So 3·x0·x1 - 2·x4 + 5 gives the elements [0,1,3], [4,-2] and 5, in the order in
// which the polynomial holds its terms.
template <class T>
void Client::AppendPolynomial(std::string& out, const Poly<Binary, T>& poly, bool parallel) {
  json::Serialize(
      out, poly.terms,
      [](std::string& text, const auto& entry) {
        const auto& [term, c] = entry;
        switch (term.size()) {
          case 0:
            AppendNumber(text, c);
            // Leaves before the shared tail below, which would add a comma and a closing bracket
            // to a constant that opened none.
            return;
          case 1:
            text.push_back('[');
            json::AppendInteger(text, term.indices[0]);
            break;
          case 2:
            text.push_back('[');
            json::AppendInteger(text, term.indices[0]);
            text.push_back(',');
            json::AppendInteger(text, term.indices[1]);
            break;
          default:
            // A term of three or more variables has no form in the request. The degree is checked
            // here, while writing, and not in a pass of its own.
            throw std::out_of_range(kNotQuadratic);
        }
        text.push_back(',');
        AppendNumber(text, c);
        text.push_back(']');
      },
      parallel);
}

template <class T>
std::string Client::SerializePolynomial(const Poly<Binary, T>& poly) {
  std::string out;
  AppendPolynomial(out, poly);
  return out;
}

// The writer given to Append holds the polynomial by reference, so the polynomial must outlive the
// object's Dump. The callers keep to this by building and dumping the object within one call; the
// matrix and constraint writers below rely on the same rule.
template <class T>
void Client::AddPolyToJson(json::Object& object, const Poly<Binary, T>& poly) const {
  // A large objective is written in ordered chunks on several threads (the
  // text is the same); the small polynomials of constraints never are.
  object.Append("polynomial",
                [&poly](std::string& out) { AppendPolynomial(out, poly, poly.size() >= kParallelTermsMin); });
}

template <class T>
void Client::AddMatrixToJson(json::Object& object, const QuboMatrix<T>& matrix, T constant) const {
  object.Append("matrix", [&matrix](std::string& out) {
    const std::size_t n = matrix.size();
    json::Serialize(
        out, std::views::iota(std::size_t(0), n),
        [&matrix, n](std::string& text, std::size_t r) {
          const T* row = matrix.row(r);
          text.push_back('[');
          // Row r gives n - r numbers, so a matrix of size 3 is written as rows of 3, 2 and 1
          // numbers, six in all. What row(r) points at must hold at least that many.
          for (std::size_t k = 0; k < n - r; ++k) {
            if (k) text.push_back(',');
            AppendNumber(text, row[k]);
          }
          text.push_back(']');
        },
        true);
  });
  // An integer constant is always written, 0 included; a real one is left
  // out when the zero rule calls it zero.
  if (std::is_integral_v<T> || !IsZero(constant)) object.Append("constant", constant);
}

template <class T, class W>
void Client::AddConstraintsToJson(json::Object& object, const SentConstraints<Binary, T, W>& terms) const {
  object.Append("constraints", [&terms](std::string& out) {
    auto render = [](std::string& text, const SentConstraint<Binary, T, W>& term) {
      const Constraint<Binary, T>& c = *term.constraint;
      // A condition can be sent as it stands only together with the polynomial it bounds. If
      // either is absent, the constraint is stated through its penalty instead: the penalty must
      // equal 0.
      const bool native = c.condition && term.poly;
      text += "{\"multiplier\":";
      AppendNumber(text, term.weight);
      text += ",\"penalty\":";
      AppendPolynomial(text, *term.penalty);
      text += ",\"condition\":{\"left\":";
      // With kind 1, value 3 and a polynomial x0 + x1 + x2 + x3, the condition reads left = that
      // polynomial, op "LE", right 3. Without them, the left side is the penalty, op is "EQ" (kind
      // 0) and right is 0.
      AppendPolynomial(text, native ? *term.poly : *term.penalty);
      text += ",\"op\":";
      json::AppendQuoted(text, veltrona::ConditionOp(native ? c.condition->kind : 0));
      text += ",\"right\":";
      AppendNumber(text, native ? c.condition->value : T(0));
      text += "}}";
    };
    // Constraints may be rendered side by side, which works because render captures nothing and
    // each call writes to the text it is given. The polynomials inside one constraint are then
    // written without threads of their own.
    json::Serialize(out, std::ranges::subrange(terms.begin(), terms.end()), render, true);
  });
}

template <class T>
std::string Client::MakePolyRequest(const Poly<Binary, T>& poly) const {
  json::Object o = ParametersToJsonObject();
  AddPolyToJson(o, poly);
  return o.Dump(false);
}

template <class T>
std::string Client::MakeMatrixRequest(const QuboMatrix<T>& matrix, T constant) const {
  json::Object o = ParametersToJsonObject();
  AddMatrixToJson(o, matrix, constant);
  return o.Dump(false);
}

template <class T, class C, class W>
std::string Client::MakePolyRequest(const Poly<Binary, T>& poly, const SentConstraints<Binary, C, W>& terms) const {
  json::Object o = ParametersToJsonObject();
  AddPolyToJson(o, poly);
  AddConstraintsToJson(o, terms);
  return o.Dump(false);
}

template <class T, class C, class W>
std::string Client::MakeMatrixRequest(const QuboMatrix<T>& matrix, T constant,
                                      const SentConstraints<Binary, C, W>& terms) const {
  json::Object o = ParametersToJsonObject();
  AddMatrixToJson(o, matrix, constant);
  AddConstraintsToJson(o, terms);
  return o.Dump(false);
}

// The template bodies live in this source file, so other files can link to the types listed here
// and no others. The three sets for objective, constraint and weight match the Solve overloads
// made by the macro further down; a new set needs a line in both places.
template void Client::AppendPolynomial(std::string&, const Poly<Binary, double>&, bool);
template void Client::AppendPolynomial(std::string&, const Poly<Binary, int>&, bool);
template std::string Client::SerializePolynomial(const Poly<Binary, double>&);
template std::string Client::SerializePolynomial(const Poly<Binary, int>&);
template std::string Client::MakePolyRequest(const Poly<Binary, double>&) const;
template std::string Client::MakePolyRequest(const Poly<Binary, int>&) const;
template std::string Client::MakeMatrixRequest(const QuboMatrix<double>&, double) const;
template std::string Client::MakeMatrixRequest(const QuboMatrix<int>&, int) const;
template std::string Client::MakePolyRequest(const Poly<Binary, double>&,
                                             const SentConstraints<Binary, double, double>&) const;
template std::string Client::MakePolyRequest(const Poly<Binary, int>&,
                                             const SentConstraints<Binary, int, int>&) const;
template std::string Client::MakePolyRequest(const Poly<Binary, double>&,
                                             const SentConstraints<Binary, int, double>&) const;
template std::string Client::MakeMatrixRequest(const QuboMatrix<double>&, double,
                                               const SentConstraints<Binary, double, double>&) const;
template std::string Client::MakeMatrixRequest(const QuboMatrix<int>&, int,
                                               const SentConstraints<Binary, int, int>&) const;
template std::string Client::MakeMatrixRequest(const QuboMatrix<double>&, double,
                                               const SentConstraints<Binary, int, double>&) const;

// ---- exchange ----------------------------------------------------------------------------

rapidjson::Document Client::PostSolve(const std::string& request, std::size_t num_vars) const {
  HttpClient http(url_, proxy_ ? *proxy_ : std::string());
  http.SetLimits(LimitsFor(num_vars));
  // The limit on the size of a body also bounds the JSON reads, those of error bodies included, so
  // one number chosen from the problem size governs both.
  const std::size_t max_bytes = http.Limits().max_body_bytes;
  rapidjson::Document answer;
  // The code -1 marks a failure without an HTTP status of its own: no response, an answer that is
  // not JSON, or one that does not fit the problem.
  auto no_response = [](const std::string& message) -> void { throw VeltronaError(message, -1); };

  HttpHeaders health_headers;
  if (!token_.empty()) health_headers.emplace("Authorization", "Bearer " + token_);
  // Copied now because the health request below moves its headers away; taken later, the copy
  // could lack the authorization.
  HttpHeaders solve_headers = health_headers;

  // Asked first, so that a server that is down or refuses the token shows itself before the
  // request is dumped, compressed and uploaded.
  http.GetRequest(
      "/health", std::move(health_headers), no_response,
      [max_bytes](int status, const std::string& reason, const std::string& body) -> void {
        const auto text = JsonTextMember(body, "status", max_bytes);
        // A body of {"status":"busy"} gives "status busy"; a body that is not JSON falls back to
        // the HTTP status and reason.
        throw VeltronaError(text ? "status " + *text : StatusText(status, reason), status);
      },
      false);

  // The dump takes the readable text, before compression, and is written before the upload, so it
  // is there to look at even when the solve fails.
  WriteDumpFileIfWanted(write_request_data_, request);

  std::string compressed;
  if (compression_) {
    compressed = veltrona::Gzip(request);
    solve_headers.emplace("Content-Encoding", "gzip");
  }
  // Both arms of the choice are strings that already exist, so choosing between them copies
  // neither, which matters for large requests.
  std::string body = http.PostRequest(
      "/solve", compression_ ? compressed : request, "application/json", std::move(solve_headers), no_response,
      [max_bytes](int status, const std::string& reason, const std::string& body) -> void {
        const auto text = JsonTextMember(body, "error", max_bytes);
        throw VeltronaError(text ? *text : StatusText(status, reason), status);
      },
      false, false);
  // Swapping with an empty string gives the memory back before the answer is parsed; clear() would
  // keep the capacity.
  std::string().swap(compressed);

  // Written before the parse, so an answer that cannot be read is still kept for inspection.
  WriteDumpFileIfWanted(write_response_data_, body);

  if (const auto fault = json::Read(answer, body, max_bytes)) throw VeltronaError("Response json parse failed: " + *fault, -1);
  return answer;
}

Result Client::ParseResponse(const rapidjson::Document& answer) {
  Result r;
  const rapidjson::Value& root = answer;
  if (root.IsObject()) {
    // Takes the place of a missing list, so the sizes and loops below need no null checks. It is
    // static because the references bound to it are used throughout the block.
    static const rapidjson::Value kEmpty(rapidjson::kArrayType);
    const rapidjson::Value* e = Member(root, "energies");
    const rapidjson::Value* s = Member(root, "spins");
    const rapidjson::Value& energies = e && e->IsArray() ? *e : kEmpty;
    const rapidjson::Value& spins = s && s->IsArray() ? *s : kEmpty;
    // The longer list decides: with 3 energies and 2 spin lists there are three solutions, the
    // third with its energy but no values.
    const rapidjson::SizeType n = std::max(energies.Size(), spins.Size());
    r.solutions.resize(n);
    for (rapidjson::SizeType i = 0; i < n; ++i) {
      ClientSolution<double>& sol = r.solutions[i];
      if (i < spins.Size() && spins[i].IsArray()) {
        sol.values.reserve(spins[i].Size());
        for (const auto& v : spins[i].GetArray()) {
          // The first departure alone is recorded. Since every earlier element added one value,
          // the size of values is the index of the current one, so this must come before the push:
          // a bad sixth element of the third list is named spins[2][5].
          if (!v.IsInt() && !r.lenient)
            r.lenient = LenientElement{"spins[" + std::to_string(i) + "][" + std::to_string(sol.values.size()) + "]",
                                       json::Excerpt(v)};
          // A 0 stands in for an element that is no 32-bit integer, so that later values keep
          // their variable's index.
          sol.values.push_back(v.IsInt() ? v.GetInt() : 0);
        }
      } else if (i < spins.Size() && !r.lenient) {
        r.lenient = LenientElement{"spins[" + std::to_string(i) + "]", json::Excerpt(spins[i])};
      }
      // Not a number, where 0 would pass for a real energy. Code that orders solutions by energy
      // must allow for it, as every ordered comparison with NaN is false.
      sol.energy = i < energies.Size() && energies[i].IsNumber() ? energies[i].GetDouble()
                                                                   : std::numeric_limits<double>::quiet_NaN();
      sol.frequency = 1;
    }
  }
  // These reads can stand outside the object test above because Member returns nullptr for a root
  // of any other kind.
  if (const rapidjson::Value* t = Member(root, "execution_time"); t && t->IsObject()) {
    r.timing.annealing_time = NumberOr0(Member(*t, "annealing_time"));
    r.timing.queue_time = NumberOr0(Member(*t, "queue_time"));
    r.timing.cpu_time = NumberOr0(Member(*t, "cpu_time"));
    r.timing.time_stamps = Numbers(Member(*t, "time_stamps"));
  }
  if (const rapidjson::Value* p = Member(root, "execution_parameters"); p && p->IsObject()) {
    auto& x = r.execution_parameters;
    x.num_unit_steps = Int32Or0(Member(*p, "num_unit_steps"));
    x.timeout = NumberOr0(Member(*p, "timeout"));
    x.num_gpus = Int32Or0(Member(*p, "num_gpus"));
    x.num_iterations = Int32Or0(Member(*p, "num_iterations"));
    const rapidjson::Value* pc = Member(*p, "penalty_calibration");
    // Only a JSON true counts; 1 or "true" reads as false.
    x.penalty_calibration = pc && pc->IsTrue();
    x.penalty_multipliers = Numbers(Member(*p, "penalty_multipliers"));
    const rapidjson::Value* v = Member(*p, "version");
    if (v && v->IsString()) x.version.assign(v->GetString(), v->GetStringLength());
  }
  if (const rapidjson::Value* f = Member(root, "feasibilities"); f && f->IsArray()) {
    r.feasibilities.reserve(f->Size());
    // One flag for each element, in the server's order; anything but true counts as not feasible.
    // The length is not matched against the number of solutions.
    for (const auto& v : f->GetArray()) r.feasibilities.push_back(v.IsTrue() ? 1 : 0);
  }
  return r;
}

Result Client::Exchange(const std::string& request, std::size_t num_vars) const {
  // The document is a temporary that is gone after this statement, so ParseResponse must copy
  // whatever it keeps.
  Result r = ParseResponse(PostSolve(request, num_vars));
  // Values are indexed by variable: a longer list would name variables the
  // problem does not have.
  for (const auto& s : r.solutions)
    if (s.values.size() > num_vars)
      throw VeltronaError("The response holds a solution of " + std::to_string(s.values.size()) +
                              " values for a problem of " + std::to_string(num_vars) + " variables",
                          -1);
  return r;
}

// ---- solve -------------------------------------------------------------------------------------

namespace {

// Constraints may use variables that the objective does not. With an objective up to x3 and a
// constraint reaching x9 the count must be 10, or Exchange would reject a correct answer of ten
// values.
template <class T, class W>
std::size_t ConstraintVariableCount(const SentConstraints<Binary, T, W>& terms) {
  std::size_t n = 0;
  for (const auto& t : terms) {
    n = std::max(n, veltrona::VariableCount(*t.penalty));
    if (t.poly) n = std::max(n, veltrona::VariableCount(*t.poly));
  }
  return n;
}

}  // namespace

Result Client::Solve(const Poly<Binary, double>& poly) const {
  return Exchange(MakePolyRequest(poly), veltrona::VariableCount(poly));
}
Result Client::Solve(const Poly<Binary, int>& poly) const {
  return Exchange(MakePolyRequest(poly), veltrona::VariableCount(poly));
}
// The binary overload does the sending and the checks, so these add nothing but the change of
// variables on the way in and on the way out.
Result Client::Solve(const Poly<Ising, double>& poly) const { return BinaryAnswerToSpins(Solve(BinaryFormSent(poly))); }
Result Client::Solve(const Poly<Ising, int>& poly) const { return BinaryAnswerToSpins(Solve(BinaryFormSent(poly))); }
Result Client::Solve(const QuboMatrix<double>& matrix, double constant) const {
  return Exchange(MakeMatrixRequest(matrix, constant), matrix.size());
}
Result Client::Solve(const QuboMatrix<int>& matrix, int constant) const {
  return Exchange(MakeMatrixRequest(matrix, constant), matrix.size());
}
// "constant" is a number of the matrix's type: an integer one must fit 32
// bits.
Result Client::Solve(const IsingMatrix<double>& matrix, double constant) const {
  // Replacing spins by binary variables leaves constant parts behind, so the constant that goes
  // out is k, from the conversion, and not the caller's own.
  auto [q, k] = BinaryFormSent(matrix, constant);
  return BinaryAnswerToSpins(Solve(q, ConstantSent(k)));
}
Result Client::Solve(const IsingMatrix<int>& matrix, int constant) const {
  auto [q, k] = BinaryFormSent(matrix, constant);
  return BinaryAnswerToSpins(Solve(q, ConstantSent(k)));
}

// Makes the polynomial and the matrix overload for one set of types: T for the objective, C for
// the constraints' polynomials, W for their weights. The size given to Exchange is the larger of
// what the objective and the constraints span.
#define CORVANE_VELTRONA_SOLVE_WITH_TERMS(T, C, W)                                                              \
  Result Client::Solve(const Poly<Binary, T>& poly, const SentConstraints<Binary, C, W>& terms) const {         \
    const std::string request = MakePolyRequest(poly, terms);                                                   \
    return Exchange(request, std::max(veltrona::VariableCount(poly), ConstraintVariableCount(terms)));          \
  }                                                                                                             \
  Result Client::Solve(const QuboMatrix<T>& matrix, T constant, const SentConstraints<Binary, C, W>& terms)     \
      const {                                                                                                   \
    const std::string request = MakeMatrixRequest(matrix, constant, terms);                                     \
    return Exchange(request, std::max(matrix.size(), ConstraintVariableCount(terms)));                          \
  }
CORVANE_VELTRONA_SOLVE_WITH_TERMS(double, double, double)
CORVANE_VELTRONA_SOLVE_WITH_TERMS(int, int, int)
CORVANE_VELTRONA_SOLVE_WITH_TERMS(double, int, double)
#undef CORVANE_VELTRONA_SOLVE_WITH_TERMS

// ---- helpers ----------------------------------------------------------------------------------

namespace veltrona {

// The highest index plus one, so gaps count: terms x0·x1 and x7 give 8. Only a term's last index
// is looked at, which relies on each term holding its indices in ascending order. A polynomial
// with no terms, or with just a constant, gives 0.
template <class T>
std::size_t VariableCount(const Poly<Binary, T>& poly) {
  std::size_t n = 0;
  for (const auto& [t, c] : poly.terms)
    if (!t.empty()) n = std::max<std::size_t>(n, std::size_t(t.indices[t.size() - 1]) + 1);
  return n;
}
template std::size_t VariableCount(const Poly<Binary, double>&);
template std::size_t VariableCount(const Poly<Binary, int>&);

const char* ConditionOp(std::int32_t kind) {
  switch (kind) {
    case 0: return "EQ";
    case 1: return "LE";
    case 2: return "GE";
    case 3: return "LT";
    case 4: return "GT";
    // An unlisted kind gives empty text and not a null pointer, so the caller can quote the result
    // without a test.
    default: return "";
  }
}

// Deflates slices of the text independently, joins them in order and wraps them as one gzip
// member. The number of slices can change the compressed bytes, but not the text they unpack to.
std::string Gzip(const std::string& text) {
  static constexpr unsigned char kHeader[10] = {0x1f, 0x8b, 8, 0, 0, 0, 0, 0, 0, 3};
  constexpr std::size_t kMaxSlice = std::size_t(1) << 30;  // what one zlib call takes
  const std::size_t n = text.size();
  std::size_t slices = 1;
  // Each thread should get about half the threshold or more: 3 MiB with 8 threads gives min(8, 6)
  // = 6 slices of 524288 bytes, and a text of exactly 1 MiB gives at most 2.
  if (n >= kParallelGzipMin) slices = std::min<std::size_t>(json::RenderThreads(), n / (kParallelGzipMin / 2));
  // The size limit overrides the thread count: a 3 GiB text is cut in 3 even when one thread is
  // available. Rounding up here and in the step below keeps every slice within 2^30 bytes.
  slices = std::max(slices, (n + kMaxSlice - 1) / kMaxSlice);
  const std::size_t step = std::max<std::size_t>(1, (n + slices - 1) / slices);

  // Each slice: its deflated text and the CRC-32 of its bytes.
  auto work = [&text, n](std::size_t begin, std::size_t end) {
    const uLong crc = crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(text.data() + begin),
                            static_cast<uInt>(end - begin));
    // The slice that ends at the end of the text closes the stream. For an empty text this is the
    // first and only slice, with begin and end both 0.
    return std::make_pair(DeflateSlice(text, begin, end, end == n), crc);
  };
  std::vector<std::future<std::pair<std::string, uLong>>> parts;
  std::vector<std::size_t> lengths;
  // The second condition lets an empty text through once, so that it too yields a finished stream.
  for (std::size_t begin = 0; begin < n || parts.empty(); begin += step) {
    const std::size_t end = std::min(n, begin + step);
    lengths.push_back(end - begin);
    // A single slice is deferred and runs on the calling thread inside get(). The workers read the
    // text by reference, and a future from std::async waits for its task when destroyed, so none
    // outlives this call even when another slice throws.
    parts.push_back(std::async(slices > 1 ? std::launch::async : std::launch::deferred, work, begin, end));
  }
  std::string out(reinterpret_cast<const char*>(kHeader), sizeof kHeader);
  uLong crc = crc32(0L, Z_NULL, 0);
  for (std::size_t k = 0; k < parts.size(); ++k) {
    // Taken in text order, whichever worker finishes first; get() also rethrows a worker's
    // compression error here.
    auto [deflated, part_crc] = parts[k].get();
    out += deflated;
    // Joins the two checksums without reading the text again; the length must be that of the
    // part's original bytes, not of its deflated form.
    crc = crc32_combine(crc, part_crc, static_cast<z_off_t>(lengths[k]));
  }
  AppendLittleEndian32(out, static_cast<std::uint32_t>(crc));
  // The trailer has room for the length modulo 2^32, so a text of 4 GiB plus 5 bytes records 5.
  AppendLittleEndian32(out, static_cast<std::uint32_t>(n & 0xFFFFFFFFu));
  return out;
}

}  // namespace veltrona

}  // namespace libkavit::client
