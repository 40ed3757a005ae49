// The text form of a polynomial array or view, laid out as numpy-like nested
// brackets: one level per axis, each element in its polynomial text form,
// right-aligned to the widest element shown. Above `threshold` elements only
// the first and last `edge_items` entries of each long axis are shown.
#pragma once

#include <algorithm>
#include <cstddef>
#include <sstream>
#include <string>
#include <vector>

#include "core/poly_array.hpp"
#include "core/poly_text.hpp"

namespace libkavit {

struct ArrayPrintOptions {
  std::size_t edge_items = 3;
  std::size_t threshold = 1000;
  std::size_t line_width = 75;
  // A widest element longer than this aligns nothing.
  std::size_t max_width = 20;
};

namespace detail {

template <class P>
class ArrayPrinter {
 public:
  ArrayPrinter(const P* data, const ArrayWindow& w, const ArrayPrintOptions& o)
      : data_(data), w_(w), line_width_(o.line_width) {
    // Summarising starts above the threshold; then each axis longer than
    // twice the edge items shows only its edges.
    edge_ = ElementCountOf(w.shape) > o.threshold ? o.edge_items : 0;
    Collect(0, static_cast<std::ptrdiff_t>(w.offset));
    if (width_ > o.max_width) width_ = 0;
  }

  std::string Text() {
    std::string out;
    next_ = 0;
    Write(out, 0, 1, static_cast<std::ptrdiff_t>(w_.offset));
    return out;
  }

 private:
  bool Skips(std::size_t n) const { return edge_ != 0 && n > 2 * edge_; }

  // Renders the shown elements once, in printing order, each in a stream of
  // its own with default formatting.
  void Collect(std::size_t axis, std::ptrdiff_t offset) {
    if (axis == w_.shape.size()) {
      std::ostringstream s;
      s << data_[offset];
      texts_.push_back(s.str());
      width_ = std::max(width_, texts_.back().size());
      return;
    }
    const std::size_t n = w_.shape[axis];
    for (std::size_t i = 0; i < n; ++i) {
      if (Skips(n) && i == edge_) i = n - edge_;
      Collect(axis + 1, offset + static_cast<std::ptrdiff_t>(i) * w_.strides[axis]);
    }
  }

  void WriteElement(std::string& out) {
    const std::string& t = texts_[next_++];
    if (t.size() < width_) out.append(width_ - t.size(), ' ');
    out += t;
  }

  // The sub-array at `offset` from `axis` on; `blanks` is the indent of the
  // lines it breaks.
  void Write(std::string& out, std::size_t axis, std::size_t blanks, std::ptrdiff_t offset) {
    if (axis == w_.shape.size()) return WriteElement(out);
    const std::string indent(blanks, ' ');
    const std::size_t n = w_.shape[axis];
    const bool innermost = axis + 1 == w_.shape.size();
    const std::size_t line_limit = line_width_ / (width_ + 2);
    const std::ptrdiff_t stride = w_.strides[axis];
    std::size_t on_line = 0;
    auto line_break = [&] {
      out += '\n';
      out += indent;
      on_line = 0;
    };
    out += '[';
    std::size_t i = 0;
    for (; i + 1 < n; ++i) {
      if (Skips(n) && i == edge_) {
        out += "..., ";
        if (!innermost) line_break();
        i = n - edge_;
      }
      if (innermost && line_limit != 0 && on_line >= line_limit) line_break();
      Write(out, axis + 1, blanks + 1, offset + static_cast<std::ptrdiff_t>(i) * stride);
      out += ',';
      // The separator comes before the wrap test, so a wrapped line ends in ", ".
      if (innermost) out += ' ';
      else line_break();
      ++on_line;
    }
    if (innermost && line_limit != 0 && on_line >= line_limit) line_break();
    Write(out, axis + 1, blanks + 1, offset + static_cast<std::ptrdiff_t>(i) * stride);
    out += ']';
  }

  const P* data_;
  const ArrayWindow& w_;
  std::size_t line_width_;
  std::size_t edge_ = 0;
  std::vector<std::string> texts_;
  std::size_t width_ = 0;
  std::size_t next_ = 0;
};

}  // namespace detail

// The text of the receiver; an array without elements reads "[]", one
// without axes its element's text alone. Braces inside element texts read
// as square brackets too.
template <class R>
std::string ArrayText(const R& r, const ArrayPrintOptions& options = {}) {
  const ArrayWindow w = r.window();
  if (ElementCountOf(w.shape) == 0) return "[]";
  std::string text = detail::ArrayPrinter<typename R::Element>(r.storage()->data(), w, options).Text();
  std::replace(text.begin(), text.end(), '{', '[');
  std::replace(text.begin(), text.end(), '}', ']');
  return text;
}

}  // namespace libkavit
