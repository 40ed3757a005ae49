// The cast error of a value that is not what an argument needs: the binding
// library's fixed sentence, then the value and what was expected, as in
// "...: variable index -1 is not an int in 0..4294967295".
#pragma once

#include <pybind11/pybind11.h>

#include <string>

namespace corvane::bind {

inline constexpr const char* kCastErrorText =
    "Unable to cast Python instance to C++ type (compile in debug mode for details)";

// Raises that error for `obj` read as `what` ("variable index"), which must be
// `expected` ("an int in 0..4294967295").
[[noreturn]] void throw_value_cast_error(pybind11::handle obj, const char* what, const char* expected);
// The same error with other facts after the value: "...: shape entry
// 18446744073709551616 is too large ...".
[[noreturn]] void throw_value_cast_error_facts(pybind11::handle obj, const char* what, const std::string& facts);

// The class a coefficient is read for: binary or spin variables, integer or
// real coefficients.
struct PolyKind {
  bool binary;
  bool integer;
};

// Raises RuntimeError "Unable to cast Python object to Poly term" for the
// coefficient `obj` that a polynomial of class `target` could not read, with
// the facts that say what to change: an int beyond 32 bits with its range
// (and, for a real class, the float to write instead), a polynomial of the
// other variable kind with the conversion to use; for any other value, the
// value, its type and what the class needed.
[[noreturn]] void throw_term_cast_error(pybind11::handle obj, PolyKind target);

}  // namespace corvane::bind
