#include "python/fast_calls.hpp"

#include <pybind11/eval.h>

#include <stdexcept>
#include <string>

namespace corvane::bind::fast {

void install(py::handle cls, const char* name, Entry e) {
  py::object own = cls.attr("__dict__");
  const std::string where = py::str(cls.attr("__name__")).cast<std::string>() + "." + name;
  if (!own.contains(name)) throw std::logic_error("no method " + where);
  PyObject* fn = py::object(own[name]).ptr();
  if (PyInstanceMethod_Check(fn)) fn = PyInstanceMethod_GET_FUNCTION(fn);
  if (!PyCFunction_Check(fn)) throw std::logic_error(where + " is no bound function");
  PyMethodDef* def = reinterpret_cast<PyCFunctionObject*>(fn)->m_ml;
  if (def->ml_flags != (METH_FASTCALL | METH_KEYWORDS)) throw std::logic_error(where + " has an unexpected form");
  auto current = reinterpret_cast<Entry>(reinterpret_cast<void (*)()>(def->ml_meth));
  if (dispatcher == nullptr) dispatcher = current;
  if (current != dispatcher) throw std::logic_error(where + " already has a fast path");
  def->ml_meth = reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(e));
}

PyTypeObject* plain_python_class() {
  static PyTypeObject* cls = [] {
    py::dict scope;
    scope["__builtins__"] = py::module_::import("builtins");
    py::exec(R"(
class Plain:
    def __getitem__(self, key): return None
    def __iadd__(self, other): return self
    def __isub__(self, other): return self
    def __imul__(self, other): return self
)",
             scope);
    // Kept for the life of the process, like the classes it stands for.
    return reinterpret_cast<PyTypeObject*>(py::object(scope["Plain"]).release().ptr());
  }();
  return cls;
}

void install_slot(BinarySlot& slot, BinarySlot generic, BinarySlot entry, BinarySlot& replaced) {
  if (replaced != nullptr) throw std::logic_error("a type slot already has a fast path");
  if (slot == nullptr || slot != generic) throw std::logic_error("a type slot does not call its method");
  replaced = slot;
  slot = entry;
}

}  // namespace corvane::bind::fast
