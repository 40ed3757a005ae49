// The trust store of the transport (see trust_store.hpp): the trusted
// certificates the user named, and the bundles parsed once and shared.
#include "client/trust_store.hpp"

#include <openssl/err.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <pthread.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "client/http.hpp"
#include "client/transport.hpp"

namespace libkavit::client {
namespace {

std::mutex g_trust_mutex;
std::string g_trusted_certificates;

// Held across a fork, so that a child forked while another thread reads or
// sets the trusted certificates does not find the mutex taken for good.
// Registered while the library loads: a one-time registration on first use
// could be caught half done by a fork.
// Between steps, since a step reads the setting.
[[maybe_unused]] const bool g_trust_fork_handlers = (detail::AtForkBetweenSteps(
    [] { g_trust_mutex.lock(); }, [] { g_trust_mutex.unlock(); }, [] { g_trust_mutex.unlock(); }), true);

std::mutex& TrustMutex() { return g_trust_mutex; }

// Trusted certificates from a file (a bundle), parsed once and shared by
// every connection for as long as the file holds the same bytes, and parsed
// again once it changes. Parsing a bundle of well over a hundred
// certificates costs a connection more than the rest of its TLS setup, and
// many times more when many connections set up at once (the TLS library
// serialises much of it); reading and comparing its bytes costs little.
// Each connection's store holds the shared certificates by reference.
class CertificateFiles {
 public:
  using Certificates = std::vector<X509*>;

  // The certificates of the file at `path`; nullptr when it cannot be read
  // or holds none (as the TLS library's own loading would refuse it).
  static std::shared_ptr<const Certificates> Of(const std::string& path) {
    std::optional<std::string> content = Content(path);
    if (!content) return nullptr;
    CertificateFiles& files = Current();
    const std::lock_guard<std::mutex> lock(files.mutex_);
    Entry& entry = files.entries_[path];
    if (!entry.certificates || entry.content != *content) {
      entry.certificates = Read(path);
      entry.content = std::move(*content);
    }
    std::shared_ptr<const Certificates> certificates = entry.certificates;
    // The user may name many files over a process's life; a few are kept.
    if (files.entries_.size() > kMaxFiles) {
      for (auto it = files.entries_.begin(); it != files.entries_.end();) {
        it = it->first == path ? std::next(it) : files.entries_.erase(it);
      }
    }
    return certificates;
  }

 private:
  static constexpr std::size_t kMaxFiles = 8;
  // A bundle past this is no bundle of certificates to trust.
  static constexpr std::uintmax_t kMaxFileBytes = std::uintmax_t{64} << 20;

  struct Entry {
    std::string content;
    std::shared_ptr<const Certificates> certificates;
  };

  static std::optional<std::string> Content(const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "rbe");
    if (file == nullptr) return std::nullopt;
    std::string content;
    char buffer[1 << 16];
    std::size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0 && content.size() <= kMaxFileBytes) {
      content.append(buffer, got);
    }
    const bool whole = std::ferror(file) == 0 && content.size() <= kMaxFileBytes;
    std::fclose(file);
    if (!whole) return std::nullopt;
    return content;
  }

  static std::shared_ptr<const Certificates> Read(const std::string& path) {
    X509_STORE* read = X509_STORE_new();
    if (read == nullptr) return nullptr;
    std::shared_ptr<Certificates> certificates(new Certificates, [](Certificates* list) {
      for (X509* certificate : *list) X509_free(certificate);
      delete list;
    });
    if (X509_STORE_load_file(read, path.c_str()) == 1) {
      STACK_OF(X509)* all = X509_STORE_get1_all_certs(read);
      for (int i = 0; all != nullptr && i < sk_X509_num(all); ++i) certificates->push_back(sk_X509_value(all, i));
      sk_X509_free(all);
    }
    X509_STORE_free(read);
    ERR_clear_error();
    if (certificates->empty()) return nullptr;
    return certificates;
  }

  // Never freed: a connection may be set up while the process ends. Made,
  // and its mutex held across a fork (so that a child forked while another
  // thread parses a file finds it free), while the library loads.
  static CertificateFiles& Current() { return *current_; }
  static CertificateFiles* Made() {
    auto* made = new CertificateFiles;
    detail::AtForkBetweenSteps([] { current_->mutex_.lock(); }, [] { current_->mutex_.unlock(); },
                               [] { current_->mutex_.unlock(); });
    return made;
  }
  static inline CertificateFiles* const current_ = Made();

  std::mutex mutex_;
  std::map<std::string, Entry> entries_;
};

// The platform's bundle is parsed while the library loads: the parse costs
// a connection far more than the rest of its setup, and a thread still
// parsing when the program exits would keep the transport busy past the
// exit's wait.
[[maybe_unused]] const bool g_platform_bundle_read = [] {
  detail::SetUpTransport();
  const detail::PlatformTrust* platform = detail::PlatformTrustLocations();
  if (platform != nullptr && !platform->file.empty()) CertificateFiles::Of(platform->file);
  return true;
}();

// Adds the certificates of the file at `path` to `store`; false when the
// file gives none.
bool AddCertificateFile(X509_STORE* store, const std::string& path) {
  const auto certificates = CertificateFiles::Of(path);
  if (!certificates) return false;
  for (X509* certificate : *certificates) X509_STORE_add_cert(store, certificate);
  ERR_clear_error();
  return true;
}

}  // namespace

namespace detail {

bool FillTrustStore(X509_STORE* store) {
  if (const PlatformTrust* platform = PlatformTrustLocations()) {
    if (!platform->file.empty() && !AddCertificateFile(store, platform->file)) return false;
    if (!platform->directory.empty() && X509_STORE_load_locations(store, nullptr, platform->directory.c_str()) != 1) {
      ERR_clear_error();
      return false;
    }
  }
  const std::string extra = TrustedCertificates();
  if (!extra.empty()) {
    std::error_code ec;
    const bool directory = std::filesystem::is_directory(extra, ec);
    const bool added = directory ? X509_STORE_load_locations(store, nullptr, extra.c_str()) == 1
                                 : AddCertificateFile(store, extra);
    if (!added) {
      ERR_clear_error();
      return false;
    }
  }
  return true;
}

}  // namespace detail

void SetTrustedCertificates(const std::string& path) {
  std::lock_guard<std::mutex> lock(TrustMutex());
  g_trusted_certificates = path;
}

std::string TrustedCertificates() {
  std::lock_guard<std::mutex> lock(TrustMutex());
  return g_trusted_certificates;
}

}  // namespace libkavit::client
