// The module's errors reach Python with texts that are valid UTF-8 whatever
// they quote. An error text may carry bytes from outside (a command's output,
// a service's message); the binding library makes the Python error from it
// with a strict UTF-8 decode, which fails on such bytes and replaces the
// error by a UnicodeDecodeError. This translator takes the errors whose text
// does not decode: it raises the Python type the binding library would have
// raised for that C++ type, with the undecodable bytes written as \xNN.
// Every other error goes on, unchanged, to the translators registered after
// it (which are tried before it) and to the binding library's own.
#include <pybind11/pybind11.h>

#include <exception>
#include <new>
#include <stdexcept>
#include <string>

#include "core/coefficient.hpp"
#include "core/utf8_text.hpp"
#include "python/registration.hpp"

namespace corvane::bind {
namespace {

// As the binding library raises a translated error: chained to a Python
// error already pending (raised from it), or on its own.
void RaiseWithEscapedText(PyObject* type, const char* text) {
  const std::string escaped = libkavit::EscapeInvalidUtf8(text);
  if (PyErr_Occurred()) py::raise_from(type, escaped.c_str());
  else py::set_error(type, escaped.c_str());
}

// The Python type for a C++ error, as the binding library's default
// translation chooses it; nullptr for the errors left to other translators.
PyObject* PythonTypeOf(const std::exception& e) {
  if (dynamic_cast<const py::builtin_exception*>(&e) || dynamic_cast<const std::nested_exception*>(&e))
    return nullptr;
  if (dynamic_cast<const libkavit::ZeroDivisionError*>(&e)) return PyExc_ZeroDivisionError;
  if (dynamic_cast<const std::bad_alloc*>(&e)) return PyExc_MemoryError;
  if (dynamic_cast<const std::out_of_range*>(&e)) return PyExc_IndexError;
  if (dynamic_cast<const std::overflow_error*>(&e)) return PyExc_OverflowError;
  if (dynamic_cast<const std::domain_error*>(&e) || dynamic_cast<const std::invalid_argument*>(&e) ||
      dynamic_cast<const std::length_error*>(&e) || dynamic_cast<const std::range_error*>(&e))
    return PyExc_ValueError;
  return PyExc_RuntimeError;
}

}  // namespace

void register_exception_translation() {
  py::register_exception_translator([](std::exception_ptr p) {
    if (!p) return;
    try {
      std::rethrow_exception(p);
    } catch (const py::error_already_set&) {
      throw;
    } catch (const std::exception& e) {
      PyObject* type = PythonTypeOf(e);
      if (!type || libkavit::IsValidUtf8(e.what())) throw;
      RaiseWithEscapedText(type, e.what());
    }
  });
}

}  // namespace corvane::bind
