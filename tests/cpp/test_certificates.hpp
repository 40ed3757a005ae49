// A throw-away certificate authority for the HTTPS tests: a CA and a server
// certificate for 127.0.0.1 (EC P-256, made at run time), the CA written to a
// temporary directory both as a bundle file and as a hashed CA directory.
#pragma once

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <initializer_list>
#include <stdexcept>
#include <string>

namespace corvane_test {

// Owns two keys, two certificates and a directory, all made in the constructor and released in the
// destructor. A client that is to accept the server certificate has to be pointed at CaFile() or
// CaDirectory() while the object is alive, because the files go with it.
class TestCertificates {
 public:
  // `ca_name`: the common name of the CA; CAs of the same name share the
  // hash that names their entries in a hashed directory.
  explicit TestCertificates(const char* ca_name = "corvane test CA") {
    // The process id keeps parallel test processes apart and the counter keeps objects within one
    // process apart, so two authorities with the same name still get separate directories.
    static std::atomic<int> counter{0};
    directory_ = std::filesystem::temp_directory_path() /
                 ("corvane_tls_" + std::to_string(::getpid()) + "_" + std::to_string(counter++));
    // Creates the parent directory too, which the bundle file needs later.
    std::filesystem::create_directories(directory_ / "hashed");
    ca_key_ = EVP_EC_gen("P-256");
    server_key_ = EVP_EC_gen("P-256");
    if (ca_key_ == nullptr || server_key_ == nullptr) throw std::runtime_error("test CA: no key");
    // The CA comes first and signs itself. The server certificate then takes its issuer name and
    // authority key identifier from it, so the two calls can't be swapped.
    ca_ = Issue(ca_name, ca_key_, nullptr, ca_key_, 1,
                {{NID_basic_constraints, "critical,CA:TRUE"},
                 {NID_key_usage, "critical,keyCertSign,cRLSign"},
                 {NID_subject_key_identifier, "hash"}});
    server_ = Issue("127.0.0.1", server_key_, ca_, ca_key_, 2,
                    {{NID_basic_constraints, "CA:FALSE"},
                     {NID_key_usage, "critical,digitalSignature"},
                     {NID_ext_key_usage, "serverAuth"},
                     {NID_subject_alt_name, "IP:127.0.0.1"},
                     {NID_authority_key_identifier, "keyid:always"}});
    WritePem(CaFile());
    char hashed[16];
    // Eight hex digits and the closing NUL fit the 16 bytes. OpenSSL looks a CA up by this name
    // hash plus a number, starting at ".0".
    std::snprintf(hashed, sizeof(hashed), "%08lx", X509_subject_name_hash(ca_));
    ca_hash_ = hashed;
    WritePem((directory_ / "hashed" / (ca_hash_ + ".0")).string());
  }

  ~TestCertificates() {
    X509_free(server_);
    X509_free(ca_);
    EVP_PKEY_free(server_key_);
    EVP_PKEY_free(ca_key_);
    std::error_code ec;
    // The error_code overload reports failure without throwing, which matters inside a destructor.
    std::filesystem::remove_all(directory_, ec);
  }
  // A copy would free the same keys and certificates twice and remove the directory under the
  // other object.
  TestCertificates(const TestCertificates&) = delete;
  TestCertificates& operator=(const TestCertificates&) = delete;

  // The pointers stay owned by this object; a caller that needs one for longer must take its own
  // reference.
  X509* server_certificate() const { return server_; }
  EVP_PKEY* server_key() const { return server_key_; }
  std::string CaFile() const { return (directory_ / "ca.pem").string(); }
  std::string CaDirectory() const { return (directory_ / "hashed").string(); }
  // The hash of the CA's name, as a hashed directory names its entries.
  const std::string& CaHash() const { return ca_hash_; }
  std::string Directory() const { return directory_.string(); }

 private:
  struct Extension {
    int nid;
    const char* value;
  };

  static X509* Issue(const char* common_name, EVP_PKEY* key, X509* issuer, EVP_PKEY* issuer_key,
                     long serial, std::initializer_list<Extension> extensions) {
    X509* certificate = X509_new();
    // The version field counts from zero, so 2 means X.509 v3, the version that allows extensions.
    X509_set_version(certificate, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(certificate), serial);
    // Valid from an hour ago until a day from now, so the certificate is already usable when the
    // test starts.
    X509_gmtime_adj(X509_getm_notBefore(certificate), -3600);
    X509_gmtime_adj(X509_getm_notAfter(certificate), 86400);
    X509_set_pubkey(certificate, key);
    X509_NAME* name = X509_get_subject_name(certificate);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(common_name), -1, -1, 0);
    X509_set_issuer_name(certificate, issuer != nullptr ? X509_get_subject_name(issuer) : name);
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    // The "hash" and "keyid" extension values are computed from the certificates in this context,
    // so the public key must already be set.
    X509V3_set_ctx(&context, issuer != nullptr ? issuer : certificate, certificate, nullptr,
                   nullptr, 0);
    for (const Extension& extension : extensions) {
      X509_EXTENSION* made = X509V3_EXT_conf_nid(nullptr, &context, extension.nid, extension.value);
      if (made == nullptr) throw std::runtime_error("test CA: bad extension");
      // X509_add_ext stores a copy, so the extension made here is still ours to free.
      X509_add_ext(certificate, made, -1);
      X509_EXTENSION_free(made);
    }
    // Signing comes last because the signature covers every field and extension set above.
    if (X509_sign(certificate, issuer_key, EVP_sha256()) == 0) {
      throw std::runtime_error("test CA: cannot sign");
    }
    return certificate;
  }

  void WritePem(const std::string& path) const {
    BIO* file = BIO_new_file(path.c_str(), "w");
    if (file == nullptr || PEM_write_bio_X509(file, ca_) != 1) {
      BIO_free(file);
      throw std::runtime_error("test CA: cannot write " + path);
    }
    BIO_free(file);
  }

  std::filesystem::path directory_;
  std::string ca_hash_;
  EVP_PKEY* ca_key_ = nullptr;
  EVP_PKEY* server_key_ = nullptr;
  X509* ca_ = nullptr;
  X509* server_ = nullptr;
};

}  // namespace corvane_test
