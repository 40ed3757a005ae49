// Fast paths in front of the binding library's overload resolution.
//
// A cheap operation called from a Python loop (`p += v`, `v * w`, `x[i]`)
// costs several times its own work in the generic dispatch: every overload
// is tried in order, each argument through its type caster, and then the
// guard against unconstructed instances runs. A fast path handles only the
// commonest argument shapes whose outcome is certain: exact instances of the
// bound class itself (never a subclass, never one without storage), exact
// Python floats and ints that fit 32 bits. It calls the very function the
// matching overload calls and converts the result the way the dispatcher
// does; anything else, keyword arguments included, goes to the dispatcher
// unchanged, so types, values and errors stay as they were.
//
// The entry replaces the bound function's C entry point (its method table's
// function pointer), so the function object, its signature and docstring
// stay untouched. Where the interpreter reaches a method through a type slot
// that only calls that one method (`x[i]`, `p += v`), the slot itself gets
// the fast body too, which saves binding a method object on every call; the
// slot it replaced answers everything else.
//
// New polynomials made by a fast body skip the binding library's generic
// conversion (the type lookup by name and the search for an existing object
// at the same address, which a freshly made value never has) and are built
// in its own layout: the value behind a unique pointer, registered in its
// instance table, so that every other path sees an ordinary instance. Freed
// ones are kept, whole, for the next new object of their class (see
// recycle<T>), and the commonest results are written straight into a kept
// object's value (new_filled).
#pragma once

#include <pybind11/pybind11.h>

// Everything here depends on pybind11's internals as of one release, the one
// the build pins: another release may lay them out differently, and code
// built against it would still compile and then corrupt memory.
#if !defined(PYBIND11_VERSION_HEX) || PYBIND11_VERSION_HEX != 0x030100F0
#error "corvane needs pybind11 3.1.0 exactly: its fast paths depend on pybind11's internals"
#endif

#include <cstdint>
#include <limits>
#include <memory>
#include <type_traits>
#include <utility>

namespace corvane::bind::fast {

namespace py = pybind11;

// A fast body's answer for a call outside its cases; never a real object.
inline PyObject* declined() noexcept {
  static char tag;
  return reinterpret_cast<PyObject*>(&tag);
}

using Body = PyObject* (*)(PyObject* const* args, Py_ssize_t nargs);
using Entry = PyObject* (*)(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);

// The binding library's own entry, shared by all its functions; set by the
// first install().
inline Entry dispatcher = nullptr;

template <Body B>
PyObject* entry(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  if (kwnames == nullptr) {
    PyObject* r = B(args, nargs);
    if (r != declined()) return r;
  }
  return dispatcher(self, args, nargs, kwnames);
}

// Puts `e` in front of the method `name` of class `cls` (defined by the class
// itself). Raises std::logic_error when the method is not one of the binding
// library's functions or already has a fast path.
void install(py::handle cls, const char* name, Entry e);

template <Body B>
void install(py::handle cls, const char* name) {
  install(cls, name, &entry<B>);
}

// The Python class bound for T, recorded by remember_type<T>() when T's class
// is registered.
template <class T>
inline PyTypeObject* bound_type = nullptr;

// T's record in the binding library, set only when its instances have the
// plain layout that new_owned() builds and dealloc() takes apart: one bound
// class, the value pointer and a one-pointer holder in place, no __dict__,
// not tracked by the garbage collector.
template <class T>
inline py::detail::type_info* bound_info = nullptr;

// The word of the plain layout after the holder. A one-pointer holder leaves
// it unused, always zero; objects made here may keep a reference in it (the
// array an element was read from), released by dealloc().
constexpr std::size_t kKeeperWord = 2;
static_assert(py::detail::instance_simple_holder_in_ptrs() > kKeeperWord - 1,
              "the plain layout has a word after a one-pointer holder");

template <class T>
void dealloc(PyObject* self) noexcept;

template <class T>
void remember_type(py::handle cls) {
  auto* type = reinterpret_cast<PyTypeObject*>(cls.ptr());
  bound_type<T> = type;
  py::detail::type_info* info = py::detail::get_type_info(typeid(T));
  const bool plain = info != nullptr && info->type == type && info->simple_type && info->simple_ancestors &&
                     info->holder_size_in_ptrs == 1 && type->tp_dictoffset == 0 &&
                     !PyType_HasFeature(type, Py_TPFLAGS_HAVE_GC) &&
                     type->tp_dealloc == &py::detail::pybind11_object_dealloc;
  if (!plain) return;
  bound_info<T> = info;
  type->tp_dealloc = &dealloc<T>;
}

// Freed exact instances of T's class kept for reuse, for classes that opt in
// with recycle<T>. A loop such as `p += 1.5 * x[i] * x[j]` makes and drops
// four objects a term; taking them apart and building them again (the
// object, the value, the entry in the binding library's instance table)
// costs more than the arithmetic. A kept instance is whole: its value is
// emptied (empty_kept) and it stays registered under the value's address,
// which nothing else can hold while the instance is unreachable; it gives
// up its reference to the class until it is reused.
// Instances with weak references or keep-alive records are freed as before;
// a kept one first lets go of its keeper (the array an element was read
// from). Only with the interpreter's lock: a build without one keeps
// nothing.
template <class T>
inline bool recycle = false;

// Empties a kept value; by default a fresh value replaces it. A class that
// can empty its values more cheaply says here how; whatever such a value
// still holds, its new_filled() callers write into it exactly what a fresh
// value would hold.
template <class T>
inline void (*empty_kept)(T&) noexcept = nullptr;

// Empties a value that is kept for reuse.
template <class T>
void empty_for_reuse(T& value) noexcept {
  if (empty_kept<T> != nullptr) empty_kept<T>(value);
  else value = T();
}

template <class T>
struct Spares {
  static constexpr int kCapacity = 64;
  PyObject* items[kCapacity];
  int count = 0;
};
template <class T>
inline Spares<T> spares;

// A new exact instance of T's class owning `value` (moved), or nullptr with a
// Python error. Only for classes whose layout remember_type() accepted.
template <class T>
PyObject* new_owned(T&& value) {
  PyTypeObject* type = bound_type<T>;
#if !defined(Py_GIL_DISABLED)
  if (Spares<T>& kept = spares<T>; std::is_nothrow_move_assignable_v<T> && kept.count > 0) {
    PyObject* self = kept.items[--kept.count];
    auto* inst = reinterpret_cast<py::detail::instance*>(self);
    *static_cast<T*>(inst->simple_value_holder[0]) = std::move(value);
    // Counts one reference and holds the class again, as an allocation does.
    return PyObject_Init(self, type);
  }
#endif
  PyObject* self = type->tp_alloc(type, 0);
  if (self == nullptr) return nullptr;
  auto* inst = reinterpret_cast<py::detail::instance*>(self);
  inst->simple_layout = true;
  inst->simple_value_holder[0] = nullptr;
  inst->simple_holder_constructed = false;
  inst->simple_instance_registered = false;
  T* held = nullptr;
  try {
    held = new T(std::move(value));
  } catch (...) {
    Py_DECREF(self);
    throw;
  }
  inst->simple_value_holder[0] = held;
  inst->owned = true;
  py::detail::register_instance(inst, held, bound_info<T>);
  inst->simple_instance_registered = true;
  new (&inst->simple_value_holder[1]) std::unique_ptr<T>(held);
  inst->simple_holder_constructed = true;
  return self;
}

// A new exact instance of T's class whose value `fill(T&)` writes, or nullptr
// with a Python error. The value given to `fill` is fresh or a kept one
// emptied by empty_kept<T>; `fill` must make either what it makes of a fresh
// value, and must not call into Python. Only where bound_info<T> is set.
template <class T, class Fill>
PyObject* new_filled(Fill&& fill) {
#if !defined(Py_GIL_DISABLED)
  if (Spares<T>& kept = spares<T>; kept.count > 0) {
    PyObject* self = kept.items[--kept.count];
    T& value = *static_cast<T*>(reinterpret_cast<py::detail::instance*>(self)->simple_value_holder[0]);
    try {
      fill(value);
    } catch (...) {
      empty_for_reuse(value);
      kept.items[kept.count++] = self;
      throw;
    }
    return PyObject_Init(self, bound_type<T>);
  }
#endif
  T value;
  fill(value);
  return new_owned<T>(std::move(value));
}

// Makes `object` (from new_owned<T>) hold a reference to `keeper` until it is
// freed.
template <class T>
void keep_with(PyObject* object, PyObject* keeper) noexcept {
  auto* inst = reinterpret_cast<py::detail::instance*>(object);
  Py_INCREF(keeper);
  inst->simple_value_holder[kKeeperWord] = keeper;
}

// The class's deallocator. Exact instances in the plain layout with no weak
// references and no keep-alive records are taken apart here, as the binding
// library would, without its per-object search for the type's record; all
// others (subclass instances among them) go to the library's deallocator.
template <class T>
void dealloc(PyObject* self) noexcept {
  auto* inst = reinterpret_cast<py::detail::instance*>(self);
  PyTypeObject* type = Py_TYPE(self);
  auto* keeper = static_cast<PyObject*>(inst->simple_value_holder[kKeeperWord]);
  void* value = inst->simple_value_holder[0];
  if (type != bound_type<T> || !inst->simple_layout || inst->weakrefs != nullptr || inst->has_patients ||
      (value != nullptr && !inst->simple_holder_constructed)) {
    inst->simple_value_holder[kKeeperWord] = nullptr;
    py::detail::pybind11_object_dealloc(self);
  } else {
#if !defined(Py_GIL_DISABLED)
    if constexpr (std::is_nothrow_default_constructible_v<T> && std::is_nothrow_move_assignable_v<T>) {
      Spares<T>& kept = spares<T>;
      if (recycle<T> && kept.count < Spares<T>::kCapacity && inst->simple_instance_registered &&
          inst->simple_holder_constructed && inst->owned && !inst->is_alias && value != nullptr) {
        empty_for_reuse(*static_cast<T*>(value));
        inst->simple_value_holder[kKeeperWord] = nullptr;
        kept.items[kept.count++] = self;
        Py_DECREF(type);
        Py_XDECREF(keeper);
        return;
      }
    }
#endif
    if (inst->simple_instance_registered && !py::detail::deregister_instance(inst, value, bound_info<T>))
      py::pybind11_fail("pybind11_object_dealloc(): Tried to deallocate unregistered instance!");
    if (inst->simple_holder_constructed) {
      reinterpret_cast<std::unique_ptr<T>*>(&inst->simple_value_holder[1])->~unique_ptr();
      inst->simple_holder_constructed = false;
    }
    inst->simple_value_holder[0] = nullptr;
    type->tp_free(self);
    Py_DECREF(type);
  }
  Py_XDECREF(keeper);
}

// T's value inside an exact instance of T's class whose storage was built;
// nullptr for anything else (subclasses, other types, unconstructed objects).
template <class T>
T* exact_value(PyObject* o) noexcept {
  if (Py_TYPE(o) != bound_type<T>) return nullptr;
  auto* inst = reinterpret_cast<py::detail::instance*>(o);
  if (!inst->simple_layout) return nullptr;
  return static_cast<T*>(inst->simple_value_holder[0]);
}

// An exact Python float (subclasses such as numpy.float64 are left to the
// dispatcher).
inline bool exact_float(PyObject* o, double& out) noexcept {
  if (!PyFloat_CheckExact(o)) return false;
  out = PyFloat_AS_DOUBLE(o);
  return true;
}

// An exact Python int (not a bool) that fits 32 bits.
inline bool exact_int32(PyObject* o, std::int32_t& out) noexcept {
  if (!PyLong_CheckExact(o)) return false;
  int overflow = 0;
  long v = PyLong_AsLongAndOverflow(o, &overflow);
  if (overflow != 0 || v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max())
    return false;
  out = static_cast<std::int32_t>(v);
  return true;
}

// An exact Python int (not a bool) from 0 to 2^32 - 1.
inline bool exact_uint32(PyObject* o, std::uint32_t& out) noexcept {
  if (!PyLong_CheckExact(o)) return false;
  int overflow = 0;
  long v = PyLong_AsLongAndOverflow(o, &overflow);
  if (overflow != 0 || v < 0 || v > static_cast<long>(std::numeric_limits<std::uint32_t>::max())) return false;
  out = static_cast<std::uint32_t>(v);
  return true;
}

// A C++ result as the dispatcher returns it: a value moved into a new object,
// a reference through the binding library's lookup of an existing object
// (which finds the receiver of an in-place operator).
template <class R>
PyObject* to_python(R&& r, PyObject* parent) {
  using T = std::remove_cvref_t<R>;
  if constexpr (std::is_lvalue_reference_v<R>) {
    // An in-place operator's receiver: the lookup would find `parent` itself.
    if (bound_info<T> != nullptr && exact_value<T>(parent) == &r) {
      Py_INCREF(parent);
      return parent;
    }
    return py::detail::make_caster<T>::cast(r, py::return_value_policy::automatic, parent).ptr();
  } else {
    if (bound_info<T> != nullptr) return new_owned<T>(std::move(r));
    return py::detail::make_caster<T>::cast(std::move(r), py::return_value_policy::move, parent).ptr();
  }
}

// ---- methods reached through the interpreter's slots -----------------------------

// The reflected binary operators keep the interpreter's slot (see below), and
// that slot looks the method up on the class and binds it to the instance on
// every call, unless the object in the class is a method descriptor, which
// it calls unbound. So the class's entry for such a method becomes a method
// descriptor of our own: called unbound it runs the fast body, then the
// bound function; read through the class it gives the bound function itself,
// and through an instance a method of it, as the binding library's entry
// did. Slots stay those of a Python class with that method.
void install_method_descriptor(py::handle cls, const char* name, Body body);

// The function behind such a descriptor (borrowed), or nullptr for any other
// object.
PyObject* descriptor_function(PyObject* object) noexcept;

template <Body B>
void install_descriptor(py::handle cls, const char* name) {
  install_method_descriptor(cls, name, B);
}

// ---- type slots ----------------------------------------------------------------------

// A slot that only calls one method (`__getitem__` for subscripts, `__iadd__`
// and the other in-place operators) gets the fast body in front of the slot
// it replaces. Python subclasses recompute their slots and never see this
// one. The reflected binary operators keep the interpreter's slot: it
// decides between the two operands' methods by comparing the slots of both
// types, which a replaced slot would change.
using BinarySlot = PyObject* (*)(PyObject*, PyObject*);

template <Body B>
inline BinarySlot replaced_slot = nullptr;

template <Body B>
PyObject* slot_entry(PyObject* a, PyObject* b) {
  PyObject* args[2] = {a, b};
  PyObject* r = B(args, 2);
  if (r != declined()) return r;
  return replaced_slot<B>(a, b);
}

// A Python class whose namespace names `__getitem__`, `__iadd__`, `__isub__`
// and `__imul__`: its slots are the interpreter's dispatchers to those
// methods.
PyTypeObject* plain_python_class();

// Puts `entry` into `slot`, keeping what was there in `replaced`. Raises
// std::logic_error unless the slot held `generic` (the interpreter's
// dispatcher to the method) and had not been replaced before.
void install_slot(BinarySlot& slot, BinarySlot generic, BinarySlot entry, BinarySlot& replaced);

template <Body B>
void install_subscript(py::handle cls) {
  auto* type = reinterpret_cast<PyTypeObject*>(cls.ptr());
  install_slot(type->tp_as_mapping->mp_subscript, plain_python_class()->tp_as_mapping->mp_subscript,
               &slot_entry<B>, replaced_slot<B>);
}

template <Body B>
void install_number_slot(py::handle cls, BinarySlot PyNumberMethods::*slot) {
  auto* type = reinterpret_cast<PyTypeObject*>(cls.ptr());
  install_slot(type->tp_as_number->*slot, plain_python_class()->tp_as_number->*slot, &slot_entry<B>,
               replaced_slot<B>);
}

// Runs a body, turning C++ exceptions into Python errors exactly as the
// dispatcher does.
template <class F>
PyObject* guarded(F&& f) {
  try {
    return f();
  } catch (py::error_already_set& e) {
    e.restore();
    return nullptr;
  } catch (...) {
    py::detail::try_translate_exceptions();
    return nullptr;
  }
}

}  // namespace corvane::bind::fast
