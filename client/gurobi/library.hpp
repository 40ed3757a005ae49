// The Gurobi shared library, opened at run time and never linked: where it
// is looked for, the entry points the client calls (declared here with the
// library's own prototypes, so no Gurobi header is needed) and the one
// process-wide table they are bound into.
#pragma once

#include <string>
#include <vector>

extern "C" {
struct _GRBenv;
struct _GRBmodel;
}

namespace libkavit::client {

using GRBenv = ::_GRBenv;
using GRBmodel = ::_GRBmodel;

// One pointer per entry point the client calls, named after it. All are
// bound by the load that succeeds; a library lacking any of them is refused,
// so no caller ever meets an empty one.
struct GurobiEntryPoints {
  int (*GRBloadenv)(GRBenv**, const char*);
  void (*GRBfreeenv)(GRBenv*);
  const char* (*GRBgeterrormsg)(GRBenv*);
  GRBenv* (*GRBgetenv)(GRBmodel*);
  void (*GRBversion)(int*, int*, int*);
  int (*GRBnewmodel)(GRBenv*, GRBmodel**, const char*, int, double*, double*, double*, char*, char**);
  int (*GRBfreemodel)(GRBmodel*);
  int (*GRBaddvars)(GRBmodel*, int, int, int*, int*, double*, double*, double*, double*, char*, char**);
  int (*GRBsetdblattrarray)(GRBmodel*, const char*, int, int, double*);
  int (*GRBsetdblattr)(GRBmodel*, const char*, double);
  int (*GRBaddqpterms)(GRBmodel*, int, int*, int*, double*);
  int (*GRBaddconstrs)(GRBmodel*, int, int, int*, int*, double*, char*, double*, char**);
  int (*GRBaddqconstr)(GRBmodel*, int, int*, double*, int, int*, int*, double*, char, double, const char*);
  int (*GRBsetintparam)(GRBenv*, const char*, int);
  int (*GRBsetdblparam)(GRBenv*, const char*, double);
  int (*GRBsetstrparam)(GRBenv*, const char*, const char*);
  int (*GRBgetdblparam)(GRBenv*, const char*, double*);
  int (*GRBread)(GRBmodel*, const char*);
  int (*GRBwrite)(GRBmodel*, const char*);
  int (*GRBoptimize)(GRBmodel*);
  void (*GRBterminate)(GRBmodel*);
  int (*GRBtunemodel)(GRBmodel*);
  int (*GRBgettuneresult)(GRBmodel*, int);
  int (*GRBgetintattr)(GRBmodel*, const char*, int*);
  int (*GRBgetdblattr)(GRBmodel*, const char*, double*);
  int (*GRBgetdblattrarray)(GRBmodel*, const char*, int, int, double*);
};

// The names of the entry points, in the order of GurobiEntryPoints.
const std::vector<const char*>& GurobiEntryPointNames();

// The bound entry points. Only valid after LoadGurobiDynamicLibrary
// succeeded (every model and environment is made after it).
const GurobiEntryPoints& Grb();

struct GurobiLoadStatus {
  bool loaded = false;
  // "Found the Gurobi library in '<path>'." or why nothing was loaded.
  std::string text;
};

// Where the default search looks, roots given so that the search can be
// exercised on a scratch tree.
struct GurobiSearchRoots {
  // The value of GUROBI_HOME when it is set and not empty.
  std::string gurobi_home;
  // Folder holding the gurobi* install folders ("/opt").
  std::string opt = "/opt";
  // Folders of installed gurobipy packages.
  std::vector<std::string> python_packages;
};

// The roots of this process: GUROBI_HOME, /opt and the folders that the
// bundled-library locator names (see SetGurobiPackageLocator).
GurobiSearchRoots CurrentGurobiSearchRoots();

// The library files the default search tries, in order: in GUROBI_HOME/lib,
// then in every /opt/gurobi*/linux64/lib (newest install first), then in
// <gurobipy>/.libs. Within a folder: libgurobi.so, then the versioned names
// libgurobiNNN.so and libgurobiNN.so, newest version first. Only files that
// exist are listed.
std::vector<std::string> ListGurobiLibraryCandidates(const GurobiSearchRoots& roots);

// Who knows where an installed gurobipy package lives (the Python layer);
// returns its folders. Without a locator that source is skipped.
using GurobiPackageLocator = std::vector<std::string> (*)();
void SetGurobiPackageLocator(GurobiPackageLocator locator);

// Opens the first library among `paths` (tried first) and the default
// candidates under `roots` that has every entry point, once per process:
// after a success every call returns the same status and opens nothing. A
// failed search is tried afresh by the next call, and its text names every
// place looked in. Thread-safe; calls nothing of the host interpreter while
// it holds its lock.
GurobiLoadStatus LoadGurobiDynamicLibrary(const std::vector<std::string>& paths, const GurobiSearchRoots& roots);
// The same with the roots of this process, found before the lock is taken
// (finding them may ask the host interpreter where gurobipy lives).
GurobiLoadStatus LoadGurobiDynamicLibrary(const std::vector<std::string>& paths);

}  // namespace libkavit::client
