// What the request writer writes, a JSON parser reads back to the same
// values: reals (shortest text, bit for bit), integers and quoted strings of
// any bytes, inside an array as requests hold them.
#include <fuzzer/FuzzedDataProvider.h>
#include <rapidjson/document.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "client/json.hpp"
#include "fuzz_common.hpp"

namespace json = libkavit::client::utility::json;
using corvane_fuzz::Check;

// Turns the input into a random mix of values, writes each into one JSON array and keeps the
// original in a list for its kind. The array is then parsed and walked once, with a cursor per
// list, so each element must equal the next original of its kind.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  std::vector<double> reals;
  std::vector<std::int64_t> integers;
  std::vector<std::string> strings;
  std::string text = "[";
  while (in.remaining_bytes() > 0) {
    std::string item;
    switch (in.ConsumeIntegralInRange<int>(0, 2)) {
      case 0: {
        const double v = std::bit_cast<double>(in.ConsumeIntegral<std::uint64_t>());
        try {
          json::AppendReal(item, v);
        } catch (const std::invalid_argument&) {
          Check(!std::isfinite(v), "finite real refused");
          // Goes on with the outer loop, so a refused value leaves neither a comma nor an entry in
          // the lists.
          continue;
        }
        Check(std::isfinite(v), "non-finite real written");
        reals.push_back(v);
        break;
      }
      case 1: {
        const std::int64_t v = in.ConsumeIntegral<std::int64_t>();
        json::AppendInteger(item, v);
        integers.push_back(v);
        break;
      }
      default: {
        std::string v = in.ConsumeRandomLengthString(64);
        json::AppendQuoted(item, v);
        strings.push_back(std::move(v));
        break;
      }
    }
    // Only the opening bracket is there before the first item, so a length above 1 means a comma
    // is due.
    if (text.size() > 1) text.push_back(',');
    text += item;
  }
  text.push_back(']');

  rapidjson::Document document;
  // RapidJSON's default number parsing may miss the nearest double by a few units in the last
  // place, which the exact comparison below would report.
  document.Parse<rapidjson::kParseFullPrecisionFlag>(text.data(), text.size());
  Check(!document.HasParseError() && document.IsArray(), "written text does not parse");
  std::size_t r = 0, i = 0, s = 0;
  for (const auto& value : document.GetArray()) {
    if (value.IsString()) {
      Check(s < strings.size(), "extra string");
      Check(std::string(value.GetString(), value.GetStringLength()) == strings[s++], "string changed");
    } else if (value.IsDouble()) {
      // Zero of either sign is written "0.0".
      Check(r < reals.size() && value.GetDouble() == reals[r++], "real changed");
    } else {
      // A real written without a fraction or exponent, such as 3 for 3.0, would parse as an
      // integer and land here.
      Check(i < integers.size() && value.IsInt64() && value.GetInt64() == integers[i++], "integer changed");
    }
  }
  Check(r == reals.size() && i == integers.size() && s == strings.size(), "values lost");
  return 0;
}
