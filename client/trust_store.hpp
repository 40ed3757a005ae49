// The certificates a TLS connection trusts: the platform's and the ones the
// user named (SetTrustedCertificates), put into each connection's store.
// A bundle is read and parsed once and shared by every connection for as
// long as its file holds the same bytes; the entries of a hashed directory
// are read the same way, each when a handshake needs it.
#pragma once

#include <openssl/types.h>

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace libkavit::client {

// Extra certificates trusted for HTTPS, process-wide: a CA bundle file or a
// hashed CA directory, added to the platform's default trust store. Empty (the
// default) trusts the platform store alone. Server certificates and host
// names are always verified.
void SetTrustedCertificates(const std::string& path);
std::string TrustedCertificates();

}  // namespace libkavit::client

namespace libkavit::client::detail {

// The bound on a bundle of trusted certificates: past it a file is no
// bundle to trust.
inline constexpr std::size_t kMaxBundleBytes = std::size_t{64} << 20;

// The certificates of a PEM bundle's bytes, each once, taken as the TLS
// library takes them from a bundle file of its own (certificates and
// trusted certificates; keys and revocation lists ignored); nullptr when
// the bytes hold none or do not read as PEM. Any bytes may come here.
std::shared_ptr<const std::vector<X509*>> BundleCertificates(std::string_view bytes);

// Which of the trusted certificates a connection could not use, and why
// (empty while it could use them all). Shared by the connection's store and
// its request: the transport may free the store before the request ends.
struct TrustFault {
  std::string why;
};

// Puts the platform's certificates and the trusted ones the user named into
// a new connection's store; false when one of them cannot be used, and then
// `fault` names it and says why. A hashed directory is looked in as the
// handshake needs an issuer, and an entry of it that cannot be used fails
// the handshake, with `fault` naming the entry. Only a regular file is read
// (a FIFO or a device is refused without a read, so none can wait for a
// writer), and a slow read holds up only the connections that use the same
// file.
bool FillTrustStore(X509_STORE* store, const std::shared_ptr<TrustFault>& fault);

// Has `store` look in the hashed CA directory at `path` (certificates
// named `<subject hash>.<n>`, as the TLS library's rehash tool lays them
// out) as FillTrustStore does, with `fault` naming an entry that cannot be
// used; false, with `fault` set, when the lookup cannot be set up.
bool AddTrustedDirectory(X509_STORE* store, const std::string& path, const std::shared_ptr<TrustFault>& fault);

}  // namespace libkavit::client::detail
