// The one table of clients a Solver can drive, in the order of the solver's
// alternatives. A new client adds its pipeline header and its type here;
// everything that is done per client (constructors, solve dispatch, the
// client property, the execution time) is generated from this list.
#pragma once

#include <variant>

#include "solver/pipeline_external_process.hpp"
#include "solver/solver.hpp"

namespace libkavit {

template <class... Clients>
struct ClientList {
  using Variant = std::variant<Solver<Clients>...>;
};

// Alternative 0 is the default client of Solver().
using SolverClients = ClientList<client::ExternalProcessAnnealerClient>;

using SolverVariant = SolverClients::Variant;

}  // namespace libkavit
