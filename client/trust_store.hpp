// The certificates a TLS connection trusts: the platform's and the ones the
// user named (SetTrustedCertificates), put into each connection's store.
// A bundle is read and parsed once and shared by every connection for as
// long as its file holds the same bytes.
#pragma once

#include <openssl/types.h>

namespace libkavit::client::detail {

// Puts the platform's certificates and the trusted ones the user named into
// a new connection's store; false when one of them cannot be used.
bool FillTrustStore(X509_STORE* store);

}  // namespace libkavit::client::detail
