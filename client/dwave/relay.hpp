// Tokens issued in the maker's own form go to the maker's D-Wave relay, not
// to D-Wave: the relay gets a token derived with a salt it shares, never the
// token itself. The salt and the relay endpoint are run-time settings
// (environment variables or set_relay_settings), never part of the build.
#pragma once

#include <optional>
#include <string>
#include <utility>

namespace libkavit::client::dwave {

// The D-Wave cloud solver API, the default endpoint of both D-Wave clients.
inline constexpr const char* kDefaultUrl = "https://cloud.dwavesys.com/sapi";
// The six-character prefix of the maker's tokens; such a token is 38
// characters long.
inline constexpr const char* kRelayTokenPrefix = "DWAVE/";
inline constexpr std::size_t kRelayTokenLength = 38;
// Environment variables read when no setting was given at run time.
inline constexpr const char* kRelaySaltVariable = "CORVANE_DWAVE_RELAY_SALT";
inline constexpr const char* kRelayEndpointVariable = "CORVANE_DWAVE_RELAY_ENDPOINT";

struct RelaySettings {
  std::optional<std::string> salt;      // 64 lower-case hexadecimal characters
  std::optional<std::string> endpoint;  // https URL whose path is "/api/dwave"
};

// The settings in force: those given through SetRelaySettings, else the
// environment variables (read on every call).
RelaySettings CurrentRelaySettings();
// Replaces the run-time settings; an unset field falls back to its
// environment variable. Checks the salt and the endpoint and throws
// std::invalid_argument when one is malformed.
void SetRelaySettings(const RelaySettings& settings);

bool IsRelayToken(const std::optional<std::string>& token);

// The token and endpoint to send for a client's token and url. A token of
// the maker's form is replaced by its salted digest, and the default url by
// the relay endpoint; without relay settings such a token is refused with
// std::runtime_error. Every other token and url pass unchanged.
std::pair<std::optional<std::string>, std::optional<std::string>> rewrite_relay_credentials(
    const std::optional<std::string>& token, const std::optional<std::string>& url);

// Lower-case hexadecimal SHA-256 of the salt followed by the text.
std::string sha256_hex(const std::string& text, const std::string& salt);

}  // namespace libkavit::client::dwave
