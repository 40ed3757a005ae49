// The Digital Annealer client families of the first two generations: per
// family its parameter class, client, result, detailed-timing and timing
// classes, all made by one template from the family's table entry.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cmath>
#include <limits>
#include <locale>
#include <optional>
#include <string>
#include <type_traits>

#include "client/fujitsu/client.hpp"
#include "python/bind_client.hpp"
#include "python/bind_client_fujitsu.hpp"
#include "python/client_registration.hpp"
#include "python/outside_text.hpp"

namespace corvane::bind {

namespace {

namespace fujitsu = libkavit::client::fujitsu;
using libkavit::client::DocstringTable;

// A double rounded to single precision; beyond its range an infinity of the
// same sign (a non-finite value is refused when a request is written).
float ToSingle(double v) {
  // Converting a double outside the range of float is undefined behaviour in C++, so this case
  // must be caught before the cast. For example 1e39 gives plus infinity and -1e39 minus infinity.
  // NaN and infinities fail the isfinite test and reach the cast, which keeps them as they are.
  if (std::isfinite(v) && std::fabs(v) > std::numeric_limits<float>::max())
    return std::copysign(std::numeric_limits<float>::infinity(), static_cast<float>(v > 0 ? 1 : -1));
  return static_cast<float>(v);
}

// Enumeration texts are matched after upper-casing their ASCII letters.
std::string UpperCase(std::string text) {
  // The letter rules come from the global C++ locale at the time of the call. In the classic
  // locale only a to z change, so "mode_1" becomes "MODE_1".
  const auto& ctype = std::use_facet<std::ctype<char>>(std::locale());
  for (char& c : text) c = ctype.toupper(c);
  return text;
}

// Used in the last branch of DefParameter, where it depends on T and so fires only for an
// instantiated property type that is neither handled earlier nor an enumeration.
template <class T>
struct IsEnum : std::is_enum<T> {};

// One Python property of a parameter class over its accessor.
template <class Params>
struct DefParameter {
  // Both members are references, so the functor can define properties although its call operators
  // are const. It must not outlive the class object and table it was built from;
  // BindFujitsuParameters uses it only as a temporary.
  SharedClass<Params>& cls;
  DocstringTable& docs;

  // Owner is deduced apart from Params because a pointer to an inherited member has the base class
  // as its owner. Applying it to a Params object still works, since Params derives from that base.
  template <class Owner>
  void operator()(const char* name, fujitsu::ExpertModeProperty Owner::* member) const {
    const std::string doc = docs.Lookup(name);
    cls.def_property_readonly(name, [member](const Params& p) { return (p.*member).get(); }, doc.c_str());
  }

  // The stored type T alone decides how a property is converted, and the choice is made at compile
  // time. A parameter class that gains a property of a new kind needs a branch here before it
  // compiles.
  template <class Owner, class T>
  void operator()(const char* name, fujitsu::ClientProperty<T> Owner::* member) const {
    const std::string doc = docs.Lookup(name);
    // pybind11 checks the range when it converts to a 32-bit integer, so 2147483648 is refused
    // with a TypeError instead of wrapping to a negative number.
    if constexpr (std::is_same_v<T, std::int32_t>) {
      cls.def_property(
          name, [member](const Params& p) { return (p.*member).get(); },
          [member](Params& p, std::int32_t v) { (p.*member).set(v); }, doc.c_str());
    } else if constexpr (std::is_same_v<T, float>) {
      // Values cross the boundary as double but are kept in single precision, so a value may not
      // read back as written: setting 0.1 returns 0.10000000149011612. An unset property reads as
      // None.
      cls.def_property(
          name,
          [member](const Params& p) -> std::optional<double> {
            const auto& v = (p.*member).get();
            if (!v) return std::nullopt;
            return static_cast<double>(*v);
          },
          [member](Params& p, double v) { (p.*member).set(ToSingle(v)); }, doc.c_str());
    } else if constexpr (std::is_same_v<T, fujitsu::GuidanceConfig>) {
      cls.def_property(
          name, [member](const Params& p) { return (p.*member).get(); },
          [member](Params& p, const fujitsu::GuidanceConfig& v) { (p.*member).set(v); }, doc.c_str());
    } else {
      static_assert(IsEnum<T>::value);
      // Enumerations appear in Python as text, or None while unset, which is why the getter
      // returns a general object. The setter has no value yet from which to find the table, so it
      // passes a default T, then looks up the upper-cased text.
      cls.def_property(
          name,
          [member](const Params& p) -> py::object {
            const auto& v = (p.*member).get();
            if (!v) return py::none();
            return py::str(fujitsu::TableOf(*v).Text(*v));
          },
          [member](Params& p, const std::string& text) {
            (p.*member).set(fujitsu::TableOf(T{}).Value(UpperCase(text)));
          },
          doc.c_str());
    }
  }
};

template <class Params>
void BindFujitsuParameters(SharedClass<Params>& cls, DocstringTable& docs) {
  // The parameter class itself supplies the names and member pointers, so the set of Python
  // properties follows its VisitProperties and is not repeated here. Each name is also the key
  // under which the docstring is looked up.
  Params::VisitProperties(DefParameter<Params>{cls, docs});
}

// All classes of one family exist before any member is defined, so that
// signatures show the Python names of the others.
template <class Params>
void RegisterFamily(py::module_& module, const std::string& client_name) {
  using Family = fujitsu::Family<Params>;
  using Client = libkavit::client::FujitsuClient<Params>;
  using Result = typename Client::Result;
  using Timing = libkavit::client::Timing<Client, std::nullptr_t>;
  using Detailed = typename Timing::Detailed;

  // The two sets of texts use different keys: the descriptive name for the client side and the
  // short family name for the parameters. Swapping them would look up the wrong family texts.
  FujitsuClientDocTables docs = MakeFujitsuClientDocTables(Family::kDescriptiveName);
  DocstringTable parameter_docs = MakeParameterDocstrings(Family::kName);

  // Built from the family name and not from client_name, so the caller's prefix and suffix do not
  // affect it. The family "DAPTSolver" gives "FujitsuDAPTSolverClientParameters".
  const std::string parameters_name = std::string("Fujitsu") + Family::kName + "ClientParameters";
  SharedClass<Params> parameters(module, parameters_name.c_str(), parameter_docs.Lookup("__class__").c_str());
  SharedClass<Client> cls(module, client_name.c_str(), docs.client.Lookup("__class__").c_str());
  ClientResultClass<Client> result(module, (client_name + "Result").c_str(), docs.result.Lookup("__class__").c_str());
  // The solution class does not depend on the family, yet this line runs for every one of them.
  // pybind11 raises an error when a type is registered twice, so registration has to go through
  // this helper.
  RegisterClientSolutionOnce(module, docs.solution);
  SharedClass<Detailed> detailed(module, (client_name + "ResultTimingDetailed").c_str(),
                                 docs.timing_detailed.Lookup("__class__").c_str());
  ClientTimingClass<Client> timing(module, (client_name + "ResultTiming").c_str(),
                                   docs.timing.Lookup("__class__").c_str());

  BindFujitsuParameters(parameters, parameter_docs);

  BindClientMethods(cls, docs.client);
  BindTokenUrlProxyInit(cls);
  DefAccessorProperty(cls, docs.client, "url", &Client::url);
  DefAccessorProperty(cls, docs.client, "token", &Client::token);
  DefAccessorProperty(cls, docs.client, "write_request_data", &Client::write_request_data);
  DefAccessorProperty(cls, docs.client, "write_response_data", &Client::write_response_data);
  DefAccessorProperty(cls, docs.client, "proxy", &Client::proxy);
  BindWireLimits(cls);
  // One string is reused for many definitions below. pybind11 copies a docstring while it defines
  // the member, so assigning the next text does not disturb earlier ones.
  std::string doc = docs.client.Lookup("parameters");
  cls.def_readonly("parameters", &Client::parameters, doc.c_str());
  // For other endpoint versions the branch is discarded at compile time, so their client type need
  // not have the member, and no property of this name is defined here for them.
  if constexpr (Client::kEndpoint == fujitsu::EndpointVersion::V2) {
    cls.def_property(
        "polling_timeout", [](const Client& c) { return c.polling_timeout.get(); },
        [](Client& c, double seconds) { c.polling_timeout.set(seconds); },
        "How long, in seconds, a solve waits for the result of its job before it gives up; the job then stays "
        "at the service. 7200 by default.\n\n:type: :obj:`float`\n");
  }

  BindClientResult<Client>(result, docs.result);
  doc = docs.result.Lookup("solver_input_parameters");
  result.def_property_readonly(
      "solver_input_parameters", [](const Result& r) { return OutsideTexts(r.solver_input_parameters); }, doc.c_str());
  doc = docs.result.Lookup("status");
  // Either letter case names a status; a text naming none is refused and
  // the status kept.
  result.def_property(
      "status", [](const Result& r) { return std::string(fujitsu::ResultStatusTable.Text(r.status)); },
      [](Result& r, const std::string& text) { r.status = fujitsu::ResultStatusTable.ValueIgnoringCase(text); },
      doc.c_str());

  doc = docs.timing_detailed.Lookup("anneal_time");
  detailed.def_readonly("anneal_time", &Detailed::anneal_time, doc.c_str());

  BindClientTiming<Client>(timing);
  doc = docs.timing.Lookup("cpu_time");
  timing.def_readonly("cpu_time", &Timing::cpu_time, doc.c_str());
  doc = docs.timing.Lookup("queue_time");
  timing.def_readonly("queue_time", &Timing::queue_time, doc.c_str());
  doc = docs.timing.Lookup("solve_time");
  timing.def_readonly("solve_time", &Timing::solve_time, doc.c_str());
  doc = docs.timing.Lookup("total_elapsed_time");
  timing.def_readonly("total_elapsed_time", &Timing::total_elapsed_time, doc.c_str());
  doc = docs.timing.Lookup("detailed");
  timing.def_readonly("detailed", &Timing::detailed, doc.c_str());
}

}  // namespace

// Each call below makes five classes for its family, besides the shared solution class. It should
// run once per process, as pybind11 refuses to register the same C++ types again.
void register_fujitsu_da_clients(py::module_& client, const std::string& prefix, const std::string& suffix) {
  // With the prefix "Fujitsu" and the suffix "Client", the family "DASolver" becomes
  // "FujitsuDASolverClient"; the result and timing names are then built on top of that.
  auto name = [&](const char* family) { return prefix + family + suffix; };
  RegisterFamily<fujitsu::DAPTSolverClientParameters>(client, name("DAPTSolver"));
  RegisterFamily<fujitsu::DA2PTSolverClientParameters>(client, name("DA2PTSolver"));
  RegisterFamily<fujitsu::DASolverExpertClientParameters>(client, name("DASolverExpert"));
  RegisterFamily<fujitsu::DA2SolverExpertClientParameters>(client, name("DA2SolverExpert"));
  RegisterFamily<fujitsu::DAMixedModeSolverClientParameters>(client, name("DAMixedModeSolver"));
  RegisterFamily<fujitsu::DA2MixedModeSolverClientParameters>(client, name("DA2MixedModeSolver"));
  RegisterFamily<fujitsu::DASolverClientParameters>(client, name("DASolver"));
  RegisterFamily<fujitsu::DA2SolverClientParameters>(client, name("DA2Solver"));
}

}  // namespace corvane::bind
