// GurobiClient and its parameter, result, timing and status classes.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "client/gurobi/gurobi.hpp"
#include "client/gurobi/library.hpp"
#include "client/interrupt.hpp"
#include "python/bind_client.hpp"
#include "python/bind_constraint_types.hpp"
#include "python/client_registration.hpp"
#include "python/python_code.hpp"

namespace corvane::bind {

namespace {

using Client = libkavit::client::GurobiClient;
using Result = Client::Result;
using Status = Result::Status;
using Timing = libkavit::client::Timing<Client, std::nullptr_t>;
using Parameters = Client::Parameters;
using libkavit::Binary;
using libkavit::Ising;

// The leading line break, after a description that itself ends in one, makes the blank line that
// reStructuredText needs before a field. "Runtime in seconds.\n" with TypeLine("float") thus
// becomes a paragraph followed by a separate type field.
std::string TypeLine(const std::string& type) { return "\n:type: :obj:`" + type + "`\n"; }

// The opening lines of both examples (a macro, so that it joins the literals).
#define CORVANE_GUROBI_EXAMPLE_SETUP \
  "        from corvane import BinarySymbolGenerator\n"                       \
  "        from corvane.client import GurobiClient\n\n"                     \
  "        gen = BinarySymbolGenerator()\n"                                 \
  "        q = gen.array(3)\n"                                              \
  "        f = 2 * q[0] * q[1] - q[0] - q[2] + 1\n"                         \
  "        client = GurobiClient()\n"

// The raw literal is closed around the macro so that the preprocessor can expand it and the
// compiler can join all pieces into one constant. The space between the closing quote and the
// macro name is needed, since otherwise the name would be read as a literal suffix. The printed
// energy agrees with f: q = [1, 0, 1] gives 0 - 1 - 1 + 1 = -1.
constexpr const char* kSolveText = R"(Solves a given polynomial or matrix model.

.. rubric:: Overloads

#. .. method:: solve(poly)
#. .. method:: solve(matrix, constant)

Args:
    poly (:class:`~corvane.BinaryPoly`, :class:`~corvane.BinaryIntPoly`, :class:`~corvane.IsingPoly` or :class:`~corvane.IsingIntPoly`): Input polynomial model
    matrix (:class:`~corvane.BinaryMatrix`, :class:`~corvane.BinaryIntMatrix`, :class:`~corvane.IsingMatrix` or :class:`~corvane.IsingIntMatrix`): Input matrix model
    constant (int or float, optional): A constant added to the matrix; its type follows the matrix's coefficients. Defaults to 0.

Returns:
    :class:`~corvane.client.GurobiClientResult`: A result class that provides information about execution.

.. admonition:: Example

    .. code-block:: python

)" CORVANE_GUROBI_EXAMPLE_SETUP R"(        client.parameters.time_limit = 1
        result = client.solve(f)

    >>> f
    2 q_0 q_1 - q_0 - q_2 + 1
    >>> print(f"energy = {result[0].energy}, values = {q.decode(result[0].values)}")
    energy = -1.0, values = [1. 0. 1.]
)";

// One text covers all the overloads of "tune", and register_gurobi_client attaches it to a single
// one of them. An overload added there should also be listed here. The example tests for None
// before using the path, because tuning may end without a parameter set.
constexpr const char* kTuneText = R"(Tune parameters for a given model.

.. rubric:: Overloads

#. .. method:: tune(poly)
#. .. method:: tune(matrix, constant)
#. .. method:: tune(model)

Args:
    model (:class:`~corvane.BinaryQuadraticModel`, :class:`~corvane.BinaryIntQuadraticModel`, :class:`~corvane.IsingQuadraticModel` or :class:`~corvane.IsingIntQuadraticModel`): Input quadratic model.
    poly (:class:`~corvane.BinaryPoly`, :class:`~corvane.BinaryIntPoly`, :class:`~corvane.IsingPoly` or :class:`~corvane.IsingIntPoly`): Input polynomial model
    matrix (:class:`~corvane.BinaryMatrix`, :class:`~corvane.BinaryIntMatrix`, :class:`~corvane.IsingMatrix` or :class:`~corvane.IsingIntMatrix`): Input matrix model
    constant (int or float, optional): A constant added to the matrix; it does not change the tuned model. Defaults to 0.

Returns:
    Optional[str]: The path of the parameter file holding the best parameter set found (``tune_file`` when it is set, else a new file in the temporary directory), or None when tuning found no parameter set.

.. admonition:: Example

    .. code-block:: python

)" CORVANE_GUROBI_EXAMPLE_SETUP R"(        client.parameters.time_limit = 10
        prmfile = client.tune(f)
        if prmfile is not None:
            client.parameters.prmfile = prmfile
        result = client.solve(f)
)";

// There is one table for each Python class described here. Keeping them apart lets the same key
// carry different texts, such as "time_limit", which is a setting in parameters and an outcome in
// status.
struct GurobiDocTables {
  libkavit::client::DocstringTable parameters, client, result, solution, timing, status;
};

// The keys are the Python attribute names, and register_gurobi_client looks texts up under the
// same strings. Renaming an attribute therefore means changing it in both places.
GurobiDocTables MakeGurobiDocTables() {
  GurobiDocTables t;
  t.parameters.AddClass("__class__", "A parameter class of Gurobi client.")
      .AddMember("time_limit", "", "Set the time limit in seconds.\n" + TypeLine("float"))
      .AddMember("tune_time_limit", "", "Set the time limit of tuning in seconds.\n" + TypeLine("float"))
      .AddMember("prmfile", "", "Parameter file name.\n" + TypeLine("str"))
      .AddMember("threads", "",
                 "The number of threads to apply to parallel algorithms.\nAn integer value ranging between 0 "
                 "(automatic setting) to NProc can be set.\n" +
                     TypeLine("int"))
      .AddMember("node_file_start", "",
                 "The max amount of memory (GB) used to store nodes.\n                If exceed, a file to store "
                 "nodes will be made.\n" +
                     TypeLine("float"))
      .AddMember("node_file_dir", "",
                 "The path to directory where node file will be located.\n" + TypeLine("str") + "        ")
      .AddMember("logfile", "", "The logfile name.\n" + TypeLine("str") + "        ")
      .AddMember("mip_focus", "", "Strategy of optimization.\n" + TypeLine("int") + "        ")
      .AddMember("heuristics", "", "the ratio of runtime devoted to heuristics.\n" + TypeLine("double"))
      .AddMember("tune_file", "",
                 "The path where to locate the output parameter file of tuning result.\n" + TypeLine("str"));
  // Some of these entries, such as "version", "num_bits" and "solve", are not looked up by name in
  // register_gurobi_client, which hands the whole table to BindClientMethods instead. The entries
  // for "parameters", the three paths and "tune" are looked up there directly.
  t.client.AddClass("__class__", "A class for using Gurobi client.")
      .AddMember("version", "", "The version of Gurobi client.\n" + TypeLine("str"))
      .AddMember("num_bits", "", "The maximum number of available variables.\n" + TypeLine("int"))
      .AddMember("solve", "", kSolveText)
      .AddMember("parameters", "",
                 "Obtains the parameter class of :obj:`~corvane.client.GurobiClient`.\n\n:type: "
                 ":class:`~corvane.client.GurobiClientParameters`\n")
      .AddMember("gurobi_path", "", "The filepath to the shared library file of gurobi.\n" + TypeLine("str"))
      .AddMember("write_model", "",
                 "Set or get the file path to save the model. The default value is an empty string, so saving is "
                 "disabled. Valid extentions are .mps, .rew, .lp, or .rlp for writing the model itself, .dua or "
                 ".dlp for writing the dualized model (only pure LP).\n" +
                     TypeLine("str"))
      .AddMember("write_solution", "",
                 "Set or get the file path to save the solution. The default value is an empty string, so saving "
                 "is disabled. Valid extentions are .sol or .json.\n" +
                     TypeLine("str"))
      .AddMember("tune", "", kTuneText);
  // The "status" text is fetched by DefReadonly; the table as a whole also goes to
  // BindClientResult.
  t.result
      .AddClass("__class__",
                "A class that provides information about the execution results obtained by "
                ":obj:`~corvane.client.GurobiClient`.")
      .AddMember("timing", "",
                 "Provides the timing-related information.\n\n:type: :obj:`~corvane.client.GurobiClientResultTiming`\n")
      .AddMember("solutions", "",
                 "A list of solutions.\nEach element of the list is :obj:`~corvane.client.ClientSolution`.\n" +
                     TypeLine("list"))
      .AddMember("annealing_time_ms", "",
                 "[Deprecated] The annealing time in a given job, measured in milliseconds.\n" + TypeLine("int"))
      .AddMember("status", "",
                 "Obtains the information on the optimization status.\n\n:type: "
                 ":obj:`~corvane.client.GurobiClientResultStatus`\n");
  t.solution
      .AddClass("__class__", "A class that provides infomation about the physical model solution obtained by the client.")
      .AddMember("values", "",
                 "A list of the values of variables for the solution.\nThe index of the list corresponds to the "
                 "index of the input variables.\n" +
                     TypeLine("list"))
      .AddMember("energy", "", "The energy value of the solution.\n" + TypeLine("float"))
      .AddMember("frequency", "", "The number of identical solutions.\n" + TypeLine("int"));
  t.timing.AddClass("__class__", "A class that provides various types of execution time-related information.")
      .AddMember("runtime", "", "Runtime in seconds.\n" + TypeLine("float"));
  t.status.AddClass("__class__", "A class that provides information about the status of optimization.")
      .AddMember("optimal", "", "Whether the solution is optimal or not.\n" + TypeLine("bool"))
      .AddMember("time_limit", "", "Whether the optimization ended due to time limit or not.\n" + TypeLine("bool"))
      .AddMember("value", "", "The value of the status code.\n" + TypeLine("int"))
      .AddMember("status_code", "", "Description of the status.\n" + TypeLine("str"));
  return t;
}

// A setting read as None while unset.
template <class T>
std::optional<T> Value(const std::optional<T>& v) {
  // An empty optional reaches Python as None through the conversions in pybind11/stl.h, so an
  // unset parameter can be told apart from one set to zero.
  return v;
}
// As a non-template, this overload wins over the template above for an optional of Seconds. It
// unwraps the duration, so that Python reads a plain number, and passes the unset state on as an
// empty optional.
std::optional<double> Value(const std::optional<Client::Seconds>& v) {
  if (!v) return std::nullopt;
  return v->count();
}

// The folder of an installed gurobipy package, found without importing it
// (its bundled library is the last place the loader looks). The search runs
// the import system's Python code on whichever thread solves, a daemon
// thread too (python_code.hpp).
std::vector<std::string> LocateGurobipy() {
  // Declared outside the try block so that it can be returned after an exception too. An empty
  // list is a normal answer, meaning that no package folder is known.
  std::vector<std::string> out;
  try {
    // Declared ahead of the Python objects in this block and so destroyed after them, on early
    // returns and on exceptions as well. Moving it down would let some of those objects be created
    // or released outside its lifetime.
    const libkavit::client::InterpreterHeld held;
    // For a top-level name without a dot, find_spec searches for the module without running its
    // code or importing a parent package.
    const py::object find_spec = import_module("importlib.util").attr("find_spec");
    const py::str name("gurobipy");
    // Raw pointers are passed to the call, so find_spec and name have to be local objects that
    // outlive it.
    const py::object spec = call_python_code([&] { return PyObject_CallOneArg(find_spec.ptr(), name.ptr()); });
    // A package that is not installed gives None rather than an exception, and the list stays
    // empty.
    if (spec.is_none()) return out;
    // A plain module, as opposed to a package, has None here and no folder to offer. A regular
    // package usually lists one folder, a namespace package possibly several.
    const py::object locations = spec.attr("submodule_search_locations");
    if (locations.is_none()) return out;
    // A namespace package's locations are worked out by Python code too.
    const py::object listed = call_python_code([&] { return PySequence_List(locations.ptr()); });
    // Each location is converted to text in the order Python reports it. Should a conversion
    // throw, the folders already added are still returned.
    for (py::handle location : listed) out.push_back(py::str(location));
  } catch (py::error_already_set&) {
    // No usable answer: the bundled library is simply not looked for.
  }
  return out;
}

// A read-only field with the text its table holds for it.
template <class Class, class T, class Field>
void DefReadonly(Class& cls, libkavit::client::DocstringTable& table, const char* name, Field T::*field) {
  // T is deduced separately from Class, so a field declared in a base of the bound class can be
  // passed as well. The string is a local because its characters must stay valid during the
  // definition; pybind11 makes its own copy of a docstring.
  const std::string doc = table.Lookup(name);
  cls.def_readonly(name, field, doc.c_str());
}

// A parameter property: None while unset; a time is set and read as
// seconds.
template <class Class, class Arg>
void DefParameter(Class& cls, libkavit::client::DocstringTable& table, const char* name,
                  libkavit::client::OptionalAccessor<Arg> Parameters::*member) {
  using Setter = std::conditional_t<std::is_same_v<Arg, Client::Seconds>, double, Arg>;
  // Setter is double for a time and Arg otherwise. Assigning 1 to "time_limit" arrives as 1.0, is
  // turned into Seconds by Arg(v) and is read back through Value as a number. The setter takes a
  // plain value, not an optional, so the property offers None on reading but no matching way to
  // return to the unset state.
  const std::string doc = table.Lookup(name);
  cls.def_property(
      name, [member](const Parameters& p) { return Value((p.*member).get()); },
      [member](Parameters& p, const Setter& v) { (p.*member).set(Arg(v)); }, doc.c_str());
}

}  // namespace

// Creates the Python classes for the parameters, client, result, timing and status first and adds
// most of their members afterwards. pybind11 writes argument and return types into signatures when
// a method is defined, and a type not yet registered would show up there under its C++ name. The
// class names all start with name, so they have to agree with the links in the tables.
void register_gurobi_client(py::module_& client, const std::string& name) {
  GurobiDocTables docs = MakeGurobiDocTables();
  // Only the function's address is handed over here; no search for the package takes place during
  // registration.
  libkavit::client::SetGurobiPackageLocator(&LocateGurobipy);

  // This string is reused for the lookups that follow. Every assignment may invalidate the pointer
  // from an earlier c_str(), so each text must be used before the next one is fetched.
  std::string doc = docs.parameters.Lookup("__class__");
  SharedClass<Parameters> parameters(client, (name + "Parameters").c_str(), doc.c_str());
  DefParameter(parameters, docs.parameters, "time_limit", &Parameters::time_limit);
  DefParameter(parameters, docs.parameters, "tune_time_limit", &Parameters::tune_time_limit);
  DefParameter(parameters, docs.parameters, "prmfile", &Parameters::prmfile);
  DefParameter(parameters, docs.parameters, "threads", &Parameters::threads);
  DefParameter(parameters, docs.parameters, "node_file_start", &Parameters::node_file_start);
  DefParameter(parameters, docs.parameters, "node_file_dir", &Parameters::node_file_dir);
  DefParameter(parameters, docs.parameters, "logfile", &Parameters::logfile);
  DefParameter(parameters, docs.parameters, "mip_focus", &Parameters::mip_focus);
  DefParameter(parameters, docs.parameters, "heuristics", &Parameters::heuristics);
  DefParameter(parameters, docs.parameters, "tune_file", &Parameters::tune_file);

  doc = docs.client.Lookup("__class__");
  SharedClass<Client> cls(client, name.c_str(), doc.c_str());
  doc = docs.result.Lookup("__class__");
  ClientResultClass<Client> result(client, (name + "Result").c_str(), doc.c_str());
  // Unlike its neighbours, this call gets no class name built from name, and the result texts
  // accordingly link to the general ClientSolution.
  RegisterClientSolutionOnce(client, docs.solution);
  doc = docs.timing.Lookup("__class__");
  ClientTimingClass<Client> timing(client, (name + "ResultTiming").c_str(), doc.c_str());
  doc = docs.status.Lookup("__class__");
  SharedClass<Status> status(client, (name + "ResultStatus").c_str(), doc.c_str());

  BindClientMethods(cls, docs.client);
  // The client is created without arguments; settings are made afterwards through its attributes,
  // as the examples in the docstrings do.
  cls.def(py::init([] { return Client(); }));
  doc = docs.client.Lookup("parameters");
  // Read-only applies to the attribute itself, not to what it refers to. pybind11 returns a
  // reference to the member and keeps the client alive with it, so client.parameters.time_limit =
  // 1 changes this client, while assigning a whole new parameters object fails.
  cls.def_readonly("parameters", &Client::parameters, doc.c_str());
  doc = docs.client.Lookup("gurobi_path");
  // The path is read and written through get and set of the member, as with the two output paths
  // below, so the binding does not expose the accessor object itself.
  cls.def_property(
      "gurobi_path", [](const Client& c) { return c.gurobi_path.get(); },
      [](Client& c, const std::string& path) { c.gurobi_path.set(path); }, doc.c_str());
  doc = docs.client.Lookup("write_model");
  cls.def_property(
      "write_model", [](const Client& c) { return c.write_model.get(); },
      [](Client& c, const std::string& path) { c.write_model.set(path); }, doc.c_str());
  doc = docs.client.Lookup("write_solution");
  cls.def_property(
      "write_solution", [](const Client& c) { return c.write_solution.get(); },
      [](Client& c, const std::string& path) { c.write_solution.set(path); }, doc.c_str());

  // The tag is an empty object that carries a type, which lets a generic lambda be called once per
  // model type without constructing a model. pybind11 tries overloads in the order of their
  // registration, so "tune" considers quadratic models first, then polynomials, then matrices.
  auto def_model = [&](auto tag) {
    using M = typename decltype(tag)::type;
    // The model goes to Tune directly, whereas the polynomial and matrix overloads pass a
    // ProblemSnapshot of their operand.
    cls.def("tune", [](const Client& c, Operand<M> model) { return c.Tune(*model); }, py::arg("model"));
  };
  def_model(std::type_identity<libkavit::QuadraticModel<Binary, double>>{});
  def_model(std::type_identity<libkavit::QuadraticModel<Binary, int>>{});
  def_model(std::type_identity<libkavit::QuadraticModel<Ising, double>>{});
  def_model(std::type_identity<libkavit::QuadraticModel<Ising, int>>{});
  auto def_poly = [&](auto tag) {
    using P = typename decltype(tag)::type;
    // The argument is positional only: tune(f) can select this overload, tune(poly=f) cannot. The
    // model and matrix overloads do accept their arguments by keyword.
    cls.def(
        "tune", [](const Client& c, Operand<P> poly) { return c.Tune(ProblemSnapshot(*poly)); }, py::arg("poly"),
        py::pos_only());
  };
  def_poly(std::type_identity<libkavit::Poly<Binary, double>>{});
  def_poly(std::type_identity<libkavit::Poly<Binary, int>>{});
  def_poly(std::type_identity<libkavit::Poly<Ising, double>>{});
  def_poly(std::type_identity<libkavit::Poly<Ising, int>>{});
  // The argument zero supplies both the default of "constant" and, through its type, the type K
  // the constant is converted to. Writing 0 instead of 0.0 for a double matrix would make K an
  // int, and a constant such as 0.5 would no longer match.
  auto def_matrix = [&](auto tag, auto zero, const char* text) {
    using M = typename decltype(tag)::type;
    using K = decltype(zero);
    cls.def(
        "tune",
        [](const Client& c, Operand<M> matrix, K constant) { return c.Tune(ProblemSnapshot(*matrix), constant); },
        py::arg("matrix"), py::arg("constant") = zero, text);
  };
  // The first three matrix overloads get an empty text because pybind11 joins the docstrings of
  // all overloads into one; repeating the full text would print it several times.
  def_matrix(std::type_identity<libkavit::QuboMatrix<double>>{}, 0.0, "");
  def_matrix(std::type_identity<libkavit::QuboMatrix<int>>{}, 0, "");
  def_matrix(std::type_identity<libkavit::IsingMatrix<double>>{}, 0.0, "");
  doc = docs.client.Lookup("tune");
  // The full description is attached to the last overload registered. If another one is added
  // after it, the text may stay here, but it should still be passed just once.
  def_matrix(std::type_identity<libkavit::IsingMatrix<int>>{}, 0, doc.c_str());

  BindClientResult<Client>(result, docs.result);
  DefReadonly(result, docs.result, "status", &Result::status);

  // No table is passed for the timing class, so the text for "runtime" is supplied by the separate
  // call that follows.
  BindClientTiming<Client>(timing);
  DefReadonly(timing, docs.timing, "runtime", &Timing::runtime);

  // Here "time_limit" is looked up in the status table and reports whether the limit ended the
  // run; the parameter of the same name has its own text in the parameters table.
  DefReadonly(status, docs.status, "optimal", &Status::optimal);
  DefReadonly(status, docs.status, "time_limit", &Status::time_limit);
  DefReadonly(status, docs.status, "value", &Status::value);
  DefReadonly(status, docs.status, "status_code", &Status::status_code);
}

}  // namespace corvane::bind
