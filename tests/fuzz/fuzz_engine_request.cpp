// Requests written from random polynomials read back to the same terms and
// coefficients, bit for bit, whether the text was rendered on one thread or
// in parallel chunks.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "client/veltrona/veltrona.hpp"
#include "fuzz_common.hpp"

using namespace libkavit;
using client::VeltronaClient;
using corvane_fuzz::Check;

namespace {

using TermMap = std::map<std::vector<std::uint32_t>, double>;

TermMap Terms(const Poly<Binary, double>& poly) {
  TermMap out;
  for (const auto& [term, c] : poly.terms) {
    std::vector<std::uint32_t> indices(term.indices.begin(), term.indices.end());
    std::sort(indices.begin(), indices.end());
    out[indices] = c;
  }
  return out;
}

TermMap Read(const std::string& text) {
  rapidjson::Document document;
  Check(corvane_fuzz::ReadAnswer(document, text) && document.IsArray(), "written polynomial does not parse");
  TermMap out;
  for (const auto& item : document.GetArray()) {
    if (item.IsNumber()) {
      out[{}] = item.GetDouble();
      continue;
    }
    Check(item.IsArray() && (item.Size() == 2 || item.Size() == 3), "term shape");
    std::vector<std::uint32_t> indices;
    for (rapidjson::SizeType k = 0; k + 1 < item.Size(); ++k) {
      Check(item[k].IsUint(), "index");
      indices.push_back(item[k].GetUint());
    }
    std::sort(indices.begin(), indices.end());
    Check(out.emplace(indices, item[item.Size() - 1].GetDouble()).second, "term written twice");
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Two chunks show any fault of the ordered join; more only cost threads.
  static const unsigned threads = client::utility::json::SetRenderThreads(2);
  (void)threads;
  FuzzedDataProvider in(data, size);
  Poly<Binary, double> poly;
  while (in.remaining_bytes() > 0) {
    const int degree = in.ConsumeIntegralInRange<int>(0, 2);
    std::uint32_t vars[2];
    for (int k = 0; k < degree; ++k) vars[k] = in.ConsumeIntegralInRange<std::uint32_t>(0, 1u << 20);
    double c = std::bit_cast<double>(in.ConsumeIntegral<std::uint64_t>());
    if (!std::isfinite(c)) c = in.ConsumeIntegralInRange<int>(-1000, 1000) / 8.0;
    poly.AddTerm(MakeTerm<Binary>(vars, vars + degree), c);
  }
  std::string text;
  try {
    text = VeltronaClient::SerializePolynomial(poly);
  } catch (const std::invalid_argument&) {
    // Sums of finite coefficients can overflow to infinity, which JSON
    // cannot hold.
    return 0;
  }
  std::string parallel;
  VeltronaClient::AppendPolynomial(parallel, poly, true);
  Check(parallel == text, "parallel rendering differs");
  Check(Read(text) == Terms(poly), "terms changed on the way");
  return 0;
}
