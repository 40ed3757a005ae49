// The cast error of a value that is not what an argument needs: the binding
// library's fixed sentence, then the value and what was expected, as in
// "...: variable index -1 is not an int in 0..4294967295".
#pragma once

#include <pybind11/pybind11.h>

namespace corvane::bind {

inline constexpr const char* kCastErrorText =
    "Unable to cast Python instance to C++ type (compile in debug mode for details)";

// Raises that error for `obj` read as `what` ("variable index"), which must be
// `expected` ("an int in 0..4294967295").
[[noreturn]] void throw_value_cast_error(pybind11::handle obj, const char* what, const char* expected);

}  // namespace corvane::bind
