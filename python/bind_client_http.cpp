// Settings shared by every web client of the `client` submodule.
#include <pybind11/pybind11.h>

#include <string>

#include "client/http.hpp"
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
}

}  // namespace corvane::bind
