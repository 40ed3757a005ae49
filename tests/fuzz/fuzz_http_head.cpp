// What the wire reads of an answer itself: the status line and header lines
// as the transport hands them over (one line each), the Location of a
// redirect seen from a request, and a JSON body under a memory bound. Any
// bytes give a sound head (a three-digit status or none, a length that is a
// number or -1), a target that is whole or none, and a document within its
// bound or the bound's error.
#include <algorithm>
#include <cctype>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include <rapidjson/document.h>

#include "client/http.hpp"
#include "client/json_read.hpp"
#include "fuzz_common.hpp"

using corvane_fuzz::Check;
using libkavit::client::AnswerHead;
using libkavit::client::HttpTarget;

namespace {

void CheckTarget(const std::optional<HttpTarget>& next) {
  if (!next) return;
  Check(next->scheme == "http" || next->scheme == "https", "scheme");
  Check(!next->host.empty() && next->host.size() <= 255, "host");
  Check(next->port >= 1 && next->port <= 65535, "port");
  Check(!next->path.empty() && next->path.front() == '/', "path");
  Check(next->path.find('#') == std::string::npos, "fragment kept");
  Check(next->host.find('@') == std::string::npos, "user information kept");
  const std::string whole = next->Address();
  Check(std::none_of(whole.begin(), whole.end(), [](unsigned char c) { return c <= 0x20 || c == 0x7f; }),
        "blank or control character");
}

// Where the authority of a Location begins: after "scheme://" or a leading
// "//"; npos for a Location without one.
std::size_t AuthorityStart(const std::string& location) {
  if (location.rfind("//", 0) == 0) return 2;
  const std::size_t end = location.find("://");
  if (end != std::string::npos && end > 0 &&
      std::all_of(location.begin(), location.begin() + static_cast<std::ptrdiff_t>(end),
                  [](unsigned char c) { return std::isalpha(c) != 0; })) {
    return end + 3;
  }
  return std::string::npos;
}

// A Location with an authority sends the request to the host of that
// authority, which ends at the first "/", "?" or "#": an "@" in the path
// names no host.
void CheckAuthority(const std::string& location, const HttpTarget& next) {
  const std::size_t start = AuthorityStart(location);
  if (start == std::string::npos) return;
  std::string authority = location.substr(start, location.find_first_of("/?#", start) - start);
  if (const std::size_t at = authority.rfind('@'); at != std::string::npos) authority = authority.substr(at + 1);
  const std::size_t bracket = authority.rfind(']');
  const std::size_t colon = authority.rfind(':');
  if (colon != std::string::npos && (bracket == std::string::npos || colon > bracket)) authority.resize(colon);
  Check(next.host == authority, "host of the authority");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = corvane_fuzz::Text(data, size);

  // The head, split where the transport splits it: after each line feed.
  AnswerHead head;
  std::size_t begin = 0;
  while (begin < text.size()) {
    const std::size_t newline = text.find('\n', begin);
    const std::size_t end = newline == std::string_view::npos ? text.size() : newline + 1;
    head.ReadLine(text.data() + begin, end - begin);
    Check(head.status >= 0 && head.status <= 999, "status");
    Check(head.content_length >= -1, "content length");
    begin = end;
  }

  // The whole input as a Location, from a plain and from a secure request.
  const std::string location(text.substr(0, 16384));
  for (const HttpTarget& from : {HttpTarget{"http", "127.0.0.1", 8080, "/api/solve?x=1"},
                                 HttpTarget{"https", "Example.com", 443, "/"}}) {
    try {
      const std::optional<HttpTarget> next = from.Follow(location);
      CheckTarget(next);
      if (next) CheckAuthority(location, *next);
    } catch (const std::invalid_argument& e) {
      // A user part without a password: refused, and shown hidden, with
      // the rest of the Location as written.
      const std::size_t start = AuthorityStart(location);
      Check(start != std::string::npos, "refused without an authority");
      const std::size_t end = std::min(location.size(), location.find_first_of("/?#", start));
      Check(location.find('@', start) < end, "refused without a user part");
      Check(corvane_fuzz::InvalidUrlText(e.what(), corvane_fuzz::ShownUrl(location, start)), "user part shown");
    }
  }

  // A document under a small bound.
  rapidjson::Document document;
  const std::size_t bound = size == 0 ? 0 : std::size_t{data[0]} * 64;
  if (const auto fault = libkavit::client::utility::json::Read(document, text, bound)) {
    Check(!fault->empty(), "fault text");
  }
  return 0;
}
