// Write-only JSON for request bodies: an Object of keyed, deferred renderers
// and Serialize for arrays, both able to render in ordered parallel chunks.
//
// Nothing is rendered until Dump, so a request that refers to a large
// polynomial or matrix copies none of it while it is assembled; the text is
// written once, straight into the output string. The parallel forms cut the
// members or items into at most RenderThreads() contiguous chunks, render
// each chunk on a thread of its own and join the chunk texts in order, so
// the text never depends on the thread count or on timing.
#pragma once

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <concepts>
#include <cstddef>
#include <functional>
#include <future>
#include <iterator>
#include <limits>
#include <ranges>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace libkavit::client::utility::json {

// --- scalar texts ------------------------------------------------------------

// Appends the decimal digits of `value` ("-" first when negative).
template <std::integral T>
  requires(!std::same_as<T, bool>)
void AppendInteger(std::string& out, T value) {
  constexpr std::size_t kMaxChars = std::numeric_limits<T>::digits10 + 2;
  const std::size_t old = out.size();
  out.resize(old + kMaxChars);  // written in place: no buffer to copy from
  char* end = std::to_chars(out.data() + old, out.data() + out.size(), value).ptr;
  out.resize(static_cast<std::size_t>(end - out.data()));
}

// Appends the shortest text that reads back as `value`: "0.0" for zero of
// either sign, plain notation with at least one decimal for magnitudes in
// [1e-6, 1e21) (100.0, 12.5, 0.001), scientific otherwise (1e21, 1.5e-7).
// Throws std::invalid_argument for NaN and infinities, which JSON cannot hold.
void AppendReal(std::string& out, double value);

// std::to_string's text of a float (fixed, six decimals: 0.500000), written
// without the C locale so a decimal comma can never appear. Throws like
// AppendReal for non-finite values.
void AppendFloat(std::string& out, float value);

// The error of CheckFinite.
[[noreturn]] void ThrowNonFinite(double value, std::string_view where);

// Throws std::invalid_argument unless `value` is finite. `where`, when not
// empty, names what held the value in the message.
inline void CheckFinite(double value, std::string_view where = {}) {
  if (!std::isfinite(value)) [[unlikely]]
    ThrowNonFinite(value, where);
}

// Appends `text` between double quotes, escaping the double quote, the
// backslash and the control characters below 0x20; every other byte (UTF-8
// included) is written as it is.
void AppendQuoted(std::string& out, std::string_view text);

// `text` as a JSON string (see AppendQuoted).
std::string Quote(std::string_view text);

// --- threads -------------------------------------------------------------------

// Number of chunks a parallel rendering is cut into at most: the value set
// by SetRenderThreads, or else std::thread::hardware_concurrency() (taken as
// 1 when it reports 0).
unsigned RenderThreads();

// Fixes RenderThreads() to `n` for the whole process; 0 goes back to the
// hardware's count. Returns the previous setting. Meant for tests and
// benchmarks, which compare thread counts.
unsigned SetRenderThreads(unsigned n);

namespace detail {

// Cuts `n` items for `threads` threads: ceil(n / threads) items per chunk,
// and as many chunks as it takes to cover the items (at most `threads`).
struct ChunkPlan {
  std::size_t chunk;
  std::size_t tasks;
};
inline ChunkPlan PlanChunks(std::size_t n, unsigned threads) {
  const std::size_t t = threads == 0 ? 1 : threads;
  const std::size_t chunk = (n + t - 1) / t;
  return {chunk, chunk == 0 ? 0 : (n + chunk - 1) / chunk};
}

// Renders `count` consecutive elements starting at `it` into `out`, joining
// the non-empty ones with ",". `render(out, element)` appends the element's
// text (or nothing to leave it out).
template <class It, class Render>
void RenderRun(std::string& out, It it, std::size_t count, Render& render) {
  bool first = true;
  for (std::size_t i = 0; i < count; ++i, ++it) {
    const std::size_t mark = out.size();
    if (!first) out.push_back(',');
    const std::size_t body = out.size();
    render(out, *it);
    if (out.size() == body) out.resize(mark);
    else first = false;
  }
}

// The parallel form of RenderRun: chunks of the `n` elements from `first`
// rendered on threads of their own and joined in order into `out`.
// An exception of a chunk leaves here from that chunk's turn in the join, so
// the caller sees the first failing chunk in order, not in time; every
// thread started has ended by then (a std::async future waits in its
// destructor), and `out` is only written once every chunk succeeded.
template <class It, class Render>
void RenderChunks(std::string& out, It first, std::size_t n, Render& render) {
  const ChunkPlan plan = PlanChunks(n, RenderThreads());
  std::vector<std::future<std::string>> futures;
  futures.reserve(plan.tasks);
  It it = first;
  for (std::size_t k = 0; k < plan.tasks; ++k) {
    const std::size_t count = std::min(plan.chunk, n - k * plan.chunk);
    futures.push_back(std::async(std::launch::async, [&render, it, count] {
      std::string text;
      RenderRun(text, it, count, render);
      return text;
    }));
    if (k + 1 < plan.tasks) std::ranges::advance(it, static_cast<std::iter_difference_t<It>>(count));
  }
  std::vector<std::string> parts;
  parts.reserve(futures.size());
  std::size_t total = 0;
  for (auto& f : futures) {
    parts.push_back(f.get());
    total += parts.back().size() + 1;
  }
  out.reserve(out.size() + total);
  bool first_part = true;
  for (auto& part : parts) {
    if (part.empty()) continue;
    if (!first_part) out.push_back(',');
    out += part;
    first_part = false;
    std::string().swap(part);  // a large request is held twice only briefly
  }
}

// Appends `open`, the `n` elements from `first` rendered by `render` and
// joined by ",", then `close`; serially, or in chunks when `parallel` and
// n >= 2. If `render` throws, `out` is left as it was.
template <class It, class Render>
void WriteList(std::string& out, It first, std::size_t n, Render& render, bool parallel, char open, char close) {
  const std::size_t mark = out.size();
  try {
    out.push_back(open);
    if (parallel && n >= 2) RenderChunks(out, first, n, render);
    else RenderRun(out, first, n, render);
    out.push_back(close);
  } catch (...) {
    out.resize(mark);
    throw;
  }
}

template <class T>
struct IsStdArray : std::false_type {};
template <class T, std::size_t N>
struct IsStdArray<std::array<T, N>> : std::true_type {};

template <class T>
concept IntegerValue = std::integral<T> && !std::same_as<T, bool> && !std::same_as<T, char> &&
                       !std::same_as<T, signed char> && !std::same_as<T, unsigned char> &&
                       !std::same_as<T, char8_t> && !std::same_as<T, char16_t> && !std::same_as<T, char32_t> &&
                       !std::same_as<T, wchar_t>;

}  // namespace detail

// --- arrays --------------------------------------------------------------------

// Appends to `out` the JSON array of the items of `range` and returns `out`.
// `fn` gives an item's text, either returned (std::string fn(item)) or
// appended (void fn(std::string& out, item)); an empty text leaves the item
// out. With `parallel` and two items or more the items are rendered in
// ordered chunks on up to RenderThreads() threads, which must then only read
// shared data; the text is the same either way. The range is walked once to
// find the chunk starts, so any forward range serves. If `fn` throws, `out`
// is left as it was.
template <class Range, class Fn>
std::string& Serialize(std::string& out, const Range& range, Fn fn, bool parallel) {
  using Item = std::ranges::range_reference_t<const Range>;
  auto render = [&fn](std::string& text, Item item) {
    if constexpr (std::is_invocable_v<Fn&, std::string&, Item>) fn(text, item);
    else text += fn(item);
  };
  const auto n = static_cast<std::size_t>(std::ranges::distance(range));
  detail::WriteList(out, std::ranges::begin(range), n, render, parallel, '[', ']');
  return out;
}

// The same with each (integer) item written as its decimal digits.
template <class Range>
std::string& Serialize(std::string& out, const Range& range, bool parallel) {
  return Serialize(
      out, range, [](std::string& text, const auto& item) { AppendInteger(text, item); }, parallel);
}

// --- objects -------------------------------------------------------------------

// An ordered list of members, each a key and a deferred renderer. Duplicate
// keys are kept and written. Renderers own copies of the values appended,
// except what a callable captures by reference: that must stay alive and
// unchanged until the last Dump. Dumping does not change the object.
class Object {
 public:
  // Appends its JSON text to the output string.
  using Renderer = std::function<void(std::string&)>;
  struct Member {
    std::string key;
    Renderer render;
  };

  // Adds a member at the end and returns *this. The value renders as:
  //   bool                           true / false
  //   integers (int, long long, ...) decimal digits
  //   double                         AppendReal (non-finite throws here)
  //   float                          AppendFloat (non-finite throws here)
  //   strings (view, std::string,    a JSON string of a copy of the text
  //     char const*)
  //   std::array of integers         a copy, as an array of decimal numbers
  //   Object                         a copy (moved in from an rvalue),
  //                                  rendered by Dump(false)
  //   callable returning std::string its result, inserted unchanged
  //   callable taking std::string&   what it appends, inserted unchanged
  template <class K, class V>
    requires std::constructible_from<std::string, K>
  Object& Append(K&& key, V&& value) {
    std::string name(std::forward<K>(key));
    Renderer render = MakeRenderer(name, std::forward<V>(value));
    members_.push_back(Member{std::move(name), std::move(render)});
    return *this;
  }

  // The object's text: {"key":value,...} without whitespace. With `parallel`
  // and two members or more the members are rendered in ordered chunks on
  // up to RenderThreads() threads; the text is the same either way.
  std::string Dump(bool parallel) const;
  // Appends the text of Dump(parallel) to `out`; `out` is left as it was if
  // a renderer throws.
  void DumpTo(std::string& out, bool parallel) const;

  std::size_t size() const noexcept { return members_.size(); }
  bool empty() const noexcept { return members_.empty(); }
  const std::vector<Member>& members() const noexcept { return members_; }

 private:
  template <class V>
  static Renderer MakeRenderer(const std::string& key, V&& value) {
    using D = std::remove_cvref_t<V>;
    if constexpr (std::same_as<D, bool>) {
      return [value](std::string& out) { out += value ? "true" : "false"; };
    } else if constexpr (detail::IntegerValue<D>) {
      return [value](std::string& out) { AppendInteger(out, value); };
    } else if constexpr (std::same_as<D, double>) {
      CheckFinite(value, key);
      return [value](std::string& out) { AppendReal(out, value); };
    } else if constexpr (std::same_as<D, float>) {
      CheckFinite(value, key);
      return [value](std::string& out) { AppendFloat(out, value); };
    } else if constexpr (std::same_as<D, Object>) {
      return [object = std::forward<V>(value)](std::string& out) { object.DumpTo(out, false); };
    } else if constexpr (detail::IsStdArray<D>::value) {
      static_assert(detail::IntegerValue<typename D::value_type>, "only arrays of integers are written");
      return [items = value](std::string& out) { Serialize(out, items, false); };
    } else if constexpr (std::is_convertible_v<V, std::string_view> && !std::is_invocable_v<D&>) {
      // Copied: a view of a temporary would otherwise dangle until the dump.
      return [text = std::string(std::string_view(value))](std::string& out) { AppendQuoted(out, text); };
    } else if constexpr (std::is_invocable_v<D&, std::string&>) {
      return Renderer(std::forward<V>(value));
    } else if constexpr (std::is_invocable_r_v<std::string, D&>) {
      return [fn = D(std::forward<V>(value))](std::string& out) mutable { out += fn(); };
    } else {
      static_assert(sizeof(D) == 0, "no JSON text for this value type");
    }
  }

  std::vector<Member> members_;
};

}  // namespace libkavit::client::utility::json
