#include "base/self_signed_certificate.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>

namespace base {
namespace {

struct Deleter {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
  void operator()(X509* p) const { X509_free(p); }
  void operator()(X509_EXTENSION* p) const { X509_EXTENSION_free(p); }
  void operator()(BIO* p) const { BIO_free_all(p); }
  void operator()(BIGNUM* p) const { BN_free(p); }
};
template <typename T>
using Owned = std::unique_ptr<T, Deleter>;

Status Fail(const char* step) {
  unsigned long code = ERR_get_error();
  char reason[256] = "unknown error";
  if (code != 0) ERR_error_string_n(code, reason, sizeof reason);
  ERR_clear_error();
  return Status::Error(std::string(step) + ": " + reason);
}

bool AddExtension(X509* certificate, int nid, const std::string& value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, certificate, certificate, nullptr, nullptr, 0);
  Owned<X509_EXTENSION> extension(X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str()));
  return extension != nullptr && X509_add_ext(certificate, extension.get(), -1) == 1;
}

bool AddName(X509_NAME* name, const char* field, const std::string& value) {
  return X509_NAME_add_entry_by_txt(name, field, MBSTRING_ASC,
                                    reinterpret_cast<const unsigned char*>(value.c_str()), -1, -1,
                                    0) == 1;
}

std::string BioText(BIO* bio) {
  char* data = nullptr;
  long length = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<size_t>(length));
}

}  // namespace

StatusOr<SelfSignedCertificate> GenerateSelfSignedCertificate(const SelfSignedOptions& options) {
  Owned<EVP_PKEY> key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", options.curve.c_str()));
  if (!key) return Fail("key generation");

  Owned<X509> certificate(X509_new());
  if (!certificate || X509_set_version(certificate.get(), X509_VERSION_3) != 1) {
    return Fail("certificate");
  }
  unsigned char serial_bytes[16];
  if (RAND_bytes(serial_bytes, sizeof serial_bytes) != 1) return Fail("serial number");
  serial_bytes[0] &= 0x7f;  // a serial number is positive
  Owned<BIGNUM> serial(BN_bin2bn(serial_bytes, sizeof serial_bytes, nullptr));
  if (!serial || !BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(certificate.get()))) {
    return Fail("serial number");
  }
  if (!X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -options.not_before_seconds) ||
      !X509_gmtime_adj(X509_getm_notAfter(certificate.get()), options.valid_seconds)) {
    return Fail("validity");
  }
  X509_NAME* name = X509_get_subject_name(certificate.get());
  if ((!options.organization.empty() && !AddName(name, "O", options.organization)) ||
      !AddName(name, "CN", options.common_name) ||
      X509_set_issuer_name(certificate.get(), name) != 1 ||
      X509_set_pubkey(certificate.get(), key.get()) != 1) {
    return Fail("subject");
  }
  if (!AddExtension(certificate.get(), NID_basic_constraints, "critical,CA:TRUE") ||
      !AddExtension(certificate.get(), NID_key_usage, options.key_usage) ||
      !AddExtension(certificate.get(), NID_ext_key_usage, options.extended_key_usage) ||
      (options.subject_key_identifier &&
       !AddExtension(certificate.get(), NID_subject_key_identifier, "hash")) ||
      !AddExtension(certificate.get(), NID_subject_alt_name, options.subject_alt_names)) {
    return Fail("extensions");
  }
  const EVP_MD* digest = EVP_get_digestbyname(options.digest.c_str());
  if (digest == nullptr || X509_sign(certificate.get(), key.get(), digest) <= 0) {
    return Fail("signature");
  }

  SelfSignedCertificate result;
  Owned<BIO> cert_bio(BIO_new(BIO_s_mem()));
  Owned<BIO> key_bio(BIO_new(BIO_s_mem()));
  if (!cert_bio || !key_bio || PEM_write_bio_X509(cert_bio.get(), certificate.get()) != 1 ||
      PEM_write_bio_PrivateKey(key_bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) !=
          1) {
    return Fail("PEM encoding");
  }
  result.certificate_pem = BioText(cert_bio.get());
  result.private_key_pem = BioText(key_bio.get());
  int der_length = i2d_X509(certificate.get(), nullptr);
  if (der_length <= 0) return Fail("DER encoding");
  result.certificate_der.resize(static_cast<size_t>(der_length));
  unsigned char* out = reinterpret_cast<unsigned char*>(result.certificate_der.data());
  i2d_X509(certificate.get(), &out);
  return result;
}

}  // namespace base
