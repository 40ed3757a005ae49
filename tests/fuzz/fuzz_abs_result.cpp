// The ABS service's pages: the upload answer (result path), the result
// page's first line, and the result text. Each reads or raises its
// documented error; a result read back has exactly the values asked for,
// each 0 or 1.
#include <stdexcept>
#include <string>

#include "client/abs/abs.hpp"
#include "fuzz_common.hpp"

namespace abs = libkavit::client::abs;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = corvane_fuzz::Text(data, size);
  try {
    const std::string path = abs::FindAbsResultPath(text);
    corvane_fuzz::Check(path.size() <= text.size(), "path longer than the answer");
  } catch (const std::invalid_argument&) {
  }
  try {
    (void)abs::IsAbsSolverTerminated(text);
  } catch (const std::runtime_error&) {
  }
  const std::size_t n = size % 67;
  try {
    const auto result = abs::abs_parse_result_text(text, 0.5, 3.0, n);
    for (const auto& solution : result.solutions) {
      corvane_fuzz::Check(solution.values.size() == n, "solution size");
      for (const int v : solution.values) corvane_fuzz::Check(v == 0 || v == 1, "value outside 0/1");
    }
  } catch (const std::invalid_argument&) {
  } catch (const std::runtime_error&) {
  }
  return 0;
}
