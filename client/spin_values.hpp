// Answers of spin problems that went to a solver in binary form. The problem
// is sent with s = 2x - 1, so the binary answer value 0 stands for the spin
// -1 and 1 for +1.
#pragma once

namespace libkavit::client {

// 0 reads as -1; every other value is kept as the solver sent it (1 is the
// spin +1, and a value that was never binary is not turned into another
// number).
constexpr int BinaryValueToSpin(int v) { return v == 0 ? -1 : v; }

// The same for every value of every solution in `solutions` (any range of
// elements with a `values` list of ints).
template <class Solutions>
void BinaryValuesToSpins(Solutions& solutions) {
  for (auto& s : solutions)
    for (int& v : s.values) v = BinaryValueToSpin(v);
}

// A whole client result of a spin problem sent in binary form, its solutions
// read as spins.
template <class Result>
Result BinaryAnswerToSpins(Result r) {
  BinaryValuesToSpins(r.solutions);
  return r;
}

}  // namespace libkavit::client
