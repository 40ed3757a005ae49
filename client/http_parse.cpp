// The texts of the wire that come from outside or from the user: URL and
// proxy texts, the status line and headers of an answer, Location headers,
// gzip bodies; and the reason phrases of status codes. No transport here:
// each reader is a plain function over bytes (and so has a fuzz target).
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "client/http.hpp"

namespace libkavit::client {
namespace {

std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

std::string_view Trim(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

// Where the authority of a URL or Location text begins: after "scheme://"
// when the text begins with a scheme (blanks before it aside), after a
// leading "//", else at the start, as if "http://" stood before the text.
// Every reader of these texts finds its authority there whenever it reads
// one; a scheme it does not take (ftp, upper case) is refused, and its
// error text hides the user part it was meant to have all the same.
std::size_t AuthorityStart(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && static_cast<unsigned char>(text[i]) <= 0x20) ++i;
  std::size_t j = i;
  if (j < text.size() && std::isalpha(static_cast<unsigned char>(text[j])) != 0) {
    while (j < text.size() && (std::isalnum(static_cast<unsigned char>(text[j])) != 0 || text[j] == '+' ||
                               text[j] == '-' || text[j] == '.')) {
      ++j;
    }
    if (text.compare(j, 3, "://") == 0) return j + 3;
  }
  return text.compare(i, 2, "//") == 0 ? i + 2 : 0;
}

// `text` with the user part of its authority (all before the authority's
// last "@"; the authority ends at the first "/", "?" or "#") written as
// "***" or "***:***", and every NUL as "\0": an error text shows neither a
// user name nor a password, and a NUL would end it where it stands. Any
// "@" after the authority is shown as written.
std::string HideCredentials(const std::string& text) {
  const std::size_t start = AuthorityStart(text);
  const std::size_t end = std::min(text.size(), text.find_first_of("/?#", start));
  const std::size_t at = std::string_view(text).substr(start, end - start).rfind('@');
  std::string shown = text;
  if (at != std::string_view::npos) {
    const bool with_password = text.find(':', start) < start + at;
    shown = text.substr(0, start) + (with_password ? "***:***" : "***") + text.substr(start + at);
  }
  std::string out;
  out.reserve(shown.size());
  for (const char c : shown) {
    if (c == '\0') {
      out += "\\0";
    } else {
      out += c;
    }
  }
  return out;
}

// "user:password" with both present and neither holding ":" or "@": the
// only user part the wire reads (and keeps, or drops on a redirect).
bool UserAndPassword(std::string_view user_part) {
  const std::size_t colon = user_part.find_first_of(":@");
  return colon != std::string_view::npos && colon > 0 && user_part[colon] == ':' && colon + 1 < user_part.size() &&
         user_part.find_first_of(":@", colon + 1) == std::string_view::npos;
}

}  // namespace

namespace detail {

void ThrowInvalidUrl(const std::string& text, const char* why) {
  std::string message = "Invalid URL: " + HideCredentials(text);
  if (why != nullptr) message += std::string(" (") + why + ")";
  throw std::invalid_argument(message);
}

}  // namespace detail

using detail::kMaxHostLength;
using detail::ThrowInvalidUrl;

bool detail::SameHeaderName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
           return std::tolower(x) == std::tolower(y);
         });
}

bool HeaderNameLess::operator()(const std::string& a, const std::string& b) const {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](unsigned char x, unsigned char y) {
    return std::tolower(x) < std::tolower(y);
  });
}

// ---- the head of an answer ------------------------------------------------------------

void AnswerHead::ReadLine(const char* data, std::size_t size) {
  const std::string_view line(data, size);
  if (line.size() >= 5 && line.substr(0, 5) == "HTTP/") {
    // A status line: "HTTP/1.1 200 OK". Whatever came before belonged to an
    // interim answer or to the proxy.
    *this = AnswerHead{};
    const std::size_t space = line.find(' ');
    if (space != std::string_view::npos && space + 4 <= line.size()) {
      const std::string_view code = line.substr(space + 1, 3);
      if (std::all_of(code.begin(), code.end(), [](unsigned char c) { return c >= '0' && c <= '9'; })) {
        status = (code[0] - '0') * 100 + (code[1] - '0') * 10 + (code[2] - '0');
      }
    }
    return;
  }
  if (Trim(line).empty()) {
    // The blank line after the headers; an interim answer's is followed by
    // another status line.
    complete = status >= 200;
    return;
  }
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return;
  const std::string_view name = line.substr(0, colon);
  const std::string_view value = Trim(line.substr(colon + 1));
  if (detail::SameHeaderName(name, "Location")) {
    if (location.empty()) location = std::string(value);
  } else if (detail::SameHeaderName(name, "Content-Encoding")) {
    content_encoding = Lower(std::string(value));
  } else if (detail::SameHeaderName(name, "Content-Length")) {
    long long n = -1;
    const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
    content_length = ec == std::errc() && end == value.data() + value.size() && n >= 0 ? n : -1;
  }
}

// ---- redirect targets -------------------------------------------------------------------

std::string HttpTarget::Origin() const { return scheme + "://" + Lower(host) + ":" + std::to_string(port); }

std::string HttpTarget::Address() const { return scheme + "://" + host + ":" + std::to_string(port) + path; }

std::optional<HttpTarget> HttpTarget::Follow(const std::string& location) const {
  // Control characters and blanks make no URL; a server that sends them is
  // not followed.
  if (location.empty() || location.size() > 8192 ||
      std::any_of(location.begin(), location.end(), [](unsigned char c) { return c <= 0x20 || c == 0x7f; })) {
    return std::nullopt;
  }
  HttpTarget next = *this;
  std::string rest;
  const std::size_t scheme_end = location.find("://");
  const bool absolute =
      scheme_end != std::string::npos && scheme_end > 0 &&
      std::all_of(location.begin(), location.begin() + static_cast<std::ptrdiff_t>(scheme_end),
                  [](unsigned char c) { return std::isalpha(c) != 0; });
  if (absolute) {
    next.scheme = Lower(location.substr(0, scheme_end));
    if (next.scheme != "http" && next.scheme != "https") return std::nullopt;
    rest = location.substr(scheme_end + 3);
  } else if (location.rfind("//", 0) == 0) {
    rest = location.substr(2);
  } else {
    if (location.front() == '/') {
      next.path = location;
    } else {
      const std::string current = path.substr(0, path.find_first_of("?#"));
      const std::size_t slash = current.rfind('/');
      next.path = (slash == std::string::npos ? "/" : current.substr(0, slash + 1)) + location;
    }
    next.path = next.path.substr(0, next.path.find('#'));
    return next;
  }
  const std::size_t authority_end = rest.find_first_of("/?#");
  std::string authority = rest.substr(0, authority_end);
  std::string target_path = authority_end == std::string::npos ? "" : rest.substr(authority_end);
  target_path = target_path.substr(0, target_path.find('#'));
  if (target_path.empty() || target_path.front() != '/') target_path = "/" + target_path;
  if (const std::size_t at = authority.rfind('@'); at != std::string::npos) {
    // Only "user:password@" is read as a user part (and dropped); any other
    // "@" would leave a user name in the host.
    if (!UserAndPassword(std::string_view(authority).substr(0, at))) {
      detail::ThrowInvalidUrl(location, detail::kUserWithoutPassword);
    }
    authority = authority.substr(at + 1);
  }
  const std::size_t bracket = authority.rfind(']');
  const std::size_t colon = authority.rfind(':');
  std::string port_text;
  if (colon != std::string::npos && (bracket == std::string::npos || colon > bracket)) {
    port_text = authority.substr(colon + 1);
    authority = authority.substr(0, colon);
  }
  if (authority.empty() || authority.size() > kMaxHostLength) return std::nullopt;
  next.host = authority;
  if (port_text.empty()) {
    next.port = next.scheme == "https" ? 443 : 80;
  } else {
    if (port_text.size() > 5 ||
        !std::all_of(port_text.begin(), port_text.end(), [](unsigned char c) { return std::isdigit(c) != 0; })) {
      return std::nullopt;
    }
    next.port = std::stoi(port_text);
    if (next.port < 1 || next.port > 65535) return std::nullopt;
  }
  next.path = target_path;
  return next;
}

// ---- URL and proxy texts ----------------------------------------------------------------
namespace {

// What ParseUrl reads, one pass and no backtracking, so a URL of any length
// costs linear time and constant stack:
//   [scheme "://"] [user ":" password "@"] host [":" digits] [path] ["/"]
// scheme is lower-case letters. The authority (credentials, host and port)
// ends at the first "/", "?" or "#" after the scheme, as RFC 3986 and every
// other URL reader have it: an "@" after that is part of the path, never
// the end of a user part, or a path such as "/users/@me" would send the
// request (and its token) to whatever host follows the "@". Inside the
// authority, the user part ends at its last "@" and holds one ":" between a
// user and a password that are not empty. A text without "scheme://" has
// no authority to hold a user part ("http:pw@host" names no user "http").
// host holds none of ":/?#@"; path is "/" followed by characters other than
// ":?#" and does not end in "/".
bool ReadHostPortPath(const std::string& text, std::size_t i, HttpClient::Url& url) {
  const std::size_t n = text.size();
  const std::size_t host_end = std::min(n, text.find_first_of(":/?#", i));
  if (host_end == i) return false;
  url.host = text.substr(i, host_end - i);
  i = host_end;
  if (i < n && text[i] == ':') {
    std::size_t j = i + 1;
    while (j < n && std::isdigit(static_cast<unsigned char>(text[j])) != 0) ++j;
    if (j == i + 1) return false;
    url.port = text.substr(i + 1, j - i - 1);
    i = j;
  }
  if (i == n) return true;
  if (text[i] != '/') return false;
  if (text.find_first_of(":?#", i) != std::string::npos) return false;
  std::size_t end = n;
  if (text[end - 1] == '/') --end;  // the one trailing "/" is dropped
  if (end == i) return true;        // the text ended in a bare "/"
  if (text[end - 1] == '/') return false;
  url.path = text.substr(i, end - i);
  return true;
}

}  // namespace

HttpClient::Url HttpClient::ParseUrl(const std::string& text) {
  // The transport, the resolver and every C string after them would end
  // the text at a NUL, each reading another URL than this one.
  if (text.find('\0') != std::string::npos) ThrowInvalidUrl(text);
  Url url;
  std::size_t letters = 0;
  while (letters < text.size() && text[letters] >= 'a' && text[letters] <= 'z') ++letters;
  const bool with_scheme = letters > 0 && text.compare(letters, 3, "://") == 0;
  url.scheme = with_scheme ? text.substr(0, letters) : "http";
  if (url.scheme != "http" && url.scheme != "https") ThrowInvalidUrl(text);
  std::size_t i = with_scheme ? letters + 3 : 0;
  const std::size_t authority_end = std::min(text.size(), text.find_first_of("/?#", i));
  const std::string_view authority = std::string_view(text).substr(i, authority_end - i);
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    const std::string_view user_part = authority.substr(0, at);
    // A user name alone would leave the transport or a resolver to read a
    // user part of its own, and an error text would show it.
    if (!UserAndPassword(user_part)) ThrowInvalidUrl(text, detail::kUserWithoutPassword);
    if (!with_scheme) ThrowInvalidUrl(text, detail::kUserWithoutScheme);
    const std::size_t colon = user_part.find(':');
    url.user = std::string(user_part.substr(0, colon));
    url.password = std::string(user_part.substr(colon + 1));
    i += at + 1;
  }
  if (!ReadHostPortPath(text, i, url)) ThrowInvalidUrl(text);
  if (url.port.empty()) url.port = url.scheme == "https" ? "443" : "80";
  return url;
}

std::string HttpClient::StatusPhrase(int status) {
  // A constant table: a one-time initialiser could be caught half run by a
  // fork, and a child would wait for it for good.
  struct Phrase {
    int status;
    const char* text;
  };
  static constexpr Phrase kPhrases[] = {
      {100, "Continue"},
      {101, "Switching Protocols"},
      {102, "Processing"},
      {103, "Early Hints"},
      {200, "OK"},
      {201, "Created"},
      {202, "Accepted"},
      {203, "Non-Authoritative Information"},
      {204, "No Content"},
      {205, "Reset Content"},
      {206, "Partial Content"},
      {207, "Multi-Status"},
      {208, "Already Reported"},
      {226, "IM Used"},
      {300, "Multiple Choices"},
      {301, "Moved Permanently"},
      {302, "Found"},
      {303, "See Other"},
      {304, "Not Modified"},
      {305, "Use Proxy"},
      {307, "Temporary Redirect"},
      {308, "Permanent Redirect"},
      {400, "Bad Request"},
      {401, "Unauthorized"},
      {402, "Payment Required"},
      {403, "Forbidden"},
      {404, "Not Found"},
      {405, "Method Not Allowed"},
      {406, "Not Acceptable"},
      {407, "Proxy Authentication Required"},
      {408, "Request Timeout"},
      {409, "Conflict"},
      {410, "Gone"},
      {411, "Length Required"},
      {412, "Precondition Failed"},
      {413, "Payload Too Large"},
      {414, "URI Too Long"},
      {415, "Unsupported Media Type"},
      {416, "Range Not Satisfiable"},
      {417, "Expectation Failed"},
      {418, "I'm a teapot"},
      {422, "Unprocessable Entity"},
      {423, "Locked"},
      {424, "Failed Dependency"},
      {426, "Upgrade Required"},
      {428, "Precondition Required"},
      {429, "Too Many Requests"},
      {431, "Request Header Fields Too Large"},
      {451, "Unavailable For Legal Reasons"},
      {500, "Internal Server Error"},
      {501, "Not Implemented"},
      {502, "Bad Gateway"},
      {503, "Service Unavailable"},
      {504, "Gateway Time-out"},
      {505, "HTTP Version Not Supported"},
      {506, "Variant Also Negotiates"},
      {507, "Insufficient Storage"},
      {508, "Loop Detected"},
      {510, "Not Extended"},
      {511, "Network Authentication Required"},
  };
  for (const Phrase& phrase : kPhrases) {
    if (phrase.status == status) return phrase.text;
  }
  return std::string();
}

// ---- bodies -------------------------------------------------------------------------------
std::string Gunzip(const std::string& data, std::size_t max_bytes) {
  z_stream stream{};
  if (inflateInit2(&stream, 15 + 32) != Z_OK) throw std::runtime_error("Compression error");
  std::string out;
  char buffer[1 << 14];
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  int rc = Z_OK;
  std::size_t left = data.size();
  while (rc != Z_STREAM_END) {
    if (stream.avail_in == 0) {
      const auto take = static_cast<uInt>(std::min<std::size_t>(left, 1u << 30));
      stream.avail_in = take;
      left -= take;
    }
    stream.next_out = reinterpret_cast<Bytef*>(buffer);
    stream.avail_out = sizeof buffer;
    rc = inflate(&stream, Z_NO_FLUSH);
    const std::size_t produced = sizeof buffer - stream.avail_out;
    if (rc != Z_OK && rc != Z_STREAM_END) {
      inflateEnd(&stream);
      throw std::runtime_error("Compression error");
    }
    if (out.size() + produced > max_bytes) {
      inflateEnd(&stream);
      throw std::length_error("Answer too large: the inflated answer exceeds " + std::to_string(max_bytes) +
                              " bytes");
    }
    out.append(buffer, produced);
    if (rc == Z_OK && produced == 0 && stream.avail_in == 0 && left == 0) {
      // The stream stops before its end.
      inflateEnd(&stream);
      throw std::runtime_error("Compression error");
    }
  }
  inflateEnd(&stream);
  return out;
}

}  // namespace libkavit::client
