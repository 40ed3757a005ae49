// The third-generation Digital Annealer answer: solutions, progress reports
// and penalty energies.
#include "client/fujitsu/da3.hpp"
#include "fuzz_common.hpp"

namespace fujitsu = libkavit::client::fujitsu;
using namespace corvane_fuzz;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  rapidjson::Document document;
  if (!ReadAnswer(document, Text(data, size))) return 0;
  // The input's length alone sets the problem size (0 to 96) and the variables sent: 100 bytes
  // give 3 variables, of which variable 0 is left out because (0 + 100) % 4 is 0.
  const std::size_t num_vars = size % 97;
  const fujitsu::SentVariables sent = SentVariables(num_vars, size);
  Tolerating([&] {
    const auto result = fujitsu::ParseDA3Result(document, -2.0, num_vars, sent);
    CheckSolutions(result.solutions, num_vars);
  });
  return 0;
}
