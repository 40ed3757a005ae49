// The Python classes every solver client shares: the one solution class
// ClientSolution, a result class and a timing class per client, and the
// client's common members (version, num_bits and the eight solve overloads).
// Each client's registration creates its classes, calls these binders in
// order and then adds its own members.
#pragma once

#include <Python.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>

#include "client/accessor.hpp"
#include "client/docstring.hpp"
#include "client/result.hpp"
#include "core/matrix.hpp"
#include "core/poly.hpp"
#include "core/poly_python_support.hpp"
#include "python/model_init_facts.hpp"

namespace corvane::bind {

namespace py = pybind11;

// The docstring tables of one client's classes.
struct ClientDocTables {
  libkavit::client::DocstringTable parameters;
  libkavit::client::DocstringTable client;
  libkavit::client::DocstringTable result;
  libkavit::client::DocstringTable solution;
  libkavit::client::DocstringTable timing;
};

// Client classes and their results are held through shared ownership: a
// Solver hands out its own client and its latest result as Python objects
// that stay valid when the solver's state is replaced.
template <class T>
using SharedClass = py::class_<T, py::smart_holder>;
using ClientSolutionClass = SharedClass<libkavit::client::ClientSolution<double>>;
template <class Client>
using ClientResultClass = SharedClass<libkavit::client::ClientResult<Client, std::nullptr_t>>;
template <class Client>
using ClientTimingClass = SharedClass<libkavit::client::Timing<Client, std::nullptr_t>>;

// Client registrations so far in this process: the first one creates the
// shared ClientSolution class, whatever the order of registration.
inline int& ClientRegistrationCount() {
  static int count = 0;
  return count;
}

// values (a new list), energy, frequency.
inline void BindClientSolution(ClientSolutionClass& cls, libkavit::client::DocstringTable& table) {
  using S = libkavit::client::ClientSolution<double>;
  std::string doc = table.Lookup("values");
  cls.def_property_readonly("values", [](const S& s) { return s.values; }, doc.c_str());
  doc = table.Lookup("energy");
  cls.def_readonly("energy", &S::energy, doc.c_str());
  doc = table.Lookup("frequency");
  cls.def_readonly("frequency", &S::frequency, doc.c_str());
}

// Counts this registration and, when it is the first, creates ClientSolution
// in `module` with the texts of `table`.
inline void RegisterClientSolutionOnce(py::module_& module, libkavit::client::DocstringTable& table) {
  if (ClientRegistrationCount()++ != 0) return;
  const std::string doc = table.Lookup("__class__");
  ClientSolutionClass cls(module, "ClientSolution", doc.c_str());
  BindClientSolution(cls, table);
}

// A new list whose items are views of the solutions stored in the result
// `self`; each keeps the result alive.
template <class R>
py::list SolutionViews(py::object self) {
  R& r = self.cast<R&>();
  py::list out(r.solutions.size());
  for (std::size_t i = 0; i < r.solutions.size(); ++i)
    out[i] = py::cast(&r.solutions[i], py::return_value_policy::reference_internal, self);
  return out;
}

// result[i] (a copy; no index from the end), len(result) and iteration
// (views that keep the result alive), for any result holding `solutions`.
// An index past the end raises IndexError with `index_text(result, index)`
// when that is given, else with an empty text (the client results).
template <class Class>
void BindSolutionSequence(Class& cls,
                          std::string (*index_text)(const typename Class::type&, std::size_t) = nullptr) {
  using R = typename Class::type;
  using S = typename decltype(R::solutions)::value_type;
  cls.def("__getitem__", [index_text](const R& r, std::size_t index) {
    if (index >= r.solutions.size()) {
      if (index_text) throw std::out_of_range(index_text(r, index));
      throw py::index_error();
    }
    return S(r.solutions[index]);
  });
  cls.def("__len__", [](const R& r) { return r.solutions.size(); });
  cls.def(
      "__iter__", [](const R& r) { return py::make_iterator(r.solutions.begin(), r.solutions.end()); },
      py::keep_alive<0, 1>());
}

// timing, solutions, annealing_time_ms, then indexing, length and iteration.
// Stored parts (timing, the items of solutions, the iterator's items) are
// views that keep the result alive; an index or a slice gives copies.
template <class Client>
void BindClientResult(ClientResultClass<Client>& cls, libkavit::client::DocstringTable& table) {
  using R = libkavit::client::ClientResult<Client, std::nullptr_t>;
  using S = libkavit::client::ClientSolution<double>;
  std::string doc = table.Lookup("timing");
  cls.def_readonly("timing", &R::timing, doc.c_str());
  doc = table.Lookup("solutions");
  cls.def_property_readonly("solutions", &SolutionViews<R>, doc.c_str());
  doc = table.Lookup("annealing_time_ms");
  cls.def_property_readonly(
      "annealing_time_ms",
      [](const R& r) {
        // Truncated toward zero; a non-finite time raises rather than wraps.
        PyObject* ms = PyLong_FromDouble(r.timing());
        if (!ms) throw py::error_already_set();
        return py::reinterpret_steal<py::int_>(ms);
      },
      doc.c_str());
  BindSolutionSequence(cls);
  cls.def("__getitem__", [](const R& r, const py::slice& slice) {
    py::ssize_t start = 0, stop = 0, step = 0, length = 0;
    if (!slice.compute(static_cast<py::ssize_t>(r.solutions.size()), &start, &stop, &step, &length))
      throw py::error_already_set();
    py::list out(length);
    for (py::ssize_t k = 0; k < length; ++k) out[k] = py::cast(S(r.solutions[start + k * step]));
    return out;
  });
}

// __call__: the annealing time in milliseconds. The client adds its fields.
template <class Client>
void BindClientTiming(ClientTimingClass<Client>& cls) {
  using T = libkavit::client::Timing<Client, std::nullptr_t>;
  cls.def("__call__", [](const T& t) { return t(); });
}

// The problem a client is handed: the caller's polynomial or matrix as it is
// now, in a copy that shares its term table or cells (a count raised), taken
// before the client makes any Python object or lets the interpreter go. What
// the client sends, checks, retries and reports all comes from it.
template <class V, class C>
libkavit::Poly<V, C> ProblemSnapshot(libkavit::Poly<V, C>& poly) {
  return libkavit::ShareForReading(poly);
}
template <class V, class T>
libkavit::CoefficientMatrix<V, T> ProblemSnapshot(const libkavit::CoefficientMatrix<V, T>& matrix) {
  return matrix;
}

// version, num_bits and solve for the four polynomial classes (one
// positional argument) and the four matrix classes (matrix, constant with
// default 0). The client supplies a Solve for each input kind. The client
// releases the interpreter only while it waits (its InterruptScope), never
// while it reads its own settings, which another thread could be changing:
// what a wait needs is copied before it starts, so a write from another
// thread counts from the next solve on. A solve that no overload takes names
// the matrix classes for data given as the matrix.
//
// The problem is handed over as a snapshot (see ProblemSnapshot): Python
// code may run during a solve (the collector's finalizers whenever a Python
// object is made, and with them signal handlers and other threads; other
// threads whenever the interpreter is let go), and a write it makes to the
// caller's matrix or polynomial lands on the caller's object only.
template <class Client>
void BindClientMethods(SharedClass<Client>& cls, libkavit::client::DocstringTable& table) {
  using libkavit::Binary;
  using libkavit::Ising;
  std::string doc = table.Lookup("version");
  cls.def_property_readonly("version", [](const Client&) { return std::string(Client::version); }, doc.c_str());
  doc = table.Lookup("num_bits");
  cls.def_property_readonly("num_bits", [](const Client&) { return Client::num_bits; }, doc.c_str());

  auto def_poly = [&](auto tag) {
    using P = typename decltype(tag)::type;
    cls.def(
        "solve", [](const Client& c, P& poly) { return c.Solve(ProblemSnapshot(poly)); }, py::arg("poly"),
        py::pos_only());
  };
  def_poly(std::type_identity<libkavit::Poly<Binary, double>>{});
  def_poly(std::type_identity<libkavit::Poly<Binary, int>>{});
  def_poly(std::type_identity<libkavit::Poly<Ising, double>>{});
  def_poly(std::type_identity<libkavit::Poly<Ising, int>>{});

  auto def_matrix = [&](auto tag, auto zero, const char* text) {
    using M = typename decltype(tag)::type;
    using K = decltype(zero);
    cls.def(
        "solve",
        [](const Client& c, const M& matrix, K constant) { return c.Solve(ProblemSnapshot(matrix), constant); },
        py::arg("matrix"), py::arg("constant") = zero, text);
  };
  def_matrix(std::type_identity<libkavit::QuboMatrix<double>>{}, 0.0, "");
  def_matrix(std::type_identity<libkavit::QuboMatrix<int>>{}, 0, "");
  def_matrix(std::type_identity<libkavit::IsingMatrix<double>>{}, 0.0, "");
  doc = table.Lookup("solve");
  def_matrix(std::type_identity<libkavit::IsingMatrix<int>>{}, 0, doc.c_str());
  add_solve_facts(cls);
}

// A read-write property over one accessor member of `Owner` or of a class it
// derives from: the getter gives the stored value (None while an optional
// one is unset), the setter takes the accessor's value type.
template <class Owner, class Holder, class Stored, class Value>
void DefAccessorProperty(SharedClass<Owner>& cls, libkavit::client::DocstringTable& table, const char* name,
                         libkavit::client::Accessor<Stored, Value> Holder::*member) {
  const std::string doc = table.Lookup(name);
  cls.def_property(
      name, [member](const Owner& o) { return (o.*member).get(); },
      [member](Owner& o, const Value& v) { (o.*member).set(v); }, doc.c_str());
}

// request_timeout and max_answer_size of a web client: each reads the value
// in force (the default while unset) and takes None to go back to it.
template <class Client>
void BindWireLimits(SharedClass<Client>& cls) {
  cls.def_property(
      "request_timeout", [](const Client& c) { return c.request_timeout.get(); },
      [](Client& c, std::optional<double> v) { c.request_timeout.set(v); },
      "Seconds one web request may take in whole, from connecting to the last byte of the answer\n"
      "(a slow answer counts, not only silence). Going over raises the client's error naming the\n"
      "path and the limit. Unset, it is the longest the service may work on one request as the\n"
      "client's parameters stand (its solve timeout or polling_timeout; ten minutes where no time\n"
      "is stated) plus one minute for the service's own work; a poll also ends by what is left of\n"
      "polling_timeout plus five seconds. Assign None to go back to the default.\n\n"
      ":type: :obj:`float`\n");
  cls.def_property(
      "max_answer_size", [](const Client& c) { return c.max_answer_size.get(); },
      [](Client& c, std::optional<std::size_t> v) { c.max_answer_size.set(v); },
      "Bytes of the largest answer taken from the service, after gunzip (its headers get a\n"
      "further 1 MiB). Going over raises the client's error with the limit in the text. Unset, it\n"
      "is 16 bytes per value of every solution the parameters can ask for on the largest problem\n"
      "the service takes, and at least 256 MiB. Assign None to go back to the default.\n\n"
      ":type: :obj:`int`\n");
}

// __init__(token="", url="", proxy=""): an empty text keeps the client's
// default.
template <class Client>
void BindTokenUrlProxyInit(SharedClass<Client>& cls) {
  cls.def(py::init([](const std::string& token, const std::string& url, const std::string& proxy) {
            Client c;
            if (!token.empty()) c.token.set(token);
            if (!url.empty()) c.url.set(url);
            if (!proxy.empty()) c.proxy.set(proxy);
            return c;
          }),
          py::arg("token") = "", py::arg("url") = "", py::arg("proxy") = "");
}

}  // namespace corvane::bind
