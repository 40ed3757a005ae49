// The errors of the Digital Annealer clients (one family for the first and
// second generations, one for the third) and the readers of the service's
// error answers that decide which of them an answer raises.
#pragma once

#include <rapidjson/document.h>

#include <exception>
#include <string>

#include "client/result.hpp"

namespace libkavit::client {

// A failure of the service or of the exchange with it. `code` is the HTTP
// status of a refused request, -1 for a successful answer that is not JSON,
// and 0 otherwise (no answer, failed health check, exhausted retries). An
// empty message reads as the code.
class FujitsuDAError : public CodedClientError {
 public:
  using CodedClientError::CodedClientError;
  // The message is FujitsuErrorText of the answer.
  FujitsuDAError(const rapidjson::Value& answer, int code);
};

// The service refused the request: too many requests or results pending.
class FujitsuDARequestLimitError : public ClientError {
 public:
  FujitsuDARequestLimitError();
};

// The service does not know the job id of a request.
class FujitsuDAInvalidJobIdError : public ClientError {
 public:
  FujitsuDAInvalidJobIdError();
};

// A finished job reported an error: the answer's top-level "message" and
// "code" (0 unless it is an integer).
class FujitsuDAJobError : public CodedClientError {
 public:
  using CodedClientError::CodedClientError;
  explicit FujitsuDAJobError(const rapidjson::Value& answer);
};

class FujitsuDAJobMissingError : public ClientError {
 public:
  FujitsuDAJobMissingError();
};

// The third generation's own family, with the same meanings.
class FujitsuDA3Error : public CodedClientError {
 public:
  using CodedClientError::CodedClientError;
  FujitsuDA3Error(const rapidjson::Value& answer, int code);
};

class FujitsuDA3RequestLimitError : public ClientError {
 public:
  FujitsuDA3RequestLimitError();
};

class FujitsuDA3InvalidJobIdError : public ClientError {
 public:
  FujitsuDA3InvalidJobIdError();
};

class FujitsuDA3JobMissingError : public ClientError {
 public:
  FujitsuDA3JobMissingError();
};

namespace fujitsu {

// The error families, as the generic exchange names them.
struct DAErrors {
  using Error = FujitsuDAError;
  using RequestLimit = FujitsuDARequestLimitError;
  using InvalidJobId = FujitsuDAInvalidJobIdError;
  using JobMissing = FujitsuDAJobMissingError;
};

struct DA3Errors {
  using Error = FujitsuDA3Error;
  using RequestLimit = FujitsuDA3RequestLimitError;
  using InvalidJobId = FujitsuDA3InvalidJobIdError;
  using JobMissing = FujitsuDA3JobMissingError;
};

// The text of an error answer: "<code> <title>: <message>" of an "error"
// object; else one line per element of a "message" array ("message: m,
// method: x, detail: d, time: t"); else a "message" text; "no error
// message" without one; "" for an answer that is not an object.
std::string FujitsuErrorText(const rapidjson::Value& answer);

// The first element of the answer's "message" array names the request
// limit (exactly) or an unknown job (anywhere in its text).
bool IsRequestLimitError(const rapidjson::Value& answer);
bool IsInvalidJobIdError(const rapidjson::Value& answer);

// `message` followed by what the caught failure said, so that an error
// raised in place of another keeps its cause.
std::string WithCause(const std::string& message, const std::exception& cause);

// True for the error a wait ends with on Ctrl-C, which is never replaced by
// another error.
bool IsInterrupt(const std::exception& e);

}  // namespace fujitsu
}  // namespace libkavit::client
