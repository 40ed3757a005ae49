// The parse of a bundle of trusted certificates (a file the user or the
// platform names, so outside data): any bytes give no certificates or a
// list of distinct ones, and exactly those the TLS library itself takes
// from the same bytes as a bundle file (bytes without a NUL).
#include <openssl/err.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "client/trust_store.hpp"
#include "fuzz_common.hpp"

using corvane_fuzz::Check;

namespace {

// The bytes as a file the TLS library opens by name: a file in memory,
// written anew for each input.
const std::string& AsFile(const std::uint8_t* data, std::size_t size) {
  static const int fd = ::memfd_create("bundle", MFD_CLOEXEC);
  static const std::string path = "/proc/self/fd/" + std::to_string(fd);
  Check(fd >= 0 && ::ftruncate(fd, 0) == 0, "memfd");
  std::size_t done = 0;
  while (done < size) {
    const ssize_t wrote = ::pwrite(fd, data + done, size - done, static_cast<off_t>(done));
    Check(wrote > 0, "write");
    done += static_cast<std::size_t>(wrote);
  }
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto certificates = libkavit::client::detail::BundleCertificates(corvane_fuzz::Text(data, size));
  if (certificates) {
    Check(!certificates->empty(), "an empty list");
    for (std::size_t i = 0; i < certificates->size(); ++i) {
      Check((*certificates)[i] != nullptr, "a null certificate");
      for (std::size_t j = 0; j < i; ++j) Check(X509_cmp((*certificates)[i], (*certificates)[j]) != 0, "a duplicate");
    }
  }

  // The TLS library reads a file's lines as C strings, each cut at its
  // first NUL, and a bundle in memory keeps them whole: bytes with a NUL are
  // only parsed.
  if (std::memchr(data, 0, size) != nullptr) return 0;
  X509_STORE* store = X509_STORE_new();
  Check(store != nullptr, "store");
  X509_STORE_load_file(store, AsFile(data, size).c_str());
  STACK_OF(X509)* theirs = X509_STORE_get1_all_certs(store);
  const int count = theirs == nullptr ? 0 : sk_X509_num(theirs);
  Check(static_cast<std::size_t>(count) == (certificates ? certificates->size() : 0), "not the TLS library's count");
  for (int i = 0; i < count; ++i) {
    bool found = false;
    for (X509* mine : *certificates) found = found || X509_cmp(mine, sk_X509_value(theirs, i)) == 0;
    Check(found, "not the TLS library's certificates");
  }
  sk_X509_pop_free(theirs, X509_free);
  X509_STORE_free(store);
  ERR_clear_error();
  return 0;
}
