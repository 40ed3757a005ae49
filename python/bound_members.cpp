#include "python/bound_members.hpp"

#include "python/fast_calls.hpp"

#include <pybind11/pybind11.h>

#include <string>
#include <unordered_set>

namespace corvane::bind {
namespace {

namespace detail = py::detail;

// The binding library's function behind an attribute (an instance-method
// wrapper, a fast method descriptor), or nothing.
void VisitFunction(py::handle fn, const BoundMemberVisitor& visitor) {
  if (fn.ptr() != nullptr && PyInstanceMethod_Check(fn.ptr())) fn = PyInstanceMethod_GET_FUNCTION(fn.ptr());
  if (PyObject* behind = fast::descriptor_function(fn.ptr())) fn = behind;
  if (fn.ptr() == nullptr || !PyCFunction_Check(fn.ptr())) return;
  PyObject* self = PyCFunction_GET_SELF(fn.ptr());
  if (self == nullptr || detail::function_record_ptr_from_PyObject(self) == nullptr) return;
  visitor.on_function(fn);
}

void VisitAttribute(py::handle value, const BoundMemberVisitor& visitor) {
  PyObject* obj = value.ptr();
  if (PyObject_TypeCheck(obj, &PyProperty_Type)) {
    // pybind11's static properties derive from property too.
    VisitFunction(value.attr("fget"), visitor);
    VisitFunction(value.attr("fset"), visitor);
    return;
  }
  if (Py_IS_TYPE(obj, &PyStaticMethod_Type) || Py_IS_TYPE(obj, &PyClassMethod_Type)) {
    VisitFunction(value.attr("__func__"), visitor);
    return;
  }
  VisitFunction(value, visitor);
}

void VisitNamespace(py::handle scope, const std::string& prefix, const BoundMemberVisitor& visitor,
                    std::unordered_set<PyObject*>& seen) {
  if (!seen.insert(scope.ptr()).second) return;
  if (PyType_Check(scope.ptr())) visitor.on_class(scope);
  // A class's namespace is a read-only mapping; its values are the raw
  // attributes (static methods, properties), as needed here.
  py::object members = scope.attr("__dict__");
  for (py::handle value : members.attr("values")()) {
    if (PyType_Check(value.ptr())) {
      // Only classes that this module bound, not ones it merely refers to.
      if (detail::get_type_info(reinterpret_cast<PyTypeObject*>(value.ptr())) != nullptr &&
          py::str(value.attr("__module__")).cast<std::string>().rfind(prefix, 0) == 0)
        VisitNamespace(value, prefix, visitor, seen);
    } else if (PyModule_Check(value.ptr())) {
      if (py::str(value.attr("__name__")).cast<std::string>().rfind(prefix, 0) == 0)
        VisitNamespace(value, prefix, visitor, seen);
    } else {
      VisitAttribute(value, visitor);
    }
  }
}

}  // namespace

void visit_bound_members(py::module_& m, const BoundMemberVisitor& visitor) {
  std::unordered_set<PyObject*> seen;
  VisitNamespace(m, py::str(m.attr("__name__")).cast<std::string>(), visitor, seen);
}

}  // namespace corvane::bind
