// A client that solves quadratic binary problems with a Gurobi library the
// user has installed, found and opened at run time (library.hpp). Every
// input becomes a Gurobi model of binary variables whose objective is the
// problem; the constraints of a binary quadratic model become Gurobi
// constraints (linear ones in one batch, quadratic ones each on its own)
// instead of penalties. Spin inputs are solved in binary form (s = 2x - 1).
// Optimisation and tuning run on a worker thread that Ctrl-C stops through
// the library's own terminate call.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "client/accessor.hpp"
#include "client/gurobi/library.hpp"
#include "client/result.hpp"
#include "core/constraint_penalty.hpp"
#include "core/constraint_term.hpp"
#include "core/matrix.hpp"
#include "core/model.hpp"
#include "core/poly.hpp"

namespace libkavit::client {

class GurobiClient;

template <>
struct Timing<GurobiClient, std::nullptr_t> : TimingBase<Timing<GurobiClient, std::nullptr_t>> {
  // Run time of the optimisation in seconds, as the library reports it.
  double runtime = 0.0;
  double AnnealingTimeMs() const { return runtime * 1000.0; }
};

template <>
struct ClientResult<GurobiClient, std::nullptr_t> : ClientResultBase<GurobiClient> {
  struct Status {
    bool optimal = false;     // value == 2
    bool time_limit = false;  // value == 9
    int value = 0;
    std::string status_code;
  };
  Timing<GurobiClient, std::nullptr_t> timing{};
  Status status{};
};

// A library call that failed: "<code>: <the library's error text>".
class GurobiError : public CodedClientError {
 public:
  using CodedClientError::CodedClientError;
};

// The extension that decides a Gurobi file's format: the last one of the
// file name, or the one before it when the last is a compression suffix
// (.zip, .gz, .bz2, .7z). "out/model.lp.gz" gives ".lp", "model.gz" and
// "dir.x/model" give "", ".lp" gives ".lp".
std::string GetFileExtension(const std::string& path);

// The name of a Gurobi status code ("OPTIMAL" for 2); "UNKNOWN" for a code
// outside the table.
std::string GurobiStatusName(int code);

// Owns a model and frees it when dropped.
struct GurobiModelDeleter {
  void operator()(GRBmodel* model) const noexcept;
};
using GurobiModel = std::unique_ptr<GRBmodel, GurobiModelDeleter>;

// ---- native constraints ----------------------------------------------------------

namespace gurobi_detail {

// What one constraint term becomes: a polynomial, a condition kind and a
// bound (a constraint without a usable condition becomes penalty == 0).
template <class CC>
struct NativeConstraint {
  const Poly<Binary, CC>* poly;
  std::int32_t kind;
  CC bound;
};

template <class CC, class W>
NativeConstraint<CC> ChooseNative(const SentConstraint<Binary, CC, W>& term) {
  const auto& c = *term.constraint;
  if (c.condition && term.poly) return {term.poly, c.condition->kind, c.condition->value};
  return {term.penalty, 0, CC(0)};
}

// 1 + the largest variable index of the polynomial; 1 without variables.
template <class V, class C>
std::uint64_t VariableSpan(const Poly<V, C>& p) {
  std::uint64_t n = 1;
  for (const auto& [t, c] : p.terms)
    if (t.size() > 0) n = std::max<std::uint64_t>(n, std::uint64_t(t.indices.back()) + 1);
  return n;
}

// Linear constraints gathered for one batched call.
struct LinearBatch {
  std::vector<int> begin;
  std::vector<int> index;
  std::vector<double> value;
  std::vector<char> sense;
  std::vector<double> rhs;
};

// How far a strict real bound moves into the side it allows: the library
// takes a point up to its feasibility tolerance past a bound, and the
// answer is checked against the strict bound itself, so the move is
// kStrictToleranceFactor times the tolerance in force on `model` (its
// FeasibilityTol, 1e-6 unless a parameter file sets another). The factor
// leaves room for the library's own rounding of scaled rows.
inline constexpr double kStrictToleranceFactor = 10.0;
double StrictRealShift(GRBmodel* model);

// Appends the constraint (polynomial, kind, bound) to the model: a linear
// one to the batch, a quadratic one at once (an equality as two).
// `strict_shift` is StrictRealShift of the model.
void AddNative(GRBmodel* model, LinearBatch& batch, const std::vector<std::pair<int, double>>& linear,
               const std::vector<std::tuple<int, int, double>>& quadratic, double rhs, std::int32_t kind,
               bool integer, double strict_shift);
void FlushLinear(GRBmodel* model, LinearBatch& batch);

template <class CC>
void AddConstraint(GRBmodel* model, LinearBatch& batch, const NativeConstraint<CC>& nc, double strict_shift) {
  std::vector<std::pair<int, double>> linear;
  std::vector<std::tuple<int, int, double>> quadratic;
  linear.reserve(nc.poly->size());
  double rhs = static_cast<double>(nc.bound);
  if constexpr (std::is_integral_v<CC>) {
    // Integer sums are exact; done in 64 bits so no bound minus constant wraps.
    std::int64_t r = nc.bound;
    for (const auto& [t, c] : nc.poly->terms)
      if (t.size() == 0) r -= c;
    rhs = static_cast<double>(r);
  }
  for (const auto& [t, c] : nc.poly->terms) {
    switch (t.size()) {
      case 0:
        if constexpr (!std::is_integral_v<CC>) rhs -= c;
        break;
      case 1: linear.emplace_back(static_cast<int>(t.indices[0]), static_cast<double>(c)); break;
      case 2: quadratic.emplace_back(static_cast<int>(t.indices[0]), static_cast<int>(t.indices[1]), static_cast<double>(c)); break;
      default: throw std::out_of_range("Poly must be quadratic");
    }
  }
  AddNative(model, batch, linear, quadratic, rhs, nc.kind, std::is_integral_v<CC>, strict_shift);
}

// Refuses a model of more variables than the library's 32-bit counts hold.
void CheckVariableCount(std::uint64_t n);

// The native form of every term, with `n` raised to cover their variables.
template <class CC, class W>
std::vector<NativeConstraint<CC>> ChooseAll(const SentConstraints<Binary, CC, W>& terms, std::uint64_t& n);

// Adds every constraint: the linear ones in one batched call (made even
// when there is none), each quadratic one on its own.
template <class CC>
void AddConstraints(GRBmodel* model, const std::vector<NativeConstraint<CC>>& natives);

}  // namespace gurobi_detail

class GurobiClient : public IClient<GurobiClient> {
  // The output files, declared before the accessors bound to them.
  struct Files {
    std::optional<std::string> write_model;
    std::optional<std::string> write_solution;
  };
  Files files_;

 public:
  using Result = ClientResult<GurobiClient, std::nullptr_t>;
  using Seconds = std::chrono::duration<double>;

  static constexpr const char* version = "v9.5.0";
  static constexpr std::int64_t num_bits = 2147483647;

  class Parameters {
   public:
    OptionalAccessor<Seconds> time_limit = BindOptionalAccessor(values_.time_limit, CheckTimeLimit);
    OptionalAccessor<Seconds> tune_time_limit = BindOptionalAccessor(values_.tune_time_limit, CheckTimeLimit);
    OptionalAccessor<std::string> prmfile = BindOptionalAccessor(values_.prmfile, CheckPrmfile);
    OptionalAccessor<int> threads = BindOptionalAccessor(values_.threads, CheckThreads);
    OptionalAccessor<double> node_file_start = BindOptionalAccessor(values_.node_file_start, CheckNodeFileStart);
    OptionalAccessor<std::string> node_file_dir = BindOptionalAccessor(values_.node_file_dir);
    OptionalAccessor<std::string> logfile = BindOptionalAccessor(values_.logfile);
    OptionalAccessor<int> mip_focus = BindOptionalAccessor(values_.mip_focus, CheckMipFocus);
    OptionalAccessor<double> heuristics = BindOptionalAccessor(values_.heuristics, CheckHeuristics);
    OptionalAccessor<std::string> tune_file = BindOptionalAccessor(values_.tune_file, CheckTuneFile);

    Parameters() = default;
    Parameters(const Parameters& o) : values_(o.values_) {}
    Parameters(Parameters&& o) noexcept : values_(std::move(o.values_)) {}
    Parameters& operator=(const Parameters& o) {
      values_ = o.values_;
      return *this;
    }
    Parameters& operator=(Parameters&& o) noexcept {
      values_ = std::move(o.values_);
      return *this;
    }

   private:
    struct Values {
      std::optional<Seconds> time_limit;
      std::optional<Seconds> tune_time_limit;
      std::optional<std::string> prmfile;
      std::optional<int> threads;
      std::optional<double> node_file_start;
      std::optional<std::string> node_file_dir;
      std::optional<std::string> logfile;
      std::optional<int> mip_focus;
      std::optional<double> heuristics;
      std::optional<std::string> tune_file;
    };
    static void CheckTimeLimit(const Seconds& s);
    static void CheckPrmfile(const std::string& path);
    static void CheckThreads(const int& n);
    static void CheckNodeFileStart(const double& v);
    static void CheckMipFocus(const int& v);
    static void CheckHeuristics(const double& v);
    static void CheckTuneFile(const std::string& path);

    Values values_;
  };

  // The library file to try before the default search; one string for the
  // whole process, read when the process's Gurobi environment is created.
  Accessor<std::string> gurobi_path = {[]() -> const std::string& { return GurobiPath(); },
                                       [](const std::string& path) { SetGurobiPath(path); }};
  // Model file written before optimising, solution file after; unset or
  // empty means none.
  OptionalAccessor<std::string> write_model = BindOptionalAccessor(files_.write_model, CheckWriteModel);
  OptionalAccessor<std::string> write_solution = BindOptionalAccessor(files_.write_solution, CheckWriteSolution);
  Parameters parameters;

  GurobiClient() = default;
  GurobiClient(const GurobiClient& o) : files_(o.files_), parameters(o.parameters) {}
  GurobiClient(GurobiClient&& o) noexcept : files_(std::move(o.files_)), parameters(std::move(o.parameters)) {}
  GurobiClient& operator=(const GurobiClient& o) {
    files_ = o.files_;
    parameters = o.parameters;
    return *this;
  }
  GurobiClient& operator=(GurobiClient&& o) noexcept {
    files_ = std::move(o.files_);
    parameters = std::move(o.parameters);
    return *this;
  }

  static std::string& GurobiPath();

  // ---- solve ------------------------------------------------------------------
  // Each builds the model, writes the model file, optimises, writes the
  // solution file, reads the result and frees the model. Spin inputs answer
  // -1/+1. `min_vars` makes the model hold at least that many variables
  // (the solver's logical variables that carry no term).
  Result Solve(const Poly<Binary, double>& poly, std::uint32_t min_vars = 0) const;
  Result Solve(const Poly<Binary, int>& poly, std::uint32_t min_vars = 0) const;
  Result Solve(const Poly<Ising, double>& poly, std::uint32_t min_vars = 0) const;
  Result Solve(const Poly<Ising, int>& poly, std::uint32_t min_vars = 0) const;
  Result Solve(const QuboMatrix<double>& matrix, double constant) const;
  Result Solve(const QuboMatrix<int>& matrix, int constant) const;
  Result Solve(const IsingMatrix<double>& matrix, double constant) const;
  Result Solve(const IsingMatrix<int>& matrix, int constant) const;

  // The objective with the constraints as Gurobi constraints (over the
  // objective's variables).
  template <class C, class CC, class W>
  Result Solve(const QuboMatrix<C>& objective, const SentConstraints<Binary, CC, W>& terms, C constant,
               std::uint32_t min_vars = 0) const {
    return Run(BuildModel(objective, terms, constant, min_vars));
  }
  template <class C, class CC, class W>
  Result Solve(const Poly<Binary, C>& objective, const SentConstraints<Binary, CC, W>& terms,
               std::uint32_t min_vars = 0) const {
    return Run(BuildModel(objective, terms, min_vars));
  }

  // ---- tune -------------------------------------------------------------------
  // Tunes the model a solve of the input would optimise (matrix inputs with
  // the constant 0) and writes the best parameter set to `tune_file`, or to a
  // new file in the temporary directory; returns its path, or nothing when
  // tuning found no parameter set.
  template <class C, class CC, class W>
  std::optional<std::string> Tune(QuadraticModel<Binary, C, CC, W>& model) const {
    if (model.matrix_input) {
      model.EnsureLogicalMatrix();
      return TuneModel(BuildModel(*model.input_matrix, model.LogicalConstraints(), C(0), model.NumLogicalVars()));
    }
    return TuneModel(BuildModel(model.LogicalObjective(), model.LogicalConstraints(), model.NumLogicalVars()));
  }
  template <class C, class CC, class W>
  std::optional<std::string> Tune(QuadraticModel<Ising, C, CC, W>& model) const {
    if (model.matrix_input) return Tune(model.LogicalModelMatrix().first, C(0));
    return Tune(model.LogicalModelPoly());
  }
  std::optional<std::string> Tune(const Poly<Binary, double>& poly) const;
  std::optional<std::string> Tune(const Poly<Binary, int>& poly) const;
  std::optional<std::string> Tune(const Poly<Ising, double>& poly) const;
  std::optional<std::string> Tune(const Poly<Ising, int>& poly) const;
  std::optional<std::string> Tune(const QuboMatrix<double>& matrix, double constant) const;
  std::optional<std::string> Tune(const QuboMatrix<int>& matrix, int constant) const;
  std::optional<std::string> Tune(const IsingMatrix<double>& matrix, double constant) const;
  std::optional<std::string> Tune(const IsingMatrix<int>& matrix, int constant) const;

  // ---- the steps --------------------------------------------------------------
  // The one environment of the process, made by the first model: loads the
  // library (gurobi_path first) and starts the environment. Throws
  // "Gurobi not correctly loaded" when no usable library is found, and
  // GurobiError with the library's code and text when it refuses to start
  // (for instance without a licence).
  static GRBenv* SharedEnv();
  static void CheckError(GRBenv* env, int code);

  // A new model with the client's parameters, `n` binary variables and the
  // objective; constraints, when given, as Gurobi constraints.
  GurobiModel BuildModel(const Poly<Binary, double>& poly, std::uint32_t min_vars = 0) const;
  GurobiModel BuildModel(const Poly<Binary, int>& poly, std::uint32_t min_vars = 0) const;
  GurobiModel BuildModel(const QuboMatrix<double>& matrix, double constant) const;
  GurobiModel BuildModel(const QuboMatrix<int>& matrix, int constant) const;
  template <class C, class CC, class W>
  GurobiModel BuildModel(const QuboMatrix<C>& objective, const SentConstraints<Binary, CC, W>& terms, C constant,
                         std::uint32_t min_vars = 0) const;
  template <class C, class CC, class W>
  GurobiModel BuildModel(const Poly<Binary, C>& objective, const SentConstraints<Binary, CC, W>& terms,
                         std::uint32_t min_vars = 0) const;

  void ApplyParameters(GRBmodel* model) const;

  // The objective of a model that has its `n` variables: linear
  // coefficients in one call, quadratic terms in one call, the constant.
  // A polynomial term of degree three or more throws "Poly must be
  // quadratic" before anything is sent.
  static void SetObjective(GRBmodel* model, const Poly<Binary, double>& poly, std::uint32_t n);
  static void SetObjective(GRBmodel* model, const Poly<Binary, int>& poly, std::uint32_t n);
  static void SetObjective(GRBmodel* model, const QuboMatrix<double>& matrix, double constant, std::uint32_t n);
  static void SetObjective(GRBmodel* model, const QuboMatrix<int>& matrix, int constant, std::uint32_t n);

  // Runs the library's optimisation (or tuning) on a worker thread; Ctrl-C
  // asks the library to stop, joins the worker and throws
  // "KeyboardInterrupt".
  static void OptimizeInterruptible(GRBmodel* model);
  static void TuneInterruptible(GRBmodel* model);
  static Result ReadResult(GRBmodel* model);

 private:
  static void SetGurobiPath(const std::string& path);
  static void CheckWriteModel(const std::string& path);
  static void CheckWriteSolution(const std::string& path);

  GurobiModel NewModel(std::uint32_t n) const;
  Result Run(GurobiModel model) const;
  std::optional<std::string> TuneModel(GurobiModel model) const;
  void WriteFile(GRBmodel* model, const std::optional<std::string>& path) const;
};

template <class CC, class W>
std::vector<gurobi_detail::NativeConstraint<CC>> gurobi_detail::ChooseAll(const SentConstraints<Binary, CC, W>& terms,
                                                                           std::uint64_t& n) {
  std::vector<NativeConstraint<CC>> natives;
  natives.reserve(terms.size());
  for (const auto& term : terms) {
    natives.push_back(ChooseNative(term));
    n = std::max(n, VariableSpan(*natives.back().poly));
  }
  CheckVariableCount(n);
  return natives;
}

template <class CC>
void gurobi_detail::AddConstraints(GRBmodel* model, const std::vector<NativeConstraint<CC>>& natives) {
  LinearBatch batch;
  batch.begin.reserve(natives.size());
  batch.sense.reserve(natives.size());
  batch.rhs.reserve(natives.size());
  const double strict_shift = natives.empty() ? 0.0 : StrictRealShift(model);
  for (const auto& nc : natives) AddConstraint(model, batch, nc, strict_shift);
  FlushLinear(model, batch);
}

template <class C, class CC, class W>
GurobiModel GurobiClient::BuildModel(const QuboMatrix<C>& objective, const SentConstraints<Binary, CC, W>& terms,
                                     C constant, std::uint32_t min_vars) const {
  std::uint64_t n = std::max<std::uint64_t>(objective.size(), min_vars);
  const auto natives = gurobi_detail::ChooseAll(terms, n);
  GurobiModel model = NewModel(static_cast<std::uint32_t>(n));
  SetObjective(model.get(), objective, constant, static_cast<std::uint32_t>(n));
  gurobi_detail::AddConstraints(model.get(), natives);
  return model;
}

template <class C, class CC, class W>
GurobiModel GurobiClient::BuildModel(const Poly<Binary, C>& objective, const SentConstraints<Binary, CC, W>& terms,
                                     std::uint32_t min_vars) const {
  std::uint64_t n = std::max<std::uint64_t>(gurobi_detail::VariableSpan(objective), min_vars);
  const auto natives = gurobi_detail::ChooseAll(terms, n);
  GurobiModel model = NewModel(static_cast<std::uint32_t>(n));
  SetObjective(model.get(), objective, static_cast<std::uint32_t>(n));
  gurobi_detail::AddConstraints(model.get(), natives);
  return model;
}

}  // namespace libkavit::client
