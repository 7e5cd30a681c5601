// TrustStore: where HTTPS requests find the certificates they trust.
//
// Distributions keep their CA bundle in different places, and a libcurl
// built on one of them knows only that one's path. So the search is ours:
//   1. The variables, in their usual meaning and order: CURL_CA_BUNDLE, else
//      SSL_CERT_FILE, names the bundle file; SSL_CERT_DIR names a hashed
//      certificate directory. Any of them set: no search, the paths taken
//      as they are.
//   2. On a system with a certificate store of its own (Windows), that store.
//   3. Otherwise the first well-known bundle file that holds a PEM
//      certificate (kTrustStoreBundleFiles), else the first well-known
//      directory with an entry named as OpenSSL names a certificate by its
//      subject's hash, "xxxxxxxx.N" (kTrustStoreDirectories). A file without
//      a certificate (an empty bundle left beside the real one) or a
//      directory without such an entry (one holding only a java/ folder) is
//      no trust store: choosing it would fail every request, so the search
//      goes on past it.
//   4. None of them: an error that says so and names the variables.
//
// Thread-safety: FindTrustStore and TrustStoreVariables::FromEnvironment
// are pure apart from reading the file system and the environment;
// TrustStoreSearch may be used from any number of threads.
#ifndef PKG_CLIENT_TRUST_STORE_H_
#define PKG_CLIENT_TRUST_STORE_H_

#include <array>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "pkg/client/status.h"

namespace client {

// The well-known places, most common first.
inline constexpr std::array<const char*, 6> kTrustStoreBundleFiles = {
    "/etc/ssl/certs/ca-certificates.crt",                 // Debian, Ubuntu, Alpine, Arch
    "/etc/pki/tls/certs/ca-bundle.crt",                   // Fedora, RHEL
    "/etc/ssl/ca-bundle.pem",                             // openSUSE
    "/etc/pki/tls/cacert.pem",                            // OpenELEC
    "/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem",  // CentOS, RHEL 7+
    "/etc/ssl/cert.pem",                                  // Alpine, macOS
};
inline constexpr std::array<const char*, 2> kTrustStoreDirectories = {
    "/etc/ssl/certs",
    "/etc/pki/tls/certs",
};

// The trust-store variables; an empty one counts as unset.
struct TrustStoreVariables {
  std::string curl_ca_bundle;
  std::string ssl_cert_file;
  std::string ssl_cert_dir;

  static TrustStoreVariables FromEnvironment();
};

// What to hand libcurl. At most one of the file and the directory comes from
// the search; both may come from the variables. With `system_store`, the
// system's certificate store is used and both are empty.
struct TrustStore {
  std::string ca_file;
  std::string ca_dir;
  bool system_store = false;
};

// Resolves the trust store as described above. `root` is prepended to the
// well-known paths when looking for them (tests pass a fake root; the paths
// returned include it); the variables' paths are taken as they are.
// `has_system_store` says the platform has a store of its own. Nothing
// found is kUnavailable, like any other failure to set up TLS; the text
// lists the paths looked at and the variables that name a store.
StatusOr<TrustStore> FindTrustStore(const TrustStoreVariables& variables, bool has_system_store,
                                    const std::string& root = "");

// FindTrustStore with the search of the well-known places made once: the
// variables (cheap to read, and a caller may set them) count at every call,
// while the places are looked at by the first call that needs them, and
// their answer, found or not, stands for the object's life. The process's
// requests share ForProcess(), so the search runs once per process rather
// than reading the bundle again for every request.
class TrustStoreSearch {
 public:
  explicit TrustStoreSearch(std::string root = "") : root_(std::move(root)) {}
  TrustStoreSearch(const TrustStoreSearch&) = delete;
  TrustStoreSearch& operator=(const TrustStoreSearch&) = delete;

  StatusOr<TrustStore> Find(const TrustStoreVariables& variables, bool has_system_store);

  // The process's search, of the real well-known places; never destroyed.
  static TrustStoreSearch& ForProcess();

 private:
  const std::string root_;
  std::once_flag searched_;
  std::optional<StatusOr<TrustStore>> found_;  // set once, under searched_
};

}  // namespace client

#endif  // PKG_CLIENT_TRUST_STORE_H_
