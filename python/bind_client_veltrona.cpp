// VeltronaClient with its parameter and output settings, and its result,
// timing and execution-parameter classes.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <optional>
#include <string>
#include <vector>

#include "client/veltrona/veltrona.hpp"
#include "python/bind_client.hpp"
#include "python/client_registration.hpp"
#include "python/outside_text.hpp"

namespace corvane::bind {

namespace {

using Client = libkavit::client::VeltronaClient;
using Parameters = Client::Parameters;
using Outputs = Parameters::Outputs;
using Result = libkavit::client::ClientResult<Client, std::nullptr_t>;
using Timing = libkavit::client::Timing<Client, std::nullptr_t>;
using ExecutionParameters = Result::ExecutionParameters;
using libkavit::client::DocstringTable;

// A reStructuredText hyperlink spliced into the num_gpus and timeout docstrings. The surrounding
// text supplies a space on both sides, because the markup is not recognised when a word directly
// touches its backquotes or its closing underscore.
constexpr const char* kPricingLink = "`contract plan <https://engine.veltrona.com/pricing>`_";

// A member's docstring: its first line, its second line when it has one, an
// empty line and the type line.
void AddDoc(DocstringTable& t, const std::string& name, const std::string& first, const std::string& second,
            const std::string& type, bool final_line_feed = true) {
  // For the client's token, which has no second line, the result is "Set or get the API token.", a
  // line feed, an empty line, the str type line and a last line feed. With a second line, that
  // line comes before the empty one.
  std::string text = first + "\n";
  if (!second.empty()) text += second + "\n";
  // The line feed in front of the type line makes the empty line, since the text so far already
  // ends in one. Without it, reStructuredText would read the type field as a continuation of the
  // paragraph.
  text += "\n" + type;
  // Switched off just for the outputs member of the parameter class, whose docstring ends directly
  // after its type line.
  if (final_line_feed) text += "\n";
  t.AddMember(name, "", text);
}

// Complete docstring for solve, stored as it is because it has its own sections and no type line.
// The sample's numbers hold together: f = 1 - q_0 q_1 is 0 when both variables are 1 and 1 for the
// other three assignments, so the best energy is 0.0 with values [1, 1]. Keep the indentation
// inside the literals, since the nested directives depend on it.
const char* kSolveDoc =
    "Solves a given polynomial or matrix model.\n"
    "\n"
    ".. rubric:: Overloads\n"
    "\n"
    "#. .. method:: solve(poly)\n"
    "#. .. method:: solve(matrix, constant)\n"
    "\n"
    "Args:\n"
    "    poly (:class:`~corvane.BinaryPoly` | :class:`~corvane.BinaryIntPoly` | :class:`~corvane.IsingPoly` | "
    ":class:`~corvane.IsingIntPoly`): Input polynomial model.\n"
    "    matrix (:class:`~corvane.BinaryMatrix` | :class:`~corvane.BinaryIntMatrix` | :class:`~corvane.IsingMatrix` "
    "| :class:`~corvane.IsingIntMatrix`): Input matrix model.\n"
    "    constant (:obj:`int` | :obj:`float`, optional): A constant value to be added to the above matrix. The type "
    "is set in accordance with the coefficients of the matrix.\n"
    "\n"
    "Returns:\n"
    "    :obj:`~corvane.client.VeltronaClientResult`: A result class that provides information about execution.\n"
    "\n"
    ".. admonition:: Example\n"
    "\n"
    "    .. code-block:: python\n"
    "\n"
    "        from corvane import BinarySymbolGenerator\n"
    "        from corvane.client import VeltronaClient\n"
    "\n"
    "        gen = BinarySymbolGenerator()\n"
    "        q = gen.array(2)\n"
    "        f = 1 - q[0] * q[1]\n"
    "\n"
    "        client = VeltronaClient()\n"
    "        client.token = \"xxxxxxxx\"\n"
    "        client.parameters.timeout = 1000  # 1 second\n"
    "        result = client.solve(f)\n"
    "\n"
    "    >>> f\n"
    "    - q_0 q_1 + 1\n"
    "    >>> result[0].energy\n"
    "    0.0\n"
    "    >>> q.decode(result[0].values)\n"
    "    [1, 1]\n";

// One table for each Python class, because the keys repeat between classes: each table has its own
// "__class__" entry, and names such as timeout, num_gpus and penalty_calibration occur in both the
// parameter and the execution-parameter tables with different texts.
struct VeltronaDocTables {
  DocstringTable outputs, parameters, client, result, solution, timing, execution_parameters;
};

// Fills the tables by key, and register_veltrona_client reads them back by the same key. A member
// that is added or renamed therefore has to change in both functions, with the spelling kept
// identical.
VeltronaDocTables MakeVeltronaClientDocTables() {
  VeltronaDocTables d;
  // Type lines for members with builtin Python types. Members whose value is another bound class
  // spell out their own line with the class's full Python path.
  const std::string b = ":type: :obj:`bool`", i = ":type: :obj:`int`", f = ":type: :obj:`float`",
                    s = ":type: :obj:`str`", l = ":type: :obj:`list`";
  const std::string assumed_true = "Assumed :obj:`True` if no value is set.";

  // The reference matters here and in the blocks below: a plain auto would fill a copy and leave
  // the table in d empty.
  auto& o = d.outputs;
  o.AddClass("__class__", "Output control parameters of Veltrona Annealing Engine client.");
  AddDoc(o, "spins", "Boolean value that determines whether to output a spin array.", assumed_true, b);
  AddDoc(o, "energies", "Boolean value that determines whether to output energy values of the solutions.",
         assumed_true, b);
  AddDoc(o, "sort",
         "A Boolean value that determines whether the spin array and energies are sorted in ascending order of "
         "energy values.",
         assumed_true, b);
  // The one boolean setting documented as off by default, so it cannot share assumed_true.
  AddDoc(o, "duplicate", "A Boolean value that determines whether to output solutions with the same energy value.",
         "Assumed :obj:`False` if no value is set.", b);
  AddDoc(o, "feasibilities", "Boolean value that determines whether to output the feasibilities of the solutions.",
         assumed_true, b);
  AddDoc(o, "num_outputs", "The number of outputs for spin arrays and energy values.",
         "Assumed 1 if no value is set. If set to 0, all spin arrays and energy values are output.", i);

  auto& p = d.parameters;
  p.AddClass("__class__", "A parameter class of Veltrona Corvane Annealing Engine clinet.");
  AddDoc(p, "num_unit_steps", "The number of the unit steps for annealing.",
         "Assumed 10 if no value is set. An integer value ranging between 1 to 100 can be set.", i);
  // The explicit std::string starts the concatenation, as C++ cannot add a string literal to a
  // const char pointer. The timeout and url entries need it for the same reason.
  AddDoc(p, "num_gpus", "The number of GPUs to be used for annealing.",
         std::string("Assumed 1 if no value is set. The maximum value available depends on the ") + kPricingLink +
             " , and 0 means the maximum number available.",
         i);
  AddDoc(p, "timeout", "Set the timeout in milliseconds.",
         std::string("An integer value ranging between 0 to 600000 can be set. The maximum value available depends "
                     "on the ") +
             kPricingLink + " .",
         i);
  AddDoc(p, "penalty_calibration",
         "Boolean value that determines whether to automatically adjust the coefficients of the penalty functions "
         "of constraint objects.",
         assumed_true, b);
  AddDoc(p, "outputs", "Output control parameters.", "",
         ":type: :obj:`~corvane.client.VeltronaClientParametersOutputs`", false);

  auto& c = d.client;
  c.AddClass("__class__", "A class for using Veltrona Corvane Annealing Engine client.");
  c.AddMember("__init__", "", "");
  AddDoc(c, "version", "The version of Veltrona Corvane Annealing Engine client.", "", s);
  AddDoc(c, "num_bits", "The maximum number of available variables.", "", i);
  // Bypasses AddDoc, which would append an empty line and a type line to a text that is already
  // complete.
  c.AddMember("solve", "", kSolveDoc);
  // Takes the address from the client's own constant, so the documented default follows a change
  // of that constant.
  AddDoc(c, "url", "Set or get the API URL for Veltrona Corvane Annealing Engine client.",
         std::string("Set to ") + Client::kDefaultUrl + " by default.", s);
  AddDoc(c, "token", "Set or get the API token.", "", s);
  AddDoc(c, "proxy", "Set or get the address of proxy server.", "", s);
  AddDoc(c, "compression", "Specifies whether to compress the transmitted data.", assumed_true, b);
  AddDoc(c, "write_request_data",
         "Set or get the file path to save request data. The default value is an empty string, so saving is "
         "disabled.",
         "", s);
  AddDoc(c, "write_response_data",
         "Set or get the file path to save response data. The default value is an empty string, so saving is "
         "disabled.",
         "", s);
  AddDoc(c, "parameters", "Obtains the parameter class of :obj:`~corvane.client.VeltronaClient`.", "",
         ":type: :class:`~corvane.client.VeltronaClientParameters`");

  // BindClientResult receives this table whole, while the execution_parameters and feasibilities
  // entries are also looked up directly during registration.
  auto& r = d.result;
  r.AddClass("__class__",
             "A class that provides information about the execution results obtained by "
             ":obj:`~corvane.client.VeltronaClient`.");
  AddDoc(r, "timing", "Provides the timing-related information.", "",
         ":type: :obj:`~corvane.client.VeltronaClientResultTiming`");
  AddDoc(r, "solutions", "A list of solutions.", "Each element of the list is :obj:`~corvane.client.ClientSolution`.",
         l);
  AddDoc(r, "annealing_time_ms", "[Deprecated] The annealing time in a given job, measured in milliseconds.", "", i);
  AddDoc(r, "execution_parameters", "A class for the execution parameters of Veltrona Corvane Annealing Engine client.",
         "", ":type: :obj:`~corvane.client.VeltronaClientResultExecutionParameters`");
  AddDoc(r, "feasibilities",
         "A list of Boolean values that indicate whether the corresponding solutions are feasible.", "", l);

  auto& sol = d.solution;
  sol.AddClass("__class__", "A class that provides infomation about the physical model solution obtained by the client.");
  AddDoc(sol, "values", "A list of the values of variables for the solution.",
         "The index of the list corresponds to the index of the input variables.", l);
  AddDoc(sol, "energy", "The energy value of the solution.", "", f);
  AddDoc(sol, "frequency", "The number of identical solutions.", "", i);

  auto& t = d.timing;
  t.AddClass("__class__", "A class that provides various types of execution time-related information.");
  t.AddMember("__call__", "", "");
  AddDoc(t, "annealing_time", "Annealing execution time in milliseconds.", "", f);
  AddDoc(t, "queue_time", "Queue wait time in milliseconds.", "", f);
  AddDoc(t, "cpu_time", "CPU processing time in milliseconds.", "", f);
  AddDoc(t, "time_stamps", "A list of times at which solutions are found.", "", l);

  auto& e = d.execution_parameters;
  e.AddClass("__class__",
             "A class that provides information about the execution parameters of Veltrona Corvane Annealing Engine "
             "client.");
  AddDoc(e, "num_unit_steps", "The number of annealing steps.", "", i);
  AddDoc(e, "num_gpus", "The number of GPUs used for annealing.", "", i);
  // Documented as a float, whereas the timeout setting of the parameter class is an integer number
  // of milliseconds.
  AddDoc(e, "timeout", "The timeout value.", "", f);
  AddDoc(e, "num_iterations", "The number of searches of solutions until timeout.", "", i);
  AddDoc(e, "penalty_calibration",
         "Boolean value that indicates whether the auto adjustment of the penalty coefficients was enabled.", "", b);
  AddDoc(e, "penalty_multipliers", "A list of the values of the penalty coefficients used in the solution search.",
         "", l);
  AddDoc(e, "version", "The runtime version information.", "", s);
  return d;
}

}  // namespace

// Registers the classes under names built from name. The docstrings refer to them by fixed paths,
// such as corvane.client.VeltronaClientParameters, so those references match when name is
// "VeltronaClient". The doc tables are local to this call, which is enough because pybind11 copies
// names and docstrings while it registers them.
void register_veltrona_client(py::module_& client, const std::string& name) {
  VeltronaDocTables docs = MakeVeltronaClientDocTables();

  SharedClass<Outputs> outputs(client, (name + "ParametersOutputs").c_str(), docs.outputs.Lookup("__class__").c_str());
  DefAccessorProperty(outputs, docs.outputs, "spins", &Outputs::spins);
  DefAccessorProperty(outputs, docs.outputs, "energies", &Outputs::energies);
  DefAccessorProperty(outputs, docs.outputs, "sort", &Outputs::sort);
  DefAccessorProperty(outputs, docs.outputs, "duplicate", &Outputs::duplicate);
  DefAccessorProperty(outputs, docs.outputs, "feasibilities", &Outputs::feasibilities);
  DefAccessorProperty(outputs, docs.outputs, "num_outputs", &Outputs::num_outputs);

  // Comes after the outputs class and before the client, so that each settings class is registered
  // before the class that exposes it.
  SharedClass<Parameters> parameters(client, (name + "Parameters").c_str(),
                                     docs.parameters.Lookup("__class__").c_str());
  DefAccessorProperty(parameters, docs.parameters, "num_unit_steps", &Parameters::num_unit_steps);
  DefAccessorProperty(parameters, docs.parameters, "num_gpus", &Parameters::num_gpus);
  {
    // Bound by hand because the setting holds a duration, which Python sees as a plain count of
    // milliseconds. Assigning 1000 passes Client::Milliseconds(1000) to set. The setter takes an
    // integer and not an optional, so assigning None raises a TypeError.
    const std::string doc = docs.parameters.Lookup("timeout");
    parameters.def_property(
        "timeout",
        [](const Parameters& p) -> std::optional<long long> {
          const auto& t = p.timeout.get();
          // An unset timeout reads as None, which keeps it distinct from an explicit 0.
          if (!t) return std::nullopt;
          return static_cast<long long>(t->count());
        },
        [](Parameters& p, long long ms) { p.timeout.set(Client::Milliseconds(ms)); }, doc.c_str());
  }
  DefAccessorProperty(parameters, docs.parameters, "penalty_calibration", &Parameters::penalty_calibration);
  // Read-only covers the attribute itself: Python cannot put another object in its place. The
  // getter returns a reference into the parameters and keeps them alive, so writing
  // parameters.outputs.sort still changes the stored settings.
  parameters.def_readonly("outputs", &Parameters::outputs, docs.parameters.Lookup("outputs").c_str());

  // The result classes exist before the client's methods are defined, so
  // that the signatures of solve name them.
  SharedClass<Client> cls(client, name.c_str(), docs.client.Lookup("__class__").c_str());
  ClientResultClass<Client> result(client, (name + "Result").c_str(), docs.result.Lookup("__class__").c_str());

  // pybind11 composes a signature when the method is defined, and a type not yet registered would
  // appear under its C++ name. Keep this call below the declaration of the result class.
  BindClientMethods(cls, docs.client);
  BindTokenUrlProxyInit(cls);
  DefAccessorProperty(cls, docs.client, "url", &Client::url);
  DefAccessorProperty(cls, docs.client, "token", &Client::token);
  DefAccessorProperty(cls, docs.client, "proxy", &Client::proxy);
  BindWireLimits(cls);
  DefAccessorProperty(cls, docs.client, "compression", &Client::compression);
  DefAccessorProperty(cls, docs.client, "write_request_data", &Client::write_request_data);
  DefAccessorProperty(cls, docs.client, "write_response_data", &Client::write_response_data);
  // Works like outputs above: the object cannot be replaced, but client.parameters.timeout = 1000
  // reaches the client's own settings.
  cls.def_readonly("parameters", &Client::parameters, docs.client.Lookup("parameters").c_str());

  BindClientResult<Client>(result, docs.result);
  // The class of this member is registered further down. That order works because pybind11 looks
  // up the type when the property is read, not when it is defined, but the registration must have
  // happened by then.
  result.def_readonly("execution_parameters", &Result::execution_parameters,
                      docs.result.Lookup("execution_parameters").c_str());
  result.def_property_readonly(
      "feasibilities",
      [](const Result& r) {
        // Builds a new list on each read, so editing it in Python leaves the result unchanged. Any
        // nonzero flag counts as feasible: stored values 1, 0, 1 give [True, False, True], and no
        // flags give an empty list. A presized list starts with empty slots, so the loop has to
        // fill every index.
        py::list out(r.feasibilities.size());
        for (std::size_t k = 0; k < r.feasibilities.size(); ++k) out[k] = py::bool_(r.feasibilities[k] != 0);
        return out;
      },
      docs.result.Lookup("feasibilities").c_str());

  // Documented as ClientSolution, without this client's name in front. pybind11 raises an error if
  // one C++ type is registered twice in the same module, so a class shared between clients must
  // not be bound again by each of them.
  RegisterClientSolutionOnce(client, docs.solution);

  ClientTimingClass<Client> timing(client, (name + "ResultTiming").c_str(), docs.timing.Lookup("__class__").c_str());
  BindClientTiming<Client>(timing);
  timing.def_readonly("annealing_time", &Timing::annealing_time, docs.timing.Lookup("annealing_time").c_str());
  timing.def_readonly("queue_time", &Timing::queue_time, docs.timing.Lookup("queue_time").c_str());
  timing.def_readonly("cpu_time", &Timing::cpu_time, docs.timing.Lookup("cpu_time").c_str());
  // The lambda returns by value, so Python gets a separate copy at each read and changes to it do
  // not reach the timing object.
  timing.def_property_readonly(
      "time_stamps", [](const Timing& t) { return t.time_stamps; }, docs.timing.Lookup("time_stamps").c_str());

  auto& e = docs.execution_parameters;
  SharedClass<ExecutionParameters> execution(client, (name + "ResultExecutionParameters").c_str(),
                                             e.Lookup("__class__").c_str());
  // This and the members below are all read-only, since they report what a finished run used.
  // Settings for the next run belong in the client's parameters.
  execution.def_readonly("num_unit_steps", &ExecutionParameters::num_unit_steps, e.Lookup("num_unit_steps").c_str());
  execution.def_readonly("num_gpus", &ExecutionParameters::num_gpus, e.Lookup("num_gpus").c_str());
  execution.def_readonly("timeout", &ExecutionParameters::timeout, e.Lookup("timeout").c_str());
  execution.def_readonly("num_iterations", &ExecutionParameters::num_iterations, e.Lookup("num_iterations").c_str());
  execution.def_readonly("penalty_calibration", &ExecutionParameters::penalty_calibration,
                         e.Lookup("penalty_calibration").c_str());
  execution.def_property_readonly(
      "penalty_multipliers", [](const ExecutionParameters& x) { return x.penalty_multipliers; },
      e.Lookup("penalty_multipliers").c_str());
  // Passes the version through OutsideText instead of returning it directly. pybind11 decodes a
  // returned std::string as UTF-8 and raises UnicodeDecodeError when the bytes are not valid.
  execution.def_property_readonly(
      "version", [](const ExecutionParameters& x) { return OutsideText(x.version); }, e.Lookup("version").c_str());
}

}  // namespace corvane::bind
