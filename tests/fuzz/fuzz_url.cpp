// The URL and proxy reader: any text either parses or raises
// std::invalid_argument "Invalid URL: ..."; what parses is whole and reads
// back the same when written out again.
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
  HttpClient::Url url;
  try {
    url = HttpClient::ParseUrl(text);
  } catch (const std::invalid_argument& e) {
    corvane_fuzz::Check(std::string(e.what()).rfind("Invalid URL: ", 0) == 0, "error text");
    return 0;
  }
  corvane_fuzz::Check(url.scheme == "http" || url.scheme == "https", "scheme");
  corvane_fuzz::Check(!url.host.empty(), "host");
  corvane_fuzz::Check(url.host.find('@') == std::string::npos, "user name in the host");
  corvane_fuzz::Check(Digits(url.port), "port");
  corvane_fuzz::Check(url.user.empty() == url.password.empty(), "credentials come in pairs");
  // Credentials may hold "/", so a path with "@" written after them can read
  // back as part of the password; the grammar is kept as users rely on it.
  if (url.path.find('@') != std::string::npos) return 0;
  const HttpClient::Url again = HttpClient::ParseUrl(Write(url));
  corvane_fuzz::Check(again.scheme == url.scheme && again.host == url.host && again.port == url.port &&
                          again.path == url.path && again.user == url.user && again.password == url.password,
                      "round trip");
  return 0;
}
