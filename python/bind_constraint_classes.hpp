// The four classes of a constraint family: PConstraint, PConstraintTermRef,
// PConstraintTerm and PConstraints (P the flavour prefix), from one
// registration template whose differences between the families are the
// table cons::Flavour and the `kInteger` branches below.
//
// Overloads of a name are tried in registration order, first all without
// implicit conversion, then all with it; so an int reaches an int overload
// registered after a float one, and the order of every overload list is part
// of the classes' behaviour. Notation: S the family's own type, T its twin
// (the other coefficient type), R the real family of the same variable kind.
// A result that mixes the family with its twin is of the R family.
//
// The overloads that build quadratic models (a constraint, term or list plus
// a polynomial or a matrix) are appended to __add__ and __radd__ by the model
// registration; their operands overlap none of those here, so being tried
// after them changes nothing.
#pragma once

#include <pybind11/pybind11.h>

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>

#include "core/constraint.hpp"
#include "core/constraint_penalty.hpp"
#include "core/constraint_term.hpp"
#include "python/bind_array_args.hpp"
#include "python/bind_constraint.hpp"
#include "python/bind_constraint_types.hpp"
#include "python/bind_poly.hpp"
#include "python/cast_error.hpp"
#include "python/convert.hpp"
#include "python/index_text.hpp"
#include "python/refusal_facts.hpp"

namespace corvane::bind {
namespace cons {

using poly::OverloadTable;
using poly::with_args;

inline constexpr const char* kNotImplemented = "not implemented";

// ---- shared helpers --------------------------------------------------------------

// The start value of Python's sum: 0 + x is x, any other int is refused.
inline void RequireSumStart(Int32 n) {
  if (n.value != 0) throw std::invalid_argument("unsupported operand type(s) for +: 'int'");
}

// self + other as a list (see core/constraint_term.hpp for the order).
template <class Self, class Other>
auto Plus() {
  return [](const Self& a, Operand<Other> b) { return libkavit::Join(Unwrap(a), Unwrap(*b)); };
}

// list += other: the same list object.
template <class List, class Other>
auto AppendInPlace() {
  return [](List& l, Operand<Other> x) -> List& {
    libkavit::AppendTo(l, Unwrap(*x));
    return l;
  };
}

// Item access of terms and term references: 0 the constraint (a copy),
// 1 the multiplier; only the multiplier can be assigned.
template <class V, class C>
py::object TermItem(const libkavit::Constraint<V, C>& c, C m, AxisArg i) {
  if (i.value == 0) return py::cast(libkavit::Constraint<V, C>(c));
  if (i.value == 1) return py::cast(m);
  throw std::invalid_argument("index must be less than 2");
}
// accept checks the value the target takes (a model's multiplier refuses
// NaN and infinities) before it is stored.
template <class C, class Accept>
void SetTermItem(C& m, AxisArg i, C value, Accept accept) {
  if (i.value != 1) throw std::runtime_error("index must be 1");
  m = accept(value);
}

// An operation the family does not have: it raises once its operand loaded.
template <class Self, class Arg>
auto NotImplemented() {
  return [](const Self&, Arg) -> py::object { throw std::runtime_error(kNotImplemented); };
}

inline double Value(Real x) noexcept { return x.value; }
inline int Value(Int32 x) noexcept { return x.value; }

// ---- constraint class ----------------------------------------------------------------

template <class V, class C>
void BindConstraintClass(py::class_<libkavit::Constraint<V, C>>& cls, ConstraintDocTables& docs) {
  using F = Flavour<V, C>;
  using S = typename F::Constraint;
  using Term = typename F::Term;
  using H = TermHandle<V, C>;
  OverloadTable<py::class_<S>> members(cls, docs.constraint);

  {
    const std::string doc = docs.constraint.Lookup("__init__");
    cls.def(py::init<>(), doc.c_str());
    cls.def(py::init([](Operand<S> other) { return S(*other); }));
  }
  {
    const std::string doc = docs.constraint.Lookup("label");
    cls.def_property_readonly("label", [](const S& c) { return c.label; }, doc.c_str());
  }
  {
    const std::string doc = docs.constraint.Lookup("penalty");
    cls.def_property_readonly(
        "penalty", [](S& c) { return typename F::Poly(libkavit::CachedPenalty(c)); }, doc.c_str());
  }
  members.methods(
      "is_satisfied", [](const S& c, const ValueList& values) { return c.IsSatisfied(values.items); },
      [](const S& c, const ValueMap& values) { return c.IsSatisfied(values.items); },
      [](const S& c, const py::function& f) {
        return c.IsSatisfied([&f](std::uint32_t i) { return int32_from_python(f(i)); });
      });

  members.operators("__add__", Plus<S, S>(), Plus<S, typename F::TwinConstraint>(), Plus<S, H>(),
                    Plus<S, TermHandle<V, typename F::Other>>(), Plus<S, typename F::List>(),
                    Plus<S, typename F::TwinList>());
  cls.def(
      "__radd__",
      [](const S& c, Int32 n) {
        RequireSumStart(n);
        return H(Term(c, C(1)));
      },
      py::is_operator());

  // Weighting: a float gives a real term (the constraint converted in the
  // integer families), an int a term of the family.
  using RealTerm = typename F::RealTerm;
  auto by_real = [](const S& c, Real w) {
    return TermHandle<V, double>(RealTerm(libkavit::ConstraintAs<double>(c), w.value));
  };
  auto by_int = [](const S& c, Int32 w) { return H(Term(c, static_cast<C>(w.value))); };
  members.operators("__mul__", by_real, by_int);
  members.operators("__rmul__", by_real, by_int);
  members.operators("__truediv__", [](const S& c, Real w) {
    return TermHandle<V, double>(RealTerm(libkavit::ConstraintAs<double>(c), 1.0 / w.value));
  });
  if constexpr (F::kInteger) {
    members.methods("__floordiv__", [](const S& c, Int32 w) {
      return H(Term(c, libkavit::FloorDivideMultiplier(1, w.value)));
    });
  } else {
    members.methods("__floordiv__", NotImplemented<S, Int32>());
  }
  members.methods("__repr__", [](const S& c) { return c.ToString(); });
  members.methods("__str__", [](const S& c) { return c.ToString(); });
  cls.attr("__doc__") = docs.constraint.Lookup("__class__");

  if constexpr (!F::kInteger) {
    cls.def(py::init([](Operand<typename F::TwinConstraint> source) { return S(*source); }));
  }
}

// ---- term reference class ---------------------------------------------------------------

template <class V, class C>
void BindTermRefClass(py::class_<TermRefHandle<V, C>>& cls, ConstraintDocTables& docs) {
  using F = Flavour<V, C>;
  using Ref = TermRefHandle<V, C>;
  using Number = typename F::Number;
  OverloadTable<py::class_<Ref>> members(cls, docs.term_ref);

  {
    const std::string doc = docs.constraint.Lookup("label");
    cls.def_property_readonly("label", [](const Ref& r) { return r.ref().first.label; }, doc.c_str());
  }
  members.operators("__imul__", [](Ref& r, Number w) -> Ref& {
    auto target = r.ref();
    target *= static_cast<C>(Value(w));
    return r;
  });
  if constexpr (F::kInteger) {
    members.operators("__itruediv__", NotImplemented<Ref, Real>());
    members.methods("__ifloordiv__", [](Ref& r, Int32 w) {
      auto target = r.ref();
      const C m = libkavit::FloorDivideMultiplier(target.second, w.value);
      target.second = libkavit::ModelMultiplier(target.first, target.built, m);
      return Ref(r);
    });
  } else {
    members.operators("__itruediv__", [](Ref& r, Real w) {
      auto target = r.ref();
      target /= w.value;
      return Ref(r);
    });
    members.methods("__ifloordiv__", NotImplemented<Ref, Int32>());
  }
  members.methods("__getitem__", [](const Ref& r, AxisArg i) {
    auto target = r.ref();
    return TermItem<V, C>(target.first, target.second, i);
  });
  members.methods("__setitem__", [](Ref& r, AxisArg i, Number value) {
    auto target = r.ref();
    SetTermItem<C>(target.second, i, Value(value),
                   [&](C m) { return libkavit::ModelMultiplier(target.first, target.built, m); });
  });
  members.methods("__repr__", [](const Ref& r) { return libkavit::TermToString(r.ref()); });
  members.methods("__str__", [](const Ref& r) { return libkavit::TermToString(r.ref()); });
  cls.attr("__doc__") = docs.term_ref.Lookup("__class__");
}

// ---- term class ------------------------------------------------------------------------

template <class V, class C>
void BindTermClass(py::class_<TermHandle<V, C>>& cls, ConstraintDocTables& docs) {
  using F = Flavour<V, C>;
  using S = typename F::Constraint;
  using Term = typename F::Term;
  using H = TermHandle<V, C>;
  using RH = TermHandle<V, double>;
  using Number = typename F::Number;
  OverloadTable<py::class_<H>> members(cls, docs.term);

  cls.def(py::init<>());
  cls.def(py::init([](Operand<S> c, Number m) { return H(Term(*c, static_cast<C>(Value(m)))); }));
  members.operators("__add__", Plus<H, H>(), Plus<H, TermHandle<V, typename F::Other>>(), Plus<H, S>(),
                    Plus<H, typename F::TwinConstraint>(), Plus<H, typename F::List>(),
                    Plus<H, typename F::TwinList>());
  {
    const std::string doc = docs.constraint.Lookup("label");
    cls.def_property_readonly("label", [](const H& t) { return t.get().constraint().label; }, doc.c_str());
  }
  cls.def(
      "__radd__",
      [](const H& t, Int32 n) {
        RequireSumStart(n);
        return H(t.get());
      },
      py::is_operator());

  // A float gives a real term (converted in the integer families), an int a
  // term of the family.
  auto real_scaled = [](const H& t, Real w) {
    libkavit::ConstraintTerm<V, double, double> r = libkavit::RealTerm(t.get());
    r.second *= w.value;
    return RH(std::move(r));
  };
  auto int_scaled = [](const H& t, Int32 w) { return H(t.get() * static_cast<C>(w.value)); };
  auto real_divided = [](const H& t, Real w) {
    libkavit::ConstraintTerm<V, double, double> r = libkavit::RealTerm(t.get());
    r.second /= w.value;
    return RH(std::move(r));
  };
  members.operators("__mul__", real_scaled, int_scaled);
  members.operators("__rmul__", real_scaled, int_scaled);
  // In place: an int keeps the object; a float changes the multiplier and
  // answers a new equal term, or, in the integer families, leaves the term
  // alone and answers a new real one.
  auto int_scale_in_place = [](H& t, Int32 w) -> H& {
    t.get() *= static_cast<C>(w.value);
    return t;
  };
  if constexpr (F::kInteger) {
    members.operators("__imul__", real_scaled, int_scale_in_place);
  } else {
    members.operators(
        "__imul__",
        [](H& t, Real w) {
          t.get().second *= w.value;
          return H(t.get());
        },
        int_scale_in_place);
  }
  members.operators("__truediv__", real_divided);
  if constexpr (F::kInteger) {
    members.operators("__itruediv__", real_divided);
    members.methods("__floordiv__", [](const H& t, Int32 w) {
      const Term& term = t.get();
      return H(Term(term, libkavit::FloorDivideMultiplier(term.second, w.value)));
    });
    members.methods("__ifloordiv__", [](H& t, Int32 w) {
      Term& term = t.get();
      term.second = libkavit::FloorDivideMultiplier(term.second, w.value);
      return H(term);
    });
  } else {
    members.operators("__itruediv__", [](H& t, Real w) {
      t.get().second /= w.value;
      return H(t.get());
    });
    members.methods("__floordiv__", NotImplemented<H, Int32>());
    members.methods("__ifloordiv__", NotImplemented<H, Int32>());
  }
  members.methods("__getitem__", [](const H& t, AxisArg i) {
    return TermItem<V, C>(t.get().constraint(), t.get().second, i);
  });
  members.methods("__setitem__", [](H& t, AxisArg i, Number value) {
    SetTermItem<C>(t.get().second, i, Value(value), [](C m) { return m; });
  });
  members.methods("__repr__", [](const H& t) { return libkavit::TermToString(t.get()); });
  members.methods("__str__", [](const H& t) { return libkavit::TermToString(t.get()); });
  cls.attr("__doc__") = docs.term.Lookup("__class__");

  if constexpr (!F::kInteger) {
    cls.def(py::init([](Operand<TermHandle<V, int>> source) { return H(Term(source->get())); }));
  }
}

// ---- list class -------------------------------------------------------------------------

// The position of a list element: negative positions count from the end.
// One out of range is refused in Python's words for `what` ("list index",
// "pop index", ...), with the index given and the length.
inline std::size_t ElementPosition(ListPosition i, std::size_t n, const char* what = "list index") {
  long long k = i.value < 0 ? i.value + static_cast<long long>(n) : i.value;
  if (k < 0 || static_cast<unsigned long long>(k) >= n) throw std::out_of_range(IndexOutOfRange(what, i.value, n));
  return static_cast<std::size_t>(k);
}

// The positions a slice selects.
struct SliceSteps {
  std::size_t start = 0, step = 0, length = 0;
};
inline SliceSteps SlicePositions(const py::slice& s, std::size_t n) {
  std::size_t start = 0, stop = 0, step = 0, length = 0;
  if (!s.compute(n, &start, &stop, &step, &length)) throw py::error_already_set();
  return {start, step, length};
}

// The list interface: construction, element access, slicing and editing.
// Indexing and iteration give views of the stored elements (TermHandle).
template <class V, class C>
void BindListInterface(py::class_<libkavit::ConstraintList<V, C>>& cls) {
  using L = libkavit::ConstraintList<V, C>;
  using Term = libkavit::ConstraintTerm<V, C, C>;
  using H = TermHandle<V, C>;
  // Item `at` of an iterable: a term of the family (None is refused as a
  // type). A refusal names the item and what it is, since a list of bare
  // constraints looks right until then.
  auto item = [](py::handle h, std::size_t at) -> Term {
    const std::string where = "item " + std::to_string(at) + " is ";
    if (h.is_none()) throw py::type_error("a constraint list holds constraint terms, not None: " + where + "None");
    if (!py::isinstance<H>(h)) {
      const std::string what = is_poly(h) || is_other_module_object(h)
                                   ? with_article(py::type::handle_of(h).attr("__name__").cast<std::string>())
                                   : short_repr(h) + " (" + Py_TYPE(h.ptr())->tp_name + ")";
      throw py::cast_error(std::string(kCastErrorText) + ": " + where + what + "; " + with_article(bound_name<L>()) +
                           " holds constraint terms (weight * constraint), of the class " + bound_name<H>());
    }
    return h.cast<const H&>().get();
  };

  cls.def(py::init<>());
  cls.def(py::init([](Operand<L> other) { return L(*other); }), "Copy constructor");
  cls.def("append", [](L& l, Operand<H> x) { l.push_back(Term(x->get())); }, py::arg("x"),
          "Add an item to the end of the list");
  cls.def(py::init([item](const py::iterable& it) {
    L l;
    for (py::handle h : it) l.push_back(item(h, l.size()));
    return l;
  }));
  cls.def("clear", [](L& l) { l.clear(); }, "Clear the contents");
  cls.def("extend", [](L& l, Operand<L> src) { libkavit::AppendTo(l, *src); }, py::arg("L"),
          "Extend the list by appending all the items in the given list");
  cls.def(
      "extend",
      [item](L& l, const py::iterable& it) {
        L added;
        for (py::handle h : it) added.push_back(item(h, added.size()));
        l.insert(l.end(), std::make_move_iterator(added.begin()), std::make_move_iterator(added.end()));
      },
      py::arg("L"), "Extend the list by appending all the items in the given list");
  cls.def(
      "insert",
      [](L& l, ListPosition i, Operand<H> x) {
        long long k = i.value < 0 ? i.value + static_cast<long long>(l.size()) : i.value;
        if (k < 0 || static_cast<unsigned long long>(k) > l.size())
          throw std::out_of_range(IndexOutOfRange("insert index", i.value, l.size()));
        Term copy(x->get());
        l.insert(l.begin() + k, std::move(copy));
      },
      py::arg("i"), py::arg("x"), "Insert an item at a given position.");
  cls.def(
      "pop",
      [](L& l) {
        if (l.empty()) throw std::out_of_range("pop from empty list");
        H out(std::move(l.back()));
        l.pop_back();
        return out;
      },
      "Remove and return the last item");
  cls.def(
      "pop",
      [](L& l, ListPosition i) {
        const std::size_t k = ElementPosition(i, l.size(), "pop index");
        H out(std::move(l[k]));
        l.erase(l.begin() + static_cast<std::ptrdiff_t>(k));
        return out;
      },
      py::arg("i"), "Remove and return the item at index ``i``");
  cls.def("__setitem__", [](L& l, ListPosition i, Operand<H> x) {
    Term copy(x->get());
    l[ElementPosition(i, l.size(), "list assignment index")] = std::move(copy);
  });
  cls.def(
      "__getitem__",
      [](const L& l, const py::slice& s) {
        SliceSteps p = SlicePositions(s, l.size());
        L out;
        out.reserve(p.length);
        for (std::size_t i = 0, k = p.start; i < p.length; ++i, k += p.step) out.push_back(l[k]);
        return out;
      },
      py::arg("s"), "Retrieve list elements using a slice object");
  cls.def(
      "__setitem__",
      [](L& l, const py::slice& s, Operand<L> value) {
        SliceSteps p = SlicePositions(s, l.size());
        if (p.length != value->size())
          throw py::value_error("Left and right hand size of slice assignment have different sizes!");
        L copy(*value);
        for (std::size_t i = 0, k = p.start; i < p.length; ++i, k += p.step) l[k] = std::move(copy[i]);
      },
      "Assign list elements using a slice object");
  cls.def(
      "__delitem__",
      [](L& l, ListPosition i) {
        l.erase(l.begin() + static_cast<std::ptrdiff_t>(ElementPosition(i, l.size(), "list assignment index")));
      },
      "Delete the list elements at index ``i``");
  cls.def(
      "__delitem__",
      [](L& l, const py::slice& s) {
        SliceSteps p = SlicePositions(s, l.size());
        std::vector<bool> drop(l.size(), false);
        for (std::size_t i = 0, k = p.start; i < p.length; ++i, k += p.step) drop[k] = true;
        std::size_t w = 0;
        for (std::size_t r = 0; r < l.size(); ++r)
          if (!drop[r]) l[w++] = std::move(l[r]);
        l.erase(l.begin() + static_cast<std::ptrdiff_t>(w), l.end());
      },
      "Delete list elements using a slice object");
  cls.def("__getitem__", [](SelfArg<L> self, ListPosition i) {
    const std::size_t k = ElementPosition(i, self->size());
    return H::Element(py::reinterpret_borrow<py::object>(self.object), *self, k);
  });
  // Python's sequence iterator: it reads l[0], l[1], ... until IndexError,
  // so it sees the list as it is at each step.
  cls.def("__iter__", [](py::object self) {
    PyObject* it = PySeqIter_New(self.ptr());
    if (!it) throw py::error_already_set();
    return py::reinterpret_steal<py::iterator>(it);
  });
  cls.def("__bool__", [](const L& l) { return !l.empty(); }, "Check whether the list is nonempty");
  cls.def("__len__", [](const L& l) { return l.size(); });
}

template <class V, class C>
void BindListClass(py::class_<libkavit::ConstraintList<V, C>>& cls, ConstraintDocTables& docs) {
  using F = Flavour<V, C>;
  using S = typename F::Constraint;
  using L = typename F::List;
  using RL = typename F::RealList;
  using H = TermHandle<V, C>;
  using TH = TermHandle<V, typename F::Other>;
  OverloadTable<py::class_<L>> members(cls, docs.list);

  BindListInterface<V, C>(cls);

  members.operators("__iadd__", AppendInPlace<L, L>(), AppendInPlace<L, S>(), AppendInPlace<L, H>());
  members.operators("__add__", Plus<L, L>(), Plus<L, typename F::TwinList>(), Plus<L, S>(),
                    Plus<L, typename F::TwinConstraint>(), Plus<L, H>(), Plus<L, TH>());
  cls.def(
      "__radd__",
      [](const L& l, Int32 n) {
        RequireSumStart(n);
        return L(l);
      },
      py::is_operator());

  // A float gives a real list (converted in the integer families).
  auto real_scaled = [](const L& l, Real w) {
    RL r = libkavit::RealList(l);
    libkavit::TransformMultipliers(r, [w](double m) { return m * w.value; });
    return r;
  };
  auto real_divided = [](const L& l, Real w) {
    RL r = libkavit::RealList(l);
    libkavit::TransformMultipliers(r, [w](double m) { return m / w.value; });
    return r;
  };
  auto int_scaled = [](const L& l, Int32 w) { return l * static_cast<C>(w.value); };
  members.operators("__mul__", real_scaled, int_scaled);
  members.operators("__rmul__", real_scaled, int_scaled);
  if constexpr (F::kInteger) {
    members.operators("__imul__", real_scaled, [](L& l, Int32 w) -> L& { return l *= w.value; });
  } else {
    // The float form keeps the object and has no docstring of its own; the
    // int form answers a new equal list and carries the docstring.
    cls.def("__imul__", [](L& l, Real w) -> L& { return l *= w.value; }, py::is_operator());
    members.operators("__imul__", [](L& l, Int32 w) {
      l *= static_cast<double>(w.value);
      return L(l);
    });
  }
  members.operators("__truediv__", real_divided);
  if constexpr (F::kInteger) {
    members.operators("__itruediv__", real_divided);
    auto divide = [](L& l, Int32 w) {
      libkavit::TransformMultipliers(l, [w](int m) { return libkavit::FloorDivideMultiplier(m, w.value); });
    };
    members.methods("__floordiv__", [divide](const L& l, Int32 w) {
      L out(l);
      divide(out, w);
      return out;
    });
    members.methods("__ifloordiv__", [divide](L& l, Int32 w) {
      divide(l, w);
      return L(l);
    });
  } else {
    members.operators("__itruediv__", [](L& l, Real w) {
      libkavit::TransformMultipliers(l, [w](double m) { return m / w.value; });
      return L(l);
    });
    members.methods("__floordiv__", NotImplemented<L, Int32>());
    members.methods("__ifloordiv__", NotImplemented<L, Int32>());
  }
  members.methods("__repr__", [](const L& l) { return libkavit::ListToString(l); });
  members.methods("__str__", [](const L& l) { return libkavit::ListToString(l); });
  cls.attr("__doc__") = docs.list.Lookup("__class__");

  if constexpr (!F::kInteger) {
    cls.def("__iadd__", AppendInPlace<L, typename F::TwinConstraint>(), py::is_operator());
    cls.def("__iadd__", AppendInPlace<L, TH>(), py::is_operator());
  }
  cls.attr("__array_priority__") = 10;
}

}  // namespace cons

template <class V, class C>
void register_constraint_classes(py::module_& m, const std::string& name) {
  cons::ConstraintDocTables docs = cons::MakeConstraintDocTable();
  py::class_<libkavit::Constraint<V, C>> constraint(m, name.c_str());
  cons::BindConstraintClass<V, C>(constraint, docs);
  py::class_<cons::TermRefHandle<V, C>> term_ref(m, (name + "TermRef").c_str());
  cons::BindTermRefClass<V, C>(term_ref, docs);
  py::class_<cons::TermHandle<V, C>> term(m, (name + "Term").c_str());
  cons::BindTermClass<V, C>(term, docs);
  py::class_<libkavit::ConstraintList<V, C>> list(m, (name + "s").c_str());
  cons::BindListClass<V, C>(list, docs);
}

}  // namespace corvane::bind
