#include "client/gurobi/gurobi.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cfenv>
#include <climits>
#include <cmath>
#include <exception>
#include <filesystem>
#include <future>
#include <mutex>
#include <random>
#include <stdexcept>
#include <thread>

#include "client/interrupt.hpp"
#include "client/spin_values.hpp"
#include "core/matrix_convert.hpp"
#include "core/poly_convert.hpp"
#include "core/sent_form.hpp"

namespace libkavit::client {

namespace {

// Shift that keeps a non-strict real bound on the satisfied side of the
// tolerance the constraints are checked with.
constexpr double kRealShift = 1e-10;
// The library's feasibility tolerance when it is not set.
constexpr double kDefaultFeasibilityTol = 1e-6;

GRBenv* EnvOf(GRBmodel* model) { return Grb().GRBgetenv(model); }

void Check(GRBmodel* model, int code) {
  if (code != 0) GurobiClient::CheckError(EnvOf(model), code);
}

const std::array<const char*, 15> kStatusNames = {
    "LOADED",          "OPTIMAL",    "INFEASIBLE", "INF_OR_UNBD", "UNBOUNDED",
    "CUTOFF",          "ITERATION_LIMIT", "NODE_LIMIT", "TIME_LIMIT", "SOLUTION_LIMIT",
    "INTERRUPTED",     "NUMERIC",    "SUBOPTIMAL", "INPROGRESS",  "USER_OBJ_LIMIT"};

// The last extension of a file name ("" when there is no dot, or the name
// is "." or ".."), a dot file standing for its own extension.
std::string LastExtension(const std::string& name) {
  if (name == "." || name == "..") return "";
  const auto dot = name.rfind('.');
  return dot == std::string::npos ? "" : name.substr(dot);
}

bool IsOneOf(const std::string& value, std::initializer_list<const char*> options) {
  for (const char* o : options)
    if (value == o) return true;
  return false;
}

// Runs `call` on the model on a worker thread. The calling thread waits in
// short slices; on Ctrl-C it asks the library to stop, waits for the worker
// to return and throws "KeyboardInterrupt". The worker is always joined,
// so the model is never used by anyone once this returns.
void RunOnWorker(GRBmodel* model, int (*GurobiEntryPoints::*entry)(GRBmodel*)) {
  InterruptScope scope;
  std::promise<void> promise;
  std::future<void> done = promise.get_future();
  std::thread worker([model, entry, promise = std::move(promise)]() mutable {
    BlockSigintOnThisThread block;
    try {
      Check(model, (Grb().*entry)(model));
      promise.set_value();
    } catch (...) {
      promise.set_exception(std::current_exception());
    }
  });
  bool interrupted = false;
  while (done.wait_for(kWaitSlice) != std::future_status::ready) {
    if (scope.Interrupted()) {
      Grb().GRBterminate(model);
      interrupted = true;
      break;
    }
  }
  done.wait();
  worker.join();
  // Ctrl-C is a plain runtime error, unlike the other clients' Interrupted:
  // the documented form of this client's interrupt. What the program's own
  // handler raised passes as it is.
  if (interrupted) {
    scope.ThrowIfHostRaised();
    throw std::runtime_error(kInterruptedMessage);
  }
  done.get();
}

template <class C>
void SetPolyObjective(GRBmodel* model, const Poly<Binary, C>& poly, std::uint32_t n) {
  std::vector<double> linear(n, 0.0);
  std::vector<int> rows, cols;
  std::vector<double> values;
  rows.reserve(poly.size());
  cols.reserve(poly.size());
  values.reserve(poly.size());
  double constant = 0.0;
  for (const auto& [t, c] : poly.terms) {
    switch (t.size()) {
      case 0: constant = static_cast<double>(c); break;
      case 1: linear[t.indices[0]] += static_cast<double>(c); break;
      case 2:
        rows.push_back(static_cast<int>(t.indices[0]));
        cols.push_back(static_cast<int>(t.indices[1]));
        values.push_back(static_cast<double>(c));
        break;
      default: throw std::out_of_range("Poly must be quadratic");
    }
  }
  if (values.size() > static_cast<std::size_t>(INT_MAX)) throw std::out_of_range("Too many quadratic terms");
  if (n > 0) Check(model, Grb().GRBsetdblattrarray(model, "Obj", 0, static_cast<int>(n), linear.data()));
  if (!values.empty())
    Check(model, Grb().GRBaddqpterms(model, static_cast<int>(values.size()), rows.data(), cols.data(), values.data()));
  Check(model, Grb().GRBsetdblattr(model, "ObjCon", constant));
}

// Cells of value zero add nothing to the objective and are not sent.
template <class T>
void SetMatrixObjective(GRBmodel* model, const QuboMatrix<T>& matrix, T constant, std::uint32_t n) {
  const std::size_t size = matrix.size();
  std::vector<double> linear(n, 0.0);
  std::vector<int> rows, cols;
  std::vector<double> values;
  for (std::size_t i = 0; i < size; ++i) {
    const T* row = matrix.row(i);
    linear[i] = static_cast<double>(row[0]);
    for (std::size_t j = i + 1; j < size; ++j) {
      const T v = row[j - i];
      if (v == T(0)) continue;
      rows.push_back(static_cast<int>(i));
      cols.push_back(static_cast<int>(j));
      values.push_back(static_cast<double>(v));
    }
  }
  if (values.size() > static_cast<std::size_t>(INT_MAX)) throw std::out_of_range("Too many quadratic terms");
  if (!values.empty())
    Check(model, Grb().GRBaddqpterms(model, static_cast<int>(values.size()), rows.data(), cols.data(), values.data()));
  if (n > 0) Check(model, Grb().GRBsetdblattrarray(model, "Obj", 0, static_cast<int>(n), linear.data()));
  Check(model, Grb().GRBsetdblattr(model, "ObjCon", static_cast<double>(constant)));
}

// A fresh file name in the temporary directory, four groups of four
// hexadecimal digits joined by hyphens with ".prm", created empty and
// private so nobody else can put a file or link there first.
std::string CreateTemporaryPrm() {
  static const char* kHex = "0123456789abcdef";
  std::random_device device;
  const std::filesystem::path folder = std::filesystem::temp_directory_path();
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name;
    for (int group = 0; group < 4; ++group) {
      if (group) name += '-';
      for (int k = 0; k < 4; ++k) name += kHex[device() & 15u];
    }
    const std::string path = (folder / (name + ".prm")).string();
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
      ::close(fd);
      return path;
    }
    if (errno != EEXIST) break;
  }
  throw std::runtime_error("Could not create a parameter file in " + folder.string());
}

}  // namespace

// ---- names and files ---------------------------------------------------------------

std::string GetFileExtension(const std::string& path) {
  const auto slash = path.rfind('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const std::string last = LastExtension(name);
  if (IsOneOf(last, {".zip", ".gz", ".bz2", ".7z"})) return LastExtension(name.substr(0, name.size() - last.size()));
  return last;
}

std::string GurobiStatusName(int code) {
  if (code < 1 || code > static_cast<int>(kStatusNames.size())) return "UNKNOWN";
  return kStatusNames[static_cast<std::size_t>(code - 1)];
}

void GurobiModelDeleter::operator()(GRBmodel* model) const noexcept {
  if (model) Grb().GRBfreemodel(model);
}

// ---- settings --------------------------------------------------------------------------

void GurobiClient::Parameters::CheckTimeLimit(const Seconds& s) {
  if (s.count() < 0) throw std::invalid_argument("time_out must be >= 0");
}
void GurobiClient::Parameters::CheckPrmfile(const std::string& path) {
  if (GetFileExtension(path) != ".prm") throw std::invalid_argument("prmfile must have extension \".prm\"");
}
void GurobiClient::Parameters::CheckThreads(const int& n) {
  if (n < 0) throw std::invalid_argument("threads must be >=0");
}
void GurobiClient::Parameters::CheckNodeFileStart(const double& v) {
  if (v < 0) throw std::invalid_argument("node_file_start must be >=0");
}
void GurobiClient::Parameters::CheckMipFocus(const int& v) {
  if (v < 0 || v > 3) throw std::invalid_argument("mip_focus must be an integer between 0 and 3");
}
void GurobiClient::Parameters::CheckHeuristics(const double& v) {
  if (v < 0 || v > 1) throw std::invalid_argument("heuristics must be between 0 and 1");
}
void GurobiClient::Parameters::CheckTuneFile(const std::string& path) {
  if (GetFileExtension(path) != ".prm") throw std::invalid_argument("tunefile must have extension \".prm\"");
}

std::string& GurobiClient::GurobiPath() {
  static std::string path;
  return path;
}

void GurobiClient::SetGurobiPath(const std::string& path) {
  if (path.empty()) throw std::invalid_argument("gurobi_path is empty");
  GurobiPath() = path;
}

void GurobiClient::CheckWriteModel(const std::string& path) {
  if (path.empty() || IsOneOf(GetFileExtension(path), {".mps", ".rew", ".lp", ".rlp", ".dua", ".dlp"})) return;
  throw std::invalid_argument("Invalid file exnteion for saving the model: " + path +
                              ". Valid exnteions are .mps, .rew, .lp, or .rlp for writing the model itself, .dua or "
                              ".dlp for writing the dualized model (only pure LP).");
}

void GurobiClient::CheckWriteSolution(const std::string& path) {
  if (path.empty() || IsOneOf(GetFileExtension(path), {".sol", ".json"})) return;
  throw std::invalid_argument("Invalid file exnteion for saving the solution: " + path +
                              ". Valid exnteions are .sol or .json.");
}

// ---- environment and errors ------------------------------------------------------------

void GurobiClient::CheckError(GRBenv* env, int code) {
  if (code == 0) return;
  const char* text = env ? Grb().GRBgeterrormsg(env) : nullptr;
  throw GurobiError(std::to_string(code) + ": " + (text ? text : ""), code);
}

namespace {

constexpr const char* kNotLoaded = "Gurobi not correctly loaded";

GRBenv* CreateEnv(const std::string& gurobi_path, const GurobiSearchRoots& roots) {
  std::vector<std::string> paths;
  if (!gurobi_path.empty()) paths.push_back(gurobi_path);
  const GurobiLoadStatus status = LoadGurobiDynamicLibrary(paths, roots);
  // The places searched follow the fixed words, so that a user can see
  // where to put the library or what to set gurobi_path to.
  if (!status.loaded) throw std::runtime_error(std::string(kNotLoaded) + ". " + status.text);
  GRBenv* env = nullptr;
  const int code = Grb().GRBloadenv(&env, nullptr);
  if (code != 0) {
    // The library may hand back a half-made environment holding the reason;
    // read the reason, then free it.
    std::string text = env ? Grb().GRBgeterrormsg(env) : "";
    if (env) Grb().GRBfreeenv(env);
    throw GurobiError(std::to_string(code) + ": " + text, code);
  }
  if (!env) throw std::runtime_error(std::string(kNotLoaded) + ". " + status.text + " It gave no environment.");
  return env;
}

}  // namespace

GRBenv* GurobiClient::SharedEnv() {
  static std::atomic<GRBenv*> shared{nullptr};
  static std::mutex creating;
  if (GRBenv* env = shared.load(std::memory_order_acquire)) return env;
  // Where gurobipy lives is asked of the host interpreter, so it is found
  // before the lock: a thread that held the lock while it waited for the
  // interpreter could wait forever on another that holds the interpreter
  // and waits for the lock. The wait for the lock itself lets the
  // interpreter go for the same reason, and ends before the interpreter is
  // taken back, so that a thread the ending interpreter parks there holds
  // no lock.
  const GurobiSearchRoots roots = CurrentGurobiSearchRoots();
  const std::string gurobi_path = GurobiPath();
  std::unique_lock<std::mutex> lock(creating, std::try_to_lock);
  while (!lock.owns_lock()) {
    {
      InterpreterReleased released;
      const std::lock_guard<std::mutex> free(creating);
    }
    lock.try_lock();
  }
  if (GRBenv* env = shared.load(std::memory_order_acquire)) return env;
  // A creation that throws leaves the environment unset; the next call tries
  // again.
  GRBenv* env = CreateEnv(gurobi_path, roots);
  shared.store(env, std::memory_order_release);
  return env;
}

// ---- building -------------------------------------------------------------------------------

void gurobi_detail::CheckVariableCount(std::uint64_t n) {
  if (n > static_cast<std::uint64_t>(INT_MAX))
    throw std::out_of_range("The problem size is " + std::to_string(n) +
                            " and exceeds the maximum number of bits of " + std::to_string(INT_MAX));
}

GurobiModel GurobiClient::NewModel(std::uint32_t n) const {
  GRBenv* env = SharedEnv();
  GRBmodel* raw = nullptr;
  const int code =
      Grb().GRBnewmodel(env, &raw, "Corvane", 0, nullptr, nullptr, nullptr, nullptr, nullptr);
  GurobiModel model(raw);
  CheckError(env, code);
  ApplyParameters(model.get());
  std::vector<char> types(n, 'B');
  if (n > 0)
    Check(model.get(), Grb().GRBaddvars(model.get(), static_cast<int>(n), 0, nullptr, nullptr, nullptr, nullptr,
                                        nullptr, nullptr, types.data(), nullptr));
  return model;
}

void GurobiClient::ApplyParameters(GRBmodel* model) const {
  GRBenv* env = EnvOf(model);
  const auto& e = Grb();
  CheckError(env, e.GRBsetintparam(env, "LogToConsole", 0));
  const auto& p = parameters;
  if (const auto& v = p.prmfile.get()) Check(model, e.GRBread(model, v->c_str()));
  if (const auto& v = p.time_limit.get()) CheckError(env, e.GRBsetdblparam(env, "TimeLimit", v->count()));
  if (const auto& v = p.tune_time_limit.get()) CheckError(env, e.GRBsetdblparam(env, "TuneTimeLimit", v->count()));
  if (const auto& v = p.threads.get()) CheckError(env, e.GRBsetintparam(env, "Threads", *v));
  if (const auto& v = p.node_file_start.get()) CheckError(env, e.GRBsetdblparam(env, "NodefileStart", *v));
  if (const auto& v = p.node_file_dir.get()) CheckError(env, e.GRBsetstrparam(env, "NodefileDir", v->c_str()));
  if (const auto& v = p.logfile.get()) CheckError(env, e.GRBsetstrparam(env, "LogFile", v->c_str()));
  if (const auto& v = p.mip_focus.get()) CheckError(env, e.GRBsetintparam(env, "MIPFocus", *v));
  if (const auto& v = p.heuristics.get()) CheckError(env, e.GRBsetdblparam(env, "Heuristics", *v));
}

void GurobiClient::SetObjective(GRBmodel* model, const Poly<Binary, double>& poly, std::uint32_t n) {
  SetPolyObjective(model, poly, n);
}
void GurobiClient::SetObjective(GRBmodel* model, const Poly<Binary, int>& poly, std::uint32_t n) {
  SetPolyObjective(model, poly, n);
}
void GurobiClient::SetObjective(GRBmodel* model, const QuboMatrix<double>& matrix, double constant,
                                std::uint32_t n) {
  SetMatrixObjective(model, matrix, constant, n);
}
void GurobiClient::SetObjective(GRBmodel* model, const QuboMatrix<int>& matrix, int constant, std::uint32_t n) {
  SetMatrixObjective(model, matrix, constant, n);
}

namespace {

template <class C>
GurobiModel BuildPoly(const GurobiClient& client, const Poly<Binary, C>& poly, std::uint32_t min_vars) {
  SentConstraints<Binary, C, C> none;
  return client.BuildModel(poly, none, min_vars);
}

}  // namespace

GurobiModel GurobiClient::BuildModel(const Poly<Binary, double>& poly, std::uint32_t min_vars) const {
  return BuildPoly(*this, poly, min_vars);
}
GurobiModel GurobiClient::BuildModel(const Poly<Binary, int>& poly, std::uint32_t min_vars) const {
  return BuildPoly(*this, poly, min_vars);
}
GurobiModel GurobiClient::BuildModel(const QuboMatrix<double>& matrix, double constant) const {
  SentConstraints<Binary, double, double> none;
  return BuildModel(matrix, none, constant);
}
GurobiModel GurobiClient::BuildModel(const QuboMatrix<int>& matrix, int constant) const {
  SentConstraints<Binary, int, int> none;
  return BuildModel(matrix, none, constant);
}

double gurobi_detail::StrictRealShift(GRBmodel* model) {
  double tolerance = kDefaultFeasibilityTol;
  Check(model, Grb().GRBgetdblparam(EnvOf(model), "FeasibilityTol", &tolerance));
  if (!(tolerance > 0.0) || !std::isfinite(tolerance)) tolerance = kDefaultFeasibilityTol;
  return kStrictToleranceFactor * tolerance;
}

// Senses and right-hand sides. Non-strict real bounds move by 1e-10 toward
// the side the constraint allows; strict real bounds move inward by
// `strict_shift` and strict integer bounds by one, so an answer that only
// touches the bound is never taken for a feasible one.
void gurobi_detail::AddNative(GRBmodel* model, LinearBatch& batch, const std::vector<std::pair<int, double>>& linear,
                              const std::vector<std::tuple<int, int, double>>& quadratic, double r,
                              std::int32_t kind, bool integer, double strict_shift) {
  const double shift = integer ? 0.0 : kRealShift;
  const double strict = integer ? 1.0 : strict_shift;
  char sense = '=';
  double rhs = r;
  switch (kind) {
    case 1: sense = '<', rhs = r + shift; break;
    case 2: sense = '>', rhs = r - shift; break;
    case 3: sense = '<', rhs = r - strict; break;
    case 4: sense = '>', rhs = r + strict; break;
    default: break;
  }
  if (quadratic.empty()) {
    if (batch.index.size() > static_cast<std::size_t>(INT_MAX) - linear.size())
      throw std::out_of_range("Too many constraint terms");
    batch.begin.push_back(static_cast<int>(batch.index.size()));
    for (const auto& [i, c] : linear) {
      batch.index.push_back(i);
      batch.value.push_back(c);
    }
    batch.sense.push_back(sense);
    batch.rhs.push_back(rhs);
    return;
  }
  std::vector<int> lind, qrow, qcol;
  std::vector<double> lval, qval;
  lind.reserve(linear.size());
  lval.reserve(linear.size());
  for (const auto& [i, c] : linear) lind.push_back(i), lval.push_back(c);
  qrow.reserve(quadratic.size());
  qcol.reserve(quadratic.size());
  qval.reserve(quadratic.size());
  for (const auto& [i, j, c] : quadratic) qrow.push_back(i), qcol.push_back(j), qval.push_back(c);
  auto add = [&](char s, double b) {
    Check(model, Grb().GRBaddqconstr(model, static_cast<int>(lind.size()), lind.data(), lval.data(),
                                     static_cast<int>(qval.size()), qrow.data(), qcol.data(), qval.data(), s, b,
                                     nullptr));
  };
  if (sense == '=') {
    add('>', r - kRealShift);
    add('<', integer ? r : r + kRealShift);
  } else {
    add(sense, rhs);
  }
}

void gurobi_detail::FlushLinear(GRBmodel* model, LinearBatch& b) {
  Check(model, Grb().GRBaddconstrs(model, static_cast<int>(b.rhs.size()), static_cast<int>(b.index.size()),
                                   b.begin.data(), b.index.data(), b.value.data(), b.sense.data(), b.rhs.data(),
                                   nullptr));
}

// ---- running and reading ------------------------------------------------------------------

void GurobiClient::OptimizeInterruptible(GRBmodel* model) { RunOnWorker(model, &GurobiEntryPoints::GRBoptimize); }
void GurobiClient::TuneInterruptible(GRBmodel* model) { RunOnWorker(model, &GurobiEntryPoints::GRBtunemodel); }

namespace {

int IntAttr(GRBmodel* model, const char* name) {
  int value = 0;
  Check(model, Grb().GRBgetintattr(model, name, &value));
  return value;
}

double DoubleAttr(GRBmodel* model, const char* name) {
  double value = 0.0;
  Check(model, Grb().GRBgetdblattr(model, name, &value));
  return value;
}

// Values within rounding noise of 0 and 1 read as 0 and 1 (a tie goes to
// the even one); anything else is refused.
std::vector<int> ToBinaryValues(const std::vector<double>& x) {
  const int saved = std::fegetround();
  std::fesetround(FE_TONEAREST);
  std::vector<int> out(x.size());
  for (std::size_t i = 0; i < x.size(); ++i) {
    const double r = std::nearbyint(x[i]);
    if (!(r == 0.0 || r == 1.0)) {
      std::fesetround(saved);
      throw std::runtime_error("gurobi returned non-binary number");
    }
    out[i] = static_cast<int>(r);
  }
  std::fesetround(saved);
  return out;
}

}  // namespace

GurobiClient::Result GurobiClient::ReadResult(GRBmodel* model) {
  Result r;
  if (IntAttr(model, "SolCount") >= 1) {
    const int n = IntAttr(model, "NumVars");
    const double objective = DoubleAttr(model, "ObjVal");
    std::vector<double> x(static_cast<std::size_t>(std::max(n, 0)));
    if (n > 0) Check(model, Grb().GRBgetdblattrarray(model, "X", 0, n, x.data()));
    ClientSolution<double> s;
    s.values = ToBinaryValues(x);
    s.energy = objective;
    s.frequency = 1;
    r.solutions.push_back(std::move(s));
  }
  r.timing.runtime = DoubleAttr(model, "Runtime");
  const int code = IntAttr(model, "Status");
  r.status = {code == 2, code == 9, code, GurobiStatusName(code)};
  return r;
}

void GurobiClient::WriteFile(GRBmodel* model, const std::optional<std::string>& path) const {
  if (path && !path->empty()) Check(model, Grb().GRBwrite(model, path->c_str()));
}

// The model is freed on every way out: after an interrupt the worker has
// been joined, so nothing uses it any more.
GurobiClient::Result GurobiClient::Run(GurobiModel model) const {
  WriteFile(model.get(), files_.write_model);
  OptimizeInterruptible(model.get());
  // A run that found nothing has no solution to write.
  if (files_.write_solution && !files_.write_solution->empty() && IntAttr(model.get(), "SolCount") >= 1)
    WriteFile(model.get(), files_.write_solution);
  Result r = ReadResult(model.get());
  GRBmodel* raw = model.release();
  GRBenv* env = EnvOf(raw);
  CheckError(env, Grb().GRBfreemodel(raw));
  return r;
}

GurobiClient::Result GurobiClient::Solve(const Poly<Binary, double>& poly, std::uint32_t min_vars) const {
  return Run(BuildModel(poly, min_vars));
}
GurobiClient::Result GurobiClient::Solve(const Poly<Binary, int>& poly, std::uint32_t min_vars) const {
  return Run(BuildModel(poly, min_vars));
}
GurobiClient::Result GurobiClient::Solve(const Poly<Ising, double>& poly, std::uint32_t min_vars) const {
  return BinaryAnswerToSpins(Solve(BinaryFormSent(poly), min_vars));
}
GurobiClient::Result GurobiClient::Solve(const Poly<Ising, int>& poly, std::uint32_t min_vars) const {
  return BinaryAnswerToSpins(Solve(BinaryFormSent(poly), min_vars));
}
GurobiClient::Result GurobiClient::Solve(const QuboMatrix<double>& matrix, double constant) const {
  return Run(BuildModel(matrix, constant));
}
GurobiClient::Result GurobiClient::Solve(const QuboMatrix<int>& matrix, int constant) const {
  return Run(BuildModel(matrix, constant));
}
GurobiClient::Result GurobiClient::Solve(const IsingMatrix<double>& matrix, double constant) const {
  auto [q, k] = BinaryFormSent(matrix, constant);
  return BinaryAnswerToSpins(Solve(q, k));
}
GurobiClient::Result GurobiClient::Solve(const IsingMatrix<int>& matrix, int constant) const {
  auto [q, k] = BinaryFormSent(matrix, constant);
  // The objective's constant is a double: the exact one, past 32 bits too.
  GurobiModel model = BuildModel(q, 0);
  Check(model.get(), Grb().GRBsetdblattr(model.get(), "ObjCon", static_cast<double>(k)));
  return BinaryAnswerToSpins(Run(std::move(model)));
}

// ---- tuning ----------------------------------------------------------------------------------

std::optional<std::string> GurobiClient::TuneModel(GurobiModel model) const {
  TuneInterruptible(model.get());
  std::optional<std::string> path;
  if (IntAttr(model.get(), "TuneResultCount") >= 1) {
    Check(model.get(), Grb().GRBgettuneresult(model.get(), 0));
    const auto& chosen = parameters.tune_file.get();
    const bool temporary = !chosen;
    path = temporary ? CreateTemporaryPrm() : *chosen;
    try {
      Check(model.get(), Grb().GRBwrite(model.get(), path->c_str()));
    } catch (...) {
      // A file of our own naming that did not get its contents is removed.
      if (temporary) std::filesystem::remove(*path);
      throw;
    }
  }
  GRBmodel* raw = model.release();
  GRBenv* env = EnvOf(raw);
  CheckError(env, Grb().GRBfreemodel(raw));
  return path;
}

std::optional<std::string> GurobiClient::Tune(const Poly<Binary, double>& poly) const {
  return TuneModel(BuildModel(poly));
}
std::optional<std::string> GurobiClient::Tune(const Poly<Binary, int>& poly) const {
  return TuneModel(BuildModel(poly));
}
std::optional<std::string> GurobiClient::Tune(const Poly<Ising, double>& poly) const {
  return Tune(BinaryFormSent(poly));
}
std::optional<std::string> GurobiClient::Tune(const Poly<Ising, int>& poly) const {
  return Tune(BinaryFormSent(poly));
}
std::optional<std::string> GurobiClient::Tune(const QuboMatrix<double>& matrix, double) const {
  return TuneModel(BuildModel(matrix, 0.0));
}
std::optional<std::string> GurobiClient::Tune(const QuboMatrix<int>& matrix, int) const {
  return TuneModel(BuildModel(matrix, 0));
}
std::optional<std::string> GurobiClient::Tune(const IsingMatrix<double>& matrix, double) const {
  return Tune(BinaryFormSent(matrix, 0.0).first, 0.0);
}
std::optional<std::string> GurobiClient::Tune(const IsingMatrix<int>& matrix, int) const {
  return Tune(BinaryFormSent(matrix, 0).first, 0);
}

}  // namespace libkavit::client
