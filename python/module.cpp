// The module's entry: the interpreter and version checks, submodules, then
// every area's registration in a fixed order. The order matters: a module
// function defined under a name that already exists becomes a further
// overload of it, tried after the earlier ones.
#include <pybind11/pybind11.h>

#include <atomic>
#include <exception>
#include <string>
#include <type_traits>

#include "client/external_process/external_process.hpp"
#include "client/http.hpp"
#include "client/interrupt.hpp"
#include "client/transport.hpp"
#include "core/memory.hpp"
#include "core/minor_embedding/random_engine.hpp"
#include "core/version.hpp"
#include "core/version_check.hpp"
#include "python/client_registration.hpp"
#include "python/common_base_guard.hpp"
#include "python/constraint_registration.hpp"
#include "python/model_registration.hpp"
#include "python/registration.hpp"
#include "python/setter_facts.hpp"
#include "python/signature_names.hpp"
#include "python/solver_registration.hpp"
#include "python/uninitialised_guard.hpp"

namespace py = pybind11;

namespace {

bool InterpreterFinalizing() {
#if PY_VERSION_HEX >= 0x030D0000
  return Py_IsFinalizing() != 0;
#else
  return _Py_IsFinalizing() != 0;
#endif
}

// Once the interpreter finalizes, it ends every thread that asks for it
// other than the one that finalizes it. A wait lets the interpreter go only
// on a thread that holds it, and while it finalizes only that thread does:
// a wait that starts then names the one thread that may take it back.
std::atomic<unsigned long> g_finalizing_thread{0};

void* ReleaseInterpreter() {
  if (!PyGILState_Check()) return nullptr;
  if (InterpreterFinalizing()) g_finalizing_thread.store(PyThread_get_thread_ident());
  return PyEval_SaveThread();
}

void ReacquireInterpreter(void* state) { PyEval_RestoreThread(static_cast<PyThreadState*>(state)); }

bool InterpreterEnding() {
  return InterpreterFinalizing() && PyThread_get_thread_ident() != g_finalizing_thread.load();
}

// The commands that solves still run, then the transport.
void EndAtProgramEnd() {
  libkavit::client::external_process::EndRunningCommands();
  libkavit::client::EndTransport();
}

// The binding library keeps its internals for the main interpreter alone: in
// any other its set-up waits for good for the interpreter lock that the
// importing thread already holds.
constexpr const char* kMainInterpreterOnly =
    "corvane runs only in the main interpreter, not in a sub-interpreter; run the application in the main "
    "interpreter (for a WSGI application under mod_wsgi: WSGIApplicationGroup %{GLOBAL})";

// Runs one step of the module's set-up, as the interpreter calls it. Outside
// the main interpreter the step is refused before anything of it runs
// (ImportError, and `refused` returned). Otherwise the step holds the
// interpreter from start to end, so that a program that ends meanwhile cannot
// end the importing thread inside it (python_code.hpp; the one part that runs
// Python code goes through there): the collector, which may run at any
// allocation and with it the program's finalizers, whose Python code would
// let the interpreter go, waits until the step is done.
template <class Step>
auto SetUpStep(std::invoke_result_t<Step&> refused, Step step) {
  if (PyInterpreterState_Get() != PyInterpreterState_Main()) {
    PyErr_SetString(PyExc_ImportError, kMainInterpreterOnly);
    return refused;
  }
  const int collecting = PyGC_Disable();
  const auto result = step();
  if (collecting) PyGC_Enable();
  return result;
}

}  // namespace

// The binding library's entry and slots, as PYBIND11_MODULE makes them, each
// behind SetUpStep; the set-up itself is PYBIND11_MODULE_EXEC's, below.
static int pybind11_exec_corvane(PyObject* module);

namespace {

PyObject* CreateModule(PyObject* spec, PyModuleDef* def) {
  return SetUpStep(nullptr, [&] { return py::detail::cached_create_module(spec, def); });
}

int ExecModule(PyObject* module) {
  return SetUpStep(-1, [module] { return pybind11_exec_corvane(module); });
}

py::detail::slots_array ModuleSlots() {
  py::detail::slots_array slots = py::detail::init_slots(&ExecModule);
  for (PyModuleDef_Slot& slot : slots) {
    if (slot.slot == Py_mod_create) slot.value = reinterpret_cast<void*>(&CreateModule);
  }
  return slots;
}

}  // namespace

extern "C" PYBIND11_EXPORT PyObject* PyInit_corvane();
extern "C" PYBIND11_EXPORT PyObject* PyInit_corvane() {
  return SetUpStep(nullptr, []() -> PyObject* {
    PYBIND11_CHECK_PYTHON_VERSION
    try {
      py::detail::ensure_internals();
      static py::detail::slots_array slots = ModuleSlots();
      static PyModuleDef def{PyModuleDef_HEAD_INIT, "corvane", nullptr, 0,      nullptr,
                             slots.data(),          nullptr,   nullptr, nullptr};
      return PyModuleDef_Init(&def);
    }
    PYBIND11_CATCH_INIT_EXCEPTIONS
    return nullptr;
  });
}

PYBIND11_MODULE_EXEC(corvane, m) {
  namespace bind = corvane::bind;

  const std::string compiled = std::to_string(PY_MAJOR_VERSION) + "." + std::to_string(PY_MINOR_VERSION);
  const char* runtime = Py_GetVersion();
  if (!libkavit::InterpreterVersionMatches(compiled, runtime))
    throw py::import_error(libkavit::InterpreterVersionMismatch(compiled, runtime));

  libkavit::KeepFreedMemoryForReuse();

  // A client that waits (for a service, a command) lets the interpreter's
  // other threads run meanwhile; a thread that does not hold the
  // interpreter has nothing to release.
  libkavit::client::SetInterpreterHooks(&ReleaseInterpreter, &ReacquireInterpreter, &InterpreterEnding);

  bind::register_exception_translation();

  // The program's own exit handlers (the atexit module's, registered before
  // or after this import) may still solve, on threads of their own too, so
  // running commands and the transport end after them: Py_AtExit's hooks
  // run once the interpreter has finalized, before the C library's exit
  // handlers tear the TLS library down. From then on the threads of daemon
  // solves stop at the transport's door, and no group of a command they ran
  // outlives the program. Should the hooks be full, the C exit handlers of
  // the transport and of the command client end both at the next moment.
  Py_AtExit(&EndAtProgramEnd);

  try {
    libkavit::minor_embedding::SeedFromSystem(libkavit::minor_embedding::embedding_random_engine);
    m.attr("__version__") = libkavit::kVersion;
    py::module_ constraint = m.def_submodule("constraint");
    py::module_ client = m.def_submodule("client");

    bind::register_poly(m, "Poly");
    bind::register_constraint_module(m, constraint, "Constraint");
    bind::register_quadratic_model_module(m, "QuadraticModel");
    bind::register_solver(m, "Solver");
    bind::register_matrix_module(m, "Matrix");
    bind::register_array_module(m, constraint, "Array");
    bind::add_integer_setter_facts();

    // Into `client`, in this order, each client's registration:
    bind::register_veltrona_client(client, "VeltronaClient");
    bind::register_fujitsu_da_clients(client, "Fujitsu", "Client");
    bind::register_fujitsu_da3_client(client, "Fujitsu", "Client");
    bind::register_toshiba_client(client, "ToshibaClient");
    bind::register_hitachi_client(client, "HitachiClient");
    bind::register_external_process_client(client, "ExternalProcessClient");
    bind::register_http_settings(client);
    py::module_ ocean = client.def_submodule("ocean");
    bind::register_dwave_sampler_client(ocean, "DWaveSamplerClient");
    bind::register_leap_hybrid_sampler_client(ocean, "LeapHybridSamplerClient");
    bind::register_abs_client(client, "ABSClient");
    bind::register_gurobi_client(client, "GurobiClient");
    bind::register_dwave_aliases(client, ocean);

    // After everything is bound: signatures name the classes, no function
    // may read an instance whose __init__ never ran, and no instance may
    // change its class to one holding another C++ type.
    bind::name_classes_in_signatures(m);
    bind::guard_uninitialised_instances(m);
    bind::guard_common_base();
  } catch (const std::exception& e) {
    // A pending Python error reads as its type and message.
    throw py::import_error(e.what());
  }
}
