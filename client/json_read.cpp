#include "client/json_read.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <limits>
#include <system_error>

#include <rapidjson/error/en.h>
#include <rapidjson/encodedstream.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

namespace libkavit::client::utility::json {

std::size_t NestingDepth(std::string_view text, std::size_t limit) {
  std::size_t depth = 0, deepest = 0;
  bool in_string = false, escaped = false;
  for (const char c : text) {
    if (in_string) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') in_string = false;
      continue;
    }
    switch (c) {
      case '"':
        in_string = true;
        break;
      case '[':
      case '{':
        if (++depth > deepest) {
          deepest = depth;
          if (deepest > limit) return deepest;
        }
        break;
      case ']':
      case '}':
        if (depth > 0) --depth;
        break;
      default:
        break;
    }
  }
  return deepest;
}

namespace {

// Hands every event of the parser on to the document, but reads numbers
// itself: std::from_chars rounds correctly (the parser's fast path is off by
// a unit in the last place for many reals, and its exact path has undefined
// behaviour on a zero significand with an exponent, "0e40"). Integers get
// the parser's own kinds: 32 bits where they fit, then 64, then a real.
//
// Each event is charged what the document spends on it: a value on the
// parser's stack, a copied string, and each finished array or object copied
// into the document's pool. The charges bound the memory of the document
// from above (within the stack's growth), whatever the text: "1,1,1,..."
// costs the document eight times its text.
class NumberReader {
 public:
  NumberReader(rapidjson::Document& document, std::size_t budget) : document_(document), budget_(budget) {}

  bool Null() { return Charge(kValue) && document_.Null(); }
  bool Bool(bool b) { return Charge(kValue) && document_.Bool(b); }
  bool Int(int i) { return Charge(kValue) && document_.Int(i); }
  bool Uint(unsigned u) { return Charge(kValue) && document_.Uint(u); }
  bool Int64(std::int64_t i) { return Charge(kValue) && document_.Int64(i); }
  bool Uint64(std::uint64_t u) { return Charge(kValue) && document_.Uint64(u); }
  bool Double(double d) { return Charge(kValue) && document_.Double(d); }
  bool String(const char* str, rapidjson::SizeType length, bool copy) {
    return Charge(kValue + std::size_t{length} + 1) && document_.String(str, length, copy);
  }
  bool StartObject() { return Charge(kValue) && document_.StartObject(); }
  bool Key(const char* str, rapidjson::SizeType length, bool copy) {
    return Charge(kValue + std::size_t{length} + 1) && document_.Key(str, length, copy);
  }
  bool EndObject(rapidjson::SizeType members) {
    return Charge(2 * kValue * std::size_t{members}) && document_.EndObject(members);
  }
  bool StartArray() { return Charge(kValue) && document_.StartArray(); }
  bool EndArray(rapidjson::SizeType elements) {
    return Charge(kValue * std::size_t{elements}) && document_.EndArray(elements);
  }

  // `text` is a number in JSON's grammar, which from_chars reads whole.
  bool RawNumber(const char* text, rapidjson::SizeType length, bool) {
    if (!Charge(kValue)) return false;
    const char* end = text + length;
    const bool negative = length > 0 && text[0] == '-';
    if (std::find_if(text, end, [](char c) { return c == '.' || c == 'e' || c == 'E'; }) == end) {
      if (negative) {
        std::int64_t i = 0;
        if (std::from_chars(text, end, i).ec == std::errc()) {
          return i >= std::numeric_limits<int>::min() ? document_.Int(static_cast<int>(i)) : document_.Int64(i);
        }
      } else {
        std::uint64_t u = 0;
        if (std::from_chars(text, end, u).ec == std::errc()) {
          return u <= std::numeric_limits<unsigned>::max() ? document_.Uint(static_cast<unsigned>(u))
                                                           : document_.Uint64(u);
        }
      }
    }
    double d = 0.0;
    const auto [ptr, ec] = std::from_chars(text, end, d);
    if (ec == std::errc::result_out_of_range) {
      // Too small for a double reads as zero, as the parser has it; too
      // large is an error.
      if (!Underflows(std::string_view(text, length))) {
        too_big_ = true;
        return false;
      }
      d = negative ? -0.0 : 0.0;
    } else if (ec != std::errc() || ptr != end) {
      too_big_ = true;
      return false;
    }
    return document_.Double(d);
  }

  bool too_big() const { return too_big_; }
  bool over_budget() const { return over_budget_; }

 private:
  static constexpr std::size_t kValue = sizeof(rapidjson::Value);

  bool Charge(std::size_t bytes) {
    if (bytes > budget_ - spent_) {
      over_budget_ = true;
      return false;
    }
    spent_ += bytes;
    return true;
  }

  // Whether a number out of a double's range is below it: a negative
  // exponent, or no digit other than 0 before the decimal point.
  static bool Underflows(std::string_view text) {
    const std::size_t e = text.find_first_of("eE");
    if (e != std::string_view::npos) return e + 1 < text.size() && text[e + 1] == '-';
    const std::size_t digits = text.find_first_not_of('-');
    return digits != std::string_view::npos && text[digits] == '0';
  }

  rapidjson::Document& document_;
  std::size_t budget_;
  std::size_t spent_ = 0;
  bool too_big_ = false;
  bool over_budget_ = false;
};

}  // namespace

std::optional<std::string> Read(rapidjson::Document& document, std::string_view text, std::size_t max_bytes) {
  if (NestingDepth(text, kMaxDepth) > kMaxDepth) {
    document.SetNull();
    return "The document is nested deeper than " + std::to_string(kMaxDepth) + " levels.";
  }
  rapidjson::ParseResult result;
  bool too_big = false;
  bool over_budget = false;
  auto parse = [&](rapidjson::Document& target) {
    NumberReader reader(target, max_bytes);
    rapidjson::MemoryStream bytes(text.data(), text.size());
    rapidjson::EncodedInputStream<rapidjson::UTF8<>, rapidjson::MemoryStream> stream(bytes);
    rapidjson::Reader parser;
    result = parser.Parse<rapidjson::kParseIterativeFlag | rapidjson::kParseNumbersAsStringsFlag>(stream, reader);
    too_big = reader.too_big();
    over_budget = reader.over_budget();
    return !result.IsError();
  };
  document.Populate(parse);
  if (result.IsError()) {
    document.SetNull();
    if (over_budget) {
      return "The document holds more values than " + std::to_string(max_bytes) + " bytes (max_answer_size) allow.";
    }
    if (too_big) return std::string(rapidjson::GetParseError_En(rapidjson::kParseErrorNumberTooBig));
    return std::string(rapidjson::GetParseError_En(result.Code()));
  }
  return std::nullopt;
}

std::string Excerpt(const rapidjson::Value& value, std::size_t max_chars) {
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
  value.Accept(writer);  // depth bounded by Read
  std::string text(buffer.GetString(), buffer.GetSize());
  if (text.size() > max_chars) {
    text.resize(max_chars);
    // Never end inside a UTF-8 sequence.
    while (!text.empty() && (static_cast<unsigned char>(text.back()) & 0xC0) == 0x80) text.pop_back();
    if (!text.empty() && static_cast<unsigned char>(text.back()) >= 0xC0) text.pop_back();
    text += "...";
  }
  return text;
}

}  // namespace libkavit::client::utility::json
