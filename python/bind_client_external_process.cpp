// ExternalProcessClient and its parameter, result and timing classes.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <optional>
#include <string>

#include "client/external_process/external_process.hpp"
#include "python/bind_client.hpp"
#include "python/client_registration.hpp"

namespace corvane::bind {

namespace {

using Client = libkavit::client::ExternalProcessAnnealerClient;

// Every text of this client's classes is empty.
ClientDocTables MakeExternalProcessDocTables() {
  ClientDocTables t;
  // Enters the class key first and then one key per member, all with empty texts, so a table lists
  // what belongs to its class without describing it.
  auto fill = [](libkavit::client::DocstringTable& table, std::initializer_list<const char*> members) {
    table.AddClass("__class__", "");
    for (const char* m : members) table.AddMember(m, "", "");
  };
  fill(t.parameters, {"timeout", "command"});
  fill(t.client, {"__init__", "parameters", "version", "num_bits", "solve"});
  fill(t.result, {"timing", "solutions", "annealing_time_ms"});
  fill(t.solution, {"values", "energy", "frequency"});
  fill(t.timing, {"annealing_time", "__call__"});
  return t;
}

}  // namespace

void register_external_process_client(py::module_& client, const std::string& name) {
  using Parameters = Client::Parameters;
  using Timing = libkavit::client::Timing<Client, std::nullptr_t>;
  ClientDocTables docs = MakeExternalProcessDocTables();

  // Every class exists before any member is defined, so that signatures show
  // the Python names of the others.
  SharedClass<Parameters> parameters(client, (name + "Parameters").c_str());
  SharedClass<Client> cls(client, name.c_str());
  ClientResultClass<Client> result(client, (name + "Result").c_str());
  RegisterClientSolutionOnce(client, docs.solution);
  ClientTimingClass<Client> timing(client, (name + "ResultTiming").c_str());

  // An unset timeout reads as None and a set one as its bare tick count: storing 1500 reads back
  // as 1500. The setter takes a plain integer, so pybind11 refuses None with a TypeError, and a
  // timeout once set cannot be cleared through this property.
  parameters.def_property(
      "timeout",
      [](const Parameters& p) -> std::optional<long long> {
        const auto& t = p.timeout.get();
        if (!t) return std::nullopt;
        return t->count();
      },
      [](Parameters& p, long long ms) { p.timeout.set(Client::Milliseconds(ms)); });
  parameters.def_property(
      "command", [](const Parameters& p) { return p.command.get(); },
      [](Parameters& p, const std::string& command) { p.command.set(command); });

  BindClientMethods(cls, docs.client);
  // An empty command is not stored, so the client keeps the command state it was constructed with.
  // The argument is positional only; passing command= by keyword raises a TypeError.
  cls.def(py::init([](const std::string& command) {
            Client c;
            if (!command.empty()) c.parameters.command.set(command);
            return c;
          }),
          py::arg("command"), py::pos_only());
  // Read-only concerns the attribute alone: client.parameters.timeout = 5 changes the client's own
  // parameters, because pybind11 returns a reference into the client and keeps the client alive
  // for it, while assigning a new object to client.parameters raises an AttributeError.
  cls.def_readonly("parameters", &Client::parameters);

  BindClientResult<Client>(result, docs.result);

  BindClientTiming<Client>(timing);
  timing.def_readonly("annealing_time", &Timing::annealing_time);
}

}  // namespace corvane::bind
