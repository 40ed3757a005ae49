#include "python/fast_calls.hpp"

#include <structmember.h>

#include <cstddef>
#include <stdexcept>
#include <string>

namespace corvane::bind::fast {

namespace {

// The binding library's function that class `cls` itself defines as method
// `name` (behind its instance-method wrapper, which `wrapped` demands);
// `where` names it for errors. Raises std::logic_error when there is none.
PyObject* own_function(py::handle cls, const char* name, bool wrapped, std::string& where) {
  py::object own = cls.attr("__dict__");
  where = py::str(cls.attr("__name__")).cast<std::string>() + "." + name;
  if (!own.contains(name)) throw std::logic_error("no method " + where);
  PyObject* fn = py::object(own[name]).ptr();
  if (PyInstanceMethod_Check(fn)) fn = PyInstanceMethod_GET_FUNCTION(fn);
  else if (wrapped) throw std::logic_error(where + " is no instance method");
  if (!PyCFunction_Check(fn)) throw std::logic_error(where + " is no bound function");
  return fn;
}

}  // namespace

void install(py::handle cls, const char* name, Entry e) {
  std::string where;
  PyObject* fn = own_function(cls, name, false, where);
  PyMethodDef* def = reinterpret_cast<PyCFunctionObject*>(fn)->m_ml;
  if (def->ml_flags != (METH_FASTCALL | METH_KEYWORDS)) throw std::logic_error(where + " has an unexpected form");
  auto current = reinterpret_cast<Entry>(reinterpret_cast<void (*)()>(def->ml_meth));
  if (dispatcher == nullptr) dispatcher = current;
  if (current != dispatcher) throw std::logic_error(where + " already has a fast path");
  def->ml_meth = reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(e));
}

namespace {

// A method descriptor in front of a bound function (see fast_calls.hpp).
struct MethodDescriptor {
  PyObject_HEAD
  vectorcallfunc vectorcall;
  PyObject* function;
  Body body;
};

PyObject* descriptor_call(PyObject* self, PyObject* const* args, std::size_t nargsf, PyObject* kwnames) {
  auto* d = reinterpret_cast<MethodDescriptor*>(self);
  if (kwnames == nullptr) {
    PyObject* r = d->body(args, PyVectorcall_NARGS(nargsf));
    if (r != declined()) return r;
  }
  return PyObject_Vectorcall(d->function, args, nargsf, kwnames);
}

// As the binding library's instance-method wrapper: the function itself
// through the class, a method of it through an instance.
PyObject* descriptor_get(PyObject* self, PyObject* obj, PyObject*) {
  PyObject* function = reinterpret_cast<MethodDescriptor*>(self)->function;
  if (obj == nullptr) return Py_NewRef(function);
  return PyMethod_New(function, obj);
}

// Attributes as through the wrapper it replaces: those of the descriptor's
// own type first (its class, its `__func__` and `__doc__`), then those of the
// function (its name among them).
PyObject* descriptor_getattr(PyObject* self, PyObject* name) {
  PyTypeObject* type = Py_TYPE(self);
  if (PyObject* found = _PyType_Lookup(type, name)) {
    if (descrgetfunc get = Py_TYPE(found)->tp_descr_get) return get(found, self, reinterpret_cast<PyObject*>(type));
    return Py_NewRef(found);
  }
  return PyObject_GetAttr(reinterpret_cast<MethodDescriptor*>(self)->function, name);
}

PyObject* descriptor_func(PyObject* self, void*) {
  return Py_NewRef(reinterpret_cast<MethodDescriptor*>(self)->function);
}

PyObject* descriptor_doc(PyObject* self, void*) {
  return PyObject_GetAttrString(reinterpret_cast<MethodDescriptor*>(self)->function, "__doc__");
}

void descriptor_dealloc(PyObject* self) {
  Py_XDECREF(reinterpret_cast<MethodDescriptor*>(self)->function);
  PyTypeObject* type = Py_TYPE(self);
  type->tp_free(self);
  Py_DECREF(type);
}

PyTypeObject* descriptor_type() {
  static PyTypeObject* type = [] {
    static PyMemberDef members[] = {
        {"__vectorcalloffset__", T_PYSSIZET, offsetof(MethodDescriptor, vectorcall), READONLY, nullptr},
        {nullptr, 0, 0, 0, nullptr}};
    static PyGetSetDef getset[] = {{"__func__", &descriptor_func, nullptr, nullptr, nullptr},
                                   {"__doc__", &descriptor_doc, nullptr, nullptr, nullptr},
                                   {nullptr, nullptr, nullptr, nullptr, nullptr}};
    static PyType_Slot slots[] = {{Py_tp_call, reinterpret_cast<void*>(&PyVectorcall_Call)},
                                  {Py_tp_getset, getset},
                                  {Py_tp_descr_get, reinterpret_cast<void*>(&descriptor_get)},
                                  {Py_tp_getattro, reinterpret_cast<void*>(&descriptor_getattr)},
                                  {Py_tp_dealloc, reinterpret_cast<void*>(&descriptor_dealloc)},
                                  {Py_tp_members, members},
                                  {0, nullptr}};
    static PyType_Spec spec = {"corvane.method_descriptor", sizeof(MethodDescriptor), 0,
                               Py_TPFLAGS_DEFAULT | Py_TPFLAGS_METHOD_DESCRIPTOR | Py_TPFLAGS_HAVE_VECTORCALL |
                                   Py_TPFLAGS_IMMUTABLETYPE | Py_TPFLAGS_DISALLOW_INSTANTIATION,
                               slots};
    PyObject* t = PyType_FromSpec(&spec);
    if (t == nullptr) throw py::error_already_set();
    return reinterpret_cast<PyTypeObject*>(t);
  }();
  return type;
}

}  // namespace

PyObject* descriptor_function(PyObject* object) noexcept {
  if (object == nullptr || Py_TYPE(object) != descriptor_type()) return nullptr;
  return reinterpret_cast<MethodDescriptor*>(object)->function;
}

void install_method_descriptor(py::handle cls, const char* name, Body body) {
  std::string where;
  PyObject* function = own_function(cls, name, true, where);
  PyTypeObject* type = descriptor_type();
  auto* d = reinterpret_cast<MethodDescriptor*>(type->tp_alloc(type, 0));
  if (d == nullptr) throw py::error_already_set();
  d->vectorcall = &descriptor_call;
  d->function = Py_NewRef(function);
  d->body = body;
  py::object descriptor = py::reinterpret_steal<py::object>(reinterpret_cast<PyObject*>(d));
  if (PyObject_SetAttrString(cls.ptr(), name, descriptor.ptr()) != 0) throw py::error_already_set();
}

PyTypeObject* plain_python_class() {
  // Made as a class statement makes it, but without running Python code
  // (python_code.hpp): the interpreter gives a class its dispatcher for each
  // of these methods that its namespace names, whatever the name is bound to.
  // The class is never instantiated, so the methods are never called.
  static PyTypeObject* cls = [] {
    py::dict methods;
    for (const char* name : {"__getitem__", "__iadd__", "__isub__", "__imul__"}) methods[name] = py::none();
    py::object made = py::handle(reinterpret_cast<PyObject*>(&PyType_Type))("Plain", py::tuple(), methods);
    // Kept for the life of the process, like the classes it stands for.
    return reinterpret_cast<PyTypeObject*>(made.release().ptr());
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
