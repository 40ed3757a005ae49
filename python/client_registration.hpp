// Registration of the solver clients into the `client` submodule, each
// called once by the module's initialisation with the client's Python name.
#pragma once

#include <pybind11/pybind11.h>

#include <string>

namespace corvane::bind {

namespace py = pybind11;

// <name>Parameters, <name>, <name>Result, ClientSolution (for the first
// client registered) and <name>ResultTiming.
void register_veltrona_client(py::module_& client, const std::string& name);
void register_external_process_client(py::module_& client, const std::string& name);
void register_abs_client(py::module_& client, const std::string& name);
// The Toshiba client adds <name>StatisticalInformation, <name>TspData,
// <name>QapData and <name>ShiftData.
void register_toshiba_client(py::module_& client, const std::string& name);
void register_hitachi_client(py::module_& client, const std::string& name);
// The Gurobi client adds <name>ResultStatus.
void register_gurobi_client(py::module_& client, const std::string& name);
// Into `client.ocean`: the D-Wave sampler and Leap hybrid clients, and
// set_relay_settings; then the four DWaveClient... aliases in `client`.
void register_dwave_sampler_client(py::module_& ocean, const std::string& name);
void register_leap_hybrid_sampler_client(py::module_& ocean, const std::string& name);
void register_dwave_aliases(py::module_& client, py::module_& ocean);
// The eight Digital Annealer families of the first two generations, each
// with its classes named prefix + family + suffix (+ "Result", ...), and
// its parameter class "Fujitsu" + family + "ClientParameters".
void register_fujitsu_da_clients(py::module_& client, const std::string& prefix, const std::string& suffix);
// FujitsuDA3SolverClientParameters, prefix + "DA3Solver" + suffix and its
// ResultProgress, Result and ResultTiming classes.
void register_fujitsu_da3_client(py::module_& client, const std::string& prefix, const std::string& suffix);

// set_trusted_certificates and trusted_certificates: the certificates every
// web client trusts besides the platform's own; and the translation of an
// interrupted wait into KeyboardInterrupt for every client.
void register_http_settings(py::module_& client);

}  // namespace corvane::bind
