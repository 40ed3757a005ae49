// The lookup in a hashed directory of trusted certificates (its entries are
// files the user or the platform names, so outside data). The input is a
// list of entries, each "<kind><bytes>" and each ended by a line "%%":
// kind 'f' is a FIFO, 'd' a directory, 'z' a link to /dev/zero, 'm' an
// entry left out, anything else a file of the bytes. An entry is named by
// the hash of the first certificate in its bytes (or else in the input's),
// with the next suffix of that hash, as the TLS library's rehash tool names
// them. For the name of every certificate of the input, the lookup must:
// read that name's entries in order up to the first missing one; fail,
// naming the first that is no regular file or holds no certificate, or
// else find a certificate of that name exactly when one of them holds one;
// and, where the TLS library reads each of those entries as the transport
// does, agree with the library's own lookup in the same directory.
#include <openssl/err.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "client/trust_store.hpp"
#include "fuzz_common.hpp"

using corvane_fuzz::Check;
using libkavit::client::detail::BundleCertificates;
using Certificates = std::shared_ptr<const std::vector<X509*>>;

namespace {

struct Entry {
  char kind = 'r';
  std::string bytes;
  Certificates certificates;
  std::string name;  // "<hash>.<suffix>"
};

// A directory of its own for the run, emptied for each input and removed
// at the end (the name outlives every destructor).
char g_directory[] = "/tmp/corvane_fuzz_trust_directory_XXXXXX";

const std::string& Directory() {
  static const std::string made = [] {
    Check(::mkdtemp(g_directory) != nullptr, "mkdtemp");
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(g_directory, ec);
    });
    return std::string(g_directory);
  }();
  return made;
}

std::string Hash(const X509_NAME* name) {
  char text[16];
  std::snprintf(text, sizeof(text), "%08lx", X509_NAME_hash_ex(name, nullptr, nullptr, nullptr));
  return text;
}

std::vector<Entry> Entries(std::string_view input) {
  std::vector<Entry> entries;
  const std::string_view end = "\n%%\n";
  while (!input.empty() && entries.size() < 16) {
    const std::size_t cut = input.find(end);
    std::string_view part = input.substr(0, cut);
    input = cut == std::string_view::npos ? std::string_view() : input.substr(cut + end.size());
    Entry entry;
    if (!part.empty()) {
      entry.kind = part[0];
      part.remove_prefix(1);
    }
    entry.bytes = std::string(part);
    if (entry.kind != 'f' && entry.kind != 'd' && entry.kind != 'z' && entry.kind != 'm') {
      entry.kind = 'r';
      entry.certificates = BundleCertificates(entry.bytes);
    }
    entries.push_back(std::move(entry));
  }
  return entries;
}

void Write(const Entry& entry) {
  const std::string path = Directory() + "/" + entry.name;
  switch (entry.kind) {
    case 'f':
      Check(::mkfifo(path.c_str(), 0600) == 0, "mkfifo");
      break;
    case 'd':
      Check(::mkdir(path.c_str(), 0700) == 0, "mkdir");
      break;
    case 'z':
      Check(::symlink("/dev/zero", path.c_str()) == 0, "symlink");
      break;
    case 'm':
      break;
    default: {
      std::ofstream out(path, std::ios::binary);
      out << entry.bytes;
      Check(out.good(), "write");
    }
  }
}

// Whether the TLS library's own lookup reads the file at `path` as giving
// `certificates`. It reads an entry's certificates as auxiliary-trust
// certificates, which refuses some that a bundle's reader takes (one with
// bytes after it, for one): there the two lookups need not agree, and the
// bundle's reader is the one the transport follows, for bundles and
// entries alike.
bool TheLibraryReadsTheSame(const std::string& path, const std::vector<X509*>& certificates) {
  X509_STORE* store = X509_STORE_new();
  X509_LOOKUP* file = store != nullptr ? X509_STORE_add_lookup(store, X509_LOOKUP_file()) : nullptr;
  Check(file != nullptr, "their file lookup");
  const int loaded = X509_load_cert_file(file, path.c_str(), X509_FILETYPE_PEM);
  STACK_OF(X509)* theirs = X509_STORE_get1_all_certs(store);
  bool same = loaded > 0 && theirs != nullptr && static_cast<std::size_t>(sk_X509_num(theirs)) == certificates.size();
  for (int i = 0; same && i < sk_X509_num(theirs); ++i) {
    bool found = false;
    for (X509* mine : certificates) found = found || X509_cmp(mine, sk_X509_value(theirs, i)) == 0;
    same = found;
  }
  sk_X509_pop_free(theirs, X509_free);
  X509_STORE_free(store);
  ERR_clear_error();
  return same;
}

// What a lookup of `name` found in `store`: 1 and the certificate, or 0.
int Lookup(X509_STORE* store, const X509_NAME* name, X509** found) {
  X509_STORE_CTX* context = X509_STORE_CTX_new();
  X509_OBJECT* object = X509_OBJECT_new();
  Check(context != nullptr && object != nullptr && X509_STORE_CTX_init(context, store, nullptr, nullptr) == 1,
        "context");
  const int got = X509_STORE_CTX_get_by_subject(context, X509_LU_X509, name, object);
  *found = nullptr;
  if (got == 1) {
    *found = X509_OBJECT_get0_X509(object);
    Check(*found != nullptr && X509_up_ref(*found) == 1, "found nothing");
  }
  X509_OBJECT_free(object);
  X509_STORE_CTX_free(context);
  ERR_clear_error();
  return got;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<Entry> entries = Entries(corvane_fuzz::Text(data, size));
  std::string fallback = "00000000";
  for (const Entry& entry : entries) {
    if (entry.certificates) {
      fallback = Hash(X509_get_subject_name((*entry.certificates)[0]));
      break;
    }
  }
  std::map<std::string, int> suffixes;
  for (Entry& entry : entries) {
    const std::string hash = entry.certificates ? Hash(X509_get_subject_name((*entry.certificates)[0])) : fallback;
    entry.name = hash + "." + std::to_string(suffixes[hash]++);
  }
  std::error_code ec;
  for (const auto& old : std::filesystem::directory_iterator(Directory(), ec)) std::filesystem::remove_all(old, ec);
  for (const Entry& entry : entries) Write(entry);

  std::vector<const X509_NAME*> names;
  for (const Entry& entry : entries) {
    if (!entry.certificates) continue;
    for (X509* certificate : *entry.certificates) names.push_back(X509_get_subject_name(certificate));
  }
  for (const X509_NAME* name : names) {
    // What the lookup must do: read the name's entries up to the first
    // missing one, each read as a bundle is.
    const std::string hash = Hash(name);
    std::string fault;
    bool expected = false;
    bool plain = true;  // files of certificates that the library reads as the transport does
    std::vector<X509*> read;
    for (int suffix = 0; fault.empty(); ++suffix) {
      const Entry* at = nullptr;
      for (const Entry& entry : entries) at = entry.name == hash + "." + std::to_string(suffix) ? &entry : at;
      if (at == nullptr || at->kind == 'm') break;
      const std::string path = Directory() + "/" + at->name;
      if (at->kind != 'r') {
        fault = "the trusted certificates " + path + " cannot be used (not a regular file)";
      } else if (!at->certificates) {
        fault = "the trusted certificates " + path + " cannot be used (no certificate in it)";
      } else {
        plain = plain && at->bytes.find('\0') == std::string::npos && TheLibraryReadsTheSame(path, *at->certificates);
        for (X509* certificate : *at->certificates) {
          read.push_back(certificate);
          expected = expected || X509_NAME_cmp(X509_get_subject_name(certificate), name) == 0;
        }
      }
    }

    X509_STORE* store = X509_STORE_new();
    const auto said = std::make_shared<libkavit::client::detail::TrustFault>();
    Check(store != nullptr && libkavit::client::detail::AddTrustedDirectory(store, Directory(), said), "setup");
    X509* found = nullptr;
    const int got = Lookup(store, name, &found);
    X509_STORE_free(store);
    Check(said->why == fault, "not the fault expected");
    Check(got == (fault.empty() && expected ? 1 : 0), "not the lookup expected");
    if (found != nullptr) {
      Check(X509_NAME_cmp(X509_get_subject_name(found), name) == 0, "a certificate of another name");
      bool among = false;
      for (X509* certificate : read) among = among || X509_cmp(certificate, found) == 0;
      Check(among, "a certificate of no entry read");
    }
    X509_free(found);
    if (!fault.empty() || !plain) continue;

    X509_STORE* theirs = X509_STORE_new();
    Check(theirs != nullptr && X509_STORE_load_locations(theirs, nullptr, Directory().c_str()) == 1, "their setup");
    X509* their_found = nullptr;
    const int their_got = Lookup(theirs, name, &their_found);
    X509_STORE_free(theirs);
    Check(their_got == got, "not the TLS library's lookup");
    X509_free(their_found);
  }
  return 0;
}
