/*
 * Rewrites the credentials of a request whose token is meant for the relay: the token becomes a
 * salted SHA-256 digest and the default address becomes the relay's endpoint. Other tokens pass
 * through with their address unchanged. The salt and the endpoint come from settings made at run
 * time, or else from the environment, and a mutex guards the run-time ones.
 */
#include "client/dwave/relay.hpp"

#include <openssl/evp.h>

#include <cstdlib>
#include <mutex>
#include <stdexcept>

namespace libkavit::client::dwave {

namespace {

std::mutex& SettingsMutex() {
  static std::mutex m;
  return m;
}

RelaySettings& RunTimeSettings() {
  static RelaySettings s;
  return s;
}

// A variable that is set but empty counts as not set. The text is copied at once, since a later
// change of the environment may invalidate getenv's pointer.
std::optional<std::string> FromEnvironment(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !*v) return std::nullopt;
  return std::string(v);
}

// Upper case is refused because the salt is hashed as text, where "A" and "a" would give different
// digests.
bool IsSalt(const std::string& s) {
  if (s.size() != 64) return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

// The strict size test demands a host and keeps the subtraction from wrapping. The first slash
// after the scheme must open the path, so host/api/dwave passes and host/v1/api/dwave does not.
bool IsRelayEndpoint(const std::string& url) {
  static const std::string scheme = "https://", path = "/api/dwave";
  return url.size() > scheme.size() + path.size() && url.compare(0, scheme.size(), scheme) == 0 &&
         url.compare(url.size() - path.size(), path.size(), path) == 0 &&
         url.find('/', scheme.size()) == url.size() - path.size();
}

}  // namespace

RelaySettings CurrentRelaySettings() {
  RelaySettings s;
  {
    std::lock_guard<std::mutex> lock(SettingsMutex());
    s = RunTimeSettings();
  }
  // The fallback works per field: a salt set at run time can be combined with an endpoint from the
  // environment.
  if (!s.salt) s.salt = FromEnvironment(kRelaySaltVariable);
  if (!s.endpoint) s.endpoint = FromEnvironment(kRelayEndpointVariable);
  return s;
}

// Both checks come before the store, so a refused call leaves the earlier settings whole. An unset
// field clears its run-time value and lets the environment count again.
void SetRelaySettings(const RelaySettings& settings) {
  if (settings.salt && !IsSalt(*settings.salt))
    throw std::invalid_argument("relay_salt must be 64 lower-case hexadecimal characters");
  if (settings.endpoint && !IsRelayEndpoint(*settings.endpoint))
    throw std::invalid_argument("relay_endpoint must be an https URL whose path is /api/dwave");
  std::lock_guard<std::mutex> lock(SettingsMutex());
  RunTimeSettings() = settings;
}

bool IsRelayToken(const std::optional<std::string>& token) {
  return token && token->size() == kRelayTokenLength && token->compare(0, 6, kRelayTokenPrefix) == 0;
}

std::pair<std::optional<std::string>, std::optional<std::string>> rewrite_relay_credentials(
    const std::optional<std::string>& token, const std::optional<std::string>& url) {
  if (!IsRelayToken(token)) return {token, url};
  const RelaySettings relay = CurrentRelaySettings();
  // Without both settings the token would go to D-Wave as it is: refuse it.
  if (!relay.salt || !relay.endpoint)
    throw std::runtime_error(std::string("This token is for the D-Wave relay, whose settings are missing: set ") +
                             kRelaySaltVariable + " and " + kRelayEndpointVariable +
                             " (or corvane.client.ocean.set_relay_settings)");
  // Environment values arrive here unchecked, unlike those that went through SetRelaySettings, so
  // the formats are tested before use.
  if (!IsSalt(*relay.salt)) throw std::runtime_error(std::string(kRelaySaltVariable) + " is malformed");
  if (!IsRelayEndpoint(*relay.endpoint)) throw std::runtime_error(std::string(kRelayEndpointVariable) + " is malformed");
  std::optional<std::string> endpoint = url;
  // An address other than the default is kept, and an unset one stays unset.
  if (url && *url == kDefaultUrl) endpoint = relay.endpoint;
  return {sha256_hex(*token, *relay.salt), endpoint};
}

std::string sha256_hex(const std::string& text, const std::string& salt) {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  if (!ctx) throw std::runtime_error("openssl context create failed");
  // Frees the context on every way out, including the throws below.
  struct Free {
    EVP_MD_CTX* c;
    ~Free() { EVP_MD_CTX_free(c); }
  } guard{ctx};
  if (EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) != 1) throw std::runtime_error("openssl digest init failed");
  // The salt goes first, as its hexadecimal characters and not as decoded bytes; changing either
  // would change the digest.
  const std::string message = salt + text;
  if (EVP_DigestUpdate(ctx, message.data(), message.size()) != 1)
    throw std::runtime_error("openssl digest update failed");
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(ctx, digest, &length) != 1) throw std::runtime_error("openssl digest final failed");
  static const char* hex = "0123456789abcdef";
  std::string out;
  out.reserve(2 * length);
  for (unsigned int i = 0; i < length; ++i) {
    // High half first: byte 0xAF becomes "af", and the 32 bytes of SHA-256 give 64 characters.
    out.push_back(hex[digest[i] >> 4]);
    out.push_back(hex[digest[i] & 15]);
  }
  return out;
}

}  // namespace libkavit::client::dwave
