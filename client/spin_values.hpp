// Answers of spin problems that went to a solver in binary form. The problem
// is sent with s = 2x - 1, so the binary answer value 0 stands for the spin
// -1 and 1 for +1.
#pragma once

#include <optional>
#include <string>

#include "client/result.hpp"

namespace libkavit::client {

// 0 reads as -1; every other value is kept as the solver sent it (1 is the
// spin +1, and a value that was never binary is not turned into another
// number).
constexpr int BinaryValueToSpin(int v) { return v == 0 ? -1 : v; }

// The same for every value of every solution in `solutions` (any range of
// elements with a `values` list of ints). The first value that was not 0 or
// 1 is recorded in `outside`, when given and still empty: kept as it came,
// such a value may read as a spin (-1), so the solve pipeline needs the
// record to refuse the answer.
template <class Solutions>
void BinaryValuesToSpins(Solutions& solutions, std::optional<LenientElement>* outside = nullptr) {
  std::size_t i = 0;
  for (auto& s : solutions) {
    for (std::size_t p = 0; p < s.values.size(); ++p) {
      int& v = s.values[p];
      if (outside && !*outside && v != 0 && v != 1)
        *outside = LenientElement{"position " + std::to_string(p) + " of solution " + std::to_string(i),
                                  std::to_string(v), LenientElement::Kind::kOutsideBinary};
      v = BinaryValueToSpin(v);
    }
    ++i;
  }
}

// A whole client result of a spin problem sent in binary form, its solutions
// read as spins (values outside {0, 1} recorded as above).
template <class Result>
void BinaryResultToSpins(Result& r) {
  BinaryValuesToSpins(r.solutions, &r.lenient);
}

template <class Result>
Result BinaryAnswerToSpins(Result r) {
  BinaryResultToSpins(r);
  return r;
}

}  // namespace libkavit::client
