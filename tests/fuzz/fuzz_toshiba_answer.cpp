// The Toshiba service's answer: result, timing, statistics and the other
// solutions.
#include "client/toshiba/toshiba.hpp"
#include "fuzz_common.hpp"

using Result = libkavit::client::ClientResult<libkavit::client::ToshibaSbmClient, std::nullptr_t>;
using namespace corvane_fuzz;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  rapidjson::Document document;
  if (!ReadAnswer(document, Text(data, size))) return 0;
  Tolerating([&] { (void)Result(document, 0.25); });
  return 0;
}
