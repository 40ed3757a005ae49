// Definition of bind_quadratic_model_class and bind_model_making_operators.
// Included only by the four per-class translation units.
//
// Overloads are tried in registration order, first all without implicit
// conversion and then all with it, so the order of each overload list below
// is part of the classes' behaviour. Notation: M the class's model, the own
// kinds its flavour's polynomial, matrix, constraint, term and list, the
// other kinds those of the twin flavour (the other coefficient type).
#pragma once

#include <pybind11/pybind11.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "client/docstring.hpp"
#include "core/matrix.hpp"
#include "core/model.hpp"
#include "core/model_join.hpp"
#include "python/bind_array_args.hpp"
#include "python/bind_constraint_types.hpp"
#include "python/bind_model.hpp"
#include "python/bind_model_operands.hpp"
#include "python/convert.hpp"

namespace corvane::bind {
namespace model {

using libkavit::QuadratizationMethod;
using libkavit::client::DocstringTable;

// What differs between the four classes: the constraint family's table and
// the model, its matrices and the polynomial of the twin family.
template <class V, class C>
struct ModelFlavour : cons::Flavour<V, C> {
  using Base = cons::Flavour<V, C>;
  using Model = libkavit::QuadraticModel<V, C>;
  using Matrix = libkavit::CoefficientMatrix<V, C>;
  using OtherPoly = libkavit::Poly<V, typename Base::Other>;
  using OtherMatrix = libkavit::CoefficientMatrix<V, typename Base::Other>;
  // Terms are held by Python as handles.
  using Handle = cons::TermHandle<V, C>;
  using OtherHandle = cons::TermHandle<V, typename Base::Other>;
};

inline double Number(Real x) noexcept { return x.value; }
inline int Number(Int32 x) noexcept { return x.value; }

// A list of operand kinds, registered one overload per kind in order.
template <class... X>
struct Kinds {};
template <class... X, class F>
void ForEach(Kinds<X...>, F&& f) {
  (f(std::type_identity<X>{}), ...);
}

// The docstring of a member for one class: the text stored for its flavour,
// else for its variable kind, else under the bare name, else "no docstring";
// every later lookup of the name for the same class gives "".
template <class V, class C>
std::string LookupDoc(DocstringTable& table, const std::string& name) {
  const std::string typed = libkavit::client::DocKey<V, C>(name);
  if (!table.used.insert(typed).second) return "";
  for (const std::string& key : {typed, libkavit::client::DocKey<V>(name), name}) {
    auto it = table.texts.find(key);
    if (it != table.texts.end()) return it->second;
  }
  return libkavit::client::kNoDocstring;
}

// The docstring argument of successive overloads of one name: the looked-up
// text for the first, none for the others.
class FirstOverloadDoc {
 public:
  explicit FirstOverloadDoc(std::string text) : text_(std::move(text)) {}
  const char* next() { return std::exchange(first_, false) ? text_.c_str() : nullptr; }

 private:
  std::string text_;
  bool first_ = true;
};

// A reference to the model's term i. It keeps the model object alive and
// finds the term anew at every use, so appending to the model (which may move
// the terms) never leaves it pointing at released storage; the model learns
// that a multiplier may have been written through it.
template <class V, class C>
py::object TermReference(py::handle model_object, libkavit::QuadraticModel<V, C>& model, std::size_t i) {
  cons::TermRefHandle<V, C> ref(py::reinterpret_borrow<py::object>(model_object),
                                [m = &model, i] { return m->HandedOutTerm(i); });
  return py::cast(std::move(ref));
}

// (term reference, whether its constraint holds) for every term, from the
// flags in term order.
template <class V, class C>
py::list Checked(SelfArg<libkavit::QuadraticModel<V, C>> self, const std::vector<bool>& satisfied) {
  py::list out(satisfied.size());
  for (std::size_t i = 0; i < satisfied.size(); ++i)
    out[i] = py::make_tuple(TermReference<V, C>(self.object, *self, i), static_cast<bool>(satisfied[i]));
  return out;
}
template <class V, class C, class Values>
py::list Checked(SelfArg<libkavit::QuadraticModel<V, C>> self, const Values& values) {
  auto results = self->CheckConstraints(values);
  std::vector<bool> satisfied;
  satisfied.reserve(results.size());
  for (const auto& r : results) satisfied.push_back(r.second);
  return Checked<V, C>(self, satisfied);
}

// The model's matrix and its constant, as a matrix of the caller's own: it
// shares the model's cells until either side writes, so reading costs no
// copy and a write or resize never reaches the model.
template <class V, class C>
py::tuple LogicalMatrix(libkavit::QuadraticModel<V, C>& model) {
  auto [matrix, constant] = model.LogicalMatrix();
  return py::make_tuple(py::cast(std::move(matrix)), constant);
}

// ---- constructors ------------------------------------------------------------

// The first seventeen overloads: the class's own kinds, with argument names
// and a method.
template <class V, class C>
void BindOwnConstructors(py::class_<libkavit::QuadraticModel<V, C>>& cls, const std::string& init_doc) {
  using F = ModelFlavour<V, C>;
  using M = typename F::Model;
  using Poly = typename F::Poly;
  using Matrix = typename F::Matrix;
  using Constant = typename F::Number;
  using Own = Kinds<typename F::Constraint, typename F::Handle, typename F::List>;
  const auto method = py::arg("method") = QuadratizationMethod::DEFAULT;

  cls.def(py::init<>(), init_doc.c_str());
  cls.def(py::init([](Operand<M> other) { return M(*other); }));
  ForEach(Own{}, [&](auto kind) {
    using X = typename decltype(kind)::type;
    cls.def(py::init([](Operand<Poly> p, Operand<X> x, QuadratizationMethod k) { return M(*p, Unwrap(*x), k); }),
            py::arg("poly"), py::arg("constraint"), method);
  });
  ForEach(Own{}, [&](auto kind) {
    using X = typename decltype(kind)::type;
    cls.def(py::init([](Operand<Matrix> a, Operand<X> x, QuadratizationMethod k) { return M(*a, C(0), Unwrap(*x), k); }),
            py::arg("matrix"), py::arg("constraint"), method);
  });
  ForEach(Own{}, [&](auto kind) {
    using X = typename decltype(kind)::type;
    cls.def(py::init([](Operand<Matrix> a, Constant c, Operand<X> x, QuadratizationMethod k) {
              return M(*a, static_cast<C>(Number(c)), Unwrap(*x), k);
            }),
            py::arg("matrix"), py::arg("constant"), py::arg("constraint"), method);
  });
  cls.def(py::init([](Operand<Poly> p, QuadratizationMethod k) { return M(*p, k); }), py::arg("poly"), method);
  cls.def(py::init([](Operand<Matrix> a, QuadratizationMethod k) { return M(*a, k); }), py::arg("matrix"), method);
  cls.def(py::init([](Operand<Matrix> a, Constant c, QuadratizationMethod k) {
            return M(*a, static_cast<C>(Number(c)), k);
          }),
          py::arg("matrix"), py::arg("constant"), method);
  ForEach(Own{}, [&](auto kind) {
    using X = typename decltype(kind)::type;
    cls.def(py::init([](Operand<X> x, QuadratizationMethod k) { return M(Unwrap(*x), k); }), py::arg("constraint"),
            method);
  });
}

// The thirty-four further overloads of the real classes: integer inputs,
// alone or mixed with real ones, positional and with the default method. Each builds the model
// in its inputs' own coefficient types and converts the finished model.
template <class V>
void BindMixedConstructors(py::class_<libkavit::QuadraticModel<V, double>>& cls) {
  using R = ModelFlavour<V, double>;
  using I = ModelFlavour<V, int>;
  using M = typename R::Model;
  using IntModel = typename I::Model;
  using IntegerKinds = Kinds<typename I::Constraint, typename I::Handle, typename I::List>;
  using SixKinds = Kinds<typename R::Constraint, typename I::Constraint, typename R::Handle, typename I::Handle,
                         typename R::List, typename I::List>;
  using libkavit::RealModelFrom;

  cls.def(py::init([](Operand<IntModel> m) { return M(*m); }));
  ForEach(IntegerKinds{}, [&](auto kind) {
    using X = typename decltype(kind)::type;
    cls.def(py::init([](Operand<typename R::Poly> p, Operand<X> x) { return RealModelFrom(*p, Unwrap(*x)); }));
  });
  ForEach(SixKinds{}, [&](auto kind) {
    using X = typename decltype(kind)::type;
    cls.def(py::init([](Operand<typename I::Poly> p, Operand<X> x) { return RealModelFrom(*p, Unwrap(*x)); }));
  });
  ForEach(IntegerKinds{}, [&](auto kind) {
    using X = typename decltype(kind)::type;
    cls.def(py::init([](Operand<typename R::Matrix> a, Operand<X> x) { return RealModelFrom(*a, 0.0, Unwrap(*x)); }));
  });
  // A real matrix keeps its real cells; the integer constant becomes real.
  ForEach(IntegerKinds{}, [&](auto kind) {
    using X = typename decltype(kind)::type;
    cls.def(py::init([](Operand<typename R::Matrix> a, Int32 c, Operand<X> x) {
      return RealModelFrom(*a, static_cast<double>(c.value), Unwrap(*x));
    }));
  });
  ForEach(SixKinds{}, [&](auto kind) {
    using X = typename decltype(kind)::type;
    cls.def(py::init([](Operand<typename I::Matrix> a, Operand<X> x) { return RealModelFrom(*a, 0, Unwrap(*x)); }));
  });
  ForEach(SixKinds{}, [&](auto kind) {
    using X = typename decltype(kind)::type;
    cls.def(py::init(
        [](Operand<typename I::Matrix> a, Int32 c, Operand<X> x) { return RealModelFrom(*a, c.value, Unwrap(*x)); }));
  });
  cls.def(py::init([](Operand<typename I::Poly> p) { return M(IntModel(*p)); }));
  cls.def(py::init([](Operand<typename I::Matrix> a) { return M(IntModel(*a)); }));
  cls.def(py::init([](Operand<typename I::Matrix> a, Int32 c) { return M(IntModel(*a, c.value)); }));
  // A bare integer constraint is weighted 1.0 in a real objective's model;
  // a term or a list brings integer multipliers and an integer objective.
  cls.def(py::init(
      [](Operand<typename I::Constraint> c) { return RealModelFrom(libkavit::Poly<V, double>(), *c); }));
  cls.def(py::init([](Operand<typename I::Handle> t) { return RealModelFrom(libkavit::Poly<V, int>(), t->get()); }));
  cls.def(py::init([](Operand<typename I::List> l) { return RealModelFrom(libkavit::Poly<V, int>(), *l); }));
}

// ---- operators -------------------------------------------------------------------

// model += x for an operand the model takes as it is (a real model also
// takes integer operands, converted): the same object.
template <class M, class X>
auto AppendInPlace() {
  return [](SelfArg<M> self, Operand<X> x) -> py::object {
    self->Append(Unwrap(*x));
    return py::reinterpret_borrow<py::object>(self.object);
  };
}
// model + x (also x + model and, for an integer model with a real operand,
// model += x): a new model, real when either side is.
template <class M, class X>
auto AppendToCopy() {
  return [](const M& m, Operand<X> x) { return m + Unwrap(*x); };
}

template <class V, class C>
void BindOperators(py::class_<libkavit::QuadraticModel<V, C>>& cls, DocstringTable& docs) {
  using F = ModelFlavour<V, C>;
  using M = typename F::Model;
  using Own = Kinds<typename F::Constraint, typename F::Handle, typename F::List>;
  using Other = Kinds<typename F::TwinConstraint, typename F::OtherHandle, typename F::TwinList>;
  FirstOverloadDoc iadd(LookupDoc<V, C>(docs, "__iadd__"));
  FirstOverloadDoc add(LookupDoc<V, C>(docs, "__add__"));
  FirstOverloadDoc radd(LookupDoc<V, C>(docs, "__radd__"));
  const auto op = py::is_operator();

  ForEach(Own{}, [&](auto kind) {
    using X = typename decltype(kind)::type;
    cls.def("__iadd__", AppendInPlace<M, X>(), iadd.next(), op);
  });
  ForEach(Own{}, [&](auto kind) {
    using X = typename decltype(kind)::type;
    cls.def("__add__", AppendToCopy<M, X>(), add.next(), op);
  });
  ForEach(Own{}, [&](auto kind) {
    using X = typename decltype(kind)::type;
    cls.def("__radd__", AppendToCopy<M, X>(), radd.next(), op);
  });
  // An integer model cannot hold real constraints: it answers a new real
  // model, in place too, and stays as it was.
  ForEach(Other{}, [&](auto kind) {
    using X = typename decltype(kind)::type;
    if constexpr (F::kInteger) cls.def("__iadd__", AppendToCopy<M, X>(), op);
    else cls.def("__iadd__", AppendInPlace<M, X>(), op);
  });
  ForEach(Other{}, [&](auto kind) {
    using X = typename decltype(kind)::type;
    cls.def("__add__", AppendToCopy<M, X>(), op);
    cls.def("__radd__", AppendToCopy<M, X>(), op);
  });
}

}  // namespace model

template <class V, class C>
void bind_quadratic_model_class(py::module_& m, const std::string& name, libkavit::client::DocstringTable& docs) {
  using F = model::ModelFlavour<V, C>;
  using M = typename F::Model;
  using Poly = typename F::Poly;
  auto doc = [&docs](const char* member) { return model::LookupDoc<V, C>(docs, member); };

  py::class_<M> cls(m, name.c_str());
  {
    // __init__.__doc__ is the documented text alone, without the generated
    // signature lines.
    py::options options;
    options.disable_function_signatures();
    model::BindOwnConstructors<V, C>(cls, doc("__init__"));
    cls.attr("__doc__") = doc("__class__");
    if constexpr (!F::kInteger) model::BindMixedConstructors<V>(cls);
  }

  cls.def_property_readonly("input_poly", [](M& model) { return Poly(model.InputPoly()); }, doc("input_poly").c_str());
  cls.def_property_readonly("input_matrix", &model::LogicalMatrix<V, C>, doc("input_matrix").c_str());
  cls.def_property_readonly(
      "input_constraints",
      [](SelfArg<M> self) {
        py::list out(self->input_constraints.size());
        for (std::size_t i = 0; i < self->input_constraints.size(); ++i)
          out[i] = model::TermReference<V, C>(self.object, *self, i);
        return out;
      },
      doc("input_constraints").c_str());
  cls.def_property_readonly(
      "logical_poly",
      [](M& model) {
        // A copy with the default symbol, made straight from where the terms
        // are held.
        Poly copy;
        copy.terms = model.LogicalObjective().terms;
        return copy;
      },
      doc("logical_poly").c_str());
  cls.def_property_readonly("logical_matrix", &model::LogicalMatrix<V, C>, doc("logical_matrix").c_str());
  cls.def_property_readonly(
      "logical_model_poly", [](M& model) { return model.LogicalModelPoly(); }, doc("logical_model_poly").c_str());
  cls.def_property_readonly(
      "logical_model_matrix",
      [](M& model) {
        auto [matrix, constant] = model.LogicalModelMatrix();
        return py::make_tuple(py::cast(std::move(matrix)), constant);
      },
      doc("logical_model_matrix").c_str());
  cls.def_property_readonly(
      "num_input_vars", [](const M& model) { return model.NumInputVars(); }, doc("num_input_vars").c_str());
  cls.def_property_readonly(
      "num_logical_vars", [](const M& model) { return model.NumLogicalVars(); }, doc("num_logical_vars").c_str());
  cls.def_property_readonly(
      "logical_mapping",
      [](const M& model) {
        py::dict out;
        for (const auto& [input, logical] : model.quadratizer.index_map) out[py::int_(input)] = py::int_(logical);
        return out;
      },
      doc("logical_mapping").c_str());

  {
    const std::string first = doc("check_constraints");
    const std::string second = doc("check_constraints");
    cls.def("check_constraints", [](SelfArg<M> self, const ValueList& values) {
      return model::Checked<V, C>(self, values.items);
    }, first.c_str());
    cls.def("check_constraints", [](SelfArg<M> self, const ValueMap& values) {
      return model::Checked<V, C>(self, values.items);
    }, second.c_str());
    // The callable may change the model: the core reads it as it was.
    cls.def("check_constraints", [](SelfArg<M> self, const py::function& f) {
      return model::Checked<V, C>(
          self, self->SatisfiedByCallback([&f](std::uint32_t i) { return int32_from_python(f(i)); }));
    });
  }

  model::BindOperators<V, C>(cls, docs);

  cls.def_property_static(
      "substituion_multiplier", py::cpp_function([](const py::object&) { return libkavit::substituion_multiplier; }),
      py::cpp_function([](const py::object&, double value) { libkavit::SetSubstitutionMultiplier(value); }));
}

template <class V, class C>
void bind_model_making_operators() {
  using F = model::ModelFlavour<V, C>;
  using Objectives = model::Kinds<typename F::Poly, typename F::OtherPoly, typename F::Matrix, typename F::OtherMatrix>;
  using Matrices = model::Kinds<typename F::Matrix, typename F::OtherMatrix>;
  // Appended to each class's overloads of the name, in the order given; the
  // operands are of other classes than the existing overloads take.
  auto joins = [](auto self, const char* name, auto objectives) {
    using Self = typename decltype(self)::type;
    auto cls = py::reinterpret_borrow<py::class_<Self>>(py::type::of<Self>());
    model::ForEach(objectives, [&](auto objective) {
      cls.def(name, model::JoiningSelf<Self, typename decltype(objective)::type>(), py::is_operator());
    });
  };
  joins(std::type_identity<typename F::Constraint>{}, "__add__", Objectives{});
  joins(std::type_identity<typename F::Constraint>{}, "__radd__", Matrices{});
  joins(std::type_identity<typename F::Handle>{}, "__add__", Objectives{});
  joins(std::type_identity<typename F::Handle>{}, "__radd__", Matrices{});
  joins(std::type_identity<typename F::List>{}, "__add__", Matrices{});
  joins(std::type_identity<typename F::List>{}, "__radd__", Matrices{});
}

}  // namespace corvane::bind
