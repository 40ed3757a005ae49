// Settings shared by every web client of the `client` submodule.
#include <pybind11/pybind11.h>

#include <exception>
#include <string>

#include "client/http.hpp"
#include "client/interrupt.hpp"
#include "python/client_registration.hpp"

namespace corvane::bind {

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

  // Ctrl-C during any client's wait (and so during a solver's solve) reaches
  // Python as the interpreter's own KeyboardInterrupt, as if the interpreter
  // had taken the signal. Module-local, so it comes before the module's
  // general translators whatever their order. The Gurobi client throws a
  // plain runtime error instead and stays a RuntimeError.
  py::register_local_exception_translator([](std::exception_ptr p) {
    try {
      if (p) std::rethrow_exception(p);
    } catch (const libkavit::client::Interrupted&) {
      PyErr_SetNone(PyExc_KeyboardInterrupt);
    }
  });
}

}  // namespace corvane::bind
