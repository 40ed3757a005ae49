// What differs between the eight Digital Annealer client families: their
// endpoint generation, the key their parameters travel under, their names;
// and between the two generations: the version segment of the paths, the
// letter case of the API-key header and the number of variables.
#pragma once

#include <cstddef>

#include "client/fujitsu/parameters.hpp"

namespace libkavit::client::fujitsu {

template <class Params>
struct Family;

#define CORVANE_FUJITSU_FAMILY(P, E, KEY, NAME, DESCRIPTIVE)        \
  template <>                                                       \
  struct Family<P> {                                                \
    static constexpr EndpointVersion kEndpoint = EndpointVersion::E; \
    static constexpr const char* kRequestKey = KEY;                 \
    static constexpr const char* kName = NAME;                      \
    static constexpr const char* kDescriptiveName = DESCRIPTIVE;    \
  };

CORVANE_FUJITSU_FAMILY(DAPTSolverClientParameters, V1, "fujitsuDAPT", "DAPTSolver", "FujitsuDAPTSolver")
CORVANE_FUJITSU_FAMILY(DA2PTSolverClientParameters, V2, "fujitsuDA2PT", "DA2PTSolver", "FujitsuDA2PTSolver")
CORVANE_FUJITSU_FAMILY(DASolverExpertClientParameters, V1, "fujitsuDA", "DASolverExpert",
                       "FujitsuDASolver expert mode")
CORVANE_FUJITSU_FAMILY(DA2SolverExpertClientParameters, V2, "fujitsuDA2", "DA2SolverExpert",
                       "FujitsuDA2Solver expert mode")
CORVANE_FUJITSU_FAMILY(DAMixedModeSolverClientParameters, V1, "fujitsuDAMixedMode", "DAMixedModeSolver",
                       "FujitsuDAMixedModeSolver")
CORVANE_FUJITSU_FAMILY(DA2MixedModeSolverClientParameters, V2, "fujitsuDA2MixedMode", "DA2MixedModeSolver",
                       "FujitsuDA2MixedModeSolver")
CORVANE_FUJITSU_FAMILY(DASolverClientParameters, V1, "fujitsuDA", "DASolver", "FujitsuDASolver")
CORVANE_FUJITSU_FAMILY(DA2SolverClientParameters, V2, "fujitsuDA2", "DA2Solver", "FujitsuDA2Solver")

#undef CORVANE_FUJITSU_FAMILY

template <EndpointVersion E>
struct Generation;

template <>
struct Generation<EndpointVersion::V1> {
  static constexpr const char* kApiVersion = "v1";
  static constexpr const char* kKeyHeader = "X-API-Key";
  static constexpr std::size_t kNumBits = 1024;
};

template <>
struct Generation<EndpointVersion::V2> {
  static constexpr const char* kApiVersion = "v2";
  static constexpr const char* kKeyHeader = "X-Api-Key";
  static constexpr std::size_t kNumBits = 8192;
};

// The service's public API base URL, the default of every client's url.
inline constexpr const char* kDefaultUrl = "https://api.aispf.global.fujitsu.com/da";

}  // namespace libkavit::client::fujitsu
