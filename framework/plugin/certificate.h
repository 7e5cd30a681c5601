// Self-signed certificates for automatic mutual TLS between the plugin and
// its host, and the pool of client certificates the host hands over.
//
// Thread-safety: pure functions (OpenSSL is thread-safe in these uses).
#ifndef FRAMEWORK_PLUGIN_CERTIFICATE_H_
#define FRAMEWORK_PLUGIN_CERTIFICATE_H_

#include <string>
#include <string_view>

#include "framework/status.h"

namespace framework::plugin {

struct CertificateAndKey {
  std::string certificate_pem;
  std::string private_key_pem;  // PKCS#8
  std::string certificate_der;
};

// A fresh ECDSA key on `curve` (an OpenSSL group name; P-521 unless a test
// needs another) and a self-signed certificate for "localhost" that serves
// both as server and client certificate and as its own authority:
// random 128-bit serial, key usages digitalSignature, keyEncipherment,
// keyAgreement and keyCertSign, extended key usages clientAuth and
// serverAuth, CA:TRUE, valid from 30 seconds ago until 262,980 hours from now.
StatusOr<CertificateAndKey> GenerateSelfSignedCertificate(const char* curve = "P-521");

struct CertificatePool {
  // PEM text of the certificates that parsed, in input order, for the TLS
  // library to load: the input itself unless a certificate block in it
  // failed to parse, else those that parsed, encoded again.
  std::string pem;
  int count = 0;
};

// Collects every certificate in `pem_text`; anything else is skipped.
CertificatePool ParseCertificatePool(std::string_view pem_text);

// PEM of a DER certificate; an error when it does not parse.
StatusOr<std::string> DerToPem(std::string_view der);

}  // namespace framework::plugin

#endif  // FRAMEWORK_PLUGIN_CERTIFICATE_H_
