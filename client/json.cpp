#include "client/json.hpp"

#include <atomic>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <thread>

namespace libkavit::client::utility::json {

namespace {

std::atomic<unsigned> g_render_threads{0};

// Read while the library loads: a one-time initialiser on first use could
// be caught half run by a fork, and the child would wait for it for good.
const unsigned g_hardware_threads = std::max(1u, std::thread::hardware_concurrency());

unsigned HardwareThreads() { return g_hardware_threads; }

}  // namespace

unsigned RenderThreads() {
  const unsigned n = g_render_threads.load(std::memory_order_relaxed);
  return n != 0 ? n : HardwareThreads();
}

unsigned SetRenderThreads(unsigned n) { return g_render_threads.exchange(n, std::memory_order_relaxed); }

void ThrowNonFinite(double value, std::string_view where) {
  std::string message = "cannot write the non-finite number ";
  message += std::isnan(value) ? "nan" : value > 0 ? "inf" : "-inf";
  message += " to JSON";
  if (!where.empty()) {
    message += " (member ";
    AppendQuoted(message, where);
    message += ")";
  }
  throw std::invalid_argument(message);
}

void AppendReal(std::string& out, double value) {
  CheckFinite(value);
  if (value == 0) {
    out += "0.0";
    return;
  }
  // The shortest digits that read back as `value`, as d[.ddd]e(+|-)XX.
  char sci[32];
  const char* end = std::to_chars(sci, sci + sizeof sci, std::abs(value), std::chars_format::scientific).ptr;
  const char* e = end - 3;  // the exponent has two or three digits
  while (*e != 'e') --e;
  const char* p = e + 2;
  int exponent = 0;
  for (; p != end; ++p) exponent = exponent * 10 + (*p - '0');
  if (e[1] == '-') exponent = -exponent;
  // digits: sci[0] followed by sci[2..e) when there is a point.
  char digits[20];
  digits[0] = sci[0];
  const int d = e == sci + 1 ? 1 : static_cast<int>(e - sci) - 1;
  if (d > 1) std::memcpy(digits + 1, sci + 2, d - 1);

  // value = digits x 10^k, and 10^(kk-1) <= |value| < 10^kk. At most 25
  // characters are written below.
  const int kk = exponent + 1;
  const int k = kk - d;
  const std::size_t old = out.size();
  out.resize(old + 32);
  char* w = out.data() + old;
  if (value < 0) *w++ = '-';
  if (k >= 0 && kk <= 21) {  // 1234e7 -> 12340000000.0
    std::memcpy(w, digits, d);
    w += d;
    std::memset(w, '0', k);
    w += k;
    *w++ = '.';
    *w++ = '0';
  } else if (kk > 0 && kk <= 21) {  // 1234e-2 -> 12.34
    std::memcpy(w, digits, kk);
    w += kk;
    *w++ = '.';
    std::memcpy(w, digits + kk, d - kk);
    w += d - kk;
  } else if (kk > -6 && kk <= 0) {  // 1234e-6 -> 0.001234
    *w++ = '0';
    *w++ = '.';
    std::memset(w, '0', -kk);
    w += -kk;
    std::memcpy(w, digits, d);
    w += d;
  } else {  // 1234e30 -> 1.234e33, 1e-7
    *w++ = digits[0];
    if (d > 1) {
      *w++ = '.';
      std::memcpy(w, digits + 1, d - 1);
      w += d - 1;
    }
    *w++ = 'e';
    w = std::to_chars(w, out.data() + out.size(), kk - 1).ptr;
  }
  out.resize(static_cast<std::size_t>(w - out.data()));
}

void AppendFloat(std::string& out, float value) {
  CheckFinite(value);
  // printf's "%f", which std::to_string uses, but never with a decimal comma.
  char buf[64];
  char* end = std::to_chars(buf, buf + sizeof buf, static_cast<double>(value), std::chars_format::fixed, 6).ptr;
  out.append(buf, end);
}

void AppendQuoted(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.reserve(out.size() + text.size() + 2);
  out.push_back('"');
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(text.data() + start, i - start);
    start = i + 1;
    out.push_back('\\');
    switch (c) {
      case '"': out.push_back('"'); break;
      case '\\': out.push_back('\\'); break;
      case '\b': out.push_back('b'); break;
      case '\f': out.push_back('f'); break;
      case '\n': out.push_back('n'); break;
      case '\r': out.push_back('r'); break;
      case '\t': out.push_back('t'); break;
      default:
        out += "u00";
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 0xF]);
    }
  }
  out.append(text.data() + start, text.size() - start);
  out.push_back('"');
}

std::string Quote(std::string_view text) {
  std::string out;
  AppendQuoted(out, text);
  return out;
}

void Object::DumpTo(std::string& out, bool parallel) const {
  auto render = [](std::string& text, const Member& member) {
    AppendQuoted(text, member.key);
    text.push_back(':');
    member.render(text);
  };
  detail::WriteList(out, members_.begin(), members_.size(), render, parallel, '{', '}');
}

std::string Object::Dump(bool parallel) const {
  std::string out;
  DumpTo(out, parallel);
  return out;
}

}  // namespace libkavit::client::utility::json
