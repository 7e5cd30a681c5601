#include "pkg/client/trust_store.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

namespace client {
namespace {

std::string Variable(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

// stat, not lstat: a distribution may make either a link (Fedora's
// /etc/ssl/certs points at /etc/pki/tls/certs), and only what it points at
// counts.
bool IsRegularFile(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// Whether the file holds a PEM certificate: an empty bundle, or one emptied
// by a broken update, trusts nothing, and choosing it would fail every
// request ("error setting certificate file") instead of finding the bundle
// further down the list. The marker is looked for, not parsed: the TLS
// library reads the certificates themselves. OpenSSL's form with trust
// settings, "TRUSTED CERTIFICATE", counts too.
bool HoldsPemCertificate(const std::string& path) {
  if (!IsRegularFile(path)) return false;
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return false;
  constexpr std::string_view kMarkers[] = {"-----BEGIN CERTIFICATE-----",
                                           "-----BEGIN TRUSTED CERTIFICATE-----"};
  constexpr size_t kLongestMarker = 35;
  std::string window;
  char buffer[65536];
  bool found = false;
  while (!found) {
    const size_t n = std::fread(buffer, 1, sizeof buffer, file);
    if (n == 0) break;
    window.append(buffer, n);
    for (std::string_view marker : kMarkers)
      found = found || window.find(marker) != std::string::npos;
    // Keep what may be the start of a marker that the read cut in two.
    if (window.size() > kLongestMarker) window.erase(0, window.size() - kLongestMarker);
  }
  std::fclose(file);
  return found;
}

// OpenSSL finds a certificate in a directory by the hash of its subject: a
// file or link named by eight lower-case hexadecimal digits, a dot and a
// sequence number ("5e6f7a8b.0"; CRLs are "5e6f7a8b.r0").
bool IsHashedCertificateName(std::string_view name) {
  if (name.size() < 10 || name[8] != '.') return false;
  for (size_t i = 0; i < 8; ++i) {
    const char c = name[i];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  for (size_t i = 9; i < name.size(); ++i) {
    if (name[i] < '0' || name[i] > '9') return false;
  }
  return true;
}

// A directory is a trust store only with an entry OpenSSL would look up:
// Debian's openssl package makes /etc/ssl/certs whether or not any
// certificate is installed, and a Java runtime may leave only its java/
// folder there; choosing either would turn the clear error below into a
// failed verification.
bool HasHashedCertificate(const std::string& path) {
  DIR* directory = ::opendir(path.c_str());
  if (directory == nullptr) return false;
  bool found = false;
  while (const dirent* entry = ::readdir(directory)) {
    if (IsHashedCertificateName(entry->d_name)) {
      found = true;
      break;
    }
  }
  ::closedir(directory);
  return found;
}

std::string NothingFoundText() {
  std::string text = "no trust store found: none of the CA bundle files ";
  for (size_t i = 0; i < kTrustStoreBundleFiles.size(); ++i) {
    text += (i == 0 ? "" : ", ");
    text += kTrustStoreBundleFiles[i];
  }
  text += " and none of the certificate directories ";
  for (size_t i = 0; i < kTrustStoreDirectories.size(); ++i) {
    text += (i == 0 ? "" : ", ");
    text += kTrustStoreDirectories[i];
  }
  text +=
      " holds a certificate; set CURL_CA_BUNDLE or SSL_CERT_FILE to a CA bundle file, or "
      "SSL_CERT_DIR to a "
      "certificate directory";
  return text;
}

// The store the variables or the system name; none when the search decides.
std::optional<TrustStore> NamedStore(const TrustStoreVariables& variables, bool has_system_store) {
  TrustStore store;
  store.ca_file =
      !variables.curl_ca_bundle.empty() ? variables.curl_ca_bundle : variables.ssl_cert_file;
  store.ca_dir = variables.ssl_cert_dir;
  if (!store.ca_file.empty() || !store.ca_dir.empty()) return store;
  if (has_system_store) {
    store.system_store = true;
    return store;
  }
  return std::nullopt;
}

StatusOr<TrustStore> SearchWellKnownPlaces(const std::string& root) {
  TrustStore store;
  for (const char* file : kTrustStoreBundleFiles) {
    if (HoldsPemCertificate(root + file)) {
      store.ca_file = root + file;
      return store;
    }
  }
  for (const char* directory : kTrustStoreDirectories) {
    if (HasHashedCertificate(root + directory)) {
      store.ca_dir = root + directory;
      return store;
    }
  }
  return Status::Error(StatusCode::kUnavailable, NothingFoundText());
}

}  // namespace

TrustStoreVariables TrustStoreVariables::FromEnvironment() {
  return TrustStoreVariables{Variable("CURL_CA_BUNDLE"), Variable("SSL_CERT_FILE"),
                             Variable("SSL_CERT_DIR")};
}

StatusOr<TrustStore> FindTrustStore(const TrustStoreVariables& variables, bool has_system_store,
                                    const std::string& root) {
  if (std::optional<TrustStore> named = NamedStore(variables, has_system_store)) return *named;
  return SearchWellKnownPlaces(root);
}

StatusOr<TrustStore> TrustStoreSearch::Find(const TrustStoreVariables& variables,
                                            bool has_system_store) {
  if (std::optional<TrustStore> named = NamedStore(variables, has_system_store)) return *named;
  std::call_once(searched_, [this] { found_.emplace(SearchWellKnownPlaces(root_)); });
  return *found_;
}

TrustStoreSearch& TrustStoreSearch::ForProcess() {
  static TrustStoreSearch* const search = new TrustStoreSearch();
  return *search;
}

}  // namespace client
