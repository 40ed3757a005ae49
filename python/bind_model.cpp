// The quadratic model area: the QuadratizationMethod enumeration, the four
// model classes (which name it in their signatures and defaults) with the
// facts their constructors' refusals give, then the operators by which
// constraints, terms and lists make models.
#include <pybind11/pybind11.h>

#include "core/quadratize_state.hpp"
#include "python/bind_model.hpp"
#include "python/model_init_facts.hpp"
#include "python/model_registration.hpp"

namespace corvane::bind {

void register_quadratic_model_module(py::module_& m, const std::string& suffix) {
  using Method = libkavit::QuadratizationMethod;
  // DEFAULT is a second name of ISHIKAWA_KZFD, registered after it so that
  // the value prints by its first name. The value 4 has no Python name.
  py::enum_<Method>(m, "QuadratizationMethod")
      .value("ISHIKAWA", Method::ISHIKAWA)
      .value("ISHIKAWA_KZFD", Method::ISHIKAWA_KZFD)
      .value("SUBSTITUTION", Method::SUBSTITUTION)
      .value("SUBSTITUTION_KZFD", Method::SUBSTITUTION_KZFD)
      .value("DEFAULT", Method::DEFAULT);

  libkavit::client::DocstringTable docs = make_quadratic_model_doc_table();
  bind_quadratic_model_class<libkavit::Binary, double>(m, "Binary" + suffix, docs);
  bind_quadratic_model_class<libkavit::Binary, int>(m, "BinaryInt" + suffix, docs);
  bind_quadratic_model_class<libkavit::Ising, double>(m, "Ising" + suffix, docs);
  bind_quadratic_model_class<libkavit::Ising, int>(m, "IsingInt" + suffix, docs);
  add_model_constructor_facts(m);

  bind_model_making_operators<libkavit::Binary, double>();
  bind_model_making_operators<libkavit::Binary, int>();
  bind_model_making_operators<libkavit::Ising, double>();
  bind_model_making_operators<libkavit::Ising, int>();
}

}  // namespace corvane::bind
