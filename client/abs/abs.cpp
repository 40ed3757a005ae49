/*
 * Turns a QUBO matrix into integer CSV text, uploads it, polls the result page and reads one
 * solution from it. The Solve overloads all lead to SolveQubo: polynomials become matrices, and
 * spin problems become binary ones whose answers are turned back into spins. BuildAbsCsv picks the
 * scale factor, which SolveQubo also applies to the target energy and abs_parse_result_text
 * divides out of the energy read, so all three must use the same value. Lines splits the service's
 * texts and Cursor matches single lines. The length of a wait unit is the one changeable setting
 * shared by all clients.
 */
#include "client/abs/abs.hpp"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <stdexcept>
#include <thread>
#include <utility>

#include "client/dump_file.hpp"
#include "client/http.hpp"
#include "client/interrupt.hpp"
#include "client/spin_values.hpp"
#include "core/matrix_convert.hpp"
#include "core/poly_convert.hpp"
#include "core/sent_form.hpp"

namespace libkavit::client {

namespace {

using Result = ABSClient::Result;

constexpr std::size_t kPaddedSize = 32;
// Counts page requests, not waits: 601 requests have 600 waits between them, ten minutes at the
// default wait unit, on top of the time the requests take.
constexpr int kMaxPolls = 601;
constexpr const char* kUploadPath = "/solver/upload.cgi";
constexpr const char* kTooLarge = "problem size too large";
constexpr const char* kNoFilename = "no filename found";
constexpr const char* kBusy = "The solver may be busy. Please try again later.";
constexpr const char* kNoRuntime = "no runtime information in file";
constexpr const char* kNoResult = "no result information in file";
constexpr const char* kNoSpins = "no spins information in file";
constexpr const char* kInvalidSpins = "invalid spins information in file";
constexpr std::string_view kTerminated = "[ABS QUBO Solver Terminated]";
constexpr std::string_view kOneHotRow = "---One-Hot(Row-by-Row)---";
constexpr std::string_view kOneHotColumn = "---One-Hot(Column-by-Column)---";
constexpr std::string_view kFinalSolution = "---Final Solution---";

// Microseconds in one wait unit, one second by default. It is atomic because a waiting thread may
// read it while another sets it.
std::atomic<std::int64_t> g_wait_unit_us{1000000};

// ---- reading the service's texts -------------------------------------------------

// The lines of a text: each up to, not including, a line feed; a carriage
// return before the line feed is dropped too, so a text with CRLF line ends
// reads like one with LF. Text after the last line feed is a last line when
// it is not empty.
class Lines {
 public:
  // Keeps only views, so the text must outlive this object and every line taken from it.
  explicit Lines(std::string_view text) : rest_(text) {}

  bool Next(std::string_view& line) {
    if (rest_.empty()) return false;
    const std::size_t end = rest_.find('\n');
    // The raw line is saved before the carriage return is cut. A text without a further line feed
    // gives `npos` here, and substr then takes all that is left.
    raw_ = line = rest_.substr(0, end);
    rest_ = end == std::string_view::npos ? std::string_view() : rest_.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return true;
  }

  // The last line read with its carriage return, if it had one.
  std::string_view Raw() const { return raw_; }

 private:
  std::string_view rest_;
  std::string_view raw_;
};

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsAlnum(char c) { return IsDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// A cursor over one line for the few fixed line shapes of the service.
struct Cursor {
  std::string_view s;

  // A mismatch leaves the cursor where it was, so a caller can test for an optional part and carry
  // on when it is absent.
  bool Literal(std::string_view word) {
    if (s.substr(0, word.size()) != word) return false;
    s.remove_prefix(word.size());
    return true;
  }
  bool Space() {
    if (s.empty() || !IsSpace(s.front())) return false;
    s.remove_prefix(1);
    return true;
  }
  // The longest non-empty run of characters that `accept` takes (no shape
  // of the service lets a run end early).
  template <class Accept>
  bool Run(Accept accept, std::string_view& out) {
    std::size_t n = 0;
    while (n < s.size() && accept(s[n])) ++n;
    if (n == 0) return false;
    out = s.substr(0, n);
    s.remove_prefix(n);
    return true;
  }
};

bool IsNumberChar(char c) { return IsDigit(c) || c == '.'; }
bool IsSignedChar(char c) { return IsDigit(c) || c == '-'; }

// A number of the form digits[.digits] from the start of `text`; what
// follows a valid number is ignored.
double ReadDecimal(std::string_view text) {
  // from_chars ignores the locale, so the point is the decimal sign everywhere. It leaves `v` at
  // 0.0 when no number can be read, as with "."; "1.2.3" gives 1.2.
  double v = 0.0;
  std::from_chars(text.data(), text.data() + text.size(), v, std::chars_format::fixed);
  return v;
}

// RunTime:\sActual=([0-9.]+)s\sSpecified=([0-9]+)s
bool MatchRunTime(std::string_view line, double& actual, double& specified) {
  Cursor c{line};
  std::string_view a, b;
  if (!c.Literal("RunTime:") || !c.Space() || !c.Literal("Actual=") || !c.Run(IsNumberChar, a) ||
      !c.Literal("s") || !c.Space() || !c.Literal("Specified=") || !c.Run(IsDigit, b) || c.s != "s")
    return false;
  // The outputs are written only once the whole line has matched, so a failed match leaves them
  // alone. "RunTime: Actual=9.8s Specified=10s" gives 9.8 and 10.
  actual = ReadDecimal(a);
  specified = ReadDecimal(b);
  return true;
}

// Result:\sEnergy=([0-9-]+)(|/[0-9-]+)\sTimeToSolution=([0-9.]+)s\s
bool MatchResult(std::string_view line, double& energy, double& time_to_solution) {
  Cursor c{line};
  std::string_view e, ignored, t;
  if (!c.Literal("Result:") || !c.Space() || !c.Literal("Energy=") || !c.Run(IsSignedChar, e)) return false;
  // The part after a slash is optional and its value is dropped, but a slash with nothing valid
  // behind it fails the match.
  if (c.Literal("/") && !c.Run(IsSignedChar, ignored)) return false;
  if (!c.Space() || !c.Literal("TimeToSolution=") || !c.Run(IsNumberChar, t) || !c.Literal("s") || !c.Space() ||
      !c.s.empty())
    return false;
  // An optional minus sign and digits; anything after them is ignored, and
  // a group that does not start so is no energy at all.
  std::string_view digits = e;
  if (!digits.empty() && digits.front() == '-') digits.remove_prefix(1);
  if (digits.empty() || !IsDigit(digits.front())) return false;
  // Counted from the start of `e`, so a minus sign is included: "-12-3" has end 3 and reads as
  // -12, while "--5" was refused above.
  const std::size_t end = std::find_if_not(digits.begin(), digits.end(), IsDigit) - e.begin();
  std::from_chars(e.data(), e.data() + end, energy, std::chars_format::fixed);
  time_to_solution = ReadDecimal(t);
  return true;
}

// \s*xmlhttp\.open\("GET",\s"\.\.(/result/[0-9a-zA-Z]+\.txt)"\);
bool MatchResultPath(std::string_view line, std::string& path) {
  Cursor c{line};
  while (!c.s.empty() && IsSpace(c.s.front())) c.s.remove_prefix(1);
  std::string_view name;
  if (!c.Literal("xmlhttp.open(\"GET\",") || !c.Space() || !c.Literal("\"..")) return false;
  const std::string_view start = c.s;
  if (!c.Literal("/result/") || !c.Run(IsAlnum, name) || !c.Literal(".txt")) return false;
  // The path is what the cursor has passed since `start`, so it begins with the slash after the
  // two dots and ends with ".txt". It must be cut out here, while the cursor still stands right
  // behind it.
  const std::string_view found = start.substr(0, start.size() - c.s.size());
  if (c.s != "\");") return false;
  path = std::string(found);
  return true;
}

// FILE\sERROR.+ (the dot takes anything but line ends).
bool IsErrorLine(std::string_view line) {
  Cursor c{line};
  return c.Literal("FILE") && c.Space() && c.Literal("ERROR") && !c.s.empty() &&
         std::none_of(c.s.begin(), c.s.end(), [](char ch) { return ch == '\n' || ch == '\r'; });
}

// ---- the CSV body ----------------------------------------------------------------------

// 2^(bits-1) - 1, exact as an integer, then as a double.
double LargestSigned(int bits) { return static_cast<double>((std::uint64_t(1) << (bits - 1)) - 1); }

std::int64_t ScaledCell(double value, double scale) {
  // Truncation goes towards zero, so 12.9 becomes 12 and -12.9 becomes -12, and rounding never
  // makes a value larger in size. The negated range test below refuses NaN too, since every
  // comparison with NaN is false.
  const double scaled = std::trunc(value * scale);
  // 2^63 is the first double past the signed 64-bit range.
  if (!(scaled >= -9223372036854775808.0 && scaled < 9223372036854775808.0))
    throw std::invalid_argument("a scaled coefficient does not fit a 64-bit integer");
  return static_cast<std::int64_t>(scaled);
}

template <class T>
QuboMatrix<T> Padded(const QuboMatrix<T>& matrix) {
  // Works on a copy, so the caller's matrix keeps its own size. Results then have the padded
  // number of values, which is why the request carries its size along.
  QuboMatrix<T> padded = matrix;
  if (padded.size() < kPaddedSize) padded.Resize(kPaddedSize);
  return padded;
}

// Writes the rows of the upper triangle, each cell through `cell`.
template <class T, class Cell>
std::string RenderCsv(const QuboMatrix<T>& m, int word_size, Cell cell) {
  const std::size_t n = m.size();
  std::string text;
  // Only a guess of three characters per cell to save reallocations; the string grows when the
  // numbers are longer.
  text.reserve(m.cell_count() * 3 + 32);
  // The longest 64-bit value, -9223372036854775808, takes 20 characters, so to_chars has room for
  // every cell and its error code need not be checked.
  char buffer[24];
  // The first line holds the row count and the word size, such as "32,16". Row i follows with n -
  // i cells, beginning at the diagonal.
  text += std::to_string(n);
  text += ',';
  text += std::to_string(word_size);
  text += '\n';
  for (std::size_t i = 0; i < n; ++i) {
    const T* row = m.row(i);
    for (std::size_t k = 0; i + k < n; ++k) {
      if (k != 0) text += ',';
      char* end = std::to_chars(buffer, buffer + sizeof(buffer), cell(row[k])).ptr;
      text.append(buffer, static_cast<std::size_t>(end - buffer));
    }
    text += '\n';
  }
  return text;
}

int PrecisionFor(const ABSClient::Parameters& p, int word_size) {
  // A precision set by the user wins. Otherwise 16-bit words get 32 and wider words get 64.
  if (const auto& set = p.arithmetic_precision.get()) return *set;
  return word_size == 16 ? 32 : 64;
}

// ---- waits and requests ----------------------------------------------------------------

// Sleeps `units` wait units; Ctrl-C ends the sleep at once.
void Wait(std::int64_t units) {
  // Sleeps in slices of at most kWaitSlice and looks for an interrupt before each one. The check
  // comes before the deadline test, so even a wait of zero length notices an interrupt.
  InterruptScope scope;
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::microseconds(units * g_wait_unit_us.load());
  for (;;) {
    scope.ThrowIfInterrupted();
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return;
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(kWaitSlice, deadline - now));
  }
}

// Both callbacks throw, so a caller that gets a string back has a page to read.
std::string GetAbsResultText(HttpClient& http, const std::string& path) {
  return http.GetRequest(
      path, HttpHeaders{}, [](const std::string& message) { throw ABSError(message, -1); },
      [](int status, const std::string& reason, const std::string& body) {
        throw ABSError(reason + " response: " + body, status);
      },
      /*decompress=*/false);
}

}  // namespace

namespace abs {

// A negative unit is stored as zero, which makes waits end at once.
void SetWaitUnit(std::chrono::microseconds unit) { g_wait_unit_us = std::max<std::int64_t>(0, unit.count()); }
std::chrono::microseconds WaitUnit() { return std::chrono::microseconds(g_wait_unit_us.load()); }

AbsCsvRequest BuildAbsCsv(const ABSClient::Parameters& p, const QuboMatrix<double>& matrix) {
  const QuboMatrix<double> m = Padded(matrix);
  double largest = 0.0;
  for (std::size_t k = 0; k < m.cell_count(); ++k) largest = std::max(largest, std::fabs(m.data()[k]));

  // A word size set by the user comes first, then 32 bits when scaling is on. Without scaling the
  // smallest width that holds the largest coefficient is taken: 40000 needs 32 bits.
  int w;
  if (const auto& set = p.word_size.get()) w = *set;
  else if (p.scale.get()) w = 32;
  else w = largest <= 32767.0 ? 16 : largest <= 2147483647.0 ? 32 : 64;
  AbsCsvRequest r;
  // Must be set before the scale is worked out, because the limit for the target energy depends on
  // it.
  r.precision = PrecisionFor(p, w);
  r.size = m.size();
  if (p.scale.get()) {
    // The factor that stretches the largest coefficient to the end of the word: with 16 bits and a
    // largest value of 10 it is 32767 / 10 = 3276.7. A matrix of zeros, or nearly so, uses 1 and
    // avoids dividing by zero.
    const double v = largest < 1e-10 ? 1.0 : LargestSigned(w) / largest;
    double x = v;
    if (const auto& target = p.target_energy.get()) {
      // A target energy sets a second upper bound on the factor, from the arithmetic precision;
      // the smaller of the two bounds is used.
      const double b = std::fabs(*target) < 1e-10 ? 1.0 : LargestSigned(r.precision) / std::fabs(*target);
      x = std::min(b, v);
    }
    // Above 1 the factor is made whole, 3276.7 to 3276, so that whole coefficients stay whole
    // after scaling. Below 1 it is kept as it is, since rounding down would give zero and wipe out
    // every coefficient.
    r.scale = x > 1.0 ? std::floor(x) : x;
  }
  const double s = r.scale;
  r.text = RenderCsv(m, w, [s](double value) { return ScaledCell(value, s); });
  return r;
}

AbsCsvRequest BuildAbsCsv(const ABSClient::Parameters& p, const QuboMatrix<int>& matrix) {
  const QuboMatrix<int> m = Padded(matrix);
  // Held in 64 bits, and each cell is widened before its absolute value is taken, because the size
  // of the lowest int does not fit an int.
  std::int64_t largest = 0;
  for (std::size_t k = 0; k < m.cell_count(); ++k)
    largest = std::max<std::int64_t>(largest, std::abs(static_cast<std::int64_t>(m.data()[k])));
  // Integer coefficients are sent as they are, whatever the scale parameter says, so the factor
  // keeps its default of 1.0.
  AbsCsvRequest r;
  const auto& set = p.word_size.get();
  const int w = set ? *set : largest <= 32767 ? 16 : 32;
  r.precision = PrecisionFor(p, w);
  r.size = m.size();
  r.text = RenderCsv(m, w, [](int value) { return value; });
  return r;
}

std::string FindAbsResultPath(std::string_view answer) {
  Lines lines(answer);
  std::string_view line;
  std::string path;
  // The first line that matches decides; later ones are not read.
  while (lines.Next(line))
    if (MatchResultPath(line, path)) return path;
  throw std::invalid_argument(kNoFilename);
}

bool IsAbsSolverTerminated(std::string_view page) {
  Lines lines(page);
  std::string_view first;
  // An empty page counts as not finished, so the caller keeps polling. Only the first line is ever
  // examined.
  if (!lines.Next(first)) return false;
  if (first == kTerminated) return true;
  if (IsErrorLine(first)) throw std::runtime_error(std::string(first));
  return false;
}

ClientResult<ABSClient, std::nullptr_t> abs_parse_result_text(std::string_view text, double constant,
                                                              double scale, std::size_t size) {
  Result r;
  Lines lines(text);
  std::string_view line;
  // The loops below share one reader and skip lines they do not know, so the run time, the result
  // and the solution must come in that order. Each loop has its own message for a text that ends
  // too soon.
  for (;;) {
    if (!lines.Next(line)) throw std::invalid_argument(kNoRuntime);
    if (MatchRunTime(line, r.timing.actual_time, r.timing.specified_time)) break;
  }
  double energy = 0.0;
  for (;;) {
    if (!lines.Next(line)) throw std::invalid_argument(kNoResult);
    // The line ends in one white-space character, which may be the carriage
    // return of a CRLF line end.
    if (MatchResult(line, energy, r.timing.time_to_solution) ||
        MatchResult(lines.Raw(), energy, r.timing.time_to_solution))
      break;
  }
  for (;;) {
    if (!lines.Next(line)) throw std::invalid_argument(kNoSpins);
    if (line == kFinalSolution) break;
    // The one-hot marks are seen only between the result line and the solution heading.
    if (line == kOneHotRow) r.one_hot_row = true;
    if (line == kOneHotColumn) r.one_hot_column = true;
  }
  // The values must be on the very next line after the heading.
  if (!lines.Next(line)) throw std::invalid_argument(kNoSpins);
  // One value per uploaded variable: a longer or shorter line would make up
  // or lose variables.
  if (line.size() != size || std::any_of(line.begin(), line.end(), [](char c) { return c != '0' && c != '1'; }))
    throw std::invalid_argument(kInvalidSpins);
  ClientSolution<double> solution;
  solution.values.reserve(line.size());
  for (const char c : line) solution.values.push_back(c - '0');
  // Undoes the scaling first and then adds the constant, which was never part of the matrix:
  // -32760 with scale 3276 and constant 1.5 gives -10 + 1.5 = -8.5.
  solution.energy = energy / scale + constant;
  solution.frequency = 1;
  r.solutions.push_back(std::move(solution));
  return r;
}

}  // namespace abs

// ---- ABSClient ----------------------------------------------------------------------------

void ABSClient::Parameters::CheckTimeout(const std::chrono::seconds& t) {
  if (t.count() < 1 || t.count() > 100) throw std::invalid_argument("time_out must be between 1 to 100");
}

void ABSClient::Parameters::CheckWordSize(const int& w) {
  if (w != 16 && w != 32 && w != 64) throw std::invalid_argument("word_size must be 16, 32 or 64");
}

void ABSClient::Parameters::CheckArithmeticPrecision(const int& p) {
  if (p != 32 && p != 64) throw std::invalid_argument("arithmetic_precision must be 32 or 64");
}

namespace {

void CheckSize(std::size_t n) {
  if (n > ABSClient::num_bits) throw std::invalid_argument(kTooLarge);
}

template <class V, class C>
void CheckPolySize(const Poly<V, C>& poly) {
  // Counts from the highest index and not from the variables used: a polynomial in variables 0 and
  // 40000 needs 40001 rows and is refused. The cast comes before the addition so that it is done
  // in size_t.
  CheckSize(static_cast<std::size_t>(poly.MaxIndex()) + 1);
}

}  // namespace

template <class T>
Result ABSClient::SolveQubo(const QuboMatrix<T>& matrix, double constant) const {
  // Checked before the CSV is built, so an oversized matrix costs no rendering and no request.
  CheckSize(matrix.size());
  const abs::AbsCsvRequest csv = abs::BuildAbsCsv(parameters, matrix);
  const std::optional<std::chrono::seconds>& timeout = parameters.timeout.get();
  const std::int64_t seconds = timeout ? timeout->count() : 0;
  std::int64_t target = 0;
  // The matrix does not contain the constant, so it is taken off before scaling. A target of -8.5
  // with constant 1.5 and scale 3276 is sent as -10 * 3276 = -32760.
  if (const auto& t = parameters.target_energy.get()) target = ScaledCell(*t - constant, csv.scale);

  HttpClient http(url_, proxy_.value_or(""));
  http.SetLimits(LimitsFor(matrix.size()));
  const FormItems items = {
      {"filename", csv.text, "qubo.csv", "text/plain"},
      {"precision", std::to_string(csv.precision), "", ""},
      {"runtime", std::to_string(seconds), "", ""},
      {"target", std::to_string(target), "", ""},
  };
  // Written before the upload, so the request is on disk even when sending it fails.
  WriteDumpFileIfWanted(write_request_data_, csv.text);
  const std::string answer =
      http.PostMultipart(kUploadPath, items, user_name_value, password_value, /*compress=*/false,
                         /*decompress=*/false);

  const std::string path = abs::FindAbsResultPath(answer);
  // The first look at the page comes after the requested run time; from then on there is one wait
  // unit between looks.
  if (seconds > 0) Wait(seconds);
  std::string page;
  for (int attempt = 1;; ++attempt) {
    page = GetAbsResultText(http, path);
    if (abs::IsAbsSolverTerminated(page)) break;
    // Tested before the wait, so the last attempt fails without another sleep.
    if (attempt == kMaxPolls) throw std::runtime_error(kBusy);
    Wait(1);
  }
  // Only a finished page is dumped, and before it is parsed, so a page the parser refuses can
  // still be looked at.
  WriteDumpFileIfWanted(write_response_data_, page);
  // Passes the padded size and not the matrix's own: a problem of 5 variables must come back with
  // 32 values.
  return abs::abs_parse_result_text(page, constant, csv.scale, csv.size);
}

Result ABSClient::Solve(const QuboMatrix<double>& matrix, double constant) const {
  return SolveQubo(matrix, constant);
}
Result ABSClient::Solve(const QuboMatrix<int>& matrix, int constant) const {
  return SolveQubo(matrix, static_cast<double>(constant));
}
Result ABSClient::Solve(const IsingMatrix<double>& matrix, double constant) const {
  // SolveQubo checks the size again, but testing here refuses a large matrix before the work of
  // converting it.
  CheckSize(matrix.size());
  // The constant `c` that comes with the binary form is used from here on instead of the caller's,
  // so the energies returned belong to the spin problem.
  auto [q, c] = BinaryFormSent(matrix, constant);
  return BinaryAnswerToSpins(SolveQubo(q, c));
}
Result ABSClient::Solve(const IsingMatrix<int>& matrix, int constant) const {
  CheckSize(matrix.size());
  auto [q, c] = BinaryFormSent(matrix, constant);
  // The constant shifts the target and the energies, in doubles: the exact
  // one.
  return BinaryAnswerToSpins(SolveQubo(q, static_cast<double>(c)));
}
Result ABSClient::Solve(const Poly<Binary, double>& poly) const {
  // The check has to precede the conversion, whose matrix grows with the square of the highest
  // index.
  CheckPolySize(poly);
  auto [q, c] = ConvertToMatrix(poly);
  return SolveQubo(q, c);
}
Result ABSClient::Solve(const Poly<Binary, int>& poly) const {
  CheckPolySize(poly);
  auto [q, c] = ConvertToMatrix(poly);
  return SolveQubo(q, static_cast<double>(c));
}
Result ABSClient::Solve(const Poly<Ising, double>& poly) const {
  CheckPolySize(poly);
  // Goes through the overload for binary polynomials, and only the finished answer is turned into
  // spins, so the energy is already in the input's units.
  return BinaryAnswerToSpins(Solve(BinaryFormSent(poly)));
}
Result ABSClient::Solve(const Poly<Ising, int>& poly) const {
  CheckPolySize(poly);
  return BinaryAnswerToSpins(Solve(BinaryFormSent(poly)));
}

}  // namespace libkavit::client
