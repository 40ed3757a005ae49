// ABSClient and its parameter, result and timing classes.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <chrono>
#include <optional>
#include <string>

#include "client/abs/abs.hpp"
#include "python/bind_client.hpp"
#include "python/client_registration.hpp"

namespace corvane::bind {

namespace {

using Client = libkavit::client::ABSClient;

// The leading newline puts the type field on a line of its own when the result is appended to a
// sentence. TypeLine("int") gives a newline, then ":type: :obj:`int`", then a newline.
std::string TypeLine(const std::string& type) { return "\n:type: :obj:`" + type + "`\n"; }

// Passed to AddMember where other members pass a type line. The raw string starts with a newline,
// as TypeLine's result does, so the rubric is kept apart from the sentence before it. The example
// has a single minimum: with q[0]=0 and q[1]=1 the polynomial is 0 + 0 - 1 + 1 = 0, while the
// other three assignments give 1, 2 and 2, hence the printed [0, 1].
constexpr const char* kSolveBody = R"(
.. rubric:: Overloads

* ``solve(poly)``
* ``solve(matrix, constant)``

Args:
    poly (:class:`~corvane.BinaryPoly`, :class:`~corvane.BinaryIntPoly`, :class:`~corvane.IsingPoly` or :class:`~corvane.IsingIntPoly`): The polynomial to solve.
    matrix (:class:`~corvane.BinaryMatrix`, :class:`~corvane.BinaryIntMatrix`, :class:`~corvane.IsingMatrix` or :class:`~corvane.IsingIntMatrix`): The matrix to solve.
    constant (int or float, optional): The constant added to the matrix; it takes the type of the matrix's coefficients. Defaults to 0.

Returns:
    :class:`~corvane.client.ABSClientResult`: The result of the solve.

Example:
    >>> from corvane import BinaryPoly, gen_symbols
    >>> from corvane.client import ABSClient
    >>> q = gen_symbols(BinaryPoly, 2)
    >>> f = q[0] * q[1] + q[0] - q[1] + 1
    >>> client = ABSClient()
    >>> client.parameters.timeout = 1
    >>> result = client.solve(f)
    >>> result[0].values[:2]
    [0, 1]
)";

// Builds the docstrings before anything is bound. The keys are the Python names later passed to
// Lookup in register_abs_client or in the helpers that receive a table, so renaming a property
// means changing its key here as well.
ClientDocTables MakeAbsDocTables() {
  ClientDocTables t;
  // Ranges such as 1 to 100 for the timeout are only text here. The setters in register_abs_client
  // hand the number straight to set(), so changing a limit in this table does not change what is
  // accepted.
  t.parameters.AddClass("__class__", "A parameter class of ABS Corvane Annealing Engine client.")
      .AddMember("timeout", "Set the timeout in seconds.\nAn integer value ranging between 1 to 100 can be set.",
                 TypeLine("int"))
      .AddMember("target_energy", "Set the target energy.", TypeLine("float"))
      .AddMember("scale",
                 "Set whether scale the model.\n"
                 "Recommended to be set true only if all of the model elements are integers.",
                 TypeLine("bool"))
      .AddMember("word_size", "Set the word size of QUBO matrix elements.\n16, 32, or 64 can be set.",
                 TypeLine("int"))
      .AddMember("arithmetic_precision", "Set the arithmetic precision of ABS solver.\n32 or 64 can be set.",
                 TypeLine("int"));
  // The url text starts from a std::string so that + can join the literal and the default address.
  // That address comes from Client::kDefaultUrl, which keeps the docstring in step with the
  // constant.
  t.client.AddClass("__class__", "A class for using ABS client.")
      .AddMember("__init__", "", "")
      .AddMember("url",
                 std::string("Set or get the API URL for ABS client.\nThe default address is ") +
                     Client::kDefaultUrl + ".",
                 TypeLine("str"))
      .AddMember("user_name", "Set or get the user name.", TypeLine("str"))
      .AddMember("password", "Set or get the password.", TypeLine("str"))
      .AddMember("proxy", "Set or get the address of proxy server.", TypeLine("str"))
      .AddMember("write_request_data",
                 "Set or get the file path to save request data. The default value is an empty string, so saving "
                 "is disabled.",
                 TypeLine("str"))
      .AddMember("write_response_data",
                 "Set or get the file path to save response data. The default value is an empty string, so saving "
                 "is disabled.",
                 TypeLine("str"))
      .AddMember("parameters", "Obtains the parameter class of :class:`~corvane.client.ABSClient`.",
                 "\n:type: :class:`~corvane.client.ABSClientParameters`\n")
      .AddMember("version", "The version of ABS Corvane Annealing Engine client.", TypeLine("str"))
      .AddMember("num_bits", "The maximum number of available variables.", TypeLine("int"))
      .AddMember("solve", "Solves a given polynomial or matrix model.", kSolveBody);
  // Only the two one-hot entries are looked up by register_abs_client itself; the table as a whole
  // also goes to BindClientResult.
  t.result
      .AddClass("__class__",
                "A class that provides information about the execution results obtained by "
                ":class:`~corvane.client.ABSClient`.")
      .AddMember("timing", "Provides the timing-related information.",
                 TypeLine("~corvane.client.ABSClientResultTiming"))
      .AddMember("solutions",
                 "A list of solutions.\nEach element of the list is :class:`~corvane.client.ClientSolution`.",
                 TypeLine("list"))
      .AddMember("one_hot_row", "Whether row-by-row one-hot constraints is detected or not.", TypeLine("bool"))
      .AddMember("one_hot_column", "Whether column-by-column one-hot constraints is detected or not.",
                 TypeLine("bool"))
      .AddMember("annealing_time_ms", "[Deprecated] The annealing time in a given job, measured in milliseconds.",
                 TypeLine("int"));
  // This table goes to RegisterClientSolutionOnce, which the D-Wave registrations call too with
  // the texts from AddSolutionDocs. Keep the two descriptions alike, since they document the same
  // Python class.
  t.solution
      .AddClass("__class__",
                "A class that provides infomation about the physical model solution obtained by the client.")
      .AddMember("values",
                 "A list of the values of variables for the solution.\n"
                 "The index of the list corresponds to the index of the input variables.",
                 TypeLine("list"))
      .AddMember("energy", "The energy value of the solution.", TypeLine("float"))
      .AddMember("frequency", "The number of identical solutions.", TypeLine("int"));
  t.timing.AddClass("__class__", "A class that provides various types of execution time-related information.")
      .AddMember("actual_time", "Annealing execution time in seconds.", TypeLine("float"))
      .AddMember("specified_time", "timeout specified in parameters.", TypeLine("float") + "        ")
      .AddMember("time_to_solution", "time at which solutions are found.", TypeLine("float"))
      .AddMember("__call__", "", "");
  return t;
}

// The last component of a qualified C++ name.
std::string LastComponent(const std::string& qualified) {
  // For "libkavit::client::ABSClient::Parameters" the last separator is at index 27, so the name
  // starts at 29 and the result is "Parameters".
  const std::size_t colons = qualified.rfind("::");
  // Without the npos test an unqualified name would lose its first letter, because npos + 2 wraps
  // round to 1.
  return colons == std::string::npos ? qualified : qualified.substr(colons + 2);
}

// A string setting exposed as a property: reads str (or None when unset).
template <class Class, class Get, class Set>
void DefSetting(Class& cls, const char* name, Get get, Set set, libkavit::client::DocstringTable& table) {
  // Held in a local because c_str() points into it and must stay valid through the def_property
  // call.
  const std::string doc = table.Lookup(name);
  cls.def_property(name, get, set, doc.c_str());
}

}  // namespace

// Works in two passes: first the class objects are created from the "__class__" texts, then
// members are attached to them. The Python names derive from the given name, so "ABSClient" also
// yields ABSClientParameters, ABSClientResult and ABSClientResultTiming, which the docstrings
// refer to by those full names.
void register_abs_client(py::module_& client, const std::string& name) {
  using Parameters = Client::Parameters;
  using Timing = libkavit::client::Timing<Client, std::nullptr_t>;
  using Result = libkavit::client::ClientResult<Client, std::nullptr_t>;
  ClientDocTables docs = MakeAbsDocTables();

  // Every class exists before any member is defined, so that signatures show
  // the Python names of the others.
  std::string doc = docs.parameters.Lookup("__class__");
  // The joined name is a temporary that lives until the constructor returns, long enough for its
  // c_str(). Reusing doc for the next class is possible because pybind11 keeps its own copy of a
  // docstring.
  SharedClass<Parameters> parameters(client, (name + LastComponent("libkavit::client::ABSClient::Parameters")).c_str(),
                                     doc.c_str());
  doc = docs.client.Lookup("__class__");
  SharedClass<Client> cls(client, name.c_str(), doc.c_str());
  doc = docs.result.Lookup("__class__");
  ClientResultClass<Client> result(client, (name + "Result").c_str(), doc.c_str());
  RegisterClientSolutionOnce(client, docs.solution);
  doc = docs.timing.Lookup("__class__");
  ClientTimingClass<Client> timing(client, (name + "ResultTiming").c_str(), doc.c_str());

  // The return type is spelled out because nullopt and a tick count have no common type to deduce.
  // pybind11/stl.h turns the empty optional into None, so an unset timeout reads as None and not
  // as 0.
  DefSetting(
      parameters, "timeout",
      [](const Parameters& p) -> std::optional<long long> {
        const auto& t = p.timeout.get();
        if (!t) return std::nullopt;
        return t->count();
      },
      [](Parameters& p, long long seconds) { p.timeout.set(std::chrono::seconds(seconds)); },
      docs.parameters);
  // The setter takes a double, so a Python int is accepted too: assigning 3 stores 3.0.
  DefSetting(
      parameters, "target_energy", [](const Parameters& p) { return p.target_energy.get(); },
      [](Parameters& p, double v) { p.target_energy.set(v); }, docs.parameters);
  // The int argument makes pybind11 refuse a Python float with a TypeError, even one with a whole
  // value such as 32.0.
  DefSetting(
      parameters, "word_size", [](const Parameters& p) { return p.word_size.get(); },
      [](Parameters& p, int v) { p.word_size.set(v); }, docs.parameters);
  DefSetting(
      parameters, "arithmetic_precision", [](const Parameters& p) { return p.arithmetic_precision.get(); },
      [](Parameters& p, int v) { p.arithmetic_precision.set(v); }, docs.parameters);
  // Taking py::int_ admits bool, which is a subclass of int in Python, as well as plain integers,
  // but not strings or None. The value is reduced to its truth, so True and 5 both store true and
  // 0 stores false.
  DefSetting(
      parameters, "scale", [](const Parameters& p) { return p.scale.get(); },
      [](Parameters& p, const py::int_& v) { p.scale.set(PyObject_IsTrue(v.ptr()) == 1); }, docs.parameters);

  BindClientMethods(cls, docs.client);
  docs.client.Lookup("__init__");  // registered without a docstring
  // Empty arguments are skipped, so ABSClient(user_name="u") changes the user name and leaves the
  // url and password at their defaults. An empty string can therefore be assigned only through the
  // properties, whose setters pass it on. Positional callers depend on the order url, user_name,
  // password.
  cls.def(py::init([](const std::string& url, const std::string& user_name, const std::string& password) {
            Client c;
            if (!url.empty()) c.url.set(url);
            if (!user_name.empty()) c.user_name.set(user_name);
            if (!password.empty()) c.password.set(password);
            return c;
          }),
          py::arg("url") = "", py::arg("user_name") = "", py::arg("password") = "");
  DefSetting(
      cls, "url", [](const Client& c) { return c.url.get(); },
      [](Client& c, const std::string& v) { c.url.set(v); }, docs.client);
  // An empty path means that nothing is saved, as the docstring says, so assigning "" is how a
  // script asks to turn saving off again.
  DefSetting(
      cls, "write_request_data", [](const Client& c) { return c.write_request_data.get(); },
      [](Client& c, const std::string& v) { c.write_request_data.set(v); }, docs.client);
  DefSetting(
      cls, "write_response_data", [](const Client& c) { return c.write_response_data.get(); },
      [](Client& c, const std::string& v) { c.write_response_data.set(v); }, docs.client);
  DefSetting(
      cls, "user_name", [](const Client& c) { return c.user_name.get(); },
      [](Client& c, const std::string& v) { c.user_name.set(v); }, docs.client);
  DefSetting(
      cls, "password", [](const Client& c) { return c.password.get(); },
      [](Client& c, const std::string& v) { c.password.set(v); }, docs.client);
  DefSetting(
      cls, "proxy", [](const Client& c) { return c.proxy.get(); },
      [](Client& c, const std::string& v) { c.proxy.set(v); }, docs.client);
  BindWireLimits(cls);
  doc = docs.client.Lookup("parameters");
  // Read-only covers the attribute itself, not the object behind it. pybind11 returns a reference
  // into the client and keeps the client alive with it, so client.parameters.timeout = 1 changes
  // this client's settings, while assigning to client.parameters raises an AttributeError.
  cls.def_readonly("parameters", &Client::parameters, doc.c_str());

  BindClientResult<Client>(result, docs.result);
  doc = docs.result.Lookup("one_hot_row");
  // The one-hot flags are bound here, outside BindClientResult, which the D-Wave results also go
  // through.
  result.def_readonly("one_hot_row", &Result::one_hot_row, doc.c_str());
  doc = docs.result.Lookup("one_hot_column");
  result.def_readonly("one_hot_column", &Result::one_hot_column, doc.c_str());

  BindClientTiming<Client>(timing);
  doc = docs.timing.Lookup("actual_time");
  // These three fields belong to the ABS timing; the D-Wave clients bind a different set through
  // BindOceanTiming.
  timing.def_readonly("actual_time", &Timing::actual_time, doc.c_str());
  doc = docs.timing.Lookup("specified_time");
  timing.def_readonly("specified_time", &Timing::specified_time, doc.c_str());
  doc = docs.timing.Lookup("time_to_solution");
  timing.def_readonly("time_to_solution", &Timing::time_to_solution, doc.c_str());

  // Only the tests shorten the client's waits: the length of one second of
  // waiting, in microseconds.
  client.def("_set_abs_wait_unit", [](long long us) { libkavit::client::abs::SetWaitUnit(std::chrono::microseconds(us)); });
}

}  // namespace corvane::bind
