// FujitsuDA3SolverClient: the third-generation Digital Annealer client, its
// parameters, result, progress and timing classes.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <initializer_list>
#include <string>
#include <utility>

#include "client/fujitsu/da3.hpp"
#include "python/bind_client.hpp"
#include "python/client_docs.hpp"
#include "python/bind_constraint_types.hpp"
#include "python/client_registration.hpp"

namespace corvane::bind {

namespace {

using Client = libkavit::client::FujitsuDA3SolverClient;
using Parameters = libkavit::client::DA3SolverClientParameters;
using Result = Client::Result;
using Progress = Result::ProgressElement;
using Timing = libkavit::client::Timing<Client, std::nullptr_t>;
using libkavit::client::DocstringTable;

// Ends without a full stop or line break, so every text that embeds it adds its own. Keep it that
// way, or the sentences around it end up with doubled punctuation.
constexpr const char* kApiReference =
    "`Digital Annealer API reference (QUBO API V3) <https://portal.aispf.global.fujitsu.com/apidoc/da/jp/api-ref/"
    "da-qubo-v3c-ja.html>`_";

// Holds the texts only while the classes are being registered. Keys are plain strings, so a
// renamed property has to be renamed in its table too; the compiler does not connect the two.
struct DA3ClientDocTables {
  DocstringTable parameters;
  DocstringTable client;
  DocstringTable result;
  // Describes a class that is not specific to this client, so its texts come from a shared helper
  // and go to the shared registration.
  DocstringTable solution;
  DocstringTable timing;
  DocstringTable progress;
};

// The result is meant to be appended to a text that already ends in a line break. The leading line
// break here then yields the blank line that reStructuredText needs before a directive; without it
// the note would run into the preceding paragraph or field. For "fixed_config" the sample lines
// assign to client.parameters.fixed_config.
std::string ConfigNote(const char* name) {
  // The first piece has to be a std::string, since two character pointers cannot be added. From
  // there on, each + appends to a string.
  return std::string("\n.. note::\n    Modifying each element of ``") + name +
         "`` by direct reference is not supported.\n"
         "    If you need to replace one or more elements, the entire dictionary needs to be redefined.\n\n"
         ".. code-block:: python\n\n"
         "    client.parameters." + name + " = {\"0\": True}\n"
         "    client.parameters." + name + "[\"1\"] = False  # the stored value does not change\n"
         "    client.parameters." + name + " = {\"0\": True, \"1\": False}  # replaces it\n";
}

// Fills every table before any class is created and returns them by value. Nothing here touches
// Python, so the texts can be changed without affecting how the classes behave, as long as the
// keys stay.
DA3ClientDocTables MakeDA3ClientDocTables() {
  DA3ClientDocTables t;
  // The explicit std::string makes the + with the pointer kApiReference legal; the adjacent
  // literals before it are joined by the compiler first.
  t.parameters.AddClass("__class__", std::string("A class that handles the parameters of "
                                                 ":obj:`~corvane.client.FujitsuDA3SolverClient`.\n"
                                                 "For more information, see ``FujitsuDA3Solver`` Schemas of ") +
                                         kApiReference + " .\n");
  // Adjacent literals are joined with nothing between them, so the space or line break at the end
  // of a piece is part of the text. Backslashes are doubled so that one reaches the math markup:
  // \\times arrives as \times, whereas a single backslash would turn into a tab followed by
  // "imes". The ranges and defaults are only described here; changing a number in a text does not
  // change what the accessors accept.
  AddMembers(
      t.parameters,
      {{"time_limit_sec",
        "The upper limit of the execution time in the unit of second.\nIt should be set to an integer value between "
        "1 and 1800. If it is not specified, the default value is 10.\n\n:type: :obj:`int`\n"},
       {"target_energy",
        "Targeted energy value.\nThe range of the value is between :math:`-2^{126}` and :math:`2^{126}`. When the "
        "minimum value of energy reaches the specified target_energy value, the calculation is stopped. It is "
        "unspecified by default.\n\n:type: :obj:`float`\n"},
       {"num_run",
        "The number of trials computed in parallel.\nIt should be set to an integer between 1 and 16. The number of "
        "trials in parallel is given by :class:`~corvane.client.FujitsuDA3SolverClientParameters.num_run` "
        ":math:`\\times` :class:`~corvane.client.FujitsuDA3SolverClientParameters.num_group`. The default value is "
        "16.\n\n:type: :obj:`int`\n"},
       {"num_group",
        "The number of groups for trials in parallel.\nIt should be set to an integer between 1 and 16. The number "
        "of trials in parallel is given by :class:`~corvane.client.FujitsuDA3SolverClientParameters.num_run` "
        ":math:`\\times` :class:`~corvane.client.FujitsuDA3SolverClientParameters.num_group`. The default value is "
        "1.\n\n:type: :obj:`int`\n"},
       {"num_output_solution",
        "The number of output solutions of each of the parallel trials.\nIt should be set to an integer value "
        "between 1 and 1024. The default value is set to 5.\n\n:type: :obj:`int`\n"},
       {"gs_level",
        "The level of global searching.\nIt should be set to an integer value between 0 and 100. The default value "
        "is set to 5.\n\n:type: :obj:`int`\n"},
       {"gs_cutoff",
        "The level of the convergence test of the global searching.\nThe convergence test is turned off when set to "
        "0. It is set to an integer between 0 and 1000000. The default value is set to 8000.\n\n:type: :obj:`int`\n"},
       {"penalty_auto_mode",
        "Selects the mode of global searching for adjusting the coefficient of constraint terms.\nIt should be set "
        "to 0 or 1. The default value is set to 1.\n\n    * :math:`0`: The coefficient is set by the value in "
        ":class:`~corvane.client.FujitsuDA3SolverClientParameters.penalty_coef`.\n    * :math:`1`: The coefficient "
        "is automatically adjusted by taking the value in "
        ":class:`~corvane.client.FujitsuDA3SolverClientParameters.penalty_coef` as the initial value.\n\n\n"
        ":type: :obj:`int`\n"},
       {"penalty_coef",
        "The coefficient of constraint terms.\nIt should be set to an integer between 0 to 9223372036854775807. The "
        "default value is set to 0.\n\n:type: :obj:`int`\n"},
       {"penalty_inc_rate",
        "A parameter for automatic adjustment of the constaint terms in the global search.\nIt should be set to an "
        "integer between 100 and 200. The default value is set to 150.\n\n:type: :obj:`int`\n"},
       {"max_penalty_coef",
        "The maximum value of the coefficient of constraint terms.\nIt is set to an integer between 0 and "
        "9223372036854775807. If it is not specified, it is set to 0.\n\n:type: :obj:`int`\n"},
       {"guidance_config",
        "Specifies the initial values of variables.\nThe initial configuration of the variables are expressed in "
        "terms of a dictionary. The key is the index of a variable in the string form, and the corresponding value "
        "is the initial value of the variable expressed as :obj:`True` or :obj:`False`.\n\n:type: :obj:`dict`\n\n"
        ".. admonition:: Example\n\n"
        "    .. code-block:: python\n\n"
        "        from corvane import BinarySymbolGenerator\n"
        "        from corvane.client import FujitsuDA3SolverClient\n\n"
        "        gen = BinarySymbolGenerator()\n"
        "        q = gen.array(3)\n"
        "        f = q[0] * q[1] - q[2]\n"
        "        client = FujitsuDA3SolverClient()\n"
        "        client.token = \"xxxxxxxx\"\n"
        "        client.parameters.time_limit_sec = 1\n"
        "        client.parameters.guidance_config = {\"0\": True, \"4\": False}\n"
        "        result = client.solve(f)\n" +
            ConfigNote("guidance_config")},
       {"fixed_config",
        "Fixes the values of variables.\nHow the values of certain variables should be fixed is expressed in terms "
        "of a dictionary.\nThe key is the index of a variable in the string form, and the corresponding boolean "
        "value is the value of the variable to be fixed to :obj:`True` or :obj:`False`.\nFor example, "
        "``client.parameters.fixed_config = {\"0\": True, \"1\": False}`` fixes variables 0 and 1, similarly to "
        ":obj:`~corvane.client.FujitsuDA3SolverClient.parameters.guidance_config`.\n\n:type: :obj:`dict`\n" +
            ConfigNote("fixed_config")}});

  t.client.AddClass("__class__", "A client class for using FujitsuDA3Solver.\n");
  // The address in the url text is taken from the client's constant, so the documentation follows
  // when the default changes. The text of solve starts with the shared description of overloads
  // and arguments and adds the return value and the example of this client; a change to the shared
  // part therefore shows up here as well.
  AddMembers(
      t.client,
      {{"__init__", ""},
       {"url", std::string("The endpoint url for Fujitsu Digital Annealer V3.\n\n    * ") + Client::kDefaultUrl +
                   "\n\n:type: :obj:`str`\n"},
       {"proxy",
        "The address of a proxy server.\nThe address of proxy server can be set or read from this attribute.\n\n"
        ":type: :obj:`str`\n"},
       {"write_request_data",
        "Set or get the file path to save request data. The default value is an empty string, so saving is "
        "disabled.\n\n:type: :obj:`str`\n"},
       {"write_response_data",
        "Set or get the file path to save response data: every answer to a request for the job's result, the last "
        "one kept. The default value is an empty string, so saving is disabled.\n\n:type: :obj:`str`\n"},
       {"token", "Authentication token for Fujitsu Digital Annealer V3.\n\n:type: :obj:`str`\n"},
       {"parameters",
        "The parameters of :obj:`~corvane.client.FujitsuDA3SolverClient`.\n\n"
        ":type: :obj:`~corvane.client.FujitsuDA3SolverClientParameters`\n"},
       {"set_penalty_binary_polynomial",
        "When set to :obj:`True`, ``PenaltyBinaryPolynomial`` is used to handle a problem with constraints.\nIf set "
        "to :obj:`False`, constraint terms are converted to a penalty function and added to the input polynomial "
        "model. The default value is set to :obj:`False`.\n\n:type: :obj:`bool`\n"},
       {"polling_timeout",
        "How long a solve waits for the result of its job, in seconds (7200 by default). When it is reached, the "
        "solve raises an error and the job is left at the service.\n\n:type: :obj:`float`\n"},
       {"version", "The version of :obj:`~corvane.client.FujitsuDA3SolverClient` of Veltrona Corvane SDK."},
       {"num_bits", "The number of available variables in Fujitsu Digital Annealer V3, which is 100000."},
       {"solve",
        std::string(kSolveOverloadsAndArgs) +
        "Returns:\n"
        "    :class:`~corvane.client.FujitsuDA3SolverClientResult`: The result class of FujitsuDA3Solver client is "
        "returned.\n\n"
        ".. admonition:: Example\n\n"
        "    .. code-block:: python\n\n"
        "        from corvane import BinarySymbolGenerator\n"
        "        from corvane.client import FujitsuDA3SolverClient\n\n"
        "        gen = BinarySymbolGenerator()\n"
        "        q = gen.array(4)\n"
        "        f = 2 * q[0] * q[1] - q[2] * q[3] + 1\n"
        "        client = FujitsuDA3SolverClient()\n"
        "        client.token = \"xxxxxxxx\"\n"
        "        client.parameters.time_limit_sec = 1\n"
        "        result = client.solve(f)\n"
        "        f\n\n"
        "    .. code-block:: none\n\n"
        "        2 q_0 q_1 - q_2 q_3 + 1\n\n"
        "    .. code-block:: python\n\n"
        "        [s.energy for s in result]\n\n"
        "    .. code-block:: none\n\n"
        "        [0.0, 0.0, 0.0, 1.0]\n"}});

  t.result.AddClass("__class__",
                    "A class that provides information about the execution results obtained by "
                    ":obj:`~corvane.client.FujitsuDA3SolverClient`.\n");
  // The texts state two links that callers rely on: penalty_energy is indexed like the list of
  // solutions, so entry 2 belongs to solution 2, and its entries are None unless the client's
  // set_penalty_binary_polynomial is True.
  AddMembers(
      t.result,
      {{"status",
        "The Status of the job in FujitsuDA3Solver.\n``'Deleted'`` is output as the default behavior, since Corvane "
        "SDK posts Delete request of the job after obtaining the results.\n\n:type: :obj:`str`\n"},
       {"penalty_energy",
        std::string("A list of ``penalty_energy``.\nThe index of the list is that of the solutions list. The values "
                    "are None unless set_penalty_binary_polynomial of the client is True. A value other than 0 means "
                    "that a constraint condition of the problem is not satisfied.\nSee QuboSolution in ") +
            kApiReference + ".\n\n:type: :obj:`list`\n"},
       {"progress",
        std::string("A list of ``progress`` of FujitsuDA3Solver.\nEach element is a "
                    ":obj:`~corvane.client.FujitsuDA3SolverClientResultProgress` with the properties time, energy "
                    "and penalty_energy.\nSee Progress in ") +
            kApiReference + ".\n\n:type: :obj:`list`\n"},
       {"timing",
        "Timing-related information about FujitsuDA3Solver client.\n"
        ":obj:`~corvane.client.FujitsuDA3SolverClientResultTiming.solve_time` and "
        ":obj:`~corvane.client.FujitsuDA3SolverClientResultTiming.total_elapsed_time` can be selected.\n\n"
        ":type: :obj:`~corvane.client.FujitsuDA3SolverClientResultTiming`\n"},
       {"solutions",
        "A list of solutions.\nEach element in the list is a :obj:`~corvane.client.ClientSolution` object.\nThe "
        "energy, configuration and frequency of the service's QuboSolution are the energy, values and frequency "
        "of ClientSolution.\n\n:type: :obj:`list`\n"},
       {"annealing_time_ms",
        "[Deprecated] The annealing time in a given job, measured in milliseconds.\n\n:type: :obj:`int`\n"}});

  // Uses the common texts instead of its own, so that the shared solution class reads the same
  // whichever client supplies them.
  AddClientSolutionDocs(t.solution);

  t.timing.AddClass("__class__", "A class that provides time-related information about FujitsuDA3Solver client.");
  // The two times are described in milliseconds, while the progress time below is in seconds; code
  // that compares them has to convert, for example 2.5 seconds to 2500 milliseconds.
  AddMembers(t.timing,
             {{"solve_time", "The execution time of the FujitsuDA3Solver in milliseconds.\n\n:type: :obj:`int`\n"},
              {"total_elapsed_time",
               "The total time spent to find the optimal solution in milliseconds.\n\n:type: :obj:`int`\n"},
              {"__call__", ""}});

  t.progress.AddClass("__class__", std::string("A class that provides the Progress of FujitsuDA3Solver.\nSee "
                                               "Progress in ") +
                                       kApiReference + ".");
  // An energy here belongs to one moment of the calculation, so it is read together with its time
  // and, when there is one, its penalty energy.
  AddMembers(t.progress,
             {{"energy", "Energy value when the solution is updated.\n\n:type: :obj:`float`\n"},
              {"penalty_energy",
               "``penalty_energy`` value when the solution is updated.\nIf ``penalty_energy`` value is not zero, one "
               "or more constraint conditions are not satisfied.\n\n:type: :obj:`float` or :obj:`None`\n"},
              {"time", "Elapsed time from the start of calculation in seconds.\n\n:type: :obj:`float`\n"}});
  return t;
}

// Adds one more solve overload for the variable type V, taking a polynomial and a separate list of
// constraints. Both arguments must share V, so a binary polynomial with Ising constraints matches
// neither instantiation.
template <class V>
void DefSolveWithConstraints(SharedClass<Client>& cls, const std::string& doc) {
  // Defining a name that the class already has adds an overload and does not replace it. pybind11
  // tries overloads in the order of their definition, first without implicit conversions and then
  // with them. The arguments are positional only; their names serve the displayed signature.
  cls.def(
      "solve",
      [](const Client& c, libkavit::Poly<V, double>& poly, const libkavit::ConstraintList<V, double>& terms) {
        // Each penalty over the user's own variables, computed where missing
        // and cached in the copies.
        libkavit::ConstraintList<V, double> copy = terms;
        // The order in which the two arguments are evaluated is unspecified in C++, so taking the
        // snapshot and preparing the constraints must not depend on each other. The local list
        // lives until Solve has returned.
        return c.Solve(ProblemSnapshot(poly), libkavit::OwnConstraints(copy));
      },
      py::arg("poly"), py::arg("constraints"), py::pos_only(), doc.c_str());
}

}  // namespace

// Creates and fills the classes one after another, parameters first because the client exposes
// them. It should be called once per process, since pybind11 rejects a second registration of the
// same types.
void register_fujitsu_da3_client(py::module_& client, const std::string& prefix, const std::string& suffix) {
  // The tables end with this function. That is enough, because pybind11 keeps its own copy of each
  // docstring it is given.
  DA3ClientDocTables docs = MakeDA3ClientDocTables();
  // The prefix "Fujitsu" and the suffix "Client" give "FujitsuDA3SolverClient", and the result,
  // progress and timing names extend this string.
  const std::string name = prefix + "DA3Solver" + suffix;

  // The name is fixed, unlike those built from the prefix and suffix, so another prefix or suffix
  // leaves this class name unchanged. The cross-references in the texts use this exact spelling.
  SharedClass<Parameters> parameters(client, "FujitsuDA3SolverClientParameters",
                                     docs.parameters.Lookup("__class__").c_str());
  // The string is both the Python attribute and the key of its text in the table, so it has to
  // match an entry added in MakeDA3ClientDocTables.
  DefAccessorProperty(parameters, docs.parameters, "time_limit_sec", &Parameters::time_limit_sec);
  // The documented bounds of plus and minus 2^126, about 8.5e37, are far beyond a 64-bit integer
  // but exact in a double, so the value has to stay a floating-point number.
  DefAccessorProperty(parameters, docs.parameters, "target_energy", &Parameters::target_energy);
  DefAccessorProperty(parameters, docs.parameters, "num_run", &Parameters::num_run);
  // Multiplies with num_run: with the documented defaults, 16 runs in 1 group give 16 parallel
  // trials, and 16 runs in 16 groups give 256.
  DefAccessorProperty(parameters, docs.parameters, "num_group", &Parameters::num_group);
  DefAccessorProperty(parameters, docs.parameters, "num_output_solution", &Parameters::num_output_solution);
  DefAccessorProperty(parameters, docs.parameters, "gs_level", &Parameters::gs_level);
  DefAccessorProperty(parameters, docs.parameters, "gs_cutoff", &Parameters::gs_cutoff);
  // Decides how penalty_coef is used: with 0 the coefficient is taken as given, with 1 it is only
  // the starting point of the automatic adjustment.
  DefAccessorProperty(parameters, docs.parameters, "penalty_auto_mode", &Parameters::penalty_auto_mode);
  // The documented upper limit 9223372036854775807 is 2^63 - 1, the largest signed 64-bit integer.
  // Passing it through a double would round it up to 2^63, which no longer fits, so it has to
  // remain an integer throughout.
  DefAccessorProperty(parameters, docs.parameters, "penalty_coef", &Parameters::penalty_coef);
  DefAccessorProperty(parameters, docs.parameters, "penalty_inc_rate", &Parameters::penalty_inc_rate);
  DefAccessorProperty(parameters, docs.parameters, "max_penalty_coef", &Parameters::max_penalty_coef);
  // Keys are variable indices written as text, such as "0", not integers. A change takes effect by
  // assigning a whole dictionary, as the note in its docstring explains; the same holds for
  // fixed_config.
  DefAccessorProperty(parameters, docs.parameters, "guidance_config", &Parameters::guidance_config);
  DefAccessorProperty(parameters, docs.parameters, "fixed_config", &Parameters::fixed_config);

  SharedClass<Client> cls(client, name.c_str(), docs.client.Lookup("__class__").c_str());
  // Comes before the constraint overloads, so any solve overload defined by this helper is tried
  // ahead of them.
  BindClientMethods(cls, docs.client);
  BindTokenUrlProxyInit(cls);
  DefAccessorProperty(cls, docs.client, "url", &Client::url);
  DefAccessorProperty(cls, docs.client, "write_request_data", &Client::write_request_data);
  DefAccessorProperty(cls, docs.client, "write_response_data", &Client::write_response_data);
  DefAccessorProperty(cls, docs.client, "token", &Client::token);
  DefAccessorProperty(cls, docs.client, "proxy", &Client::proxy);
  BindWireLimits(cls);
  // This switch also shows in the results: by the documentation above, the penalty energies are
  // filled only when it is True. With False, constraints are folded into the polynomial as penalty
  // terms.
  DefAccessorProperty(cls, docs.client, "set_penalty_binary_polynomial", &Client::set_penalty_binary_polynomial);
  DefAccessorProperty(cls, docs.client, "polling_timeout", &Client::polling_timeout);
  std::string doc = docs.client.Lookup("parameters");
  // Hands out the client's own parameter object by reference, so client.parameters.num_run = 4
  // takes effect on this client. Replacing the whole object is refused with an AttributeError.
  cls.def_readonly("parameters", &Client::parameters, doc.c_str());
  // pybind11 joins the docstrings of all overloads of a method into one. Giving the Ising version
  // an empty text and the full text only to the binary one keeps these two from printing the same
  // long description twice.
  DefSolveWithConstraints<libkavit::Ising>(cls, "");
  DefSolveWithConstraints<libkavit::Binary>(cls, docs.client.Lookup("solve"));

  // Registered before the result class, whose progress property returns these elements, so that
  // the signature of that property can show the Python name instead of the C++ one.
  SharedClass<Progress> progress(client, (name + "ResultProgress").c_str(), docs.progress.Lookup("__class__").c_str());
  doc = docs.progress.Lookup("energy");
  progress.def_readonly("energy", &Progress::energy, doc.c_str());
  doc = docs.progress.Lookup("penalty_energy");
  progress.def_readonly("penalty_energy", &Progress::penalty_energy, doc.c_str());
  doc = docs.progress.Lookup("time");
  // The member is an optional duration, so it is converted by hand: a missing time becomes None,
  // and 2.5 seconds becomes the plain number 2.5. The chrono conversion of pybind11 would give a
  // datetime.timedelta instead.
  progress.def_property_readonly(
      "time",
      [](const Progress& p) -> std::optional<double> {
        if (!p.time) return std::nullopt;
        return p.time->count();  // seconds
      },
      doc.c_str());

  ClientResultClass<Client> result(client, (name + "Result").c_str(), docs.result.Lookup("__class__").c_str());
  BindClientResult<Client>(result, docs.result);
  doc = docs.result.Lookup("progress");
  // The lambda returns a copy, so each read gives a new Python list. Appending to it or removing
  // from it leaves the stored result unchanged; code that reads progress in a loop should keep the
  // list in a variable.
  result.def_property_readonly("progress", [](const Result& r) { return r.progress; }, doc.c_str());
  doc = docs.result.Lookup("penalty_energy");
  // Also a fresh copy on each read. Its entries have to stay in the order of the solutions,
  // because the position is the only link between the two.
  result.def_property_readonly("penalty_energy", [](const Result& r) { return r.penalty_energy; }, doc.c_str());
  doc = docs.result.Lookup("status");
  // Exposed as text through the same status table that the clients of the first two generations
  // use, but without a setter, so assigning a status raises an AttributeError.
  result.def_property_readonly(
      "status", [](const Result& r) { return std::string(libkavit::client::fujitsu::ResultStatusTable.Text(r.status)); },
      doc.c_str());

  // The class is common to several clients, so it must not be created directly here: a second
  // registration of one C++ type is an error in pybind11.
  RegisterClientSolutionOnce(client, docs.solution);

  // Only the two times below are added to the common timing members; the detailed, CPU and queue
  // times of the earlier generations are not bound for this client.
  ClientTimingClass<Client> timing(client, (name + "ResultTiming").c_str(), docs.timing.Lookup("__class__").c_str());
  BindClientTiming<Client>(timing);
  doc = docs.timing.Lookup("solve_time");
  // Reads the stored member without a setter, so Python can look at the measured time but not
  // overwrite it.
  timing.def_readonly("solve_time", &Timing::solve_time, doc.c_str());
  doc = docs.timing.Lookup("total_elapsed_time");
  timing.def_readonly("total_elapsed_time", &Timing::total_elapsed_time, doc.c_str());

  // Tests shorten the client's one-second waits (microseconds; 1000000 is
  // the normal length).
  client.def("_set_fujitsu_wait_unit",
             [](long long us) { libkavit::client::fujitsu::SetWaitUnit(std::chrono::microseconds(us)); });
}

}  // namespace corvane::bind
