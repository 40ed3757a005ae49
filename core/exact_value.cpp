// The arbitrary-precision end of an exact integer read. Only reads whose
// partial sums or products leave 128 bits come here, so the one header of
// arbitrary-precision arithmetic is compiled once, in this file.
#include "core/exact_value.hpp"

#include <boost/multiprecision/cpp_int.hpp>

#include <cstddef>
#include <cstdint>

namespace libkavit::exact {
namespace {

using Big = boost::multiprecision::cpp_int;
__extension__ using UWide = unsigned __int128;

Big FromWide(Wide v) {
  const bool negative = v < 0;
  // The magnitude as unsigned, which holds even the most negative value.
  const UWide m = negative ? -static_cast<UWide>(v) : static_cast<UWide>(v);
  Big r = static_cast<std::uint64_t>(m >> 64);
  r <<= 64;
  r += static_cast<std::uint64_t>(m);
  return negative ? Big(-r) : r;
}

// The product of n nonzero factors, halves first: multiplying numbers of
// like size keeps a product of many large factors from costing the square
// of its length.
Big ProductOf(const std::int64_t* f, std::size_t n) {
  if (n <= 8) {
    Big r = 1;
    for (std::size_t i = 0; i < n; ++i) r *= f[i];
    return r;
  }
  const std::size_t half = n / 2;
  return ProductOf(f, half) * ProductOf(f + half, n - half);
}

}  // namespace

bool SumExactly(const PendingProducts& pending, std::int64_t lo, std::int64_t hi, std::int64_t& out) {
  Big sum = 0;
  std::size_t first = 0;
  for (std::size_t k = 0; k < pending.heads.size(); ++k) {
    const std::size_t end = pending.ends[k];
    const std::int64_t* f = pending.factors.data() + first;
    const std::size_t n = end - first;
    first = end;
    if (pending.heads[k] == 0) continue;
    bool zero = false;
    for (std::size_t i = 0; i < n && !zero; ++i) zero = f[i] == 0;
    if (zero) continue;
    sum += FromWide(pending.heads[k]) * ProductOf(f, n);
  }
  if (sum < lo || sum > hi) return false;
  out = static_cast<std::int64_t>(sum);
  return true;
}

}  // namespace libkavit::exact
