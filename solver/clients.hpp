// The one table of clients a Solver can drive, in the order of the solver's
// alternatives. A new client adds its pipeline header and its type here;
// everything that is done per client (constructors, solve dispatch, the
// client property, the execution time) is generated from this list.
#pragma once

#include <variant>

// One pipeline header per client.
#include "solver/pipeline_abs.hpp"
#include "solver/pipeline_external_process.hpp"
#include "solver/pipeline_veltrona.hpp"
#include "solver/pipeline_toshiba.hpp"
#include "solver/pipeline_hitachi.hpp"
#include "solver/pipeline_gurobi.hpp"
#include "solver/pipeline_dwave.hpp"
#include "solver/pipeline_fujitsu_da3.hpp"
#include "solver/pipeline_fujitsu.hpp"
#include "solver/solver.hpp"

namespace libkavit {

template <class... Clients>
struct ClientList {
  using Variant = std::variant<Solver<Clients>...>;
};

// Alternative 0 is the default client of Solver(). One client a line, in
// the order of the alternatives.
using SolverClients = ClientList<
    client::VeltronaClient  //                                   0
    , client::ExternalProcessAnnealerClient  //                  1
    , client::ToshibaSbmClient  //                               2
    , client::FujitsuDASolverClient  //                          3
    , client::FujitsuDAMixedModeSolverClient  //                 4
    , client::FujitsuDASolverExpertClient  //                    5
    , client::FujitsuDAPTSolverClient  //                        6
    , client::FujitsuDA2SolverClient  //                         7
    , client::FujitsuDA2MixedModeSolverClient  //                8
    , client::FujitsuDA2SolverExpertClient  //                   9
    , client::FujitsuDA2PTSolverClient  //                       10
    , client::FujitsuDA3SolverClient  //                         11
    , client::DWaveSamplerClient  //                             12
    , client::LeapHybridSamplerClient  //                        13
    , client::ABSClient  //                                      14
    , client::GurobiClient  //                                   15
    , client::HitachiClient  //                                  16
    >;

using SolverVariant = SolverClients::Variant;

}  // namespace libkavit
