// Docstrings of the Digital Annealer client families of the first two
// generations and of their parameter classes.
#include <initializer_list>
#include <string>
#include <utility>

#include "client/fujitsu/families.hpp"
#include "python/bind_client_fujitsu.hpp"
#include "python/client_docs.hpp"

namespace corvane::bind {

namespace {

using libkavit::client::DocstringTable;

// The class-name part of each family and its descriptive name.
constexpr std::pair<const char*, const char*> kFamilies[] = {
    {"DAPTSolver", "FujitsuDAPTSolver"},
    {"DA2PTSolver", "FujitsuDA2PTSolver"},
    {"DASolverExpert", "FujitsuDASolver expert mode"},
    {"DA2SolverExpert", "FujitsuDA2Solver expert mode"},
    {"DAMixedModeSolver", "FujitsuDAMixedModeSolver"},
    {"DA2MixedModeSolver", "FujitsuDA2MixedModeSolver"},
    {"DASolver", "FujitsuDASolver"},
    {"DA2Solver", "FujitsuDA2Solver"},
};

// An empty name gives an empty string instead of a link with nothing in it, so text built for an
// unmatched client simply lacks the cross reference. "FujitsuDASolverClient" gives
// ":obj:`~corvane.client.FujitsuDASolverClient`".
std::string Ref(const std::string& class_name) {
  return class_name.empty() ? std::string() : ":obj:`~corvane.client." + class_name + "`";
}

}  // namespace

// Takes the descriptive name n, not the class-name part that MakeParameterDocstrings takes. The
// name goes into the prose as it stands, while links need the class name, which is recovered from
// kFamilies. The result carries five tables: client, result, solution, timing and detailed timing.
FujitsuClientDocTables MakeFujitsuClientDocTables(const std::string& n) {
  // Stays empty when n matches no descriptive name in kFamilies. That is not an error: the tables
  // are still filled, with empty links.
  std::string client_name;
  // The class name cannot be made from n by appending a suffix, because the expert families differ
  // in wording: "FujitsuDA2Solver expert mode" has to become "FujitsuDA2SolverExpertClient". The
  // descriptive names are all different, so at most one entry matches and the loop needs no early
  // exit.
  for (const auto& [part, descriptive] : kFamilies)
    if (n == descriptive) client_name = std::string("Fujitsu") + part + "Client";
  const std::string client_ref = Ref(client_name);
  // The emptiness test has to come before the suffix is added. Ref checks for an empty string, but
  // "" + "Parameters" is not empty and would produce a link to a class called just "Parameters".
  // The two timing references below are guarded for the same reason.
  const std::string params_ref = client_name.empty() ? "" : Ref(client_name + "Parameters");
  const std::string timing_ref = client_name.empty() ? "" : Ref(client_name + "ResultTiming");
  const std::string detailed_ref = client_name.empty() ? "" : Ref(client_name + "ResultTimingDetailed");

  FujitsuClientDocTables t;
  t.client.AddClass("__class__", "A class for using " + n + ".");
  // Names and texts are given as pairs. An empty text, as for "__init__" and "solve", still enters
  // the name in the list. Prose uses n, while links to classes use the references computed above,
  // so an unmatched n affects the links alone.
  AddMembers(
      t.client,
      {{"__init__", ""},
       {"url", "The end point url for " + n + ".\n\n    * " + libkavit::client::fujitsu::kDefaultUrl +
                   "\n\n:type: :obj:`str`\n"},
       {"proxy",
        "The address of a proxy server.\nThe address of proxy server can be set or read from this attribute.\n\n"
        ":type: :obj:`str`\n"},
       {"write_request_data",
        "Set or get the file path to save request data. The default value is an empty string, so saving is "
        "disabled.\n\n:type: :obj:`str`\n"},
       {"write_response_data",
        "Set or get the file path to save response data. The default value is an empty string, so saving is "
        "disabled.\n\n:type: :obj:`str`\n"},
       {"token", "Authentication token for " + n + ".\n\n:type: :obj:`str`\n"},
       {"parameters", "The parameters of " + client_ref + ".\n\n:type: " + params_ref},
       {"version", "The version of " + client_ref + "."},
       {"num_bits", "The number of available bits in " + client_ref + ".\n\n:type: :obj:`int`\n"},
       {"solve", ""}});

  t.result.AddClass("__class__",
                    "A class that provides information about the execution results obtained by " + client_ref + ".");
  // The "timing" entry links to the class described by t.timing, whose "detailed" entry in turn
  // links to the one described by t.timing_detailed. The three class names share the client name
  // as prefix and must keep the suffixes used for the references above.
  AddMembers(
      t.result,
      {{"solver_input_parameters", "Solver's set parameters and their values."},
       {"status", "The Status of the job in " + n +
                      ".\n``'Deleted'`` is output as the default behavior, since Corvane SDK posts Delete request of "
                      "the job after obtaining the results.\n\n:type: :obj:`str`\n"},
       {"timing", "Timing-related information about " + client_ref + ".\n\n:type: " + timing_ref},
       {"solutions",
        "A list of solutions.\nEach element in the list is a :obj:`~corvane.client.ClientSolution` object.\nThe "
        "values of ``\"energy\"``, ``\"configuration\"``, and ``frequency\"`` of the QuboSolution of " +
            n +
            " are mapped to :obj:`~corvane.client.ClientSolution.energy`, :obj:`~corvane.client.ClientSolution.values`, "
            "and :obj:`~corvane.client.ClientSolution.frequency` properties, respectively.\n\n:type: :obj:`list`\n"},
       {"annealing_time_ms",
        "[Deprecated] The annealing time in a given job, measured in milliseconds.\n\n:type: :obj:`int`\n"}});

  // Neither n nor a reference is passed here, so what this call adds for solutions does not vary
  // with the client family.
  AddClientSolutionDocs(t.solution);

  t.timing_detailed.AddClass("__class__", "A class that handles extra timing-related infomation.");
  AddMembers(t.timing_detailed,
             {{"anneal_time", "Hardware (Fujitsu Digital Annealer) processing time in milliseconds.\n\n:type: :obj:`int`\n"}});

  t.timing.AddClass("__class__", "A class that provides time-related information about " + client_ref + ".");
  // Only "solve_time" and "detailed" depend on the client here: the first names the solver in its
  // text, the second links to the detailed timing class.
  AddMembers(t.timing,
             {{"cpu_time", "CPU usage time in milliseconds.\n\n:type: :obj:`int`\n"},
              {"queue_time", "Processing wait time in milliseconds.\n\n:type: :obj:`int`\n"},
              {"solve_time", "The execution time of the " + n + " in milliseconds.\n\n:type: :obj:`int`\n"},
              {"total_elapsed_time",
               "The total time spent to find the optimal solution in milliseconds.\n\n:type: :obj:`int`\n"},
              {"detailed", "Extra timing information.\n\n:type: " + detailed_ref},
              {"__call__", ""}});
  return t;
}

// The family is the class-name part, such as "DA2SolverExpert", and decides both which members are
// entered and how they are worded. Members shared by all families come first; after that the
// function returns early for families that have no further parameters, so the place of a member in
// the sequence determines who gets it.
DocstringTable MakeParameterDocstrings(const std::string& family) {
  const std::string client_name = "Fujitsu" + family + "Client";
  // The opening backtick is deliberately left unclosed. Each use appends a member name and the
  // closing backtick itself, as in params + ".number_runs`"; closing it here would break every one
  // of those links.
  const std::string params = ":obj:`~corvane.client." + client_name + "Parameters";
  // Searching backwards from position 0 can match at the very start only, so this is a prefix
  // test: "DA2PTSolver" passes, "DAPTSolver" does not.
  const bool second = family.rfind("DA2", 0) == 0;
  // The three flags below exclude each other, and the two mixed mode families set none of them.
  // Those families are therefore handled by the branches that remain once the flags have been
  // tested.
  const bool pt = family == "DAPTSolver" || family == "DA2PTSolver";
  const bool expert = family == "DASolverExpert" || family == "DA2SolverExpert";
  const bool plain = family == "DASolver" || family == "DA2Solver";
  // The expert family of the second generation uses its schedule only in
  // expert mode.
  const std::string expert_only =
      family == "DA2SolverExpert" ? "Enabled only when " + params + ".expert_mode` is set to :obj:`True`.\n" : "";

  DocstringTable t;
  t.AddClass("__class__", "A class that handles the parameters of :obj:`~corvane.client." + client_name + "`.");

  // The parallel tempering families count replicas where the others count runs, so the link must
  // follow the member that is really entered further down. The escapes leave a backslash in front
  // of each quote in the finished text, unlike the plain quotes in the "guidance_config" example.
  t.AddMember("solution_mode", "",
              "Specifies how solutions are returned.\nCan be set to \\\"COMPLETE\\\" or \\\"QUICK\\\". \\\"COMPLETE\\\" "
              "is set as the default if no value is specified.\n\n* COMPLETE: Returns all results obtained by the "
              "number of annealing specified by " +
                  params + (pt ? ".number_replicas" : ".number_runs") +
                  "`, but combines the same results into one and returns with the total number of occurrence as "
                  "``frequency``.\n* QUICK: Returns one result with the lowerst energy.\n\n:type: :obj:`str`\n");

  // The order of the tests matters. "DAPTSolver" is singled out first, then second takes all four
  // DA2 families, so plain can match nothing but "DASolver" by then. The last branch is left with
  // "DASolverExpert" and "DAMixedModeSolver".
  std::string iterations;
  if (family == "DAPTSolver")
    iterations = "An integer greater than or equal to 1 should be specified. If not specified, 100,000 is set as the "
                 "default. It is recommended to set an integer greater than 100,000.\n";
  else if (second) iterations = "Specified by an integer from 1 to 2,000,000,000.\n";
  else if (plain) iterations = "Specified by an integer greater than or equal to 1.\n";
  else iterations = "An integer greater than or equal to 1 should be specified.\n";
  t.AddMember("number_iterations", "", "Number of searchs in one annealing.\n" + iterations + "\n:type: :obj:`int`\n");

  // The client name is inserted into both code samples, in the import and in the constructor call,
  // so each family shows code for its own class. The printed energies follow from f: q = [1, 0, 1]
  // gives 0 - 1 - 1 + 1 = -1, and q = [0, 0, 0] gives 1. Changing f means changing the output too.
  t.AddMember(
      "guidance_config", "",
      "Specifies the initial values of variables.\nThe initial configuration of the variables are expressed in terms "
      "of a dictionary. The key is the index of a variable in the string form, and the corresponding value is the "
      "initial value of the variable expressed as :obj:`True` or :obj:`False`.\n\n:type: :obj:`dict`\n\n.. "
      "admonition:: Example\n\n    .. code-block:: python\n\n        from corvane import BinarySymbolGenerator\n        "
      "from corvane.client import " +
          client_name +
          "\n\n        gen = BinarySymbolGenerator()\n        q = gen.array(3)\n        f = 2 * q[0] * q[1] - q[0] - "
          "q[2] + 1\n\n        client = " +
          client_name +
          "()\n        client.token = "
          "\"xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx\"\n        "
          "client.parameters.number_iterations = 1000000\n        client.parameters.guidance_config = {\"0\": True, "
          "\"2\": False}\n\n        result = client.solve(f)\n\n    >>> f\n    2 q_0 q_1 - q_0 - q_2 + 1\n    >>> "
          "print([f\"energy = {s.energy}, q = {q.decode(s.values)}\" for s in result])\n    ['energy = -1.0, q = [1. "
          "0. 1.]',\n     'energy = 1.0, q = [0. 0. 0.]']\n\nNote:\n    Modifying each element of ``guidance_config`` "
          "by direct reference is not supported.\n    If you need to replace one or more elements, the entire "
          "dictionary needs to be redefined.\n\n    .. code-block:: python\n\n        from corvane.client import " +
          client_name + "\n\n        client = " + client_name +
          "(token=\"xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx\")\n        "
          "client.parameters.guidance_config = {\"0\": True, \"1\": True}\n\n    >>> "
          "client.parameters.guidance_config\n    {'1': True, '0': True}\n    >>> "
          "client.parameters.guidance_config[\"0\"] = False # Dictionary elements cannot be replaced by direct "
          "reference.\n    >>> client.parameters.guidance_config\n    {'1': True, '0': True}\n    >>> "
          "client.parameters.guidance_config= {\"0\": False, \"1\": False}  # Redefition of the entire dictionary "
          "can replace dictionary elements.\n    >>> client.parameters.guidance_config\n    {'1': False, '0': "
          "False}\n");

  if (expert)
    t.AddMember("expert_mode", "",
                "Boolean value for whether to set the expert mode.\nSpecify :obj:`True` or :obj:`False` to enable or "
                "disable Scaling and Rounding and the ability to manually set various parameters (Parameter Setting). "
                "Set to :obj:`False` as the default.\n\n* :obj:`True`: Scaling and Rounding are disabled, and "
                "Parameter Setting is enabled.\n* :obj:`False`: Scaling and Rounding are enabled, and Parameter "
                "Setting is disabled.\n\n:type: :obj:`bool`\n");
  // Of the eight families this leaves "DASolverExpert" and "DAMixedModeSolver".
  if (!second && !pt && !plain)
    t.AddMember("noise_model", "",
                "Method of judging state transition.\nSpecified from \\\"METROPOLIS\\\" or \\\"GIBBS\\\". If not "
                "specified, set to \\\"METROPOLIS\\\" as the default.\nMETROPOLIS is recommended.\n\n:type: "
                ":obj:`str`\n");

  // Each family gets exactly one of "number_replicas" and "number_runs", matching the link chosen
  // in the "solution_mode" text.
  if (pt) {
    // The explicit std::string is required: the conditional yields a character pointer, and two
    // pointers cannot be joined with +.
    t.AddMember("number_replicas", "",
                std::string("Number of replicas.\nThis is the number of annealing performed in parallel at different "
                            "initialized temperatures.\n") +
                    (second ? "It is specified by an integer from 26 to 128.\n"
                            : "An integer greater than or equal to 1 should be specified. If not specified, it is set "
                              "to 100 as the default. The recommended value is 100. A value that is a multiple of 20 "
                              "is recommended.\n") +
                    "\n:type: :obj:`int`\n");
  } else if (family == "DASolver") {
    // The product rule in the text can be met, for instance, by 100 runs, a multiple of 20, with
    // 1,000 iterations each, which makes 100,000.
    t.AddMember("number_runs", "",
                "Number of repeats of annealing.\nSpecified by an integer greater than or equal to 1. If not "
                "specified, set to 100 as the default.\nRecommended to set it to a value that is a multiple of 20 and "
                "is such that " +
                    params + ".number_runs`:math:`\\times`" + params +
                    ".number_iterations` being greater than or equal to 100,000.\n\n:type: :obj:`int`\n");
  } else if (second) {
    t.AddMember("number_runs", "",
                "Number of repeats of annealing.\nAn integer from 16 to 128 be specified.\n\n:type: :obj:`int`");
  } else {
    t.AddMember("number_runs", "",
                "Number of repeats of annealing.\nAn integer greater than or equal to 1 should be specified.\n\n:type: "
                ":obj:`int`");
  }
  // For "DASolver" and "DA2Solver" the table ends here, with "solution_mode", "number_iterations",
  // "guidance_config" and "number_runs". A member added below this line does not reach them.
  if (plain) return t;

  // The wording and the stated type both depend on the generation: an integer for the first, a
  // float for the second. Testing "DA2PTSolver" before second keeps its automatic adjustment text
  // apart from that of the expert and mixed mode families.
  std::string offset = "Cumulative energy increment when no new state is selected.\n";
  if (family == "DAPTSolver")
    offset += "An integer greater than or equal to 0 should be specified. If not specified, 1000 is set as the default "
              "value.\n\n:type: :obj:`int`";
  else if (family == "DA2PTSolver")
    offset += "If not specified, it is automatically adjusted.\nIt is specified by a value from 0 to 2,000,000,000. "
              "Automatic adjustment is recommended.\n\n:type: :obj:`float`";
  else if (second)
    offset += "A value between 0 and 2,000,000,000 should be specified.\n" + expert_only + "\n:type: :obj:`float`";
  else offset += "An integer greater than or equal to 0 should be specified.\n\n:type: :obj:`int`";
  t.AddMember("offset_increase_rate", "", offset);

  // Both parallel tempering families leave inside this block, so neither receives the temperature
  // schedule members below. The second generation gets one extra member, the upper temperature of
  // its replicas.
  if (pt) {
    if (second)
      t.AddMember("maximum_replica_temperature", "",
                  "Maximum temperature to set for each replica.\nIf not specified, it is automatically adjusted.\nA "
                  "number greater than or equal to 0 should be specified. Automatic adjustment is recommended.\n\n"
                  ":type: :obj:`float`\n");
    return t;
  }

  // Four families reach this point, the expert and mixed mode ones of both generations. For three
  // of them expert_only is empty and adds nothing; "DA2SolverExpert" gets the extra sentence in
  // each of the four schedule members.
  t.AddMember("temperature_decay", "", "Annealing temperature decay rate.\n" + expert_only + "\n:type: :obj:`float`\n");
  // The first generation text continues the same line, hence its leading space, while the second
  // generation needs just the line break. Wrapping the conditional in std::string is what makes
  // the + valid.
  t.AddMember("temperature_interval", "",
              "Interval of temperature change during annealing.\nAn integer greater than or equal to 1 should be "
              "specified." +
                  std::string(second ? "\n" : " If not specified, it is set to 100 as the default.\n") + expert_only +
                  "\n:type: :obj:`int`\n");
  t.AddMember("temperature_start", "",
              std::string("Start temperature of annealing.\n") +
                  (second ? "A value greater than or equal to 0 should be specified.\n"
                          : "A number greater than or equal to 0 should be specified.\n") +
                  expert_only + "\n:type: :obj:`float`\n");
  t.AddMember("temperature_mode", "",
              "Model of annealing temperature change.\nSpecified from \\\"EXPONENTIAL\\\", \\\"INVERSE\\\", or "
              "\\\"INVERSE_ROOT\\\". If not specified, \\\"EXPONENTIAL\\\" is set as the default.\n" +
                  expert_only + "\n:type: :obj:`str`\n");
  return t;
}

}  // namespace corvane::bind
