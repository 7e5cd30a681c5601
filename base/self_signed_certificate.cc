/*
 * Makes an EC key pair and an X.509 version 3 certificate signed with that same key, and returns
 * the certificate as DER and PEM and the key as PKCS#8 PEM. The curve name is resolved first; the
 * public point is then read out of the key once and goes into both the certificate and the private
 * key encoding. Names, public key and extensions must be in place before signing, because the
 * signature covers them. Failed OpenSSL steps become an error Status through Fail, which takes its
 * reason from the library's per-thread error queue.
 */
#include "base/self_signed_certificate.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <ctime>
#include <memory>
#include <string_view>

namespace base {
namespace {

// One overload per OpenSSL type, so that Owned<T> picks the matching free function at compile
// time; another owned type needs its own overload here.
struct Deleter {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
  void operator()(X509* p) const { X509_free(p); }
  void operator()(X509_EXTENSION* p) const { X509_EXTENSION_free(p); }
  void operator()(BIGNUM* p) const { BN_free(p); }
};
template <typename T>
using Owned = std::unique_ptr<T, Deleter>;

// Reports the oldest entry of this thread's OpenSSL error queue, then empties the queue so that
// leftovers cannot be taken for the reason of a later failure. With an empty queue the reason
// stays "unknown error".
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
  // The certificate stands as both issuer and subject, as it signs itself. The value "hash" is
  // computed from the subject's public key, so that key must already be set when the subject key
  // identifier is added.
  X509V3_set_ctx(&context, certificate, certificate, nullptr, nullptr, 0);
  Owned<X509_EXTENSION> extension(X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str()));
  // X509_add_ext stores a copy, so the local extension is still freed on return; -1 appends it
  // after the existing ones.
  return extension != nullptr && X509_add_ext(certificate, extension.get(), -1) == 1;
}

bool AddName(X509_NAME* name, const char* field, const std::string& value) {
  return X509_NAME_add_entry_by_txt(name, field, MBSTRING_ASC,
                                    reinterpret_cast<const unsigned char*>(value.c_str()), -1, -1,
                                    0) == 1;
}

// The key and certificate are written out by hand below rather than through
// the library's encoders: in OpenSSL 3 each encoder or decoder is found by a
// search over its providers' algorithms, which costs far more than the
// encoding itself, and setting a certificate's public key the usual way
// encodes the key and decodes it again.

// A DER element: tag, definite length, contents.
std::string Der(unsigned char tag, std::string_view contents) {
  std::string out(1, static_cast<char>(tag));
  size_t length = contents.size();
  // Lengths below 128 take one byte. Longer ones take a count byte with the top bit set, then the
  // length in big-endian digits without leading zeros, as DER demands: 300 bytes of contents give
  // 82 01 2c.
  if (length < 0x80) {
    out += static_cast<char>(length);
  } else {
    std::string digits;
    for (; length > 0; length >>= 8)
      digits.insert(digits.begin(), static_cast<char>(length & 0xff));
    out += static_cast<char>(0x80 | digits.size());
    out += digits;
  }
  out.append(contents);
  return out;
}

// The result is a complete element with its own tag and length, so callers concatenate it without
// wrapping it in Der. The first i2d call only measures; the second writes and advances the pointer
// it is given, hence the separate `p`.
std::string ObjectDer(int nid) {
  const ASN1_OBJECT* object = OBJ_nid2obj(nid);
  int length = object != nullptr ? i2d_ASN1_OBJECT(object, nullptr) : 0;
  if (length <= 0) return "";
  std::string out(static_cast<size_t>(length), '\0');
  unsigned char* p = reinterpret_cast<unsigned char*>(out.data());
  i2d_ASN1_OBJECT(object, &p);
  return out;
}

std::string Pem(const char* label, std::string_view der) {
  // Four characters for each started group of three bytes, plus one for the terminating zero that
  // EVP_EncodeBlock writes and the resize drops. 100 bytes need 4 * 34 + 1 = 137, leaving 136
  // characters in lines of 64, 64 and 8.
  std::string base64(4 * ((der.size() + 2) / 3) + 1, '\0');
  int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(base64.data()),
                               reinterpret_cast<const unsigned char*>(der.data()),
                               static_cast<int>(der.size()));
  base64.resize(static_cast<size_t>(length));
  std::string out = std::string("-----BEGIN ") + label + "-----\n";
  for (size_t at = 0; at < base64.size(); at += 64) out += base64.substr(at, 64) + "\n";
  out += std::string("-----END ") + label + "-----\n";
  OPENSSL_cleanse(base64.data(), base64.size());
  return out;
}

// The curve's object identifier for a group name such as "P-521" or
// "prime256v1"; NID_undef when unknown.
int CurveNid(const std::string& name) {
  // NIST names such as "P-256" are not object names in OpenSSL and have a lookup of their own;
  // other spellings are tried as a short name, then as a long one.
  int nid = EC_curve_nist2nid(name.c_str());
  if (nid == NID_undef) nid = OBJ_sn2nid(name.c_str());
  if (nid == NID_undef) nid = OBJ_ln2nid(name.c_str());
  return nid;
}

// The uncompressed public point of an EC key; empty on failure.
std::string PublicPoint(const EVP_PKEY* key) {
  // Asked twice: without a buffer to learn the size, then to fill it. For P-256 the point is 65
  // bytes, a format byte and two coordinates of 32.
  size_t length = 0;
  if (EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY, nullptr, 0,
                                      &length) != 1) {
    return "";
  }
  std::string point(length, '\0');
  if (EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY,
                                      reinterpret_cast<unsigned char*>(point.data()), length,
                                      &length) != 1) {
    return "";
  }
  point.resize(length);
  return point;
}

// The certificate's SubjectPublicKeyInfo, set from the point directly.
bool SetPublicKey(X509* certificate, int curve_nid, const std::string& point) {
  // On success the certificate takes ownership of `bits`, so the copy must come from OpenSSL's
  // allocator; on failure it still belongs to this function and is freed here.
  unsigned char* bits = static_cast<unsigned char*>(OPENSSL_memdup(point.data(), point.size()));
  if (bits == nullptr) return false;
  if (X509_PUBKEY_set0_param(X509_get_X509_PUBKEY(certificate),
                             OBJ_nid2obj(NID_X9_62_id_ecPublicKey), V_ASN1_OBJECT,
                             OBJ_nid2obj(curve_nid), bits, static_cast<int>(point.size())) != 1) {
    OPENSSL_free(bits);
    return false;
  }
  return true;
}

// PKCS#8 PrivateKeyInfo of an EC key (RFC 5208, RFC 5915), as the
// library's own encoder writes it: the curve in the algorithm identifier and
// the public point inside the ECPrivateKey. Empty on failure.
std::string EcPrivateKeyInfo(const EVP_PKEY* key, int curve_nid, const std::string& point) {
  BIGNUM* scalar = nullptr;
  // Given a null BIGNUM pointer, OpenSSL allocates the number and the caller must free it.
  if (EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_PRIV_KEY, &scalar) != 1) return "";
  // The private scalar has a fixed width, the key size rounded up to whole bytes: (521 + 7) / 8 =
  // 66 for P-521. BN_bn2binpad fills up with leading zeros, which a plain conversion would drop
  // for small scalars.
  std::string secret((EVP_PKEY_get_bits(key) + 7) / 8, '\0');
  bool ok = BN_bn2binpad(scalar, reinterpret_cast<unsigned char*>(secret.data()),
                         static_cast<int>(secret.size())) > 0;
  BN_clear_free(scalar);
  if (!ok) return "";
  // Version 1, the scalar, and the public point as a BIT STRING under context tag 1. The zero byte
  // before the point says that no bits of the last byte are unused.
  std::string ec_private_key = Der(0x30, Der(0x02, std::string(1, '\1')) + Der(0x04, secret) +
                                             Der(0xa1, Der(0x03, std::string(1, '\0') + point)));
  // Version 0, the algorithm identifier with the curve as its parameter, and the structure above
  // wrapped in an OCTET STRING.
  std::string info =
      Der(0x30, Der(0x02, std::string(1, '\0')) +
                    Der(0x30, ObjectDer(NID_X9_62_id_ecPublicKey) + ObjectDer(curve_nid)) +
                    Der(0x04, ec_private_key));
  OPENSSL_cleanse(secret.data(), secret.size());
  OPENSSL_cleanse(ec_private_key.data(), ec_private_key.size());
  return info;
}

}  // namespace

StatusOr<SelfSignedCertificate> GenerateSelfSignedCertificate(const SelfSignedOptions& options) {
  // The NID is needed besides the name, because SetPublicKey and EcPrivateKeyInfo write the
  // curve's object identifier themselves.
  int curve_nid = CurveNid(options.curve);
  if (curve_nid == NID_undef)
    return Status::Error("key generation: unknown curve " + options.curve);
  Owned<EVP_PKEY> key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", options.curve.c_str()));
  if (!key) return Fail("key generation");
  std::string point = PublicPoint(key.get());
  if (point.empty()) return Fail("public key");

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
  // Both bounds from one reading of the clock: read twice, a second could
  // tick between them and stretch the validity.
  std::time_t now = std::time(nullptr);
  // Days and seconds are separate arguments; the whole offset goes into the seconds. The defaults
  // give a span from one hour before now to 365 days after it.
  if (!X509_time_adj_ex(X509_getm_notBefore(certificate.get()), 0, -options.not_before_seconds,
                        &now) ||
      !X509_time_adj_ex(X509_getm_notAfter(certificate.get()), 0, options.valid_seconds, &now)) {
    return Fail("validity");
  }
  // This pointer belongs to the certificate and is not freed here. The issuer is set from a copy
  // of the name, so the entries must be added before that call.
  X509_NAME* name = X509_get_subject_name(certificate.get());
  if ((!options.organization.empty() && !AddName(name, "O", options.organization)) ||
      !AddName(name, "CN", options.common_name) ||
      X509_set_issuer_name(certificate.get(), name) != 1 ||
      !SetPublicKey(certificate.get(), curve_nid, point)) {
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
  // X509_sign returns the signature's length, so success is any positive number rather than 1.
  if (digest == nullptr || X509_sign(certificate.get(), key.get(), digest) <= 0) {
    return Fail("signature");
  }

  SelfSignedCertificate result;
  int der_length = i2d_X509(certificate.get(), nullptr);
  if (der_length <= 0) return Fail("DER encoding");
  result.certificate_der.resize(static_cast<size_t>(der_length));
  unsigned char* out = reinterpret_cast<unsigned char*>(result.certificate_der.data());
  i2d_X509(certificate.get(), &out);
  // The PEM text is made from the DER bytes just written, so both forms carry the same
  // certificate.
  result.certificate_pem = Pem("CERTIFICATE", result.certificate_der);
  std::string private_key_info = EcPrivateKeyInfo(key.get(), curve_nid, point);
  if (private_key_info.empty()) return Fail("private key encoding");
  result.private_key_pem = Pem("PRIVATE KEY", private_key_info);
  OPENSSL_cleanse(private_key_info.data(), private_key_info.size());
  return result;
}

}  // namespace base
