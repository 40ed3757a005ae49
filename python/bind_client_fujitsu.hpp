// The docstring tables of the Digital Annealer client families of the
// first two generations.
#pragma once

#include <string>

#include "client/docstring.hpp"

namespace corvane::bind {

// The texts of one family's client, result, solution, detailed-timing and
// timing classes, composed from the family's descriptive name (for
// instance "FujitsuDASolver expert mode"). A name outside the eight
// families leaves the class references empty.
struct FujitsuClientDocTables {
  libkavit::client::DocstringTable client;
  libkavit::client::DocstringTable result;
  libkavit::client::DocstringTable solution;
  libkavit::client::DocstringTable timing_detailed;
  libkavit::client::DocstringTable timing;
};

FujitsuClientDocTables MakeFujitsuClientDocTables(const std::string& descriptive_name);

// The texts of a parameter class: `family` is the family name
// ("DAPTSolver", "DA2SolverExpert", ...), the keys are "__class__" and the
// names of the class's properties.
libkavit::client::DocstringTable MakeParameterDocstrings(const std::string& family);

}  // namespace corvane::bind
