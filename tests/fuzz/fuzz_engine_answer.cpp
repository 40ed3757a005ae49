// The engine's answer, read leniently as the client does: any JSON gives a
// result or the client's error, never a crash.
#include "client/veltrona/veltrona.hpp"
#include "fuzz_common.hpp"

using libkavit::client::VeltronaClient;
using namespace corvane_fuzz;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  rapidjson::Document document;
  if (!ReadAnswer(document, Text(data, size))) return 0;
  Tolerating([&] { (void)VeltronaClient::ParseResponse(document); });
  return 0;
}
