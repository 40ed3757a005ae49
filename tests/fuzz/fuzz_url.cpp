// The URL and proxy reader: any text either parses or raises
// std::invalid_argument "Invalid URL: ..." that shows the text with the user
// part of its authority hidden; what parses names the host and port of the
// text's authority, and reads back the same when written out again.
#include <algorithm>
#include <cctype>
#include <stdexcept>
#include <string>

#include "client/http.hpp"
#include "fuzz_common.hpp"

using libkavit::client::HttpClient;

namespace {

bool Digits(const std::string& s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isdigit(c) != 0; });
}

std::string Write(const HttpClient::Url& url) {
  std::string text = url.scheme + "://";
  if (!url.user.empty()) text += url.user + ":" + url.password + "@";
  return text + url.host + ":" + url.port + url.path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(corvane_fuzz::Text(data, size));
  // The authority ends at the first "/", "?" or "#" after "scheme://" (or,
  // without one, from the start); only there may an "@" end a user part.
  const std::size_t scheme_end = text.find("://");
  const bool with_scheme = scheme_end != std::string::npos && scheme_end > 0 &&
                           std::all_of(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(scheme_end),
                                       [](unsigned char c) { return c >= 'a' && c <= 'z'; });
  const std::size_t start = with_scheme ? scheme_end + 3 : 0;
  HttpClient::Url url;
  try {
    url = HttpClient::ParseUrl(text);
  } catch (const std::invalid_argument& e) {
    const std::string_view what = e.what();
    corvane_fuzz::Check(what.rfind("Invalid URL: ", 0) == 0, "error text");
    corvane_fuzz::Check(what.size() == std::char_traits<char>::length(e.what()), "NUL in the error text");
    // (A text with "//" elsewhere may mean an authority the reader does not
    // take, such as after "HTTP://", whose user part is hidden as well.)
    if (with_scheme || text.find("//") == std::string::npos) {
      corvane_fuzz::Check(corvane_fuzz::InvalidUrlText(what, corvane_fuzz::ShownUrl(text, start)),
                          "error text hides the user part of the authority and shows the rest");
    }
    return 0;
  }
  corvane_fuzz::Check(text.find('\0') == std::string::npos, "NUL accepted");
  corvane_fuzz::Check(url.scheme == "http" || url.scheme == "https", "scheme");
  corvane_fuzz::Check(!url.host.empty(), "host");
  corvane_fuzz::Check(url.host.find('@') == std::string::npos, "user name in the host");
  corvane_fuzz::Check(Digits(url.port), "port");
  corvane_fuzz::Check(url.user.empty() == url.password.empty(), "credentials come in pairs");
  // The host and port are those of the authority.
  std::string authority = text.substr(start, text.find_first_of("/?#", start) - start);
  if (const std::size_t at = authority.rfind('@'); at != std::string::npos) {
    corvane_fuzz::Check(with_scheme, "user part without a scheme");
    corvane_fuzz::Check(authority.substr(0, at) == url.user + ":" + url.password, "user part");
    authority = authority.substr(at + 1);
  } else {
    corvane_fuzz::Check(url.user.empty(), "user part outside the authority");
  }
  const std::size_t colon = authority.find(':');
  corvane_fuzz::Check(authority.substr(0, colon) == url.host, "host of the authority");
  corvane_fuzz::Check(colon == std::string::npos || authority.substr(colon + 1) == url.port, "port of the authority");
  const HttpClient::Url again = HttpClient::ParseUrl(Write(url));
  corvane_fuzz::Check(again.scheme == url.scheme && again.host == url.host && again.port == url.port &&
                          again.path == url.path && again.user == url.user && again.password == url.password,
                      "round trip");
  return 0;
}
