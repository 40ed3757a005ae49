/*
 * Turns the service's JSON error answers into exception texts and codes, and classifies answers by
 * the text of their first message. The readers in the unnamed namespace never fail on a missing or
 * mistyped member but fall back to "" or 0, so the constructors and predicates built on them
 * accept an answer of any shape. No state is kept between calls.
 */
#include "client/fujitsu/errors.hpp"


#include "client/interrupt.hpp"

namespace libkavit::client {

namespace {

// Serves both as the text of the raised errors and as the exact text IsRequestLimitError compares
// with, so rewording it also changes which answers are recognised.
constexpr const char* kRequestLimitText = "Exceed limit of number of request.";
constexpr const char* kInvalidJobIdText = "Invalid job ID was used in the request.";
constexpr const char* kJobMissingText = "Missing the waiting job.";

// The object check comes first because RapidJSON's FindMember requires an object. Passing the
// length keeps text after an embedded null character.
std::string StringMember(const rapidjson::Value& object, const char* name) {
  if (!object.IsObject()) return "";
  const auto it = object.FindMember(name);
  if (it == object.MemberEnd() || !it->value.IsString()) return "";
  return std::string(it->value.GetString(), it->value.GetStringLength());
}

// IsInt holds only for integers that fit 32 bits, so 2147483648, 1.5 and "7" all read as 0.
int IntMember(const rapidjson::Value& object, const char* name) {
  if (!object.IsObject()) return 0;
  const auto it = object.FindMember(name);
  return it != object.MemberEnd() && it->value.IsInt() ? it->value.GetInt() : 0;
}

// The text of the first element of the answer's "message" array.
std::string FirstMessage(const rapidjson::Value& answer) {
  if (!answer.IsObject()) return "";
  const auto it = answer.FindMember("message");
  if (it == answer.MemberEnd() || !it->value.IsArray() || it->value.Empty()) return "";
  return StringMember(it->value[0], "message");
}

}  // namespace

FujitsuDAError::FujitsuDAError(const rapidjson::Value& answer, int code)
    : CodedClientError(fujitsu::FujitsuErrorText(answer), code) {}
FujitsuDARequestLimitError::FujitsuDARequestLimitError() : ClientError(kRequestLimitText) {}
FujitsuDAInvalidJobIdError::FujitsuDAInvalidJobIdError() : ClientError(kInvalidJobIdText) {}
FujitsuDAJobError::FujitsuDAJobError(const rapidjson::Value& answer)
    : CodedClientError(StringMember(answer, "message"), IntMember(answer, "code")) {}
FujitsuDAJobMissingError::FujitsuDAJobMissingError() : ClientError(kJobMissingText) {}

FujitsuDA3Error::FujitsuDA3Error(const rapidjson::Value& answer, int code)
    : CodedClientError(fujitsu::FujitsuErrorText(answer), code) {}
FujitsuDA3RequestLimitError::FujitsuDA3RequestLimitError() : ClientError(kRequestLimitText) {}
FujitsuDA3InvalidJobIdError::FujitsuDA3InvalidJobIdError() : ClientError(kInvalidJobIdText) {}
FujitsuDA3JobMissingError::FujitsuDA3JobMissingError() : ClientError(kJobMissingText) {}

namespace fujitsu {

std::string FujitsuErrorText(const rapidjson::Value& answer) {
  if (!answer.IsObject()) return "";
  const auto error = answer.FindMember("error");
  if (error != answer.MemberEnd() && error->value.IsObject()) {
    const rapidjson::Value& e = error->value;
    // Absent or non-string parts become empty while the separators stay: an error holding only the
    // message "m" gives " : m", and a numeric code is dropped.
    return StringMember(e, "code") + " " + StringMember(e, "title") + ": " + StringMember(e, "message");
  }
  const auto message = answer.FindMember("message");
  if (message == answer.MemberEnd()) return "no error message";
  if (!message->value.IsArray()) return StringMember(answer, "message");
  std::string text;
  // An empty array leaves the text empty, unlike an absent "message".
  for (const auto& m : message->value.GetArray()) {
    text += "message: " + StringMember(m, "message") + ", method: " + StringMember(m, "method") +
            ", detail: " + StringMember(m, "detail") + ", time: " + StringMember(m, "time") + "\n";
  }
  return text;
}

bool IsRequestLimitError(const rapidjson::Value& answer) { return FirstMessage(answer) == kRequestLimitText; }

bool IsInvalidJobIdError(const rapidjson::Value& answer) {
  return FirstMessage(answer).find("Invalid job ID.") != std::string::npos;
}

std::string WithCause(const std::string& message, const std::exception& cause) {
  return message + " Cause: " + cause.what();
}

bool IsInterrupt(const std::exception& e) {
  // The pointer form of the cast yields null on a mismatch instead of throwing, and also matches
  // classes derived from Interrupted.
  return dynamic_cast<const Interrupted*>(&e) != nullptr;
}

}  // namespace fujitsu
}  // namespace libkavit::client
