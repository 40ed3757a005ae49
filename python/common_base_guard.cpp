#include "python/common_base_guard.hpp"

#include <pybind11/pybind11.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "python/fast_calls.hpp"

namespace corvane::bind {
namespace {

namespace py = pybind11;
namespace detail = py::detail;

PyTypeObject* common_base = nullptr;
// The interpreter's own `__class__` descriptor (on object), kept for good.
PyObject* object_class = nullptr;

PyObject* GetClass(PyObject* self, void*) { return Py_NewRef(reinterpret_cast<PyObject*>(Py_TYPE(self))); }

// 1 when instances of both classes hold the same C++ types, 0 when not, -1
// with a Python error.
int SameCppTypes(PyTypeObject* a, PyTypeObject* b) {
  PyObject* same = fast::guarded([&]() -> PyObject* {
    const std::vector<detail::type_info*> held = detail::all_type_info(a);
    return PyBool_FromLong(held == detail::all_type_info(b));
  });
  if (same == nullptr) return -1;
  const int result = same == Py_True ? 1 : 0;
  Py_DECREF(same);
  return result;
}

int SetClass(PyObject* self, PyObject* value, void*) {
  PyTypeObject* from = Py_TYPE(self);
  if (value != nullptr && PyType_Check(value) && value != reinterpret_cast<PyObject*>(from)) {
    auto* to = reinterpret_cast<PyTypeObject*>(value);
    if (PyType_IsSubtype(to, common_base)) {
      const int same = SameCppTypes(from, to);
      if (same < 0) return -1;
      if (same == 0) {
        // The interpreter's text for classes it finds incompatible.
        PyErr_Format(PyExc_TypeError, "__class__ assignment: '%s' object layout differs from '%s'", to->tp_name,
                     from->tp_name);
        return -1;
      }
    }
  }
  return Py_TYPE(object_class)->tp_descr_set(object_class, self, value);
}

PyGetSetDef class_getset = {"__class__", &GetClass, &SetClass, nullptr, nullptr};

// The base's instance maker: only for classes that hold C++ types.
PyObject* CheckedNew(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  return fast::guarded([&]() -> PyObject* {
    if (detail::all_type_info(type).empty()) {
      PyErr_Format(PyExc_TypeError, "cannot create '%s' instances",
                   detail::get_fully_qualified_tp_name(type).c_str());
      return nullptr;
    }
    return detail::pybind11_object_new(type, args, kwargs);
  });
}

// `__new__` of the base, as the interpreter's wrapper of a type's instance
// maker: (cls, *args, **kwargs), cls a subclass of the base. Its own check
// that the nearest C-level maker of cls is the base's would refuse every
// class bound before the guard (their maker is still the library's, which
// makes the same instances); here either maker passes.
PyObject* NewMethod(PyObject* self, PyObject* args, PyObject* kwargs) {
  const std::string owner = detail::get_fully_qualified_tp_name(reinterpret_cast<PyTypeObject*>(self));
  const Py_ssize_t n = PyTuple_GET_SIZE(args);
  if (n < 1) {
    PyErr_Format(PyExc_TypeError, "%s.__new__(): not enough arguments", owner.c_str());
    return nullptr;
  }
  PyObject* first = PyTuple_GET_ITEM(args, 0);
  if (!PyType_Check(first)) {
    PyErr_Format(PyExc_TypeError, "%s.__new__(X): X is not a type object (%s)", owner.c_str(),
                 Py_TYPE(first)->tp_name);
    return nullptr;
  }
  auto* type = reinterpret_cast<PyTypeObject*>(first);
  if (!PyType_IsSubtype(type, reinterpret_cast<PyTypeObject*>(self))) {
    PyErr_Format(PyExc_TypeError, "%s.__new__(%s): %s is not a subtype of %s", owner.c_str(), type->tp_name,
                 type->tp_name, owner.c_str());
    return nullptr;
  }
  py::object rest = py::reinterpret_steal<py::object>(PyTuple_GetSlice(args, 1, n));
  if (!rest) return nullptr;
  return CheckedNew(type, rest.ptr(), kwargs);
}

PyMethodDef new_def = {"__new__", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&NewMethod)),
                       METH_VARARGS | METH_KEYWORDS,
                       "__new__($type, *args, **kwargs)\n--\n\n"
                       "Create and return a new object.  See help(type) for accurate signature."};

void SetInBase(const char* name, py::object value) {
  if (!value || PyDict_SetItemString(common_base->tp_dict, name, value.ptr()) != 0) throw py::error_already_set();
}

}  // namespace

void guard_common_base() {
  if (common_base != nullptr) return;
  auto* base = reinterpret_cast<PyTypeObject*>(detail::get_internals().instance_base);
  // Another copy of this module may have guarded the base already.
  if (base->tp_new != &detail::pybind11_object_new) return;
  // Through the namespace's proxy: the C field of a built-in type's
  // namespace is not filled in every interpreter release.
  py::object found = py::handle(reinterpret_cast<PyObject*>(&PyBaseObject_Type)).attr("__dict__")["__class__"];
  if (Py_TYPE(found.ptr())->tp_descr_set == nullptr) throw std::logic_error("object has no settable __class__");
  object_class = found.release().ptr();
  common_base = base;
  // The class's namespace is written directly: setting `__class__` through
  // the class would set the class of the class.
  SetInBase("__class__", py::reinterpret_steal<py::object>(PyDescr_NewGetSet(base, &class_getset)));
  SetInBase("__new__", py::reinterpret_steal<py::object>(
                           PyCFunction_NewEx(&new_def, reinterpret_cast<PyObject*>(base), nullptr)));
  base->tp_new = &CheckedNew;
  PyType_Modified(base);
}

}  // namespace corvane::bind
