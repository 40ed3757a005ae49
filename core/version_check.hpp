// Whether an interpreter can load a module built for a given release series.
#pragma once

#include <string>
#include <string_view>

namespace libkavit {

// `compiled` is the "major.minor" the module was built for; `runtime` the
// interpreter's version text ("3.11.7 (main, ...)"). The text must begin with
// the series and not continue it with another digit, so "3.11" does not
// accept "3.110" nor "3.1" accept "3.11".
inline bool InterpreterVersionMatches(std::string_view compiled, std::string_view runtime) noexcept {
  if (!runtime.starts_with(compiled)) return false;
  if (runtime.size() == compiled.size()) return true;
  char next = runtime[compiled.size()];
  return next < '0' || next > '9';
}

inline std::string InterpreterVersionMismatch(std::string_view compiled, std::string_view runtime) {
  std::string text = "Python version mismatch: module was compiled for Python ";
  text += compiled;
  text += ", but the interpreter version is incompatible: ";
  text += runtime;
  text += ".";
  return text;
}

}  // namespace libkavit
