// Lines that follow the binding library's TypeError for a call no overload
// takes. Its text lists the accepted signatures and the arguments given, but
// not what was wrong with them; an entry in front of the bound function (see
// fast_calls.hpp) adds a line per fact after that text, which stays as it is.
#pragma once

#include <pybind11/pybind11.h>

#include <string>

namespace corvane::bind {

namespace py = pybind11;

// The Python name of a bound class.
template <class T>
std::string bound_name() {
  return py::type::of<T>().attr("__name__").template cast<std::string>();
}

// A class name after "a" or "an".
inline std::string with_article(const std::string& name) { return (name[0] == 'I' ? "an " : "a ") + name; }

// At most 80 characters of repr(obj), cut between characters; its type's name
// when repr fails. A KeyboardInterrupt met on the way goes on.
std::string short_repr(py::handle obj);

// With a TypeError pending whose text starts with `prefix`: the text of
// `facts()` ("" for nothing to add, else lines each starting with "\n") is
// appended to it. Any other error, and a pending TypeError when the facts
// cannot be read, are left as they are.
template <class Facts>
void add_refusal_facts(const char* prefix, Facts&& facts) {
  py::error_already_set refused;
  std::string text;
  std::string lines;
  try {
    text = py::str(refused.value()).cast<std::string>();
    if (text.rfind(prefix, 0) == 0) lines = facts();
  } catch (py::error_already_set& e) {
    // An interrupt while the arguments were read replaces the refusal.
    if (e.matches(PyExc_KeyboardInterrupt)) {
      e.restore();
      return;
    }
    lines.clear();
  } catch (...) {
    // Nothing to add when the arguments cannot be read; the refusal stands.
    lines.clear();
  }
  if (lines.empty()) {
    refused.restore();
    return;
  }
  PyErr_SetString(PyExc_TypeError, (text + lines).c_str());
}

}  // namespace corvane::bind
