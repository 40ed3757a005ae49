// The Matrix Market text of a quadratic binary problem: the header, the size
// line "n n entries", then one "\n<row> <column> <value>" per non-zero
// coefficient, row >= column, both 1-based; no final newline.
#include <bit>
#include <charconv>
#include <cstring>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <type_traits>

#include "client/toshiba/toshiba.hpp"

namespace libkavit::client::toshiba {

namespace {

constexpr const char* kHeader = "%%MatrixMarket matrix coordinate real symmetric\n";
constexpr const char* kNotQuadratic = "argument poly must be quadratic equation";
constexpr const char* kNoNonZero = "matrix MUST contain non-zero elements.";
// Room for one entry line: two 20-digit integers, a value of up to 309
// integer digits with sign, point and six decimals, separators.
constexpr std::size_t kMaxEntry = 2 * 20 + 320 + 4;

// A coefficient the server could not read as a number is refused before
// anything is sent.
[[noreturn]] void ThrowNonFinite(double value) {
  throw std::invalid_argument(std::string("the problem holds a non-finite coefficient (") +
                              (std::isnan(value) ? "nan" : value > 0 ? "inf" : "-inf") + ")");
}

// Writes |v| with six decimals, rounded as printf rounds the exact binary
// value (half to even), when that can be done in 128-bit integer arithmetic:
// |v| * 10^6 = m * 10^6 / 2^shift for the 53-bit mantissa m. Returns nullptr
// for values out of that range.
char* WriteFixedSixFast(char* p, double v) {
  const std::uint64_t bits = std::bit_cast<std::uint64_t>(v) & ~(std::uint64_t(1) << 63);
  const int biased = static_cast<int>(bits >> 52);
  if (biased == 0x7FF) return nullptr;
  std::uint64_t m = bits & ((std::uint64_t(1) << 52) - 1);
  int shift;
  if (biased == 0) {
    shift = 1074;
  } else {
    m |= std::uint64_t(1) << 52;
    shift = 1075 - biased;
  }
  std::uint64_t scaled;  // round(|v| * 10^6)
  if (m == 0 || shift > 120) {
    scaled = 0;  // below 2^-67: rounds to 0.000000
  } else if (shift <= 0) {
    return nullptr;  // 2^53 and above: not worth a special path
  } else {
    const unsigned __int128 product = static_cast<unsigned __int128>(m) * 1000000u;
    const unsigned __int128 q = product >> shift;
    const unsigned __int128 r = product & ((static_cast<unsigned __int128>(1) << shift) - 1);
    const unsigned __int128 half = static_cast<unsigned __int128>(1) << (shift - 1);
    if (q >= (static_cast<unsigned __int128>(1) << 63)) return nullptr;
    scaled = static_cast<std::uint64_t>(q);
    if (r > half || (r == half && (scaled & 1))) ++scaled;
  }
  p = std::to_chars(p, p + 20, scaled / 1000000).ptr;
  *p++ = '.';
  std::uint64_t fraction = scaled % 1000000;
  for (int k = 5; k >= 0; --k) {
    p[k] = static_cast<char>('0' + fraction % 10);
    fraction /= 10;
  }
  return p + 6;
}

// Appends "\n<row> <column> <value>"; the value as "%f" writes it.
template <class C>
void AppendEntry(std::string& out, std::uint64_t row, std::uint64_t column, C value) {
  char buf[kMaxEntry];
  char* const end = buf + sizeof buf;
  char* p = buf;
  *p++ = '\n';
  // Each integer gets room for its 20 digits at most.
  p = std::to_chars(p, p + 20, row).ptr;
  *p++ = ' ';
  p = std::to_chars(p, p + 20, column).ptr;
  *p++ = ' ';
  if constexpr (std::is_integral_v<C>) {
    p = std::to_chars(p, p + 20, value).ptr;
    std::memcpy(p, ".000000", 7);
    p += 7;
  } else {
    const double v = static_cast<double>(value);
    if (!std::isfinite(v)) ThrowNonFinite(v);
    char* q = p;
    if (std::signbit(v)) *q++ = '-';
    q = WriteFixedSixFast(q, v);
    p = q ? q : std::to_chars(p, end, v, std::chars_format::fixed, 6).ptr;
  }
  out.append(buf, p);
}

std::string Assemble(std::uint64_t n, std::uint64_t entries, const std::string& lines) {
  std::string text;
  text.reserve(lines.size() + 80);
  text += kHeader;
  const std::string size = std::to_string(n);
  text += size;
  text += ' ';
  text += size;
  text += ' ';
  text += std::to_string(entries);
  text += lines;
  return text;
}

template <class C>
std::pair<std::string, double> PolyText(const Poly<Binary, C>& poly) {
  std::uint64_t n = 0;
  std::uint64_t entries = 0;
  C constant = C(0);
  std::string lines;
  lines.reserve(poly.terms.size() * 28);
  for (const auto& [term, c] : poly.terms) {
    switch (term.size()) {
      case 0:
        constant += c;
        break;
      case 1: {
        const std::uint64_t i = std::uint64_t(term.indices[0]) + 1;
        AppendEntry(lines, i, i, c);
        if (i > n) n = i;
        ++entries;
        break;
      }
      case 2: {
        const std::uint64_t a = std::uint64_t(term.indices[0]) + 1;
        const std::uint64_t b = std::uint64_t(term.indices[1]) + 1;
        AppendEntry(lines, b, a, c);
        if (b > n) n = b;
        ++entries;
        break;
      }
      default:
        throw std::invalid_argument(kNotQuadratic);
    }
  }
  if constexpr (std::is_floating_point_v<C>)
    if (!std::isfinite(constant)) ThrowNonFinite(constant);
  return {Assemble(n, entries, lines), static_cast<double>(constant)};
}

// The lower triangle row by row: cell (c, r) of the stored upper triangle
// for r = 0 .. n-1, c = 0 .. r.
template <class T>
std::string MatrixText(const QuboMatrix<T>& matrix) {
  const std::size_t n = matrix.size();
  std::uint64_t entries = 0;
  std::string lines;
  for (std::size_t r = 0; r < n; ++r) {
    for (std::size_t c = 0; c <= r; ++c) {
      const T v = matrix(c, r);
      if (v == T(0)) continue;
      AppendEntry(lines, r + 1, c + 1, v);
      ++entries;
    }
  }
  if (entries == 0) throw std::invalid_argument(kNoNonZero);
  return Assemble(n, entries, lines);
}

}  // namespace

std::pair<std::string, double> ToMatrixMarket(const Poly<Binary, double>& poly) { return PolyText(poly); }
std::pair<std::string, double> ToMatrixMarket(const Poly<Binary, int>& poly) { return PolyText(poly); }
std::string ToMatrixMarket(const QuboMatrix<double>& matrix) { return MatrixText(matrix); }
std::string ToMatrixMarket(const QuboMatrix<int>& matrix) { return MatrixText(matrix); }

std::size_t ProblemSize(const std::string& matrix_market) {
  const std::size_t start = std::char_traits<char>::length(kHeader);
  std::size_t n = 0;
  std::from_chars(matrix_market.data() + start, matrix_market.data() + matrix_market.size(), n);
  return n;
}

}  // namespace libkavit::client::toshiba
