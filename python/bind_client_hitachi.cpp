// HitachiClient: the client, its parameters and output switches, its result
// and timing classes.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <initializer_list>
#include <string>
#include <utility>

#include "client/hitachi/hitachi.hpp"
#include "python/bind_client.hpp"
#include "python/client_docs.hpp"
#include "python/client_registration.hpp"
#include "python/outside_text.hpp"

namespace corvane::bind {

namespace {

using Client = libkavit::client::HitachiClient;
using Parameters = Client::Parameters;
using Outputs = Parameters::Outputs;
using Result = Client::Result;
using Timing = libkavit::client::Timing<Client, std::nullptr_t>;
using libkavit::client::DocstringTable;

// Docstring text for the Python classes, one table per class because keys repeat: __class__ holds
// the class text, and execution_time is an output switch in outputs but a measured time in timing.
// MakeHitachiDocTables fills the tables, and register_hitachi_client looks entries up by the same
// names it gives the Python attributes, so a renamed key has to change in both places.
struct HitachiDocTables {
  DocstringTable outputs;
  DocstringTable parameters;
  DocstringTable client;
  DocstringTable result;
  DocstringTable solution;
  DocstringTable timing;
};

// Builds the tables afresh on each call and returns them by value. They need to outlive only the
// registration that reads them, because pybind11 keeps its own copy of class and property
// docstrings.
HitachiDocTables MakeHitachiDocTables() {
  HitachiDocTables t;
  t.outputs.AddClass("__class__", "Control parameters for outputs.");
  AddMembers(t.outputs,
             {{"spins",
               "A Boolean parameter that determines whther to output a spin array.\nAssumed :obj:`True` if no value "
               "is specified.\n\n:type: :obj:`bool`\n"},
              {"energies",
               "A Boolean parameter that determines whether to output energy values.\nAssumed :obj:`True` if no "
               "value is specified.\n\n:type: :obj:`bool`\n"},
              {"execution_time",
               "A Boolean parameter that determines whether to output the execution time (in nanoseconds).\nAssumed "
               ":obj:`False` if no value is specified.\n\n:type: :obj:`bool`\n"},
              {"num_outputs",
               "A parameter that specifies the number of outputs for spin and energy values.\nAll outputs are given "
               "if it is 0.\n\n:type: :obj:`int`\n"}});

  t.parameters.AddClass("__class__", "A parameter class for the Hitachi CMOS client.");
  // The ranges and defaults below are plain text, not derived from Parameters, so a changed limit
  // or default there has to be copied here by hand.
  AddMembers(
      t.parameters,
      {{"num_executions",
        "Specifies the number of times annealing is performed.\nAn integer value between 1 and 10 should be used.\n"
        "Assumed 1 if no value is specified.\n\n:type: :obj:`int`\n"},
       {"temperature_num_steps",
        "Specifies the number of steps in changing temperature.\nAn integer value between 1 and 100 should be "
        "specified.\nAssumed 10 if no value is specified.\n\n:type: :obj:`int`\n"},
       {"temperature_step_length",
        "Specifies the length of a temperature step.\nAn integer between 1 and 1000 should be specified.\nAssumed "
        "100 if no value is specified.\n\n:type: :obj:`int`\n"},
       {"temperature_initial",
        "Initial temperature.\nA number between 0 and 3.402823e+38 should be specified.\nAssumed 10.0 if no value "
        "is specified.\n\n:type: :obj:`float`\n"},
       {"temperature_target",
        "Final temperature.\nA number between 0 and 3.402823e+38 should be specified.\nAssumed 0.01 if no value is "
        "specified.\n\n:type: :obj:`float`\n"},
       {"outputs", "Control parameters for outputs.\n\n:type: :obj:`~corvane.client.HitachiClientParametersOutputs`\n"}});

  t.client.AddClass("__class__", "A class for using Hitachi CMOS client.");
  const std::string save = "Set or get the file path to save %s data. The default value is an empty string, so "
                           "saving is disabled.\n\n:type: :obj:`str`\n";
  // Fills the one placeholder of the shared sentence: saving("request") yields "... the file path
  // to save request data. ...". The 2 is the length of "%s". The sentence must keep that
  // placeholder, since find would otherwise return npos and replace would throw std::out_of_range.
  auto saving = [&save](const char* what) {
    std::string text = save;
    text.replace(text.find("%s"), 2, what);
    return text;
  };
  // The url text takes its default from Client::kDefaultUrl, so that value cannot drift from the
  // code. In the solve example, q[1][1] of a 512 by 512 array is variable 1 * 512 + 1 = 513, and
  // with both variables at 1 the energy is -2 - 1 - 1 + 1 = -3, the result it prints.
  AddMembers(
      t.client,
      {{"__init__", ""},
       {"url", std::string("Set or get the API URL for Hitachi CMOS client.\nSet to ``") + Client::kDefaultUrl +
                   "/`` by default.\n\n:type: :obj:`str`\n"},
       {"token", "Set or get the API token.\n\n:type: :obj:`str`\n"},
       {"proxy", "Set or get the address of proxy server.\n\n:type: :obj:`str`\n"},
       {"write_request_data", saving("request")},
       {"write_response_data", saving("response")},
       {"parameters",
        "The parameters of the Hitachi CMOS client.\n\n:type: :obj:`~corvane.client.HitachiClientParameters`\n"},
       {"version", "The version of the Hitachi CMOS client.\n\n:type: :obj:`str`\n"},
       {"num_bits", "The maximum number of available variables.\n\n:type: :obj:`int`\n"},
       {"solve",
        std::string(kSolveOverloadsAndArgs) +
        "Returns:\n"
        "    :obj:`~corvane.client.HitachiClientResult`: A result class that provides information about execution.\n\n"
        ".. admonition:: Example\n\n"
        "    .. code-block:: python\n\n"
        "        from corvane import BinaryPoly, gen_symbols, Solver\n"
        "        from corvane.client import HitachiClient\n\n"
        "        gen = BinarySymbolGenerator()\n"
        "        q = gen.array(512, 512)\n"
        "        f = -2 * q[0][0] * q[1][1] - q[0][0] - q[1][1] + 1\n"
        "        f\n\n"
        "    .. code-block:: none\n\n"
        "        - 2 q_0 q_513 - q_0 - q_513 + 1\n\n"
        "    .. code-block:: python\n\n"
        "        client = HitachiClient()\n"
        "        client.token = \"xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx\"\n"
        "        client.parameters.temperature_num_steps = 10\n"
        "        client.parameters.temperature_step_length = 100\n"
        "        client.parameters.temperature_initial = 100.0\n"
        "        client.parameters.temperature_target = 0.02\n"
        "        result = client.solve(f)\n"
        "        [f\"energy = {s.energy}, q[0][0] = {s.values[0]}, q[1][1] = {s.values[513]}\" for s in result]\n\n"
        "    .. code-block:: none\n\n"
        "        ['energy = -3.0, q[0][0] = 1, q[1][1] = 1']\n"}});

  t.result.AddClass("__class__",
                    "A class that provides information about the execution results obtained by "
                    ":obj:`~corvane.client.HitachiClient`.");
  // The status and job_id entries are looked up in register_hitachi_client itself; the table is
  // also handed whole to BindClientResult.
  AddMembers(t.result,
             {{"status", "The status of Web API execution result.\n\n:type: :obj:`int`\n"},
              {"job_id", "ID that identifies the job.\n\n:type: :obj:`str`\n"},
              {"timing",
               "Provides the timing-related information.\n\n:type: :obj:`~corvane.client.HitachiClientResultTiming`\n"},
              {"solutions",
               "A list of solutions.\nEach element of the list is :obj:`~corvane.client.ClientSolution`.\n\n"
               ":type: :obj:`list`\n"},
              {"annealing_time_ms",
               "[Deprecated] The annealing time in a given job, measured in milliseconds.\n\n:type: :obj:`int`\n"}});

  // The text for the solution class comes from a helper that the Toshiba tables use too, so both
  // clients describe ClientSolution in the same words.
  AddClientSolutionDocs(t.solution);

  t.timing.AddClass("__class__", "A class that provides various types of execution time-related information.");
  AddMembers(t.timing, {{"execution_time", "Execution time in nanoseconds.\n\n:type: obj:`int`\n"}, {"__call__", ""}});
  return t;
}

}  // namespace

// Creates the Python classes in the given module and derives their names from name:
// "HitachiClient" gives HitachiClientParameters, HitachiClientParametersOutputs,
// HitachiClientResult and HitachiClientResultTiming. The cross-references inside the docstrings
// spell these names out, so they resolve only if name is "HitachiClient".
void register_hitachi_client(py::module_& client, const std::string& name) {
  HitachiDocTables docs = MakeHitachiDocTables();

  const std::string parameters_name = name + "Parameters";
  // Registered innermost first: Outputs, then Parameters, which holds it, then Client, which holds
  // Parameters. pybind11 writes a signature when a member is defined, and a type not yet
  // registered would appear there under its C++ name.
  SharedClass<Outputs> outputs(client, (parameters_name + "Outputs").c_str(), docs.outputs.Lookup("__class__").c_str());
  DefAccessorProperty(outputs, docs.outputs, "spins", &Outputs::spins);
  DefAccessorProperty(outputs, docs.outputs, "energies", &Outputs::energies);
  DefAccessorProperty(outputs, docs.outputs, "execution_time", &Outputs::execution_time);
  DefAccessorProperty(outputs, docs.outputs, "num_outputs", &Outputs::num_outputs);

  SharedClass<Parameters> parameters(client, parameters_name.c_str(), docs.parameters.Lookup("__class__").c_str());
  DefAccessorProperty(parameters, docs.parameters, "num_executions", &Parameters::num_executions);
  DefAccessorProperty(parameters, docs.parameters, "temperature_num_steps", &Parameters::temperature_num_steps);
  DefAccessorProperty(parameters, docs.parameters, "temperature_step_length", &Parameters::temperature_step_length);
  DefAccessorProperty(parameters, docs.parameters, "temperature_initial", &Parameters::temperature_initial);
  DefAccessorProperty(parameters, docs.parameters, "temperature_target", &Parameters::temperature_target);
  std::string doc = docs.parameters.Lookup("outputs");
  // Read-only means the attribute cannot be rebound; the object it returns is still a live view.
  // pybind11 returns a reference into the parent and keeps the parent alive, so
  // parameters.outputs.spins = False changes the parameters themselves and not a copy.
  parameters.def_readonly("outputs", &Parameters::outputs, doc.c_str());

  SharedClass<Client> cls(client, name.c_str(), docs.client.Lookup("__class__").c_str());
  // The result class is created before the client's methods are bound, so that a signature naming
  // it shows the Python name. Its own members follow further down.
  ClientResultClass<Client> result(client, (name + "Result").c_str(), docs.result.Lookup("__class__").c_str());
  BindClientMethods(cls, docs.client);
  BindTokenUrlProxyInit(cls);
  DefAccessorProperty(cls, docs.client, "url", &Client::url);
  DefAccessorProperty(cls, docs.client, "token", &Client::token);
  DefAccessorProperty(cls, docs.client, "proxy", &Client::proxy);
  BindWireLimits(cls);
  DefAccessorProperty(cls, docs.client, "write_request_data", &Client::write_request_data);
  DefAccessorProperty(cls, docs.client, "write_response_data", &Client::write_response_data);
  doc = docs.client.Lookup("parameters");
  // As with outputs, this is a reference into the client: client.parameters.num_executions = 2
  // takes effect on that client, while assigning a whole new object to client.parameters raises
  // AttributeError.
  cls.def_readonly("parameters", &Client::parameters, doc.c_str());

  BindClientResult<Client>(result, docs.result);
  doc = docs.result.Lookup("job_id");
  // pybind11 decodes a returned std::string as UTF-8 and raises UnicodeDecodeError on bad bytes.
  // The ID is text from outside the program, so it passes through OutsideText instead of being
  // exposed with def_readonly like status.
  result.def_property_readonly("job_id", [](const Result& r) { return OutsideText(r.job_id); }, doc.c_str());
  doc = docs.result.Lookup("status");
  result.def_readonly("status", &Result::status, doc.c_str());

  // The solution class is shared with other clients, as the Toshiba registration makes the same
  // call. pybind11 refuses a second global registration of one C++ type, so a plain class
  // definition here would fail once another client had made it.
  RegisterClientSolutionOnce(client, docs.solution);

  // Timing is a template over the client type, so each client gets its own C++ type and its own
  // Python class. This one exposes execution_time, where the Toshiba one exposes wait and time.
  ClientTimingClass<Client> timing(client, (name + "ResultTiming").c_str(), docs.timing.Lookup("__class__").c_str());
  BindClientTiming<Client>(timing);
  doc = docs.timing.Lookup("execution_time");
  timing.def_readonly("execution_time", &Timing::execution_time, doc.c_str());
}

}  // namespace corvane::bind
