// TrustStore: where HTTPS requests find the certificates they trust.
//
// Distributions keep their CA bundle in different places, and a libcurl
// built on one of them knows only that one's path. So the search is ours:
//   1. The variables, in their usual meaning and order: CURL_CA_BUNDLE, else
//      SSL_CERT_FILE, names the bundle file; SSL_CERT_DIR names a hashed
//      certificate directory. Any of them set: no search.
//   2. On a system with a certificate store of its own (Windows), that store.
//   3. Otherwise the first well-known bundle file that exists
//      (kTrustStoreBundleFiles), else the first well-known directory that
//      holds anything (kTrustStoreDirectories).
//   4. None of them: an error that says so and names the variables.
//
// Thread-safety: the functions are pure apart from reading the file system
// (and the environment, in TrustStoreVariables::FromEnvironment).
#ifndef PKG_CLIENT_TRUST_STORE_H_
#define PKG_CLIENT_TRUST_STORE_H_

#include <array>
#include <string>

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

}  // namespace client

#endif  // PKG_CLIENT_TRUST_STORE_H_
