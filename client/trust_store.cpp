// The trust store of the transport (see trust_store.hpp): the trusted
// certificates the user named, the bundles parsed once and shared, and the
// lookup in hashed directories that reads their entries as bundles.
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
#include <cstdio>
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
// is no regular file, cannot be read or passes the bound (and `missing`
// when there is no file at `path`). A FIFO or a device is refused before
// any read, so that no read can wait for a writer.
bool ReadBundle(const std::string& path, std::string& bytes, std::string& why, bool& missing) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    missing = errno == ENOENT;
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

// What a check of a file gave: certificates, or why there are none (and
// whether that is because there is no such file).
struct Outcome {
  std::shared_ptr<const Certificates> certificates;
  std::string why;
  bool missing = false;
};

// Trusted certificates from a file (a bundle), parsed once and shared by
// every connection for as long as the file holds the same bytes, and parsed
// again once it changes; so are the entries of hashed directories. Parsing
// a bundle of well over a hundred certificates costs a connection more than
// the rest of its TLS setup, and many times more when many connections set
// up at once (the TLS library serialises much of it); reading and hashing
// its bytes costs little.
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
  // The certificates of the file at `path` as it is now, or why it cannot
  // be used.
  static Outcome Of(const std::string& path) {
    CertificateFiles& files = Current();
    std::unique_lock<std::mutex> lock(files.mutex_);
    const std::uint64_t came = files.begun_;
    for (;;) {
      const Entry& entry = files.entries_[path];
      if (entry.checked > came) return entry.outcome;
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
    return outcome;
  }

 private:
  // Bundles and the directory entries that handshakes needed lately.
  static constexpr std::size_t kMaxFiles = 16;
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
    if (!ReadBundle(path, bytes, outcome.why, outcome.missing)) return outcome;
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

  // The user may name many files over a process's life, and handshakes
  // need many directory entries: the ones checked last are kept, so that
  // the platform's bundle, checked for every connection, stays parsed.
  void Trim(const std::string& path) {
    while (entries_.size() > kMaxFiles) {
      auto oldest = entries_.end();
      for (auto it = entries_.begin(); it != entries_.end(); ++it) {
        if (it->first == path || it->second.checking) continue;
        if (oldest == entries_.end() || it->second.checked < oldest->second.checked) oldest = it;
      }
      if (oldest == entries_.end()) return;
      entries_.erase(oldest);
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
  if (platform != nullptr && !platform->file.empty()) CertificateFiles::Of(platform->file);
  return true;
}();

std::string Unusable(const std::string& path, const std::string& why) {
  return "the trusted certificates " + path + " cannot be used (" + why + ")";
}

// Adds the certificates of the file at `path` to `store`; false, with why,
// when the file gives none.
bool AddCertificateFile(X509_STORE* store, const std::string& path, std::string& why) {
  const Outcome read = CertificateFiles::Of(path);
  if (!read.certificates) {
    why = Unusable(path, read.why);
    return false;
  }
  for (X509* certificate : *read.certificates) X509_STORE_add_cert(store, certificate);
  ERR_clear_error();
  return true;
}

// The hashed CA directories a connection's store looks in, in the order
// they were added (one lookup of a store serves them all), and where the
// lookup says which entry could not be used.
struct Directories {
  std::vector<std::string> paths;
  std::shared_ptr<detail::TrustFault> fault;
};

// Points `found` at the store's certificate named `name`, as the TLS
// library's own lookups do: the store keeps the reference and the caller
// takes one of its own.
bool BorrowFromStore(X509_STORE* store, const X509_NAME* name, X509_OBJECT* found) {
  if (X509_STORE_lock(store) != 1) return false;
  X509_OBJECT* held = X509_OBJECT_retrieve_by_subject(X509_STORE_get0_objects(store), X509_LU_X509, name);
  X509* certificate = held != nullptr ? X509_OBJECT_get0_X509(held) : nullptr;
  const bool set = certificate != nullptr && X509_OBJECT_set1_X509(found, certificate) == 1;
  if (set) X509_free(certificate);  // the store's reference stands for it
  X509_STORE_unlock(store);
  return set;
}

// The lookup of a certificate by its subject name, as the TLS library's
// own lookup in hashed directories finds it: in each directory in turn, the
// entries `<hash>.0`, `<hash>.1`, ... up to the first missing one, the hash
// of the name computed as the library computes it. But each entry is read
// as a bundle is, never by the library: an entry whose open or read could
// block, or that cannot be used, ends the lookups of the store, naming the
// entry (and fails the handshake, VerifiedUnlessFaulted). The transport
// checks no revocation lists, so none are looked up.
int LookInDirectories(X509_LOOKUP* lookup, X509_LOOKUP_TYPE type, const X509_NAME* name, X509_OBJECT* found) {
  auto* directories = static_cast<Directories*>(X509_LOOKUP_get_method_data(lookup));
  X509_STORE* store = X509_LOOKUP_get_store(lookup);
  if (type != X509_LU_X509 || directories == nullptr || store == nullptr || name == nullptr ||
      !directories->fault->why.empty()) {
    return 0;
  }
  // A C callback of the TLS library: nothing may be thrown through it.
  try {
    int hashed = 0;
    const unsigned long hash = X509_NAME_hash_ex(name, nullptr, nullptr, &hashed);
    if (hashed != 1) {
      ERR_clear_error();
      return 0;
    }
    char stem[16];
    std::snprintf(stem, sizeof(stem), "%08lx.", hash);
    for (const std::string& directory : directories->paths) {
      const std::string base = directory + (directory.ends_with('/') ? "" : "/") + stem;
      // Every entry of the name is read before any is trusted.
      std::vector<std::shared_ptr<const Certificates>> entries;
      for (unsigned suffix = 0;; ++suffix) {
        const std::string entry = base + std::to_string(suffix);
        Outcome read = CertificateFiles::Of(entry);
        if (read.missing) break;
        if (!read.certificates) {
          directories->fault->why = Unusable(entry, read.why);
          return 0;
        }
        entries.push_back(std::move(read.certificates));
      }
      for (const auto& certificates : entries) {
        for (X509* certificate : *certificates) X509_STORE_add_cert(store, certificate);
      }
      ERR_clear_error();
      if (BorrowFromStore(store, name, found)) return 1;
    }
  } catch (...) {
  }
  ERR_clear_error();
  return 0;
}

void FreeDirectories(X509_LOOKUP* lookup) { delete static_cast<Directories*>(X509_LOOKUP_get_method_data(lookup)); }

// The lookup's method and the store's slot that lets the verification see
// its fault, made while the library loads.
struct DirectoryLookup {
  X509_LOOKUP_METHOD* method = nullptr;
  int slot = -1;
};
const DirectoryLookup g_directory_lookup = [] {
  detail::SetUpTransport();
  DirectoryLookup made;
  made.method = X509_LOOKUP_meth_new("corvane hashed directories");
  if (made.method != nullptr && (X509_LOOKUP_meth_set_get_by_subject(made.method, &LookInDirectories) != 1 ||
                                 X509_LOOKUP_meth_set_free(made.method, &FreeDirectories) != 1)) {
    X509_LOOKUP_meth_free(made.method);
    made.method = nullptr;
  }
  made.slot = X509_STORE_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  ERR_clear_error();
  return made;
}();

// A chain is verified only while no entry of the store's directories
// failed: the issuer may still be found elsewhere, but a request whose
// trusted certificates cannot all be read fails whatever else they hold.
int VerifiedUnlessFaulted(int ok, X509_STORE_CTX* context) {
  const auto* directories =
      static_cast<const Directories*>(X509_STORE_get_ex_data(X509_STORE_CTX_get0_store(context), g_directory_lookup.slot));
  if (directories == nullptr || directories->fault->why.empty()) return ok;
  X509_STORE_CTX_set_error(context, X509_V_ERR_UNSPECIFIED);
  return 0;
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

bool AddTrustedDirectory(X509_STORE* store, const std::string& path, const std::shared_ptr<TrustFault>& fault) {
  X509_LOOKUP* lookup =
      g_directory_lookup.method != nullptr && g_directory_lookup.slot >= 0 ? X509_STORE_add_lookup(store, g_directory_lookup.method)
                                                                         : nullptr;
  auto* directories = lookup != nullptr ? static_cast<Directories*>(X509_LOOKUP_get_method_data(lookup)) : nullptr;
  if (lookup != nullptr && directories == nullptr) {
    auto made = std::make_unique<Directories>(Directories{{}, fault});
    if (X509_STORE_set_ex_data(store, g_directory_lookup.slot, made.get()) == 1 &&
        X509_LOOKUP_set_method_data(lookup, made.get()) == 1) {
      directories = made.release();  // the lookup's now (FreeDirectories)
      X509_STORE_set_verify_cb(store, &VerifiedUnlessFaulted);
    } else {
      X509_STORE_set_ex_data(store, g_directory_lookup.slot, nullptr);
    }
  }
  ERR_clear_error();
  if (directories == nullptr) {
    fault->why = Unusable(path, "its lookup cannot be set up");
    return false;
  }
  directories->paths.push_back(path);
  return true;
}

bool FillTrustStore(X509_STORE* store, const std::shared_ptr<TrustFault>& fault) {
  if (const PlatformTrust* platform = PlatformTrustLocations()) {
    if (!platform->file.empty() && !AddCertificateFile(store, platform->file, fault->why)) return false;
    if (!platform->directory.empty() && !AddTrustedDirectory(store, platform->directory, fault)) return false;
  }
  const std::string extra = TrustedCertificates();
  if (extra.empty()) return true;
  // A directory the user names is a hashed CA directory, looked in as the
  // handshake needs; anything else is a bundle.
  std::error_code ec;
  if (std::filesystem::is_directory(extra, ec)) return AddTrustedDirectory(store, extra, fault);
  return AddCertificateFile(store, extra, fault->why);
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
