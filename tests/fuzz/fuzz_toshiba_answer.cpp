// The Toshiba service's answer: result, timing, statistics and the other
// solutions, with solutions shorter than the problem sent recorded.
#include "client/toshiba/toshiba.hpp"
#include "fuzz_common.hpp"

using Result = libkavit::client::ClientResult<libkavit::client::ToshibaSbmClient, std::nullptr_t>;
using namespace corvane_fuzz;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  rapidjson::Document document;
  if (!ReadAnswer(document, Text(data, size))) return 0;
  const std::size_t variables = size % 13;
  Tolerating([&] {
    const Result result(document, 0.25, variables);
    // A solution that leaves out variables sent is recorded.
    if (!result.lenient)
      for (const auto& solution : result.solutions)
        Check(solution.values.empty() || solution.values.size() >= variables, "short solution not recorded");
  });
  return 0;
}
