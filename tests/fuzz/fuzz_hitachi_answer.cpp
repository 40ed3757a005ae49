// The Hitachi service's answer: every solution holds exactly the cells the
// problem uses, with a flag for each saying whether the answer named it, and
// no more solutions than the job's executions. Values
// outside the spins pass the client's own reading, and so do solutions
// naming no cell of the problem (recorded); the solve pipeline refuses both.
#include "client/hitachi/hitachi.hpp"
#include "fuzz_common.hpp"

using libkavit::client::HitachiClient;
using namespace corvane_fuzz;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  rapidjson::Document document;
  if (!ReadAnswer(document, Text(data, size))) return 0;
  const std::size_t cells = 1 + size % 300;
  const std::size_t executions = 1 + size % 7;
  Tolerating([&] {
    const auto result = HitachiClient::ParseResponse(document, 0.5, cells, executions);
    Check(result.solutions.size() <= executions, "more solutions than executions");
    Check(result.named_cells.size() == result.solutions.size(), "one record of named cells per solution");
    for (std::size_t i = 0; i < result.solutions.size(); ++i) {
      const auto& solution = result.solutions[i];
      Check(solution.values.size() == cells, "solution size");
      Check(result.named_cells[i].size() == cells, "named cells size");
      // A solution naming no cell of the problem is recorded.
      bool named = false;
      for (const int v : solution.values) named = named || v != 0;
      Check(named || result.lenient.has_value(), "solution naming nothing not recorded");
    }
  });
  return 0;
}
