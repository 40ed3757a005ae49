#include "client/fujitsu/parameters.hpp"

#include <charconv>
#include <string>

namespace libkavit::client::fujitsu::detail {

void AppendValue(utility::json::Object& o, const char* key, float v) {
  utility::json::CheckFinite(v, key);
  // The shortest digits of the single-precision value, read as a double,
  // render through the writer's own real form with the same digits.
  char digits[32];
  const auto end = std::to_chars(digits, digits + sizeof digits, v).ptr;
  double widened = 0.0;
  std::from_chars(digits, end, widened);
  o.Append(key, [widened](std::string& out) { utility::json::AppendReal(out, widened); });
}

void AppendGuidance(utility::json::Object& o, const std::optional<GuidanceConfig>* map) {
  o.Append("guidance_config", [map](std::string& out) {
    const GuidanceConfig& entries = map->value();
    out.push_back('{');
    bool first = true;
    for (const auto& [name, value] : entries) {
      if (!first) out.push_back(',');
      first = false;
      utility::json::AppendQuoted(out, name);
      out += value ? ":true" : ":false";
    }
    out.push_back('}');
  });
}

}  // namespace libkavit::client::fujitsu::detail
