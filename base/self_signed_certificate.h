// A fresh ECDSA key and a self-signed certificate for it, in the shapes the
// plugin's automatic mutual TLS and the service stand-in's HTTPS need: the
// one generator both use, told apart by their options.
//
// Thread-safety: pure function (OpenSSL is thread-safe in these uses).
#ifndef BASE_SELF_SIGNED_CERTIFICATE_H_
#define BASE_SELF_SIGNED_CERTIFICATE_H_

#include <string>

#include "base/status.h"

namespace base {

struct SelfSignedOptions {
  std::string curve = "P-256";  // an OpenSSL group name
  std::string organization;     // subject O; none when empty
  std::string common_name = "localhost";
  // In OpenSSL's configuration syntax.
  std::string subject_alt_names = "DNS:localhost";
  std::string key_usage = "critical,digitalSignature,keyCertSign";
  std::string extended_key_usage = "serverAuth";
  bool subject_key_identifier = false;
  // Valid from this long before now (slack for the peer's clock) ...
  long not_before_seconds = 3600;
  // ... until this long after now.
  long valid_seconds = 365L * 24 * 3600;
  std::string digest = "SHA256";
};

struct SelfSignedCertificate {
  std::string certificate_pem;
  std::string private_key_pem;  // PKCS#8
  std::string certificate_der;
};

// The certificate is its own authority (CA:TRUE) with a random positive
// 128-bit serial number. An error names the failing step and OpenSSL's
// reason.
StatusOr<SelfSignedCertificate> GenerateSelfSignedCertificate(const SelfSignedOptions& options);

}  // namespace base

#endif  // BASE_SELF_SIGNED_CERTIFICATE_H_
