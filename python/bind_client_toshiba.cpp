// ToshibaClient: the client, its parameters, result, statistics and timing
// classes, and the TSP, QAP and shift-scheduling problem data.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cctype>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "client/toshiba/toshiba.hpp"
#include "python/bind_client.hpp"
#include "python/client_docs.hpp"
#include "python/client_registration.hpp"
#include "python/outside_text.hpp"

namespace corvane::bind {

namespace {

using Client = libkavit::client::ToshibaSbmClient;
using Parameters = Client::Parameters;
using Result = Client::Result;
using Timing = libkavit::client::Timing<Client, std::nullptr_t>;
using Statistics = libkavit::client::toshiba::StatisticalInformation;
using libkavit::client::DocstringTable;
namespace toshiba = libkavit::client::toshiba;

// Closing sentence shared by the docstrings of the parameter class and the result class. It is a
// plain pointer, so the text before it is wrapped in std::string to make the + a concatenation.
constexpr const char* kManual =
    "`Simulated Bifurcation Machine User Manual <https://www.global.toshiba/ww/products-solutions/ai-iot/sbm.html>`_ .\n";

// One table per Python class, kept apart because the parameters and the result share names with
// different meanings: steps, C, dt, stats, deeper and algo are requests in the one and reported
// values in the other. MakeToshibaDocTables fills the tables, then BindParameters, BindClient and
// BindResult each receive the one for their class and look entries up by Python attribute name.
struct ToshibaDocTables {
  DocstringTable parameters;
  DocstringTable client;
  DocstringTable statistics;
  DocstringTable result;
  DocstringTable solution;
  DocstringTable timing;
};

// Called once per registration. The returned tables can be dropped when registration ends, since
// pybind11 copies the docstrings it is given.
ToshibaDocTables MakeToshibaDocTables() {
  ToshibaDocTables t;
  t.parameters.AddClass("__class__",
                        std::string("A parameter class for the Toshiba client in Veltrona Corvane SDK.\n"
                                    "For more information, see the Calculation parameters section of ") +
                            kManual);
  // The choices quoted for prefer and stats repeat the enumerators listed in BindParameters; a new
  // choice needs an entry in both places, or it is documented but refused, or accepted but
  // undocumented.
  AddMembers(
      t.parameters,
      {{"steps",
        "Specifies the number of steps in SBM calculation.\nThe value 0 means automatic setup where the number of "
        "steps is dynamically determined.\nAssumed 0 if no value is specified.\n\n:type: :obj:`int`\n"},
       {"loops",
        "Specifies the number of loops in SBM calculation.\nSBM searches for a better solution through repeated "
        "calculations.\nIf 0 is specified, calculation will be repeated to the maximum calculation time.\nAssumed 1 "
        "if no value is specified.\n\n:type: :obj:`int`\n"},
       {"timeout", "Specifies the maximum calculation time in seconds.\n\n:type: :obj:`float`\n"},
       {"maxwait",
        "Specifies the maximum waiting time in seconds for each request.\nIf time specified by maxwait passes during "
        "the wait in a queue, the request ends with a timeout error.\n\n:type: :obj:`float`\n"},
       {"target",
        "Specifies the end condition of calculation.\nThe calculation will stop when the value of the objective "
        "function reaches the target value.\n\n:type: :obj:`int`\n"},
       {"prefer",
        "Specifies the strategy for calculation.\nSelect ``\"speed\"`` or ``\"auto\"``.\n\n    - ``\"speed\"``: A "
        "setup where calculation time is prioritized over accuracy.\n    - ``\"auto\"``: A standard setup.\n\n"
        ":type: :obj:`str`\n"},
       {"stats",
        "Specifies how to output statistical information.\nSpecify one from ``\"none\"``, ``\"summary\"``, or "
        "``\"full\"``.\n\n    - ``\"none\"``: outputs nothing.\n    - ``\"summary\"``: outputs the average, standard "
        "deviation, and the best frequency.\n    - ``\"full\"``: outputs the average, standard deviation, and a "
        "histogram.\n\n:type: :obj:`str`\n"},
       {"C",
        "A parameter for the calculation.\nFor the definition, see :math:`\\xi_0` in `Combinatorial optimization by "
        "simulating adiabatic bifurcations in nonlinear Hamiltonian systems, Science Advances 5 (2019), p. 2 "
        "<https://doi.org/10.1126/sciadv.aav2372>`_ .\nSpecified by a positive floating point number.\nIf set to 0, "
        "the constant C is automatically determined and applied to calculation.\n\n:type: :obj:`float`\n"},
       {"dt",
        "Specifies the time differential between one step and the next in calculation.\nSpecified as a positive "
        "floating point number.\nAssumed 1.0 if it is not specified.\n\n:type: :obj:`float`\n"},
       {"maxout",
        "Specifies the maximum number of output solutions.\nWith maxout as the upper limit, the solutions found are "
        "output in order from the one with the best value of the objective function.\nThe maximum possible value is "
        "1000.\n\n:type: :obj:`int`\n"},
       {"algo",
        "A parameter for selecting the algorithm for calculation.\n\n    - :math:`1.5`: bSBM algorithm is selected.\n"
        "    - :math:`2.0`: dSBM algorithm is selected.\n\nAssumed 2.0 if no value is specified.\n\n"
        ":type: :obj:`float`\n"},
       {"deeper",
        "The number of steps in the deeper algorithm (simulated annealing method).\n\n:type: :obj:`int`\n"}});

  t.client.AddClass("__class__", "A class for using the Toshiba client in Veltrona Corvane SDK.");
  // The solve entry carries its own overload list and arguments instead of the shared text the
  // Hitachi client uses. Its example can be checked by hand: q = [1, 0, 1] gives 2 * 1 * 0 - 1 - 1
  // + 1 = -1, the printed energy.
  AddMembers(
      t.client,
      {{"__init__", ""},
       {"url", "URL address of the SBM instance.\n\n:type: :obj:`str`\n"},
       {"proxy", "Set or get the address of proxy server.\n\n:type: :obj:`str`\n"},
       {"write_request_data",
        "Set or get the file path to save request data. The default value is an empty string, so saving is "
        "disabled.\n\n:type: :obj:`str`\n"},
       {"write_response_data",
        "Set or get the file path to save response data. The default value is an empty string, so saving is "
        "disabled.\n\n:type: :obj:`str`\n"},
       {"solver",
        "Specifies the type of SBM solver.\nCan be selected from ``\"ising\"``, ``\"autoising\"``, ``\"tsp\"``, "
        "``\"qap\"``, and ``\"shift\"``.\nSet to ``\"ising\"`` by default.\n\n:type: :obj:`str`\n"},
       {"parameters",
        "The parameters of the Toshiba SBM client in Veltrona Corvane SDK.\n\n"
        ":type: :obj:`~corvane.client.ToshibaClientParameters`\n"},
       {"version", "The version of the Toshiba SBM client in Veltrona Corvane SDK.\n\n:type: :obj:`str`\n"},
       {"num_bits", "The maximum number of available variables.\n\n:type: :obj:`int`\n"},
       {"solve",
        "Solves a given polynomial or matrix model.\n\n"
        ".. rubric:: Overloads\n\n"
        "#. .. method:: solve(poly)\n"
        "#. .. method:: solve(matrix, constant)\n\n"
        "Args:\n"
        "    poly (:obj:`~corvane.BinaryPoly`, :obj:`~corvane.BinaryIntPoly`, :obj:`~corvane.IsingPoly` or "
        ":obj:`~corvane.IsingIntPoly`):\n"
        "        - Input polynomial model\n"
        "    matrix (:obj:`~corvane.BinaryMatrix`, :obj:`~corvane.BinaryIntMatrix`, :obj:`~corvane.IsingMatrix` or "
        ":obj:`~corvane.IsingIntMatrix`):\n"
        "        - Input matrix model\n"
        "    constant (:obj:`int` or :obj:`float`, optional):\n"
        "        - A constant value to be added to the above matrix. The type is set in accordance with the "
        "coefficients of the matrix.\n\n"
        "Returns:\n"
        "    :obj:`~corvane.client.ToshibaClientResult`: A result class that provides information about execution.\n\n"
        ".. admonition:: Example\n\n"
        "    .. code-block:: python\n\n"
        "        from corvane import BinarySymbolGenerator\n"
        "        from corvane.client import ToshibaClient\n\n"
        "        gen = BinarySymbolGenerator()\n"
        "        q = gen.array(3)\n"
        "        f = 2 * q[0] * q[1] - q[0] - q[2] + 1\n\n"
        "        client = ToshibaClient()\n"
        "        client.url = \"http://xxx.xxx.xxx.xxx\"\n"
        "        client.parameters.timeout = 1  # timeout 1 second\n\n"
        "        result = client.solve(f)\n\n"
        "    >>> f\n"
        "    2 q_0 q_1 - q_0 - q_2 + 1\n\n"
        "    >>> [f\"energy = {s.energy}, q = {q.decode(s.values)}\" for s in result]\n"
        "    ['energy = -1.0, q = [1. 0. 1.]']\n"}});

  t.statistics.AddClass("__class__",
                        "The statistical information of the solutions obtained by the Toshiba SBM client.");
  AddMembers(t.statistics,
             {{"avg", "The average of the energy values.\n\n:type: :obj:`float`\n"},
              {"stddev", "The standard deviation of the energy values.\n\n:type: :obj:`float`\n"},
              {"histogram_width", "The width of the histogram of energy values.\n\n:type: :obj:`int`\n"},
              {"histogram",
               "A list where each element is a pair of energy value and number of its occurrence (frequency).\n\n"
               ":type: :obj:`list`\n"}});

  t.result.AddClass("__class__",
                    std::string("A class that provides infomation about the execution results of the Toshiba SBM "
                                "client.\n") +
                        kManual);
  // The numbers given for algo differ from those of the parameter of the same name: the result
  // reports 0 where 2.0 was requested and 1 where 1.5 was.
  AddMembers(
      t.result,
      {{"id", "Internally assigned request ID.\n\n:type: :obj:`str`\n"},
       {"runs", "The number of the processed executable units.\n\n:type: :obj:`int`\n"},
       {"steps", "The number of steps by which the result of the solutions has been obtained.\n\n:type: :obj:`int`\n"},
       {"C",
        "The value of parameter :obj:`~corvane.client.ToshibaClientParameters.C` expressed with five significant "
        "digits.\nWhen parameter ``C`` is set to 0, a value that is automatically set is output.\n\n"
        ":type: :obj:`float`\n"},
       {"dt",
        "The value of parameter :obj:`~corvane.client.ToshibaClientParameters.dt` expressed with two significant "
        "digits.\n\n:type: :obj:`float`\n"},
       {"message", "A message that provides information about completion condition etc.\n\n:type: :obj:`str`\n"},
       {"value",
        "The best value of the objective function calculated using the obtained solution.\n\n:type: :obj:`float`\n"},
       {"stats",
        "Statistical information.\nIf :obj:`~corvane.client.ToshibaClientParameters.stats` is set to ``\"none\"``, "
        "no output is shown.\n\n:type: :obj:`~corvane.client.ToshibaClientStatisticalInformation`\n"},
       {"others",
        "A list of solutions other than the one with the best value of objective function.\nEach element is "
        ":obj:`~corvane.client.ClientSolution`.\n\n:type: :obj:`list`\n"},
       {"NAME", "The name of the problem set by the user.\n\n:type: :obj:`str`\n"},
       {"deeper", "The number of steps in the \"deeper algorithm\".\n\n:type: :obj:`int`\n"},
       {"algo",
        "Provides information about which algorithm is employed in calculation.\n\n    - :math:`0`: "
        ":obj:`~corvane.client.ToshibaClientParameters` = 2.0 (Default), where dSBM is used.\n    - :math:`1`: "
        ":obj:`~corvane.client.ToshibaClientParameters` = 1.5, where bSBM is used.\n\n:type: :obj:`int`\n"},
       {"timing",
        "A class that provides information about various calculation times.\n\n"
        ":type: :obj:`~corvane.client.ToshibaClientResultTiming`\n"},
       {"solutions",
        "A class that provides information about solutions.\n\n:type: :obj:`~corvane.client.ClientSolution`\n"},
       {"annealing_time_ms",
        "[Deprecated] The annealing time in a given job, measured in milliseconds.\n\n:type: :obj:`int`\n"}});

  AddClientSolutionDocs(t.solution);

  t.timing.AddClass("__class__",
                    "A class that provides the timing-related information about the Toshiba SBM client.");
  AddMembers(t.timing,
             {{"wait",
               "The amount of time (in seconds) to wait in the queue for the preceding request to finish.\n\n"
               ":type: :obj:`float`\n"},
              {"time",
               "Net calculation time in seconds, without overhead such as data transfer\ntime.\n\n"
               ":type: :obj:`float`\n"},
              {"__call__", ""}});
  return t;
}

// Text to value of an enumeration, letter case ignored; a text outside the
// table is refused as a failed lookup.
template <class E, std::size_t N>
E FromText(const std::string& text, const E (&values)[N]) {
  // Works on a copy, since the argument is const. The cast to unsigned char is needed because
  // std::tolower has undefined behaviour for negative values, which a plain char holds for
  // non-ASCII bytes on platforms where it is signed.
  std::string lower = text;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // Only the input is lowered, so an enumerator can match only if its own Text has no capitals.
  // "SPEED" becomes "speed" and matches Prefer::kSpeed. The search covers just the values the
  // caller lists, so an enumerator left out of the array is refused even if it has a text.
  for (E v : values)
    if (lower == toshiba::Text(v)) return v;
  // Thrown before the caller reaches set, so a refused text leaves the parameter at its previous
  // value.
  throw std::out_of_range("bimap<>: invalid key");
}

// Text of an optional enumeration value for a getter. An empty optional stays empty and reaches
// Python as None through pybind11/stl.h, which keeps "not set" distinct from every named choice.
template <class E>
std::optional<std::string> OptionalText(const std::optional<E>& v) {
  if (!v) return std::nullopt;
  return std::string(toshiba::Text(*v));
}

// Widens a stored float for Python, whose float is a double. The conversion is exact but shows the
// rounding already done on storing: 0.1 reads back as 0.10000000149011612, while 1.5 and 2.0 come
// back unchanged.
std::optional<double> Widened(const std::optional<float>& v) {
  if (!v) return std::nullopt;
  return static_cast<double>(*v);
}

// Turns an optional duration into a bare number, the reverse of the Seconds(v) in the time setter:
// 1 assigned from Python becomes Seconds(1.0), whose count is 1.0. An unset duration becomes None.
std::optional<double> SecondsOf(const std::optional<Client::Seconds>& v) {
  if (!v) return std::nullopt;
  return v->count();
}

// A property of the parameter class over one accessor of Parameters.
template <class Get, class Set>
void DefParameter(SharedClass<Parameters>& cls, DocstringTable& docs, const char* name, Get get, Set set) {
  // The named string keeps the characters behind c_str() alive until def_property has copied them.
  const std::string doc = docs.Lookup(name);
  cls.def_property(name, get, set, doc.c_str());
}

// Defines the properties of the parameter class over accessors that offer get() and set(). Getters
// may return None for an unset value, but setters take a plain value, so assigning None raises
// TypeError and a parameter once set cannot be cleared through its property.
void BindParameters(SharedClass<Parameters>& cls, DocstringTable& docs) {
  using Seconds = Client::Seconds;
  // The outer lambda captures by reference because it runs only during this call. The getter and
  // setter live as long as the Python class, so they must hold the member pointer by value; a
  // reference to it would dangle. pybind11 refuses a Python float or a number outside the range of
  // int here with TypeError.
  auto int_parameter = [&](const char* name, auto member) {
    DefParameter(
        cls, docs, name, [member](const Parameters& p) { return (p.*member).get(); },
        [member](Parameters& p, int v) { (p.*member).set(v); });
  };
  // Same pattern for accessors holding a float. Python integers are accepted too, and the value is
  // narrowed to float on the way in, then widened again by the getter.
  auto real_parameter = [&](const char* name, auto member) {
    DefParameter(
        cls, docs, name, [member](const Parameters& p) { return Widened((p.*member).get()); },
        [member](Parameters& p, float v) { (p.*member).set(v); });
  };
  // Same pattern for durations: Python sees plain seconds, and fractions such as 0.5 are allowed
  // because the setter takes a double.
  auto time_parameter = [&](const char* name, auto member) {
    DefParameter(
        cls, docs, name, [member](const Parameters& p) { return SecondsOf((p.*member).get()); },
        [member](Parameters& p, double v) { (p.*member).set(Seconds(v)); });
  };
  int_parameter("steps", &Parameters::steps);
  int_parameter("loops", &Parameters::loops);
  time_parameter("timeout", &Parameters::timeout);
  time_parameter("maxwait", &Parameters::maxwait);
  int_parameter("target", &Parameters::target);
  DefParameter(
      cls, docs, "prefer", [](const Parameters& p) { return OptionalText(p.prefer.get()); },
      [](Parameters& p, const std::string& text) {
        // The accepted words are the texts of these enumerators. The order has no effect as long
        // as their texts differ.
        static constexpr toshiba::Prefer kValues[] = {toshiba::Prefer::kAuto, toshiba::Prefer::kSpeed};
        p.prefer.set(FromText(text, kValues));
      });
  DefParameter(
      cls, docs, "stats", [](const Parameters& p) { return OptionalText(p.stats.get()); },
      [](Parameters& p, const std::string& text) {
        static constexpr toshiba::Stats kValues[] = {toshiba::Stats::kNone, toshiba::Stats::kSummary,
                                                     toshiba::Stats::kFull};
        // The text is converted first and stored second, so an unknown word throws without
        // touching the current setting.
        p.stats.set(FromText(text, kValues));
      });
  real_parameter("C", &Parameters::C);
  real_parameter("dt", &Parameters::dt);
  int_parameter("maxout", &Parameters::maxout);
  real_parameter("algo", &Parameters::algo);
  int_parameter("deeper", &Parameters::deeper);
}

// Defines the client's constructor, settings and solve overloads. The parameter, result and data
// classes must already be registered, so that the signatures written here show their Python names.
void BindClient(SharedClass<Client>& cls, DocstringTable& docs) {
  BindClientMethods(cls, docs);
  // Written out here because this client takes a solver and no token, with the solver first:
  // ToshibaClient("tsp") sets the solver and nothing else. The finished object is returned by
  // value and pybind11 moves or copies it into the new Python instance.
  cls.def(py::init([](const std::string& solver, const std::string& url, const std::string& proxy) {
            Client c;
            // An empty argument, which is also the default, skips the setter, so the client keeps
            // the value it was constructed with. Assigning an empty string to the property later
            // is different: that does call set.
            if (!url.empty()) c.url.set(url);
            if (!solver.empty()) c.solver.set(solver);
            if (!proxy.empty()) c.proxy.set(proxy);
            return c;
          }),
          py::arg("solver") = "", py::arg("url") = "", py::arg("proxy") = "");
  // For text accessors, the solver name among them, which is a string here and not an enumeration
  // looked up with FromText. The member pointer is captured by value because the property outlives
  // this function.
  auto setting = [&](const char* name, auto member) {
    const std::string doc = docs.Lookup(name);
    cls.def_property(
        name, [member](const Client& c) { return (c.*member).get(); },
        [member](Client& c, const std::string& v) { (c.*member).set(v); }, doc.c_str());
  };
  setting("solver", &Client::solver);
  setting("url", &Client::url);
  setting("proxy", &Client::proxy);
  BindWireLimits(cls);
  setting("write_request_data", &Client::write_request_data);
  setting("write_response_data", &Client::write_response_data);
  const std::string doc = docs.Lookup("parameters");
  // Returns a reference into the client that also keeps the client alive, so
  // client.parameters.timeout = 1 changes this client. The attribute itself cannot be replaced.
  cls.def_readonly("parameters", &Client::parameters, doc.c_str());
  // Repeated definitions of one name form an overload set that pybind11 tries in turn. The three
  // data classes are distinct types, so the argument's class picks the overload. The data is
  // positional only: solve(d) works, solve(data=d) raises TypeError. No call guard is given, so
  // Solve is entered with the interpreter held.
  cls.def("solve", [](const Client& c, const toshiba::TSPData& d) { return c.Solve(d); }, py::arg("data"),
          py::pos_only());
  cls.def("solve", [](const Client& c, const toshiba::QAPData& d) { return c.Solve(d); }, py::arg("data"),
          py::pos_only());
  cls.def("solve", [](const Client& c, const toshiba::ShiftData& d) { return c.Solve(d); }, py::arg("data"),
          py::pos_only());
}

// A new list of views into the result `self`, or None.
py::object OthersOf(py::object self) {
  // The argument is the Python object and not a Result&, because the object itself is needed below
  // as the parent of the views.
  Result& r = self.cast<Result&>();
  // None means the result carries no such list, which is distinct from an empty one.
  if (!r.others) return py::none();
  // Created at its final length with empty slots, so the loop has to fill every index before the
  // list is handed out.
  py::list out(r.others->size());
  // Each element is a pointer into the result's own storage, not a copy, and reference_internal
  // makes it keep the result alive even after the caller drops the result. The list is new on each
  // read, so appending to it does not change the result.
  for (std::size_t i = 0; i < r.others->size(); ++i)
    out[i] = py::cast(&(*r.others)[i], py::return_value_policy::reference_internal, self);
  return out;
}

// Adds the Toshiba fields to the result class after BindClientResult has defined the part common
// to the clients.
void BindResult(ClientResultClass<Client>& cls, DocstringTable& docs) {
  BindClientResult<Client>(cls, docs);
  // Takes a lambda or a function pointer such as &OthersOf. The name serves both as the Python
  // attribute and as the key into the docstring table.
  auto field = [&](const char* name, auto get) {
    const std::string doc = docs.Lookup(name);
    cls.def_property_readonly(name, get, doc.c_str());
  };
  // Text from outside the program goes through OutsideText, as NAME does below, because pybind11
  // raises UnicodeDecodeError for a returned std::string that is not valid UTF-8.
  field("id", [](const Result& r) { return OutsideText(r.id); });
  field("runs", [](const Result& r) { return r.runs; });
  field("NAME", [](const Result& r) { return OutsideText(r.NAME); });
  field("others", &OthersOf);
  // The message is stored as an enumeration value, so Text supplies its wording.
  field("message", [](const Result& r) { return std::string(toshiba::Text(r.message)); });
  field("value", [](const Result& r) { return r.value; });
  // Already valid UTF-8: the client escapes the answer's bad bytes as it
  // writes the JSON text, so that the text stays JSON.
  field("response_json", [](const Result& r) { return r.response_json; });
  field("dt", [](const Result& r) { return r.dt; });
  field("deeper", [](const Result& r) { return r.deeper; });
  field("algo", [](const Result& r) { return r.algo; });
  field("steps", [](const Result& r) { return r.steps; });
  field("C", [](const Result& r) { return r.C; });
  // Takes the Python object for the same reason as OthersOf: the statistics are a view inside the
  // result and must keep it alive. The return type is spelled out because the two returns have
  // different types, py::none and py::object, and could not be deduced.
  field("stats", [](py::object self) -> py::object {
    Result& r = self.cast<Result&>();
    if (!r.stats) return py::none();
    return py::cast(&*r.stats, py::return_value_policy::reference_internal, self);
  });
}

// Registers a problem-data class whose one constructor takes the whole problem as text. Data must
// accept brace initialisation from a single std::string, which is moved in to avoid a second copy.
// The text is positional only.
template <class Data>
void BindData(py::module_& module, const std::string& name) {
  SharedClass<Data> cls(module, name.c_str());
  cls.def(py::init([](std::string text) { return Data{std::move(text)}; }), py::arg("text"), py::pos_only());
}

}  // namespace

// Derives the class names from name: "ToshibaClient" gives ToshibaClientParameters,
// ToshibaClientResult, ToshibaClientTspData and so on. The docstrings refer to these names
// literally, so another name would leave their cross-references unresolved.
void register_toshiba_client(py::module_& client, const std::string& name) {
  ToshibaDocTables docs = MakeToshibaDocTables();

  // Every class exists before any member is defined, so that signatures show
  // the Python names of the others.
  SharedClass<Parameters> parameters(client, (name + "Parameters").c_str(),
                                     docs.parameters.Lookup("__class__").c_str());
  SharedClass<Client> cls(client, name.c_str(), docs.client.Lookup("__class__").c_str());
  SharedClass<Statistics> statistics(client, (name + "StatisticalInformation").c_str(),
                                     docs.statistics.Lookup("__class__").c_str());
  ClientResultClass<Client> result(client, (name + "Result").c_str(), docs.result.Lookup("__class__").c_str());
  // Both clients register the solution class through this call, since pybind11 refuses a second
  // global registration of the same C++ type.
  RegisterClientSolutionOnce(client, docs.solution);
  ClientTimingClass<Client> timing(client, (name + "ResultTiming").c_str(), docs.timing.Lookup("__class__").c_str());
  // The data classes get their constructors at once, which fits the order above because those
  // signatures mention only the class itself and str. They must come before BindClient, whose
  // solve overloads name them.
  BindData<toshiba::TSPData>(client, name + "TspData");
  BindData<toshiba::QAPData>(client, name + "QapData");
  BindData<toshiba::ShiftData>(client, name + "ShiftData");

  BindParameters(parameters, docs.parameters);
  BindClient(cls, docs.client);

  // One string is reused for the fields below. Overwriting it is fine because pybind11 has already
  // copied the previous text.
  std::string doc = docs.statistics.Lookup("avg");
  statistics.def_readonly("avg", &Statistics::avg, doc.c_str());
  doc = docs.statistics.Lookup("stddev");
  statistics.def_readonly("stddev", &Statistics::stddev, doc.c_str());
  doc = docs.statistics.Lookup("histogram_width");
  statistics.def_readonly("histogram_width", &Statistics::histogram_width, doc.c_str());
  doc = docs.statistics.Lookup("histogram");
  // The lambda returns a copy, which stl.h converts into a new Python list on each read; changing
  // that list leaves the statistics as they were.
  statistics.def_property_readonly("histogram", [](const Statistics& s) { return s.histogram; }, doc.c_str());

  BindResult(result, docs.result);

  // Binds what the timing classes have in common; the two fields after it belong to this client's
  // Timing type.
  BindClientTiming<Client>(timing);
  doc = docs.timing.Lookup("wait");
  timing.def_readonly("wait", &Timing::wait, doc.c_str());
  doc = docs.timing.Lookup("time");
  timing.def_readonly("time", &Timing::time, doc.c_str());
}

}  // namespace corvane::bind
