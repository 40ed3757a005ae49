// The trust store of the transport (see trust_store.hpp): the trusted
// certificates the user named, and the bundles parsed once and shared.
#include "client/trust_store.hpp"

#include <fcntl.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <vector>

#include "client/transport.hpp"

namespace libkavit::client {
namespace {

using detail::kMaxBundleBytes;
using Certificates = std::vector<X509*>;

std::mutex g_trust_mutex;
std::string g_trusted_certificates;

// Held across a fork, so that a child forked while another thread reads or
// sets the trusted certificates does not find the mutex taken for good; taken
// between steps, since a step reads the setting. Registered while the library
// loads: a one-time registration on first use could be caught half done by a
// fork.
[[maybe_unused]] const bool g_trust_fork_handlers = (detail::AtForkBetweenSteps(
    [] { g_trust_mutex.lock(); }, [] { g_trust_mutex.unlock(); }, [] { g_trust_mutex.unlock(); }), true);

// The bytes of a bundle file, read with one open; false, with why, when it
// is no regular file, cannot be read or passes the bound. A FIFO or a device
// is refused before any read, so that no read can wait for a writer.
bool ReadBundle(const std::string& path, std::string& bytes, std::string& why) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    why = std::strerror(errno);
    return false;
  }
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat status {};
  if (::fstat(fd, &status) != 0) {
    why = std::strerror(errno);
    return false;
  }
  const std::string too_large = "larger than " + std::to_string(kMaxBundleBytes) + " bytes";
  if (!S_ISREG(status.st_mode)) {
    why = "not a regular file";
    return false;
  }
  if (status.st_size < 0 || static_cast<std::uintmax_t>(status.st_size) > kMaxBundleBytes) {
    why = too_large;
    return false;
  }
  // Room for one byte past the stated size, to see a file that grew.
  bytes.resize(static_cast<std::size_t>(status.st_size) + 1);
  std::size_t got = 0;
  for (;;) {
    if (got == bytes.size()) {
      if (got > kMaxBundleBytes) {
        why = too_large;
        return false;
      }
      bytes.resize(std::min(kMaxBundleBytes + 1, got * 2));
    }
    const ssize_t part = ::read(fd, bytes.data() + got, bytes.size() - got);
    if (part < 0 && errno == EINTR) continue;
    if (part < 0) {
      why = std::strerror(errno);
      return false;
    }
    if (part == 0) break;
    got += static_cast<std::size_t>(part);
  }
  bytes.resize(got);
  return true;
}

using Digest = std::array<unsigned char, 32>;

bool Sha256(const std::string& bytes, Digest& digest) {
  unsigned int size = 0;
  return EVP_Digest(bytes.data(), bytes.size(), digest.data(), &size, EVP_sha256(), nullptr) == 1 &&
         size == digest.size();
}

// Trusted certificates from a file (a bundle), parsed once and shared by
// every connection for as long as the file holds the same bytes, and parsed
// again once it changes. Parsing a bundle of well over a hundred
// certificates costs a connection more than the rest of its TLS setup, and
// many times more when many connections set up at once (the TLS library
// serialises much of it); reading and hashing its bytes costs little.
// Each connection's store holds the shared certificates by reference.
//
// Each check of a file reads it once and takes its certificates from those
// very bytes, so that what a connection trusts is what the file held at one
// moment. What is kept of a file is its certificates and the digest and
// size of the bytes they came from, never the bytes. No lock is held while
// a file is read: a slow file holds up only the connections that use it.
// At most one check of a file reads it at a time; a connection that comes
// while one is under way waits for the next, which began after it came, and
// takes its result, so that connections setting up at once hold one copy
// of the file between them.
class CertificateFiles {
 public:
  // The certificates of the file at `path` as it is now; nullptr, with why,
  // when it cannot be used.
  static std::shared_ptr<const Certificates> Of(const std::string& path, std::string& why) {
    CertificateFiles& files = Current();
    std::unique_lock<std::mutex> lock(files.mutex_);
    const std::uint64_t came = files.begun_;
    for (;;) {
      const Entry& entry = files.entries_[path];
      if (entry.checked > came) {
        why = entry.outcome.why;
        return entry.outcome.certificates;
      }
      if (!entry.checking) break;
      files.Done().wait(lock);
    }
    const std::uint64_t number = ++files.begun_;
    Entry& entry = files.entries_[path];
    entry.checking = true;
    Parse parse = entry.parse;
    lock.unlock();
    const Outcome outcome = Check(path, parse);
    lock.lock();
    // An entry under a check is never dropped (and the check is forgotten
    // only in a forked child, where this thread does not run).
    Entry& checked = files.entries_[path];
    checked.checking = false;
    checked.checked = number;
    checked.parse = std::move(parse);
    checked.outcome = outcome;
    files.Trim(path);
    files.Done().notify_all();
    why = outcome.why;
    return outcome.certificates;
  }

 private:
  static constexpr std::size_t kMaxFiles = 8;

  // What a check gave: certificates, or why there are none.
  struct Outcome {
    std::shared_ptr<const Certificates> certificates;
    std::string why;
  };
  // The last parse of a file and the bytes it was made from.
  struct Parse {
    bool made = false;
    Digest digest{};
    std::size_t size = 0;
    Outcome outcome;
  };
  struct Entry {
    Parse parse;
    Outcome outcome;
    // The number of the check `outcome` came from (0: none yet), and
    // whether a check of the file is under way.
    std::uint64_t checked = 0;
    bool checking = false;
  };

  // Reads the file and, unless its bytes are those of `parse`, parses them
  // into `parse`.
  static Outcome Check(const std::string& path, Parse& parse) {
    std::string bytes;
    Outcome outcome;
    if (!ReadBundle(path, bytes, outcome.why)) return outcome;
    Digest digest{};
    if (!Sha256(bytes, digest)) {
      ERR_clear_error();
      outcome.why = "its digest cannot be computed";
      return outcome;
    }
    if (!parse.made || parse.size != bytes.size() || parse.digest != digest) {
      parse.made = true;
      parse.digest = digest;
      parse.size = bytes.size();
      parse.outcome = {detail::BundleCertificates(bytes), ""};
      if (!parse.outcome.certificates) parse.outcome.why = "no certificate in it";
    }
    return parse.outcome;
  }

  // The user may name many files over a process's life; a few are kept.
  void Trim(const std::string& path) {
    if (entries_.size() <= kMaxFiles) return;
    for (auto it = entries_.begin(); it != entries_.end();) {
      it = it->first == path || it->second.checking ? std::next(it) : entries_.erase(it);
    }
  }

  std::condition_variable& Done() { return *std::launder(reinterpret_cast<std::condition_variable*>(done_)); }

  // In a forked child: the threads that were checking files, and those
  // waiting for them, did not come along, so their checks are forgotten
  // and the condition they waited on is made anew (its old state counts
  // waiters that will never wake).
  void AfterForkInChild() {
    for (auto& [path, entry] : entries_) entry.checking = false;
    new (done_) std::condition_variable;
    mutex_.unlock();
  }

  CertificateFiles() { new (done_) std::condition_variable; }

  // Never freed: a connection may be set up while the process ends. Made,
  // and its mutex held across a fork (so that a child forked at any moment
  // finds it free), while the library loads.
  static CertificateFiles& Current() { return *current_; }
  static CertificateFiles* Made() {
    auto* made = new CertificateFiles;
    detail::AtForkBetweenSteps([] { current_->mutex_.lock(); }, [] { current_->mutex_.unlock(); },
                               [] { current_->AfterForkInChild(); });
    return made;
  }
  static inline CertificateFiles* const current_ = Made();

  std::mutex mutex_;
  alignas(std::condition_variable) unsigned char done_[sizeof(std::condition_variable)];
  std::uint64_t begun_ = 0;
  std::map<std::string, Entry> entries_;
};

// The platform's bundle is parsed while the library loads: the parse costs
// a connection far more than the rest of its setup, and a thread still
// parsing when the program exits would keep the transport busy past the
// exit's wait.
[[maybe_unused]] const bool g_platform_bundle_read = [] {
  detail::SetUpTransport();
  const detail::PlatformTrust* platform = detail::PlatformTrustLocations();
  std::string why;
  if (platform != nullptr && !platform->file.empty()) CertificateFiles::Of(platform->file, why);
  return true;
}();

std::string Unusable(const std::string& path, const std::string& why) {
  return "the trusted certificates " + path + " cannot be used (" + why + ")";
}

// Adds the certificates of the file at `path` to `store`; false, with why,
// when the file gives none.
bool AddCertificateFile(X509_STORE* store, const std::string& path, std::string& why) {
  std::string reason;
  const auto certificates = CertificateFiles::Of(path, reason);
  if (!certificates) {
    why = Unusable(path, reason);
    return false;
  }
  for (X509* certificate : *certificates) X509_STORE_add_cert(store, certificate);
  ERR_clear_error();
  return true;
}

// Lets the handshake look in a hashed CA directory; false, with why, when
// the lookup cannot be set up.
bool AddCertificateDirectory(X509_STORE* store, const std::string& path, std::string& why) {
  if (X509_STORE_load_locations(store, nullptr, path.c_str()) == 1) return true;
  ERR_clear_error();
  why = Unusable(path, "its lookup cannot be set up");
  return false;
}

}  // namespace

namespace detail {

std::shared_ptr<const Certificates> BundleCertificates(std::string_view bytes) {
  if (bytes.empty() || bytes.size() > static_cast<std::size_t>(INT_MAX)) return nullptr;
  BIO* in = BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size()));
  X509_STORE* read = X509_STORE_new();
  // As the TLS library loads a bundle: every entry read first, with an
  // empty pass phrase so that an encrypted key never asks for one; a
  // certificate met twice is kept once.
  STACK_OF(X509_INFO)* entries =
      in != nullptr && read != nullptr ? PEM_X509_INFO_read_bio(in, nullptr, nullptr, const_cast<char*>("")) : nullptr;
  BIO_free(in);
  std::shared_ptr<Certificates> certificates(new Certificates, [](Certificates* list) {
    for (X509* certificate : *list) X509_free(certificate);
    delete list;
  });
  for (int i = 0; i < sk_X509_INFO_num(entries); ++i) {
    const X509_INFO* entry = sk_X509_INFO_value(entries, i);
    if (entry->x509 != nullptr) X509_STORE_add_cert(read, entry->x509);
  }
  sk_X509_INFO_pop_free(entries, X509_INFO_free);
  if (entries != nullptr) {
    STACK_OF(X509)* all = X509_STORE_get1_all_certs(read);
    for (int i = 0; all != nullptr && i < sk_X509_num(all); ++i) certificates->push_back(sk_X509_value(all, i));
    sk_X509_free(all);
  }
  X509_STORE_free(read);
  ERR_clear_error();
  if (certificates->empty()) return nullptr;
  return certificates;
}

bool FillTrustStore(X509_STORE* store, std::string& fault) {
  if (const PlatformTrust* platform = PlatformTrustLocations()) {
    if (!platform->file.empty() && !AddCertificateFile(store, platform->file, fault)) return false;
    if (!platform->directory.empty() && !AddCertificateDirectory(store, platform->directory, fault)) return false;
  }
  const std::string extra = TrustedCertificates();
  if (extra.empty()) return true;
  // A directory the user names is a hashed CA directory, looked in as the
  // handshake needs; anything else is a bundle.
  std::error_code ec;
  if (std::filesystem::is_directory(extra, ec)) return AddCertificateDirectory(store, extra, fault);
  return AddCertificateFile(store, extra, fault);
}

}  // namespace detail

void SetTrustedCertificates(const std::string& path) {
  std::lock_guard<std::mutex> lock(g_trust_mutex);
  g_trusted_certificates = path;
}

std::string TrustedCertificates() {
  std::lock_guard<std::mutex> lock(g_trust_mutex);
  return g_trusted_certificates;
}

}  // namespace libkavit::client
