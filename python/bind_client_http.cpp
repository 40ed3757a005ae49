// Settings shared by every web client of the `client` submodule.
#include <pybind11/pybind11.h>

#include <csignal>
#include <exception>
#include <memory>
#include <string>

#include "client/http.hpp"
#include "client/trust_store.hpp"
#include "client/interrupt.hpp"
#include "python/client_registration.hpp"

namespace corvane::bind {
namespace {

using libkavit::client::SigintPolicy;

// SIGINT belongs to the program. A wait takes it over only where the
// interpreter itself would turn it into KeyboardInterrupt at once: on the
// main thread with Python's default handler. Called holding the interpreter
// whenever the waiting thread holds it at all.
SigintPolicy DecideSigintPolicy() {
  // Only the main thread of the main interpreter runs Python's handlers;
  // elsewhere they run on that thread as usual, and the wait checks nothing.
  if (!PyGILState_Check() || !_PyOS_IsMainThread()) return SigintPolicy::kHostAlone;
  py::error_scope pending;  // an error already set stays set
  try {
    py::module_ signal = py::module_::import("signal");
    if (signal.attr("getsignal")(SIGINT).is(signal.attr("default_int_handler")))
      return SigintPolicy::kOwnHandler;
  } catch (...) {
    // Not knowing the program's handler, the wait leaves SIGINT to it.
  }
  return SigintPolicy::kHostChecks;
}

// Frees what a handler raised, taking the interpreter for it (the last
// reference may go on a thread whose wait released it); after the
// interpreter ended there is nothing left to free, and a thread that
// neither holds the interpreter nor let it go in a wait leaves it unfreed.
void FreeRaised(void* error) {
  if (!Py_IsInitialized()) return;
  const libkavit::client::InterpreterHeld held;
  if (PyGILState_Check()) Py_DECREF(static_cast<PyObject*>(error));
}

// Runs the program's pending signal handlers (the wait holds the
// interpreter for it); returns what one raised, with its traceback, or
// nullptr.
std::shared_ptr<void> RunSignalHandlers() {
  if (PyErr_CheckSignals() == 0) return nullptr;
#if PY_VERSION_HEX >= 0x030C0000
  PyObject* value = PyErr_GetRaisedException();
#else
  PyObject* type = nullptr;
  PyObject* value = nullptr;
  PyObject* trace = nullptr;
  PyErr_Fetch(&type, &value, &trace);
  PyErr_NormalizeException(&type, &value, &trace);
  if (value && trace) PyException_SetTraceback(value, trace);
  Py_XDECREF(type);
  Py_XDECREF(trace);
#endif
  if (!value) return nullptr;
  try {
    return std::shared_ptr<void>(value, FreeRaised);
  } catch (...) {
    return nullptr;  // the control block could not be made; the value is freed
  }
}

// Raises again what the program's handler raised during a wait.
void RestoreRaised(PyObject* value) {
  Py_INCREF(value);
#if PY_VERSION_HEX >= 0x030C0000
  PyErr_SetRaisedException(value);
#else
  PyObject* type = reinterpret_cast<PyObject*>(Py_TYPE(value));
  Py_INCREF(type);
  PyErr_Restore(type, value, PyException_GetTraceback(value));
#endif
}

}  // namespace

void register_http_settings(py::module_& client) {
  client.def(
      "set_trusted_certificates",
      [](const std::string& path) { libkavit::client::SetTrustedCertificates(path); }, py::arg("path"),
      "Trust the certificates of a CA bundle file or a hashed CA directory for HTTPS, besides the platform's\n"
      "own trust store. An empty path trusts the platform's store alone. Server certificates and host names\n"
      "are always verified.\n");
  client.def(
      "trusted_certificates", [] { return libkavit::client::TrustedCertificates(); },
      "The path given to :func:`set_trusted_certificates`, or the empty string.\n");

  libkavit::client::SetSignalHooks(DecideSigintPolicy, RunSignalHandlers);

  // Ctrl-C during any client's wait (and so during a solver's solve) reaches
  // Python as the interpreter's own KeyboardInterrupt, as if the interpreter
  // had taken the signal; what the program's own handler raised during a
  // wait is raised again as it was. Module-local, so it comes before the
  // module's general translators whatever their order. The Gurobi client
  // throws a plain runtime error for Ctrl-C instead and stays a RuntimeError.
  py::register_local_exception_translator([](std::exception_ptr p) {
    try {
      if (p) std::rethrow_exception(p);
    } catch (const libkavit::client::HostHandlerRaised& e) {
      if (auto* value = static_cast<PyObject*>(e.error().get()))
        RestoreRaised(value);
      else
        PyErr_SetNone(PyExc_KeyboardInterrupt);
    } catch (const libkavit::client::Interrupted&) {
      PyErr_SetNone(PyExc_KeyboardInterrupt);
    }
  });
}

}  // namespace corvane::bind
