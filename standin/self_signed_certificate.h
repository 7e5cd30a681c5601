// Generation of the self-signed certificate that the stand-in serves HTTPS
// with when it is not given one.

#ifndef STANDIN_SELF_SIGNED_CERTIFICATE_H_
#define STANDIN_SELF_SIGNED_CERTIFICATE_H_

#include <string>

namespace standin {

struct CertificateAndKey {
  std::string certificate_pem;
  std::string private_key_pem;
};

// An ECDSA P-256 certificate for the name "localhost" and the address
// 127.0.0.1 (subject common name and alternative names), valid from an hour
// ago for one year. Returns false and fills `error` when OpenSSL fails.
bool GenerateSelfSignedCertificate(CertificateAndKey* out, std::string* error);

}  // namespace standin

#endif  // STANDIN_SELF_SIGNED_CERTIFICATE_H_
