// The first- and second-generation Digital Annealer answers: a synchronous
// QuboResponse (a timing text that is not a 32-bit number is the client's
// error, values that are not booleans and variables sent but left out are
// recorded, not refused), a job list, and the error texts read from an error
// answer.
#include "client/fujitsu/errors.hpp"
#include "client/fujitsu/job_exchange.hpp"
#include "client/fujitsu/qubo_response.hpp"
#include "fuzz_common.hpp"

namespace fujitsu = libkavit::client::fujitsu;
using namespace corvane_fuzz;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  rapidjson::Document document;
  if (!ReadAnswer(document, Text(data, size))) return 0;
  const std::size_t num_vars = size % 97;
  const fujitsu::SentVariables sent = SentVariables(num_vars, size);
  Tolerating([&] {
    const fujitsu::QuboAnswer answer = fujitsu::ParseQuboResponse(document, 1.5, num_vars, sent);
    CheckSolutions(answer.solutions, num_vars);
  });
  Tolerating([&] { (void)fujitsu::ParseJobStatusList(document); });
  Tolerating([&] {
    (void)fujitsu::FujitsuErrorText(document);
    (void)fujitsu::IsRequestLimitError(document);
    (void)fujitsu::IsInvalidJobIdError(document);
  });
  return 0;
}
