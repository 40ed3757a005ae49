/*
 * Finds a Gurobi shared library on disk, opens it with dlopen and fills one process-wide table of
 * function pointers from it. The loader tries the caller's paths first, then the candidates listed
 * from the search roots, and keeps the first library in which all the names can be bound. Table
 * and load status are written under one mutex, and a success is final for the process. Code that
 * calls Gurobi through Grb() therefore has to wait for a successful load.
 */
#include "client/gurobi/library.hpp"

#include <dlfcn.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <regex>
#include <system_error>

namespace libkavit::client {
namespace {

GurobiEntryPoints g_entry{};
// Guards g_entry and g_status during a load; g_locator is set and read outside it.
std::mutex g_load_mutex;
GurobiLoadStatus g_status{false, ""};
GurobiPackageLocator g_locator = nullptr;

// The version a library file name carries, major * 10 + minor, so that
// libgurobi130.so (13.0) comes before libgurobi95.so (9.5). -1 for a name
// that is not a Gurobi library, and a large value for the bare name.
long VersionOfName(const std::string& name) {
  static const std::regex pattern(R"(libgurobi(\d{2,3})?\.so)");
  std::smatch m;
  if (!std::regex_match(name, m, pattern)) return -1;
  if (!m[1].matched) return 100000;
  return std::stol(m[1].str());
}

// The Gurobi library files of one folder, newest first.
void AppendLibrariesIn(const std::filesystem::path& folder, std::vector<std::string>& out) {
  // A folder that is missing or unreadable sets ec, so the loop does not run and the folder simply
  // adds nothing.
  std::error_code ec;
  std::vector<std::pair<long, std::string>> found;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    const long version = VersionOfName(name);
    if (version < 0 || !it->is_regular_file(ec)) continue;
    found.emplace_back(version, it->path().string());
  }
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
    return a.first != b.first ? a.first > b.first : a.second < b.second;
  });
  for (auto& [version, path] : found) out.push_back(std::move(path));
}

// gurobi1300 > gurobi952 > gurobi_old: by the number after "gurobi".
long VersionOfFolder(const std::string& name) {
  // Starts behind the six letters of "gurobi", which the caller has already checked as the prefix.
  std::size_t i = 6;
  long v = 0;
  bool digits = false;
  while (i < name.size() && std::isdigit(static_cast<unsigned char>(name[i]))) {
    v = v * 10 + (name[i++] - '0');
    digits = true;
    // Stops long digit runs before they overflow: v is at most 100000000 when another digit is
    // taken, so it cannot pass 1000000009.
    if (v > 100000000) break;
  }
  return digits ? v : -1;
}

template <class T>
bool Bind(void* handle, const char* name, T& slot) {
  void* address = dlsym(handle, name);
  slot = reinterpret_cast<T>(address);
  return address != nullptr;
}

// Binds every entry point; the name of the first one missing, or empty.
std::string BindAll(void* handle, GurobiEntryPoints& e) {
  const auto& names = GurobiEntryPointNames();
  std::size_t k = 0;
  bool ok = true;
  // Once a name is missing, later calls do nothing and k stays on it: without GRBversion, k stops
  // at 4 and names[4] is reported.
  auto bind = [&](auto& slot) {
    if (ok && !Bind(handle, names[k], slot)) ok = false;
    if (ok) ++k;
  };
  // These calls must follow the order of GurobiEntryPointNames, because k alone pairs a slot with
  // its name; a swap would still compile but bind a function to the wrong prototype.
  bind(e.GRBloadenv);
  bind(e.GRBfreeenv);
  bind(e.GRBgeterrormsg);
  bind(e.GRBgetenv);
  bind(e.GRBversion);
  bind(e.GRBnewmodel);
  bind(e.GRBfreemodel);
  bind(e.GRBaddvars);
  bind(e.GRBsetdblattrarray);
  bind(e.GRBsetdblattr);
  bind(e.GRBaddqpterms);
  bind(e.GRBaddconstrs);
  bind(e.GRBaddqconstr);
  bind(e.GRBsetintparam);
  bind(e.GRBsetdblparam);
  bind(e.GRBsetstrparam);
  bind(e.GRBgetdblparam);
  bind(e.GRBread);
  bind(e.GRBwrite);
  bind(e.GRBoptimize);
  bind(e.GRBterminate);
  bind(e.GRBtunemodel);
  bind(e.GRBgettuneresult);
  bind(e.GRBgetintattr);
  bind(e.GRBgetdblattr);
  bind(e.GRBgetdblattrarray);
  return ok ? std::string() : names[k];
}

std::string Join(const std::vector<std::string>& items) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) out += (i ? ", " : "") + items[i];
  return out;
}

// The folders the default search looks in, for a failure's text.
std::string SearchedPlaces(const GurobiSearchRoots& roots) {
  std::vector<std::string> places;
  places.push_back(roots.gurobi_home.empty() ? std::string("GUROBI_HOME/lib (GUROBI_HOME unset)")
                                             : "'" + roots.gurobi_home + "/lib'");
  places.push_back("'" + roots.opt + "/gurobi*/linux64/lib'");
  if (roots.python_packages.empty()) places.push_back("gurobipy/.libs (gurobipy not found)");
  for (const auto& package : roots.python_packages) places.push_back("'" + package + "/.libs'");
  return Join(places);
}

}  // namespace

const std::vector<const char*>& GurobiEntryPointNames() {
  static const std::vector<const char*> names = {
      "GRBloadenv",     "GRBfreeenv",       "GRBgeterrormsg", "GRBgetenv",          "GRBversion",
      "GRBnewmodel",    "GRBfreemodel",     "GRBaddvars",     "GRBsetdblattrarray", "GRBsetdblattr",
      "GRBaddqpterms",  "GRBaddconstrs",    "GRBaddqconstr",  "GRBsetintparam",     "GRBsetdblparam",
      "GRBsetstrparam", "GRBgetdblparam",   "GRBread",        "GRBwrite",           "GRBoptimize",
      "GRBterminate",   "GRBtunemodel",     "GRBgettuneresult", "GRBgetintattr",    "GRBgetdblattr",
      "GRBgetdblattrarray"};
  // Breaks the build when a pointer is added to or removed from the struct, as a reminder to
  // change the names above and the calls in BindAll with it. The order is not checked here.
  static_assert(sizeof(GurobiEntryPoints) == 26 * sizeof(void*));
  return names;
}

// Takes no lock: the table is written once, by the load that succeeds, so a caller that has seen
// that success can read it freely.
const GurobiEntryPoints& Grb() { return g_entry; }

void SetGurobiPackageLocator(GurobiPackageLocator locator) { g_locator = locator; }

GurobiSearchRoots CurrentGurobiSearchRoots() {
  GurobiSearchRoots roots;
  if (const char* home = std::getenv("GUROBI_HOME"); home && *home) roots.gurobi_home = home;
  if (g_locator) roots.python_packages = g_locator();
  return roots;
}

std::vector<std::string> ListGurobiLibraryCandidates(const GurobiSearchRoots& roots) {
  namespace fs = std::filesystem;
  std::vector<std::string> out;
  if (!roots.gurobi_home.empty()) AppendLibrariesIn(fs::path(roots.gurobi_home) / "lib", out);

  std::vector<std::pair<long, fs::path>> installs;
  std::error_code ec;
  for (fs::directory_iterator it(roots.opt, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.rfind("gurobi", 0) != 0) continue;
    installs.emplace_back(VersionOfFolder(name), it->path());
  }
  // The numbers are compared as numbers, so gurobi1300 precedes gurobi952, which a text sort would
  // not give forwards or by length; folders without a number carry -1 and come last.
  std::sort(installs.begin(), installs.end(), [](const auto& a, const auto& b) {
    return a.first != b.first ? a.first > b.first : a.second < b.second;
  });
  for (const auto& [version, folder] : installs) AppendLibrariesIn(folder / "linux64" / "lib", out);

  for (const auto& package : roots.python_packages) AppendLibrariesIn(fs::path(package) / ".libs", out);
  return out;
}

GurobiLoadStatus LoadGurobiDynamicLibrary(const std::vector<std::string>& paths, const GurobiSearchRoots& roots) {
  std::lock_guard<std::mutex> lock(g_load_mutex);
  if (g_status.loaded) return g_status;
  std::vector<std::string> tried = paths;
  const auto defaults = ListGurobiLibraryCandidates(roots);
  tried.insert(tried.end(), defaults.begin(), defaults.end());
  std::vector<std::string> refused;
  for (const auto& path : tried) {
    // RTLD_NOW resolves the library's own undefined functions here, so a broken dependency shows
    // up as a refusal and not in a later call. RTLD_LOCAL keeps its symbols out of the lookup of
    // libraries loaded afterwards.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
      const char* why = dlerror();
      refused.push_back("'" + path + "': " + (why ? why : "cannot be opened"));
      continue;
    }
    // Bound into a local table first, so a library that lacks a name leaves nothing behind in
    // g_entry.
    GurobiEntryPoints bound{};
    const std::string missing = BindAll(handle, bound);
    if (!missing.empty()) {
      dlclose(handle);
      refused.push_back("'" + path + "' lacks " + missing);
      continue;
    }
    // The handle stays open until the process ends, and is never closed,
    // not even at exit: that would pull the code from under the environment
    // that lives as long, and from under a worker thread still optimising
    // while the process ends.
    g_entry = bound;
    g_status = {true, "Found the Gurobi library in '" + path + "'."};
    return g_status;
  }
  std::string text = "Could not find the Gurobi shared library";
  if (tried.empty()) text += " in " + SearchedPlaces(roots) + ".";
  else text += ". Looked in: [" + Join(tried) + "] (searched " + SearchedPlaces(roots) + ").";
  if (!refused.empty()) text += " Refused: " + Join(refused) + ".";
  // The failure is stored with loaded = false, which the check at the top lets through, so the
  // next call searches again.
  g_status = {false, text};
  return g_status;
}

// The lock is released before the roots are looked up, and must be, since the other overload takes
// the same non-recursive mutex. Another thread may finish a load in between; the other overload
// checks the status again under the lock.
GurobiLoadStatus LoadGurobiDynamicLibrary(const std::vector<std::string>& paths) {
  {
    std::lock_guard<std::mutex> lock(g_load_mutex);
    if (g_status.loaded) return g_status;
  }
  return LoadGurobiDynamicLibrary(paths, CurrentGurobiSearchRoots());
}

}  // namespace libkavit::client
