#include "pkg/client/trust_store.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cstdlib>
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

// An empty directory is no trust store: Debian's openssl package makes
// /etc/ssl/certs whether or not any certificate is installed, and choosing
// it would turn the clear error below into a failed verification.
bool IsDirectoryWithEntries(const std::string& path) {
  DIR* directory = ::opendir(path.c_str());
  if (directory == nullptr) return false;
  bool found = false;
  while (const dirent* entry = ::readdir(directory)) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") {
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
      " exists; set CURL_CA_BUNDLE or SSL_CERT_FILE to a CA bundle file, or SSL_CERT_DIR to a "
      "certificate directory";
  return text;
}

}  // namespace

TrustStoreVariables TrustStoreVariables::FromEnvironment() {
  return TrustStoreVariables{Variable("CURL_CA_BUNDLE"), Variable("SSL_CERT_FILE"),
                             Variable("SSL_CERT_DIR")};
}

StatusOr<TrustStore> FindTrustStore(const TrustStoreVariables& variables, bool has_system_store,
                                    const std::string& root) {
  TrustStore store;
  store.ca_file =
      !variables.curl_ca_bundle.empty() ? variables.curl_ca_bundle : variables.ssl_cert_file;
  store.ca_dir = variables.ssl_cert_dir;
  if (!store.ca_file.empty() || !store.ca_dir.empty()) return store;
  if (has_system_store) {
    store.system_store = true;
    return store;
  }
  for (const char* file : kTrustStoreBundleFiles) {
    if (IsRegularFile(root + file)) {
      store.ca_file = root + file;
      return store;
    }
  }
  for (const char* directory : kTrustStoreDirectories) {
    if (IsDirectoryWithEntries(root + directory)) {
      store.ca_dir = root + directory;
      return store;
    }
  }
  return Status::Error(StatusCode::kUnavailable, NothingFoundText());
}

}  // namespace client
