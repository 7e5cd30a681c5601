/*
 * Builds a P-256 key and a certificate signed with that same key, and hands both back as PEM text.
 * The steps run in a fixed order: the subject name and public key go in before the extensions,
 * which are derived from them, and the signature comes last because it covers all the rest. Each
 * failing step returns through Fail, which turns OpenSSL's queued error into the message, and the
 * Owned pointers free whatever was built so far.
 */
#include "standin/self_signed_certificate.h"

#include <memory>

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace standin {

namespace {

// One overload for each OpenSSL type, so that the single Owned alias below picks the matching free
// function by pointer type.
struct Deleter {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
  void operator()(X509* p) const { X509_free(p); }
  void operator()(X509_EXTENSION* p) const { X509_EXTENSION_free(p); }
  void operator()(BIO* p) const { BIO_free(p); }
  void operator()(BIGNUM* p) const { BN_free(p); }
};
template <typename T>
using Owned = std::unique_ptr<T, Deleter>;

// Reports the oldest error in OpenSSL's queue, then empties the queue so that leftovers do not
// show up in a later message. The constant false lets callers write `return Fail(...)`.
bool Fail(const char* step, std::string* error) {
  unsigned long code = ERR_get_error();
  char reason[256] = "unknown error";
  if (code != 0) ERR_error_string_n(code, reason, sizeof reason);
  ERR_clear_error();
  *error = std::string("generating the certificate: ") + step + ": " + reason;
  return false;
}

bool AddExtension(X509* certificate, int nid, const char* value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  // Issuer and subject are the same certificate, as it signs itself. The "hash" key identifier is
  // computed from the subject's public key, so the key must be set before this runs.
  X509V3_set_ctx(&context, certificate, certificate, nullptr, nullptr, 0);
  Owned<X509_EXTENSION> extension(
      X509V3_EXT_conf_nid(nullptr, &context, nid, value));
  // X509_add_ext stores a copy, so `extension` still owns its object and frees it here; -1 appends
  // at the end.
  return extension != nullptr && X509_add_ext(certificate, extension.get(), -1) == 1;
}

bool ToPem(int (*write)(BIO*, void*), void* object, std::string* out) {
  Owned<BIO> bio(BIO_new(BIO_s_mem()));
  if (!bio || write(bio.get(), object) != 1) return false;
  char* data = nullptr;
  // `data` points into the BIO's own buffer, which goes away with `bio`, so the bytes are copied
  // out before returning.
  long size = BIO_get_mem_data(bio.get(), &data);
  out->assign(data, static_cast<size_t>(size));
  return true;
}

}  // namespace

bool GenerateSelfSignedCertificate(CertificateAndKey* out, std::string* error) {
  Owned<EVP_PKEY> key(EVP_EC_gen("P-256"));
  if (!key) return Fail("key", error);

  Owned<X509> certificate(X509_new());
  // Version numbers are stored one lower than their name: 2 means X.509 v3, the version that
  // allows extensions.
  if (!certificate || X509_set_version(certificate.get(), 2) != 1) {
    return Fail("certificate", error);
  }
  unsigned char serial_bytes[16];
  if (RAND_bytes(serial_bytes, sizeof serial_bytes) != 1) {
    return Fail("serial number", error);
  }
  serial_bytes[0] &= 0x7f;  // keep the serial number positive
  Owned<BIGNUM> serial(BN_bin2bn(serial_bytes, sizeof serial_bytes, nullptr));
  if (!serial ||
      !BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(certificate.get()))) {
    return Fail("serial number", error);
  }
  constexpr long kHour = 60 * 60;
  if (!X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -kHour) ||
      !X509_gmtime_adj(X509_getm_notAfter(certificate.get()), 365 * 24 * kHour)) {
    return Fail("validity", error);
  }
  // The name belongs to the certificate and must not be freed; entries added to it change the
  // subject in place. Copying it to the issuer below makes the two equal, as a self-signed
  // certificate needs.
  X509_NAME* name = X509_get_subject_name(certificate.get());
  if (X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                                 reinterpret_cast<const unsigned char*>("service-standin"),
                                 -1, -1, 0) != 1 ||
      X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                 reinterpret_cast<const unsigned char*>("localhost"),
                                 -1, -1, 0) != 1 ||
      X509_set_issuer_name(certificate.get(), name) != 1 ||
      X509_set_pubkey(certificate.get(), key.get()) != 1) {
    return Fail("subject", error);
  }
  if (!AddExtension(certificate.get(), NID_basic_constraints, "critical,CA:TRUE") ||
      !AddExtension(certificate.get(), NID_key_usage,
                    "critical,digitalSignature,keyCertSign") ||
      !AddExtension(certificate.get(), NID_ext_key_usage, "serverAuth") ||
      !AddExtension(certificate.get(), NID_subject_key_identifier, "hash") ||
      !AddExtension(certificate.get(), NID_subject_alt_name,
                    "DNS:localhost,IP:127.0.0.1")) {
    return Fail("extensions", error);
  }
  // X509_sign returns the signature's size, not 1, so failure is tested as 0.
  if (X509_sign(certificate.get(), key.get(), EVP_sha256()) == 0) {
    return Fail("signature", error);
  }

  // Both texts are collected here first, so a failed encoding leaves `*out` untouched.
  CertificateAndKey result;
  if (!ToPem([](BIO* bio, void* x) { return PEM_write_bio_X509(bio, static_cast<X509*>(x)); },
             certificate.get(), &result.certificate_pem) ||
      !ToPem([](BIO* bio, void* k) {
               // With no cipher given, the key is written unencrypted and can be read back without
               // a passphrase.
               return PEM_write_bio_PrivateKey(bio, static_cast<EVP_PKEY*>(k), nullptr,
                                               nullptr, 0, nullptr, nullptr);
             },
             key.get(), &result.private_key_pem)) {
    return Fail("PEM encoding", error);
  }
  *out = std::move(result);
  return true;
}

}  // namespace standin
