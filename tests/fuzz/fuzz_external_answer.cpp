// The external command's output: the 0/1 values of an answer, or the
// client's "This solver result is invalid." error.
#include <string>

#include "client/external_process/external_process.hpp"
#include "fuzz_common.hpp"

namespace ep = libkavit::client::external_process;
using namespace corvane_fuzz;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::size_t n = size == 0 ? 0 : data[0] % 40;
  const std::string_view output = Text(data, size).substr(size == 0 ? 0 : 1);
  try {
    const std::vector<int> values = ep::ParseAnswer(output, n);
    Check(values.size() == n, "answer size");
    for (const int v : values) Check(v == 0 || v == 1, "value outside 0/1");
  } catch (const std::runtime_error& e) {
    Check(std::string(e.what()).rfind("This solver result is invalid.", 0) == 0, "error text");
  }
  return 0;
}
