// The Solver class: one state per client (the alternatives of SolverVariant,
// generated from the client table), its constructors, the solve overloads in
// the order the binding layer tries them, and its properties.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "client/docstring.hpp"
#include "core/model.hpp"
#include "python/bind_constraint_types.hpp"
#include "python/model_init_facts.hpp"
#include "python/solver_registration.hpp"
#include "solver/clients.hpp"

namespace corvane::bind {
namespace {

using libkavit::Binary;
using libkavit::Ising;
using libkavit::QuadraticModel;
// What a Python Solver holds. The variant is wrapped because the binding
// layer would otherwise convert std::variant values to their alternatives.
struct SolverObject {
  // Holds exactly one alternative at a time, and client, settings and results all live inside it.
  // Default construction selects the first alternative of SolverVariant, so the order of the
  // client table decides what Solver() without arguments starts with.
  libkavit::SolverVariant state;
  // True while a solve runs. The client waits with the interpreter
  // released, so other threads reach this object meanwhile; the solve works
  // on the state in place, so nothing may replace the state, its client or
  // the settings it reads until the solve ends. Only read and written with
  // the interpreter held.
  bool busy = false;
};

constexpr const char* kSolverBusy = "The solver is busy";

// Called before anything that would change the state: a new solve, a new client or a new setting.
// pybind11 turns the runtime_error into a Python RuntimeError, and the object is left as it was.
void RefuseWhileBusy(const SolverObject& o) {
  if (o.busy) throw std::runtime_error(kSolverBusy);
}

// Marks the solver busy for one solve; a second solve on it is refused.
class BusyScope {
 public:
  // The check comes before the flag is set, and the interpreter is held across both steps, so two
  // threads can't both get past it. When the check throws, the scope was never constructed and its
  // destructor doesn't run; the refused call therefore leaves the flag of the solve already
  // running at true.
  explicit BusyScope(SolverObject& o) : o_(o) {
    RefuseWhileBusy(o_);
    o_.busy = true;
  }
  // Runs on normal return and when the solve or the conversion of its result throws, so a failed
  // solve doesn't leave the object refusing later calls.
  ~BusyScope() { o_.busy = false; }
  // A copied scope would have a destructor of its own and clear the flag while the first solve was
  // still running.
  BusyScope(const BusyScope&) = delete;
  BusyScope& operator=(const BusyScope&) = delete;

 private:
  // Borrowed, not owned: the SolverObject must outlive the scope. SolveWith ensures this by
  // keeping the scope as a local while it holds a reference to the object.
  SolverObject& o_;
};
using Method = libkavit::QuadratizationMethod;
using libkavit::client::DocstringTable;

// ---- docstrings -----------------------------------------------------------------

DocstringTable MakeSolverDocTable() {
  // The keys added here are the names register_solver passes to Lookup. For the settings the key
  // is also the name of the Python property and of the field in the solver state, so renaming one
  // means renaming all of them.
  DocstringTable t;
  t.AddClass("__class__",
             "A class that provides an interface for solving input and logical models with a specified client.\n"
             "The ``solver`` class abstracts the hardware specifications of the Ising machines and provides an "
             "interface that integrates the differences among various Ising machine clients.\n"
             "\n"
             "Note:\n"
             "    Acceptable clients are described in the :ref:`references<client-top>`\n");
  // Shared by two constructors, the one without arguments and the one that copies another Solver.
  // The constructors for the single client classes are registered without a text.
  t.AddMember("__init__", "__init__(client=None)",
              "Constructor\n"
              "\n"
              "Args:\n"
              "    client (optional): A client object of Corvane SDK. Defaults to None.\n"
              "    chain_strength (float, optional): A parameter for controlling the quadratic interactions "
              "within the connected physical bits for forming chains. Defaults to 1.0.\n"
              "\n"
              ".. admonition:: Example\n"
              "\n"
              "    .. code-block:: python\n"
              "\n"
              "        from corvane import BinarySymbolGenerator, Solver\n"
              "        from corvane.client import VeltronaClient\n"
              "\n"
              "        gen = BinarySymbolGenerator()\n"
              "        q = gen.array(3)\n"
              "        f = 2 * q[0] * q[1] * q[2] - q[0] * q[1] + q[2] + 1\n"
              "\n"
              "        client = VeltronaClient()\n"
              "        client.token = \"xxxxxxxx\"\n"
              "        client.parameters.timeout = 1000\n"
              "\n"
              "        solver = Solver(client)\n"
              "        result = solver.solve(f)\n"
              "\n"
              "    >>> f\n"
              "    2 q_0 q_1 q_2 - q_0 q_1 + q_2 + 1\n"
              "    >>> [f\"energy = {s.energy}, values = {s.values}\" for s in result]\n"
              "    ['energy = 0.0, values = {0: 1, 1: 1, 2: 0}']\n");
  // One text for all solve overloads; it is attached to the first one registered only.
  t.AddMember("solve", "solve(*args, **kwargs)",
              "Solve a given input or logical model.\n"
              "\n"
              "    .. rubric:: Overloads\n"
              "\n"
              "    * ``solve(model)``\n"
              "    * ``solve(poly)``\n"
              "    * ``solve(matrix, constant)``\n"
              "    * ``solve(constraint)``\n"
              "\n"
              "    Args:\n"
              "        model: :obj:`~corvane.BinaryQuadraticModel`, :obj:`~corvane.BinaryIntQuadraticModel`, "
              ":obj:`~corvane.IsingQuadraticModel` or :obj:`~corvane.IsingIntQuadraticModel`.\n"
              "        poly: :obj:`~corvane.BinaryPoly`, :obj:`~corvane.BinaryIntPoly`, :obj:`~corvane.IsingPoly` "
              "or :obj:`~corvane.IsingIntPoly`, converted internally to a quadratic model.\n"
              "        matrix: :obj:`~corvane.BinaryMatrix`, :obj:`~corvane.BinaryIntMatrix`, "
              ":obj:`~corvane.IsingMatrix` or :obj:`~corvane.IsingIntMatrix`, converted internally to a "
              "quadratic model.\n"
              "        constant (:obj:`int` or :obj:`float`, optional): The constant added to the matrix, of the "
              "matrix's coefficient type. Defaults to 0.\n"
              "        constraint: :obj:`~corvane.constraint.BinaryConstraint`, "
              ":obj:`~corvane.constraint.BinaryConstraintTerm`, :obj:`~corvane.constraint.BinaryConstraints`, "
              ":obj:`~corvane.constraint.BinaryIntConstraint`, :obj:`~corvane.constraint.BinaryIntConstraintTerm` "
              "or :obj:`~corvane.constraint.BinaryIntConstraints`.\n"
              "\n"
              "    Returns:\n"
              "        The solver result class (:obj:`~corvane.SolverResult` or :obj:`~corvane.SolverResultInt`, "
              "by the coefficients of the objective). See the :ref:`reference of clients <client-top>`.\n");
  t.AddMember("client_result", "",
              "Gives the result class of the physical model, returned by the client used as the driver for the "
              "solver class.\n"
              "For more details, see the result class of the client used for the driver. For example, "
              ":obj:`~corvane.client.VeltronaClientResult` if Corvane Annealing Engine client is used.\n");
  t.AddMember("logical_result", "",
              "Gives the result class of the logical model.\n"
              "The result of the logical model is the one before the filtering based on constraints.\n"
              "\n"
              ":type: :obj:`~corvane.LogicalResult`\n");
  t.AddMember("client", "",
              "A client class of Corvane SDK.\n"
              "Select one client class from :ref:`reference of clients <client-top>`.\n");
  t.AddMember("embedding_time_limit", "", "");
  t.AddMember("chain_strength", "",
              "A parameter for controlling the quadratic interactions within the connected physical bits of a "
              "given solver for forming chains.\n"
              "Set to 1.0 by default.\n"
              "\n"
              ":type: :obj:`float`\n");
  t.AddMember("filter_solution", "",
              "Boolean value that specifies whether the solutions are filtered based on given constraints.\n"
              "Set to :obj:`True` by default.\n"
              "If set to :obj:`False`, the solutions that do not satisfy the constraint condtions will also be "
              "output.\n"
              "\n"
              ":type: :obj:`bool`\n");
  t.AddMember("sort_solution", "",
              "Boolean value that specify whether the output solutions are sorted in order of best solution "
              "first.\n"
              "Set to :obj:`True` by default. If set to :obj:`False`, solutions are output in the order given by "
              "the Ising machine used as the driver.\n"
              "\n"
              ":type: :obj:`bool`\n");
  t.AddMember("deduplicate", "",
              "Boolean value that specifies whether to output identical solutions found in the calculation.\n"
              "When set to :obj:`True`, only one of multiple identical solutions will be output. When set to "
              ":obj:`False`, all of multiple identical solutions will be output.\n"
              "Set to :obj:`True` by default.\n"
              "\n"
              ":type: :obj:`bool`\n");
  t.AddMember("execution_time", "",
              "The execution time in the most recent job, measured in milliseconds.\n"
              "\n"
              ":type: :obj:`int`\n");
  return t;
}

// ---- dispatch -------------------------------------------------------------------

// Runs the active client's pipeline on the model that `make` builds (or
// hands over) and gives the post-processed result to Python. A model built
// here is gone before the result reaches Python.
template <class Make>
py::object SolveWith(SolverObject& o, Make make) {
  // Taken before make is called, so a refused solve does no work on building or copying a model.
  // It lasts until the result has become a Python object, as it is destroyed only when SolveWith
  // returns.
  BusyScope busy(o);
  // The generic lambda is compiled once for each client's solver type, and std::visit needs the
  // same return type from all of them, hence the explicit py::object. The solver is taken by
  // reference: the pipeline works on the stored state, the same one the result properties read
  // later.
  return std::visit(
      [&](auto& solver) -> py::object {
        // The inner lambda exists to bound the life of the model: it is destroyed when this lambda
        // returns, before the cast below. Without it the model would stay alive until the Python
        // object had been made.
        auto result = [&] {
          // decltype(auto) keeps what make returns: a value becomes a local model, while a
          // reference would be bound without a copy. The callers in this file return values.
          decltype(auto) model = make();
          return solver.SolveAndFinish(model);
        }();
        // The result is a local that ends here, so it is moved into the Python object rather than
        // copied.
        return py::cast(std::move(result), py::return_value_policy::move);
      },
      o.state);
}

// The user's model is solved as it is when the call begins: the client
// waits with the interpreter released, and another thread may add to the
// model meanwhile, which must change neither the problem whose answer is
// read back nor the model the result describes. The copy shares the
// model's polynomials and constraints, so it costs little.
template <class Model>
void DefSolveModel(py::class_<SolverObject>& cls, const char* arg, const char* doc = nullptr) {
  auto body = [](SolverObject& o, Operand<Model> model) {
    // The copy is taken inside the callback, so it happens after the busy check and just before
    // the solve, with the interpreter still held.
    return SolveWith(o, [&]() -> Model { return *model; });
  };
  if (doc) cls.def("solve", body, py::arg(arg), doc);
  else cls.def("solve", body, py::arg(arg));
}

// An input that becomes a model of type Model through Model(input, DEFAULT).
template <class Model, class Input>
void DefSolveInput(py::class_<SolverObject>& cls, const char* arg, const char* doc = nullptr) {
  auto body = [](SolverObject& o, Operand<Input> input) {
    // Conversion also runs inside the callback, after the busy check. The Model type is fixed by
    // the overload, so the coefficient type of the input selects the model at registration, not at
    // run time.
    return SolveWith(o, [&] { return Model(cons::Unwrap(*input), Method::DEFAULT); });
  };
  if (doc) cls.def("solve", body, py::arg(arg), doc);
  else cls.def("solve", body, py::arg(arg));
}

// C is the coefficient type of the matrix and also the type of the constant. pybind11 doesn't
// convert a Python float to int, so an int matrix with constant=0.5 doesn't match the int
// overload, whereas constant=3 does.
template <class Model, class Matrix, class C>
void DefSolveMatrix(py::class_<SolverObject>& cls, C default_constant) {
  cls.def(
      "solve",
      [](SolverObject& o, Operand<Matrix> matrix, C constant) {
        return SolveWith(o, [&] { return Model(*matrix, constant, Method::DEFAULT); });
      },
      py::arg("matrix"), py::arg("constant") = default_constant);
}

// A list of terms: the empty objective with the terms copied in order.
template <class Model, class List>
void DefSolveList(py::class_<SolverObject>& cls) {
  cls.def(
      "solve",
      [](SolverObject& o, Operand<List> list) {
        // A list needs this helper of its own because the model takes three arguments here.
        // Model::PolyType gives the empty objective the same coefficient type as the model.
        return SolveWith(o, [&] { return Model(typename Model::PolyType(), *list, Method::DEFAULT); });
      },
      py::arg("constraint"));
}

// ---- the client property and constructors --------------------------------------------

template <class Client>
bool IsInstanceOf(py::handle value) {
  // Looks up the Python class bound to Client. The pointer is null when that C++ type has not been
  // registered with pybind11, and the value then counts as no match instead of an error.
  const py::detail::type_info* info = py::detail::get_type_info(typeid(Client));
  if (!info) return false;
  // Accepts instances of Python subclasses too. The result is 1 for yes, 0 for no and negative
  // when the check itself raised; in that case the Python exception is already set and is passed
  // on unchanged.
  const int r = PyObject_IsInstance(value.ptr(), reinterpret_cast<PyObject*>(info->type));
  if (r < 0) throw py::error_already_set();
  return r == 1;
}

// Puts a fresh state for a copy of `value` in place when it is a Client.
template <class Client>
bool TryReplaceClient(libkavit::SolverVariant& v, py::handle value) {
  if (!IsInstanceOf<Client>(value)) return false;
  // Copied before the state is touched. The value may be this solver's own client, read through
  // the property, and a cast that throws leaves the state as it was.
  const Client copy = value.cast<Client>();
  using State = libkavit::Solver<Client>;
  // With the same kind of client the active state is reset in place. With another kind, emplace
  // destroys the old alternative, including the settings and results it held, and builds a new one
  // from the copy.
  if (State* active = std::get_if<State>(&v)) active->Reset(copy);
  else v.template emplace<State>(copy);
  // True means the state was replaced; false above means the value is of another kind and the
  // variant was not touched.
  return true;
}

// One constructor per client class, in the order of the alternatives.
template <class... Clients>
void DefClientConstructors(py::class_<SolverObject>& cls, libkavit::ClientList<Clients...>) {
  (cls.def(py::init([](Operand<Clients> c) {
             // The alternative is named explicitly by in_place_type, so the client's class alone
             // decides which state is built. The busy flag takes its default, false.
             return SolverObject{libkavit::SolverVariant(std::in_place_type<libkavit::Solver<Clients>>, *c)};
           }),
           py::arg("client")),
   ...);
}

// Reading gives the solver's own client (shared, so it outlives a later
// replacement); writing starts afresh on a copy of any client.
template <class... Clients>
void DefClientProperty(py::class_<SolverObject>& cls, libkavit::ClientList<Clients...>, const std::string& doc) {
  cls.def_property(
      "client",
      [](SolverObject& o) -> py::object {
        // Each alternative has a client of a different type; py::cast brings them all to
        // py::object, the common type std::visit requires. Reading isn't refused while a solve
        // runs.
        return std::visit([](auto& s) { return py::cast(s.client); }, o.state);
      },
      [](SolverObject& o, py::object value) {
        // Comes before the kinds are tried, since a match replaces the state that a running solve
        // is using.
        RefuseWhileBusy(o);
        // The call stands left of || in the fold below, so an earlier match doesn't skip the later
        // kinds. With three kinds of which only the second matches, the flag goes false, true,
        // true. If a value matched two kinds, the later one would remain in place.
        bool replaced = false;
        // Every kind is tried, in the order of the alternatives.
        ((replaced = TryReplaceClient<Clients>(o.state, value) || replaced), ...);
        // Reached only when no kind matched, so the old client and its state are still in place.
        // None ends up here as well. Python sees a ValueError.
        if (!replaced) throw std::invalid_argument("Invalid type of client");
      },
      doc.c_str());
}

}  // namespace

// Binds the class in steps that share cls and docs: constructors, solve overloads, result
// properties, client, then settings. The docstring table is a local; that works because pybind11
// keeps its own copies of the texts handed to it.
void register_solver(py::module_& m, const std::string& name) {
  DocstringTable docs = MakeSolverDocTable();
  py::class_<SolverObject> cls(m, name.c_str(), docs.Lookup("__class__").c_str());

  {
    // The option holds until the end of this block and is then restored. It suppresses the
    // signature lines pybind11 would generate, leaving the handwritten ones from the table.
    py::options options;
    options.disable_function_signatures();
    // pybind11 tries constructors in the order they are registered: no argument, then another
    // Solver, then the client classes one by one.
    cls.def(py::init([] { return SolverObject{}; }), docs.Lookup("__init__").c_str());
    // Only the state is copied. The new object's busy flag starts at false and is independent of
    // the source's.
    cls.def(py::init([](Operand<SolverObject> other) { return SolverObject{other->state}; }),
            docs.Lookup("__init__").c_str());
    // The argument carries no data; its type lets the compiler deduce the pack of client classes.
    // The client property below uses the same list, so constructor and setter accept the same
    // kinds.
    DefClientConstructors(cls, libkavit::SolverClients());
  }
  {
    py::options options;
    options.disable_function_signatures();
    using BQM = QuadraticModel<Binary, double>;
    using BIQM = QuadraticModel<Binary, int>;
    using IQM = QuadraticModel<Ising, double>;
    using IIQM = QuadraticModel<Ising, int>;
    using Mixed = libkavit::BinaryMixedQuadraticModel;
    // Kept in a named string so that the pointer from c_str() stays valid while it is used.
    // pybind11 joins the docstrings of all overloads into one, so the text is passed once, with
    // the first overload, and appears once.
    const std::string solve_doc = docs.Lookup("solve");
    // Order matters from here on: pybind11 takes the first overload whose arguments load, going
    // through them once without implicit conversions and then again with them. The argument names
    // matter too: solve(poly=f) can match only the four overloads that name it poly.
    DefSolveInput<BQM, libkavit::Poly<Binary, double>>(cls, "poly", solve_doc.c_str());
    DefSolveInput<BIQM, libkavit::Poly<Binary, int>>(cls, "poly");
    DefSolveInput<IQM, libkavit::Poly<Ising, double>>(cls, "poly");
    DefSolveInput<IIQM, libkavit::Poly<Ising, int>>(cls, "poly");
    DefSolveModel<BQM>(cls, "model");
    DefSolveModel<BIQM>(cls, "model");
    DefSolveModel<IQM>(cls, "model");
    DefSolveModel<IIQM>(cls, "model");
    // For matrices the int overloads come before the double ones, unlike the polynomials and
    // models above. Each default constant has the type of its matrix's coefficients.
    DefSolveMatrix<BIQM, libkavit::QuboMatrix<int>, int>(cls, 0);
    DefSolveMatrix<BQM, libkavit::QuboMatrix<double>, double>(cls, 0.0);
    DefSolveMatrix<IIQM, libkavit::IsingMatrix<int>, int>(cls, 0);
    DefSolveMatrix<IQM, libkavit::IsingMatrix<double>, double>(cls, 0.0);
    DefSolveInput<BQM, libkavit::Constraint<Binary, double>>(cls, "constraint");
    DefSolveInput<BQM, cons::TermHandle<Binary, double>>(cls, "constraint");
    DefSolveList<BQM, libkavit::ConstraintList<Binary, double>>(cls);
    // A single int constraint is solved as a BinaryMixedQuadraticModel, while an int term or a
    // list of int terms, just below, becomes the plain int model. For double coefficients all
    // three use the same model type.
    DefSolveInput<Mixed, libkavit::Constraint<Binary, int>>(cls, "constraint");
    DefSolveInput<BIQM, cons::TermHandle<Binary, int>>(cls, "constraint");
    DefSolveList<BIQM, libkavit::ConstraintList<Binary, int>>(cls);
  }
  add_solve_facts(cls);

  cls.def_property_readonly(
      "client_result",
      [](SolverObject& o) -> py::object {
        // None while the pointer is null. Both branches are made py::object, since the conditional
        // needs one type and std::visit the same type for every alternative.
        return std::visit([](auto& s) { return s.client_result ? py::cast(s.client_result) : py::object(py::none()); }, o.state);
      },
      docs.Lookup("client_result").c_str());
  cls.def_property_readonly(
      "logical_result",
      [](SolverObject& o) -> py::object {
        // Same null handling as client_result: a state without a logical result reads as None.
        return std::visit([](auto& s) { return s.logical_result ? py::cast(s.logical_result) : py::object(py::none()); }, o.state);
      },
      docs.Lookup("logical_result").c_str());
  DefClientProperty(cls, libkavit::SolverClients(), docs.Lookup("client"));

// Defines a read and write property for a field that every alternative of the variant must have
// under this name. The macro argument serves as field, property name and docstring key at once.
// The getter states its return type so that all alternatives agree; the setter is refused during a
// solve and writes only to the active state, so a value set here belongs to that state, not to the
// Solver across a change of client.
#define CORVANE_SOLVER_SETTING(member, type)                                                                    \
  cls.def_property(                                                                                             \
      #member, [](SolverObject& o) { return std::visit([](auto& s) -> type { return s.member; }, o.state); },        \
      [](SolverObject& o, type value) {                                                                          \
        RefuseWhileBusy(o);                                                                                     \
        std::visit([value](auto& s) { s.member = value; }, o.state);                                            \
      },                                                                                                        \
      docs.Lookup(#member).c_str())
  // The only integer setting: with std::int64_t as the type, pybind11 refuses a Python float here,
  // while chain_strength accepts one.
  CORVANE_SOLVER_SETTING(embedding_time_limit, std::int64_t);
  CORVANE_SOLVER_SETTING(chain_strength, double);
  CORVANE_SOLVER_SETTING(filter_solution, bool);
  CORVANE_SOLVER_SETTING(sort_solution, bool);
  CORVANE_SOLVER_SETTING(deduplicate, bool);
#undef CORVANE_SOLVER_SETTING

  cls.def_property_readonly(
      "execution_time",
      [](SolverObject& o) -> py::object {
        // HasResult is asked first, so the time is read only from a state that has a result;
        // otherwise Python gets None rather than a number such as 0.
        return std::visit(
            [](auto& s) -> py::object { return s.HasResult() ? py::object(py::int_(s.ExecutionTimeMs())) : py::none(); }, o.state);
      },
      docs.Lookup("execution_time").c_str());

  register_solver_results(m);
}

}  // namespace corvane::bind
