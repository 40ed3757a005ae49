#include "python/uninitialised_guard.hpp"

#include "python/bound_members.hpp"
#include "python/python_code.hpp"

#include <pybind11/pybind11.h>

#include <boost/unordered/unordered_flat_map.hpp>

#include <cstddef>
#include <stdexcept>
#include <string>

namespace corvane::bind {
namespace {

namespace detail = py::detail;

using Impl = py::handle (*)(detail::function_call&);

// The wrapped functions' own implementations. Function records live as long
// as the module, so the table is never emptied.
boost::unordered_flat_map<const detail::function_record*, Impl>& OriginalImpls() {
  static auto* impls = new boost::unordered_flat_map<const detail::function_record*, Impl>();
  return *impls;
}

// The common base of every bound class, taken once when the guard is
// installed: the binding library's lookup of it costs more than the whole
// check below, on every call.
PyTypeObject* instance_base = nullptr;

bool IsBoundInstance(PyObject* obj) { return PyObject_TypeCheck(obj, instance_base) != 0; }

// True when some C++ part of the instance was never built.
bool LacksStorage(PyObject* obj) {
  // An instance of one bound class (no Python-side multiple inheritance of
  // bound classes) holds its one value pointer inline, null until built.
  const auto* inst = reinterpret_cast<const detail::instance*>(obj);
  if (inst->simple_layout) return inst->simple_value_holder[0] == nullptr;
  detail::values_and_holders parts(obj);
  for (const auto& part : parts) {
    if (part.value_ptr() == nullptr && !parts.is_redundant_value_and_holder(part)) return true;
  }
  return false;
}

py::handle GuardedImpl(detail::function_call& call) {
  const detail::function_record& func = call.func;
  // A constructor's first argument is the storage being built, not an object.
  for (std::size_t i = func.is_constructor ? 1 : 0; i < call.args.size(); ++i) {
    PyObject* arg = call.args[i].ptr();
    if (arg != nullptr && IsBoundInstance(arg) && LacksStorage(arg))
      throw std::runtime_error(std::string(Py_TYPE(arg)->tp_name) + ".__init__() was not called");
  }
  return OriginalImpls().at(&func)(call);
}

// Wraps each overload of a bound function.
void GuardFunction(py::handle fn) {
  detail::function_record* rec = detail::function_record_ptr_from_PyObject(PyCFunction_GET_SELF(fn.ptr()));
  for (; rec != nullptr; rec = rec->next) {
    if (rec->impl == GuardedImpl) continue;
    OriginalImpls().emplace(rec, rec->impl);
    rec->impl = GuardedImpl;
  }
}

// Pickle protocols 0 and 1 reduce through copyreg, which calls the common
// base class on the instance: that makes no instance (common_base_guard.hpp),
// so every value would refuse them. Every protocol (and copy) takes the
// protocol-2 path instead, through copyreg's table so that the classes keep
// their members: its result loads under any protocol, and a class that
// cannot be pickled raises TypeError there. The entry is written into the
// table as copyreg.pickle writes it, without running its Python code
// (python_code.hpp).
void ReduceWithProtocolTwo(py::handle cls, py::handle dispatch_table) {
  py::object own = cls.attr("__dict__");
  if (own.contains("__reduce_ex__") || own.contains("__reduce__")) return;
  static const auto* object_reduce_ex =
      new py::object(py::handle(reinterpret_cast<PyObject*>(&PyBaseObject_Type)).attr("__reduce_ex__"));
  static const auto* reduce = new py::cpp_function([](py::handle self) { return (*object_reduce_ex)(self, 2); });
  if (PyObject_SetItem(dispatch_table.ptr(), cls.ptr(), reduce->ptr()) != 0) throw py::error_already_set();
}

}  // namespace

void guard_uninitialised_instances(py::module_& m) {
  instance_base = reinterpret_cast<PyTypeObject*>(detail::get_internals().instance_base);
  const py::object dispatch_table = import_module("copyreg").attr("dispatch_table");
  visit_bound_members(m, {.on_class = [&](py::handle cls) { ReduceWithProtocolTwo(cls, dispatch_table); },
                          .on_function = &GuardFunction});
}

}  // namespace corvane::bind
