// The D-Wave clients in `corvane.client.ocean`: DWaveSamplerClient and
// LeapHybridSamplerClient with their parameter, result and timing classes,
// the relay settings, and the DWaveClient... aliases in `corvane.client`.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <initializer_list>
#include <optional>
#include <string>
#include <utility>

#include "client/dwave/dwave_clients.hpp"
#include "python/bind_client.hpp"
#include "python/client_docs.hpp"
#include "python/client_registration.hpp"

namespace corvane::bind {

namespace {

namespace dwave = libkavit::client::dwave;
using libkavit::client::DocstringTable;
using libkavit::client::DWaveSamplerClient;
using libkavit::client::LeapHybridSamplerClient;
using Ocean = dwave::QuantumSolverParametersOcean;
using Hybrid = dwave::LeapHybridSolverParameters;

// Has no trailing slash, so paths given to Link must begin with one.
constexpr const char* kDocs = "https://docs.ocean.dwavesys.com";

// Builds a reStructuredText hyperlink: the title, then the address in angle brackets, all in
// backquotes and closed by an underscore. The space before the bracket is part of the syntax that
// separates title from target. Nothing is inserted between the base and the path.
std::string Link(const std::string& title, const std::string& path) {
  return "`" + title + " <" + std::string(kDocs) + path + ">`_";
}

// A parameter's docstring: its sentence, the documentation link, an
// availability line, a blank line and the type line.
std::string ParameterDoc(const std::string& sentence, const char* name, const char* type, bool advantage_missing = false,
                         bool list_note = false) {
  // The name serves twice, as the link's title and as the fragment on the solver parameters page,
  // so "num_reads" links to "#num_reads". A parameter whose fragment is spelled differently cannot
  // use this helper; time_limit in MakeHybridDocTables builds its own link for a fragment with a
  // hyphen.
  std::string text = sentence + "\nFor more information, see " +
                     Link(name, std::string("/docs/latest/c_solver_parameters.html#") + name) + ".\n";
  // Set for beta, chains and postprocess in MakeDWaveDocTables.
  if (advantage_missing) text += "Not available for Advantage_system4.1.\n";
  // Standard containers cross into Python through pybind11/stl.h as newly built lists, so changing
  // an element of a list that was read back alters that list and not the stored parameter. The
  // note shows the assignment that does work. The name is pasted into the sample code, so it has
  // to be the property's real Python name.
  if (list_note)
    text += "\nNote:\n    Elements of the list cannot be replaced through the value read back; assign the whole list "
            "again.\n\n    .. code-block:: python\n\n        client.parameters." +
            std::string(name) + " = [[0, 1], [2, 3]]\n        client.parameters." + name +
            "[0] = [4, 5]  # no effect\n        client.parameters." + name + " = [[4, 5], [2, 3]]  # replaces it\n";
  // The text ends in a newline whichever of the optional parts were added, so the newline in front
  // of the type field produces the blank line that reStructuredText needs before a field list.
  return text + "\n:type: :obj:`" + type + "`\n";
}

// The result class is appended to the ocean module's path, so callers pass a bare name such as
// "DWaveSamplerClientResult". It has to equal the name BindOceanClient creates, the client's name
// plus "Result", or the cross-reference in the help text leads nowhere. The example goes in last,
// unindented, and may hold several reStructuredText blocks.
std::string SolveDoc(const std::string& result_class, const std::string& example) {
  return "Solves a given polynomial or matrix model.\n\n"
         ".. rubric:: Overloads\n\n"
         "#. .. method:: solve(polynomial)\n"
         "#. .. method:: solve(matrix, constant)\n\n"
         "Args:\n"
         "    polynomial (:obj:`~corvane.BinaryPoly`, :obj:`~corvane.BinaryIntPoly`, :obj:`~corvane.IsingPoly` or "
         ":obj:`~corvane.IsingIntPoly`): Input polynomial model\n"
         "    matrix (:obj:`~corvane.BinaryMatrix`, :obj:`~corvane.BinaryIntMatrix`, :obj:`~corvane.IsingMatrix` or "
         ":obj:`~corvane.IsingIntMatrix`): Input matrix model\n"
         "    constant (:obj:`int` or :obj:`float`, optional): A constant value to be added to the above matrix. The "
         "type is set in accordance with the coefficients of the matrix.\n\n"
         "Returns:\n"
         "    :class:`~corvane.client.ocean." +
         result_class + "`: Client's result class whose type depends on the input client.\n\n" + example;
}

// Both D-Wave table builders use this for the solution class, and both registrations then hand the
// table to RegisterClientSolutionOnce, as the ABS client does with its own copy of these texts.
void AddSolutionDocs(DocstringTable& t) {
  t.AddClass("__class__", "A class that provides infomation about the physical model solution obtained by the client.");
  // AddMembers takes pairs, so a type line is written inside the text itself, unlike the
  // three-argument AddMember calls of the ABS tables.
  AddMembers(t, {{"values",
                  "A list of the values of variables for the solution.\nThe index of the list corresponds to the index "
                  "of the input variables.\n\n:type: :obj:`list:\n"},
                 {"energy", "The energy value of the solution.\n\n:type: :obj:`float`\n"},
                 {"frequency", "The number of identical solutions.\n\n:type: :obj:`int`\n"}});
}

// Adds the entries whose wording is the same for both clients. The texts for solver, parameters,
// version, num_bits and solve differ, so the callers add those themselves. BindOceanClient looks
// up url, token, proxy and solver_names for either client, so removing one of them here affects
// both.
void AddCommonClientDocs(DocstringTable& t) {
  AddMembers(t, {{"__init__", ""},
                 {"url", std::string("The end point url for D-Wave Sampler.\n\n    * ") + dwave::kDefaultUrl +
                             "\n\n:type: :obj:`str`\n"},
                 {"token", "Authentication token for a D-Wave account.\n\n:type: :obj:`str`\n"},
                 {"proxy", "Sets or gets the address of proxy server.\n\n:type: :obj:`str`\n"},
                 {"solver_names", "Provides a list of the available solver names.\n\n:type: :obj:`list`\n"}});
}

// Collects the help texts for the sampler client before any class is created. The tables and the
// binding code are linked only by the key strings, which the compiler cannot check, so a new
// parameter or timing field needs an entry here and a matching binding below.
ClientDocTables MakeDWaveDocTables() {
  ClientDocTables t;
  t.parameters.AddClass("__class__",
                        "D-Wave solver parameters available in :obj:`~corvane.client.ocean.DWaveSamplerClient` of "
                        "Corvane SDK.\nSee " +
                            Link("D-Wave sampler properties", "/docs/latest/c_solver_properties.html") + " and " +
                            Link("solver parameters", "/docs/latest/c_solver_parameters.html") + ".");
  // The 19 keys are the names bound in BindOceanParameters, listed in the same order to make the
  // two easy to compare. Each name is written twice, once as the key and once for ParameterDoc; if
  // the two differ, the link and the sample code describe another parameter. In the ParameterDoc
  // calls the first flag adds the availability line and the second adds the note about lists.
  AddMembers(
      t.parameters,
      {{"annealing_time",
        ParameterDoc("Sets the duration, in microseconds, of quantum annealing time, per read.", "annealing_time", "int")},
       {"answer_mode", ParameterDoc("Indicates how answers are returned from the solver.\nSupported values are "
                                    "``'raw'`` and ``'histogram'``.",
                                    "answer_mode", "str")},
       {"auto_scale",
        ParameterDoc("Indicates whether :math:`-h` and :math:`J` values are rescaled.", "auto_scale", "bool")},
       {"beta", ParameterDoc("Provides a value for the Boltzmann distribution parameter.", "beta", "float", true)},
       {"chains", ParameterDoc("Defines which qubits represent the same logical variable.\nGiven by the "
                               "two-dimensional list, where each element in the list is a list of bits that form a "
                               "chain.",
                               "chains", "list", true, true)},
       {"max_answers",
        ParameterDoc("Specifies the maximum number of answers returned from the solver.", "max_answers", "int")},
       {"num_reads", ParameterDoc("Indicates the number of states (output solutions) to read from the solver.",
                                  "num_reads", "int")},
       {"num_spin_reversal_transforms", ParameterDoc("Specifies the number of spin-reversal transforms to perform.",
                                                     "num_spin_reversal_transforms", "int")},
       {"postprocess", ParameterDoc("Defines what type of postprocessing the system runs online on raw solutions.",
                                    "postprocess", "str", true)},
       {"programming_thermalization",
        ParameterDoc("Sets the time, in microseconds, to wait after programming the QPU for it to cool back to base "
                     "temperature.",
                     "programming_thermalization", "int")},
       {"readout_thermalization",
        ParameterDoc("Sets the time, in microseconds, to wait after each state is read from the QPU for it to cool "
                     "back to base temperature.",
                     "readout_thermalization", "int")},
       {"anneal_offsets",
        ParameterDoc("Provides offsets to annealing paths, per qubit.\nGiven by the list, where the indices and "
                     "elements correspond to the qubit indices and their annealing offset values, respectively.",
                     "anneal_offsets", "list", false, true)},
       {"anneal_schedule", ParameterDoc("Introduces variations to the global anneal schedule.", "anneal_schedule",
                                        "list", false, true)},
       {"initial_state",
        ParameterDoc("Initial state to which the system is set for reverse annealing.\nGiven by a list of tuples (or "
                     "lists), where the first and second tuple elements correspond to the qubit index and its "
                     "initial value, respectively.",
                     "initial_state", "list", false, true)},
       {"reinitialize_state",
        ParameterDoc("Boolean parameter to control reinitialization.", "reinitialize_state", "bool")},
       {"flux_biases", ParameterDoc("List of flux-bias offset values with which to calibrate a chain.", "flux_biases",
                                    "list", false, true)},
       {"flux_drift_compensation",
        ParameterDoc("Boolean flag indicating whether the D-Wave system compensates for flux drift.",
                     "flux_drift_compensation", "bool")},
       {"reduce_intersample_correlation",
        ParameterDoc("Boolean flag indicating whether the system adds a delay between reads.",
                     "reduce_intersample_correlation", "bool")},
       {"h_gain_schedule",
        ParameterDoc("Sets a time-dependent gain for linear coefficients (qubit biases, see the h parameter) in the "
                     "Hamiltonian.",
                     "h_gain_schedule", "list", false, true)}});

  // The client table is filled in three steps: the class text, the entries shared with the hybrid
  // client, then those specific to this sampler.
  t.client.AddClass("__class__", "A client class for using DWaveSampler class in D-Wave system.\nFor more "
                                 "information, see " +
                                     Link("DWaveSampler", "/docs/latest/reference/samplers.html#dwavesampler") + ".");
  AddCommonClientDocs(t.client);
  // In the solve example, f = 2 * q[38] * q[39] - q[38] - q[39] is lowest when exactly one of the
  // two bits is 1: (1, 0) and (0, 1) give -1, while (0, 0) and (1, 1) give 0. The array has 40
  // elements so that indices 38 and 39 exist, and the example uses a pair of high indices because
  // variables have to match the solver's qubit graph.
  AddMembers(
      t.client,
      {{"solver", "Set to one of the ``'Advantage_system4.1'``, ``'DW_2000Q_6'``, and ``'DW_2000Q_VFYC_6'`` "
                  "solvers.\n\n:type: :obj:`str`\n"},
       {"parameters",
        "Parameters of :obj:`~corvane.client.ocean.DWaveSamplerClient`.\nSee "
        ":obj:`~corvane.client.ocean.DWaveSamplerClientQuantumSolverParametersOcean` for all available "
        "parameters.\n\n:type: :obj:`~corvane.client.ocean.DWaveSamplerClientQuantumSolverParametersOcean`\n"},
       {"version", "Version of D-Wave Sampler client of Corvane SDK.\n\n:type: :obj:`str`\n"},
       {"num_bits", "N/A"},
       {"solve",
        SolveDoc("DWaveSamplerClientResult",
                 ".. admonition:: Example\n\n"
                 "    .. code-block:: python\n\n"
                 "        from corvane import BinarySymbolGenerator\n"
                 "        from corvane.client.ocean import DWaveSamplerClient\n\n"
                 "        gen = BinarySymbolGenerator()\n"
                 "        q = gen.array(40)\n"
                 "        f = 2 * q[38] * q[39] - q[38] - q[39]\n\n"
                 "        client = DWaveSamplerClient()\n"
                 "        client.token = \"xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx\"\n"
                 "        client.solver = \"Advantage_system4.1\"\n"
                 "        client.parameters.num_reads = 100\n"
                 "        result = client.solve(f)\n"
                 "        for s in result:\n"
                 "            print(f\"energy = {s.energy}, q[38] = {s.values[38]}, q[39] = {s.values[39]}\")\n\n"
                 ".. note::\n\n"
                 "    The problems that ``solve`` accepts must fit the Pegasus or Chimera qubit graph of the "
                 "solver. For example, the coupling of qubits 0 and 1 is absent from the Chimera graph of "
                 "``'DW_2000Q_VFYC_6'``, so solving ``q[0] * q[1]`` there fails with \"Problem graph "
                 "incompatible with solver\".\n")}});

  // The names in these cross-references are those formed at registration from the client's name
  // plus "Result" and "ResultTiming".
  t.result.AddClass("__class__", "A result class that provides information about execution via "
                                 ":obj:`~corvane.client.ocean.DWaveSamplerClient`.");
  AddMembers(t.result,
             {{"timing", "A class that provides information about various calculation times.\n\n:type: "
                         ":obj:`~corvane.client.ocean.DWaveSamplerClientResultTiming`\n"},
              {"solutions", "A class that provides information about solutions.\n\n:type: "
                            ":obj:`~corvane.client.ClientSolution`\n"},
              {"annealing_time_ms",
               "[Deprecated] The annealing time in a given job, measured in milliseconds.\n\n:type: :obj:`int`\n"}});
  AddSolutionDocs(t.solution);
  t.timing.AddClass("__class__", "A class that provides the QPU timing-related information in D-Wave's Ocean SDK.\n"
                                 "For more information, see " +
                                     Link("QPU Timing Information", "/docs/latest/timing_cloud_client_use.html") +
                                     ".\n");
  // Apart from "__call__", the keys are the nine fields that register_dwave_sampler_client passes
  // to BindOceanTiming. That function looks texts up by the same string it uses as the property
  // name, so the spelling must agree.
  AddMembers(t.timing,
             {{"__call__", ""},
              {"qpu_access_time", "Total time in QPU in microseconds.\n\n:type: :obj:`int`\n"},
              {"qpu_programming_time", "Total time to program the QPU in microseconds.\n\n:type: :obj:`int`"},
              {"qpu_sampling_time", "Total time for all samples in microseconds.\n\n:type: :obj:`int`"},
              {"qpu_anneal_time_per_sample", "Time for one anneal in microseconds.\n\n:type: :obj:`int`"},
              {"qpu_readout_time_per_sample", "Time for one read in microseconds.\n\n:type: :obj:`int`"},
              {"qpu_delay_time_per_sample", "Delay between anneals in microseconds.\n\n:type: :obj:`int`"},
              {"total_post_processing_time", "Total time for postprocessing  in microseconds.\n\n:type: :obj:`int`"},
              {"post_processing_overhead_time",
               "Extra time needed to process the last batch in microseconds.\n\n:type: :obj:`int`"},
              {"qpu_access_overhead_time", "Extra time to access the QPU in microseconds.\n\n:type: :obj:`int`"}});
  return t;
}

// The counterpart of MakeDWaveDocTables for the hybrid client, with one solver parameter and a
// shorter timing table. It fills the same five tables, because BindOceanClient and BindOceanTiming
// read them without knowing which client they belong to.
ClientDocTables MakeHybridDocTables() {
  ClientDocTables t;
  t.parameters.AddClass("__class__", "A class for the parameters of D-Wave Leap Hybrid Solver client.");
  // The link is built by hand because its fragment, "time-limit", differs from the Python name
  // time_limit, and the type line names two types, which ParameterDoc's single type argument would
  // put inside one role.
  AddMembers(t.parameters,
             {{"time_limit", "Specifies the maximum run time, in seconds, the solver is allowed to work on the given "
                             "problem.\nFor more information, see " +
                                 Link("time_limit", "/docs/latest/c_solver_parameters.html#time-limit") +
                                 ".\n\n:type: :obj:`int` or :obj:`float`\n"}});
  t.client.AddClass("__class__", "A class for using D-Wave Leap Hybrid Solver client.");
  AddCommonClientDocs(t.client);
  // The printed result of the solve example can be checked by hand: f = 2 * q[0] * q[1] - q[0] -
  // q[2] + 1 at q = [1, 0, 1] is 0 - 1 - 1 + 1 = -1. No other assignment reaches -1: setting q[1]
  // to 1 there raises the value to 1, and clearing q[0] or q[2] raises it to 0.
  AddMembers(
      t.client,
      {{"solver", "Set or get the name of solver to be used.\nIt should be set to "
                  "\"``hybrid_binary_quadratic_model_version2``\" or \"``hybrid_binary_quadratic_model_version2p``\" "
                  "to use Leap Hybrid Solver client.\n"},
       {"parameters", "Parameters of Leap Hybrid Solver client.\nSee "
                      ":obj:`~corvane.client.ocean.LeapHybridSamplerClientLeapHybridSolverParameters` for all "
                      "available parameters.\n\n:type: "
                      ":obj:`~corvane.client.ocean.LeapHybridSamplerClientLeapHybridSolverParameters`\n"},
       {"version", "Version of D-Wave Leap Hybrid Solver client of Corvane SDK.\n\n:type: :obj:`str`\n"},
       {"num_bits",
        "Maximux number of problem variables accepted by Leap Hybrid Solver client.\nFor more information, see " +
            Link("maximum_number_of_variables",
                 "/docs/latest/c_solver_properties.html#maximum-number-of-variables") +
            ".\n\n:type: :obj:`int`\n"},
       {"solve", SolveDoc("LeapHybridSamplerClientResult",
                          ".. admonition:: Example\n\n"
                          "    .. code-block:: python\n\n"
                          "        from corvane import BinarySymbolGenerator\n"
                          "        from corvane.client.ocean import LeapHybridSamplerClient\n\n"
                          "        client = LeapHybridSamplerClient()\n"
                          "        client.token = \"xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx\"\n"
                          "        client.solver = \"hybrid_binary_quadratic_model_version2\"\n"
                          "        client.parameters.time_limit = 3  # time limit is 3 seconds\n\n"
                          "        gen = BinarySymbolGenerator()\n"
                          "        q = gen.array(3)\n"
                          "        f = 2 * q[0] * q[1] - q[0] - q[2] + 1\n"
                          "        f\n\n"
                          "    .. code-block:: none\n\n"
                          "        2 q_0 q_1 - q_0 - q_2 + 1\n\n"
                          "    .. code-block:: python\n\n"
                          "        result = client.solve(f)\n"
                          "        [f\"energy = {s.energy}, q = {q.decode(s.values)}\" for s in result]\n\n"
                          "    .. code-block:: none\n\n"
                          "        ['energy = -1.0, q = [1. 0. 1.]']\n")}});
  t.result.AddClass("__class__", "A result class that provides information about execution via "
                                 ":obj:`~corvane.client.ocean.LeapHybridSamplerClient`.");
  AddMembers(t.result,
             {{"timing", "A class that provides information about various calculation times.\n\n:type: "
                         ":obj:`~corvane.client.ocean.LeapHybridSamplerClientResultTiming`\n"},
              {"solutions", "A class that provides information about solutions.\n\n:type: "
                            ":obj:`~corvane.client.ClientSolution`\n"},
              {"annealing_time_ms",
               "[Deprecated] The annealing time in a given job, measured in milliseconds.\n\n:type: :obj:`int`\n"}});
  AddSolutionDocs(t.solution);
  t.timing.AddClass("__class__", "A class that provides timing-related information about D-Wave Leap Hybrid Solver "
                                 "client.\nFor more information, see " +
                                     Link("Leap's Hybrid Solvers' Timing Information", "/docs/latest/timing_hybrid.html") +
                                     ".\n\n:type: :obj:`int`\n");
  // Has to cover run_time and charge_time as well as qpu_access_time, the three fields that
  // register_leap_hybrid_sampler_client binds.
  AddMembers(t.timing,
             {{"__call__", ""},
              {"qpu_access_time", "QPU time, in microseconds, used by the hybrid solver.\n\n:type: :obj:`int`\n"},
              {"run_time", "Time, in microseconds, the hybrid solver spent working on the problem.\n\n"},
              {"charge_time", "Time, in microseconds, charged to the account.\n\n:type: :obj:`int`\n"}});
  return t;
}

// An enumerated parameter: a text in Python, looked up lower-cased.
template <class E, class Member>
void DefEnumParameter(SharedClass<Ocean>& cls, DocstringTable& docs, const char* name, Member Ocean::*member,
                      const dwave::TextTable<E>& (*table)()) {
  // The text is fetched once, at binding time. The member pointer and the table function are
  // captured by value in the two accessors, because those run long after this function has
  // returned. Passing the function and not its result means the table is asked for again on each
  // read or write. The setter takes a std::string, so assigning None raises a TypeError even
  // though an unset parameter reads as None.
  const std::string doc = docs.Lookup(name);
  cls.def_property(
      name,
      [member, table](const Ocean& o) -> py::object {
        // The accessor yields an optional enum value. The explicit py::object return type is
        // needed because None and a str are different C++ types, which a lambda could not deduce
        // as one.
        const auto& v = (o.*member).get();
        // Checked before the value is dereferenced; an unset parameter has no enum value to look
        // up.
        if (!v) return py::none();
        return py::str(dwave::EnumText(table(), *v));
      },
      [member, table](Ocean& o, const std::string& text) { (o.*member).set(dwave::EnumFromText(table(), text)); },
      doc.c_str());
}

// In these calls the string is both the Python name and the docstring key, and the member pointer
// next to it must name the same setting. A string paired with the wrong member of a suitable type
// would still compile and would quietly read and write another parameter.
void BindOceanParameters(SharedClass<Ocean>& cls, DocstringTable& docs) {
  using Schedule = Ocean::Schedule;
  DefAccessorProperty(cls, docs, "annealing_time", &Ocean::annealing_time);
  // Enum settings take the text route because no Python enum is registered for them here;
  // returning the raw enum value would fail in pybind11's conversion. The other such setting is
  // postprocess.
  DefEnumParameter(cls, docs, "answer_mode", &Ocean::answer_mode, &dwave::AnswerModeTexts);
  DefAccessorProperty(cls, docs, "auto_scale", &Ocean::auto_scale);
  DefAccessorProperty(cls, docs, "beta", &Ocean::beta);
  // A two-dimensional list in Python, one inner list of qubits per chain. It is replaced as a
  // whole, for the reason given in ParameterDoc's note.
  DefAccessorProperty(cls, docs, "chains", &Ocean::chains);
  DefAccessorProperty(cls, docs, "max_answers", &Ocean::max_answers);
  DefAccessorProperty(cls, docs, "num_reads", &Ocean::num_reads);
  DefAccessorProperty(cls, docs, "num_spin_reversal_transforms", &Ocean::num_spin_reversal_transforms);
  DefEnumParameter(cls, docs, "postprocess", &Ocean::postprocess, &dwave::PostprocessTexts);
  DefAccessorProperty(cls, docs, "programming_thermalization", &Ocean::programming_thermalization);
  DefAccessorProperty(cls, docs, "readout_thermalization", &Ocean::readout_thermalization);
  DefAccessorProperty(cls, docs, "anneal_offsets", &Ocean::anneal_offsets);
  DefAccessorProperty(cls, docs, "anneal_schedule", &Ocean::anneal_schedule);
  DefAccessorProperty(cls, docs, "initial_state", &Ocean::initial_state);
  DefAccessorProperty(cls, docs, "reinitialize_state", &Ocean::reinitialize_state);
  DefAccessorProperty(cls, docs, "flux_biases", &Ocean::flux_biases);
  DefAccessorProperty(cls, docs, "flux_drift_compensation", &Ocean::flux_drift_compensation);
  DefAccessorProperty(cls, docs, "reduce_intersample_correlation", &Ocean::reduce_intersample_correlation);
  DefAccessorProperty(cls, docs, "h_gain_schedule", &Ocean::h_gain_schedule);
}

// The client class of either kind: the shared method set, the constructor
// (empty arguments keep the defaults) and the settings.
// The result class is created before the client's methods are bound, so
// that their signatures name it.
template <class Client>
void BindOceanClient(py::module_& ocean, const std::string& name, ClientDocTables& docs) {
  // Lookup's text is used within the same declaration, so even a temporary string lives until the
  // constructor has returned. The parameter class must already be registered by the caller, so
  // that the signature of the parameters property shows its Python name.
  SharedClass<Client> cls(ocean, name.c_str(), docs.client.Lookup("__class__").c_str());
  ClientResultClass<Client> result(ocean, (name + "Result").c_str(), docs.result.Lookup("__class__").c_str());
  BindClientMethods(cls, docs.client);
  // Token comes first, so DWaveSamplerClient("t") sets the token, whereas the first positional
  // argument of ABSClient is the url. Changing the order would silently redirect positional
  // arguments, since all four are strings.
  cls.def(py::init([](const std::string& token, const std::string& solver, const std::string& url,
                      const std::string& proxy) {
            Client c;
            // Skipping empty text keeps the client's own defaults: with only a token given, set()
            // is not called for the solver, url or proxy.
            if (!token.empty()) c.token.set(token);
            if (!solver.empty()) c.solver.set(solver);
            if (!url.empty()) c.url.set(url);
            if (!proxy.empty()) c.proxy.set(proxy);
            // Hands pybind11 a copy of the filled local object, so the client type has to stay
            // copyable.
            return Client(c);
          }),
          py::arg("token") = "", py::arg("solver") = "", py::arg("url") = "", py::arg("proxy") = "");
  // The outer lambda captures by reference because it is used only while this function runs. The
  // accessors it creates capture just the member pointer, by value; a reference to a local here
  // would dangle by the time Python reads the property. The auto parameter lets one helper serve
  // members of different accessor types.
  auto text_property = [&](const char* name, auto member) {
    const std::string doc = docs.client.Lookup(name);
    cls.def_property(
        name, [member](const Client& c) { return (c.*member).get(); },
        [member](Client& c, const std::string& v) {
          (c.*member).set(v);
          // Python's assignment statement discards what a property setter returns, so scripts do
          // not see this value.
          return v;
        },
        doc.c_str());
  };
  text_property("url", &Client::url);
  text_property("token", &Client::token);
  text_property("proxy", &Client::proxy);
  text_property("solver", &Client::solver);
  std::string doc = docs.client.Lookup("solver_names");
  // No setter is given, so assignment raises an AttributeError. The binding holds no cached list:
  // each read calls get() on the client again.
  cls.def_property_readonly("solver_names", [](const Client& c) { return c.solver_names.get(); }, doc.c_str());
  doc = docs.client.Lookup("parameters");
  // Gives a reference into the client, not a copy, so client.parameters.num_reads = 100 on a
  // sampler client reaches the settings that the same client holds.
  cls.def_readonly("parameters", &Client::parameters, doc.c_str());
  // Fills in the result class created above, after the client's own members are done.
  BindClientResult<Client>(result, docs.result);
}

// The timing class: __call__, then one read-only property per field.
template <class Client, class Field>
void BindOceanTiming(py::module_& ocean, const std::string& name, ClientDocTables& docs,
                     std::initializer_list<std::pair<const char*, Field>> fields) {
  using Timing = libkavit::client::Timing<Client, std::nullptr_t>;
  // One Field type is deduced for the whole list, so the fields passed in a call must share a
  // member type; adding one of another type fails to compile. The class is named after the client,
  // as in "DWaveSamplerClientResultTiming".
  ClientTimingClass<Client> timing(ocean, (name + "ResultTiming").c_str(), docs.timing.Lookup("__class__").c_str());
  BindClientTiming<Client>(timing);
  // The list exists only during the call, so the getter below copies the member pointer and the
  // name is used at once.
  for (const auto& [field, member] : fields) {
    const std::string doc = docs.timing.Lookup(field);
    // The getter returns the field by value, so Python receives a plain number that is not tied to
    // the timing object.
    timing.def_property_readonly(field, [member](const Timing& t) { return t.*member; }, doc.c_str());
  }
}

}  // namespace

// Registers the parameter class first, then the client and result, the shared solution class and
// finally the timing class. The docs tables are local and are needed only while binding.
void register_dwave_sampler_client(py::module_& ocean, const std::string& name) {
  using Client = DWaveSamplerClient;
  using Timing = libkavit::client::Timing<Client, std::nullptr_t>;
  ClientDocTables docs = MakeDWaveDocTables();
  // The results of these two calls are dropped. The same functions are given to DefEnumParameter
  // through BindOceanParameters, which calls them again on property access.
  dwave::AnswerModeTexts();
  dwave::PostprocessTexts();

  // With the name "DWaveSamplerClient" this becomes
  // DWaveSamplerClientQuantumSolverParametersOcean, the exact attribute that
  // register_dwave_aliases reads and the docstrings mention. Changing the suffix means changing
  // all of those.
  SharedClass<Ocean> parameters(ocean, (name + "QuantumSolverParametersOcean").c_str(),
                                docs.parameters.Lookup("__class__").c_str());
  // Members are attached before the client class exists, which works because they refer only to
  // the parameter type.
  BindOceanParameters(parameters, docs.parameters);
  BindOceanClient<Client>(ocean, name, docs);
  RegisterClientSolutionOnce(ocean, docs.solution);

  // std::pair{...} deduces const char* for the name, so strings of different lengths still give
  // one pair type, as the initializer list requires. The nine names match the keys of the timing
  // table.
  BindOceanTiming<Client>(ocean, name, docs,
                          {std::pair{"qpu_access_time", &Timing::qpu_access_time},
                           std::pair{"qpu_programming_time", &Timing::qpu_programming_time},
                           std::pair{"qpu_sampling_time", &Timing::qpu_sampling_time},
                           std::pair{"qpu_anneal_time_per_sample", &Timing::qpu_anneal_time_per_sample},
                           std::pair{"qpu_readout_time_per_sample", &Timing::qpu_readout_time_per_sample},
                           std::pair{"qpu_delay_time_per_sample", &Timing::qpu_delay_time_per_sample},
                           std::pair{"total_post_processing_time", &Timing::total_post_processing_time},
                           std::pair{"post_processing_overhead_time", &Timing::post_processing_overhead_time},
                           std::pair{"qpu_access_overhead_time", &Timing::qpu_access_overhead_time}});

  // Both values are sent on every call: set_relay_settings(salt="s") passes an empty optional for
  // the endpoint, not the one given earlier, so a script that wants both must give them together.
  // None becomes an empty optional through pybind11/stl.h, whereas an empty string arrives as a
  // value that is set.
  ocean.def(
      "set_relay_settings",
      [](std::optional<std::string> salt, std::optional<std::string> endpoint) {
        dwave::SetRelaySettings({std::move(salt), std::move(endpoint)});
      },
      py::arg("salt") = py::none(), py::arg("endpoint") = py::none(),
      "Sets the salt and the endpoint of the D-Wave relay used for tokens issued by the maker.\n"
      "An argument left as None falls back to the environment variable CORVANE_DWAVE_RELAY_SALT or\n"
      "CORVANE_DWAVE_RELAY_ENDPOINT.");
}

// Follows the same order as the sampler registration, parameters before client before timing, but
// with the hybrid tables and no enum parameters. It adds no module-level function.
void register_leap_hybrid_sampler_client(py::module_& ocean, const std::string& name) {
  using Client = LeapHybridSamplerClient;
  using Timing = libkavit::client::Timing<Client, std::nullptr_t>;
  ClientDocTables docs = MakeHybridDocTables();

  // The suffix already contains "LeapHybrid", so the full name is
  // LeapHybridSamplerClientLeapHybridSolverParameters; the repetition is deliberate in the sense
  // that the docstrings refer to it in this form.
  SharedClass<Hybrid> parameters(ocean, (name + "LeapHybridSolverParameters").c_str(),
                                 docs.parameters.Lookup("__class__").c_str());
  // The only parameter of this client, so it is bound directly and not through a helper like
  // BindOceanParameters.
  DefAccessorProperty(parameters, docs.parameters, "time_limit", &Hybrid::time_limit);
  BindOceanClient<Client>(ocean, name, docs);
  RegisterClientSolutionOnce(ocean, docs.solution);

  // The list is shorter than the sampler's because these are the fields documented in the hybrid
  // timing table; qpu_access_time is the one name the two have in common.
  BindOceanTiming<Client>(ocean, name, docs,
                          {std::pair{"qpu_access_time", &Timing::qpu_access_time},
                           std::pair{"run_time", &Timing::run_time}, std::pair{"charge_time", &Timing::charge_time}});
}

// Must run after register_dwave_sampler_client has been called with the name "DWaveSamplerClient",
// because reading a missing attribute from the ocean module raises an AttributeError. Nothing is
// registered again: both names refer to the same class object, so isinstance works with either,
// and the class still reports its ocean name. The hybrid client gets no alias.
void register_dwave_aliases(py::module_& client, py::module_& ocean) {
  client.attr("DWaveClient") = ocean.attr("DWaveSamplerClient");
  // The alias drops the "Ocean" ending of the class it points to, so the two names are not simply
  // a change of prefix.
  client.attr("DWaveClientQuantumSolverParameters") = ocean.attr("DWaveSamplerClientQuantumSolverParametersOcean");
  client.attr("DWaveClientResult") = ocean.attr("DWaveSamplerClientResult");
  client.attr("DWaveClientResultTiming") = ocean.attr("DWaveSamplerClientResultTiming");
}

}  // namespace corvane::bind
