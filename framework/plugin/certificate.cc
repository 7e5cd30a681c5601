#include "framework/plugin/certificate.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>

namespace framework::plugin {
namespace {

template <typename T, void (*Free)(T*)>
struct Deleter {
  void operator()(T* p) const { Free(p); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using X509Ptr = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using BioPtr = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;
using BnPtr = std::unique_ptr<BIGNUM, Deleter<BIGNUM, BN_free>>;
using ExtPtr = std::unique_ptr<X509_EXTENSION, Deleter<X509_EXTENSION, X509_EXTENSION_free>>;

// The most recent OpenSSL error, or `fallback` when its queue is empty.
std::string OpenSslError(std::string_view fallback) {
  unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return std::string(fallback);
  char buf[256];
  ERR_error_string_n(code, buf, sizeof buf);
  return buf;
}

std::string BioText(BIO* bio) {
  char* data = nullptr;
  long length = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<size_t>(length));
}

bool AddExtension(X509* cert, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
  ExtPtr ext(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value));
  return ext != nullptr && X509_add_ext(cert, ext.get(), -1) == 1;
}

}  // namespace

StatusOr<CertificateAndKey> GenerateSelfSignedCertificate(const char* curve) {
  PkeyPtr key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", curve));
  if (!key) return Status::Error(OpenSslError("key generation failed"));

  X509Ptr cert(X509_new());
  if (!cert || X509_set_version(cert.get(), X509_VERSION_3) != 1) {
    return Status::Error(OpenSslError("certificate allocation failed"));
  }

  unsigned char serial_bytes[16];
  if (RAND_bytes(serial_bytes, sizeof serial_bytes) != 1) {
    return Status::Error(OpenSslError("random serial failed"));
  }
  BnPtr serial(BN_bin2bn(serial_bytes, sizeof serial_bytes, nullptr));
  if (!serial || BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(cert.get())) == nullptr) {
    return Status::Error(OpenSslError("serial number failed"));
  }

  // The 30 seconds of slack absorb clock differences with the peer.
  constexpr long kValidSeconds = 262980L * 3600L;
  if (X509_gmtime_adj(X509_getm_notBefore(cert.get()), -30) == nullptr ||
      X509_gmtime_adj(X509_getm_notAfter(cert.get()), kValidSeconds) == nullptr) {
    return Status::Error(OpenSslError("validity failed"));
  }

  X509_NAME* name = X509_get_subject_name(cert.get());
  if (X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                 reinterpret_cast<const unsigned char*>("localhost"), -1, -1,
                                 0) != 1 ||
      X509_set_issuer_name(cert.get(), name) != 1 ||
      X509_set_pubkey(cert.get(), key.get()) != 1) {
    return Status::Error(OpenSslError("subject failed"));
  }

  if (!AddExtension(cert.get(), NID_basic_constraints, "critical,CA:TRUE") ||
      !AddExtension(cert.get(), NID_key_usage,
                    "critical,digitalSignature,keyEncipherment,keyAgreement,keyCertSign") ||
      !AddExtension(cert.get(), NID_ext_key_usage, "clientAuth,serverAuth") ||
      !AddExtension(cert.get(), NID_subject_alt_name, "DNS:localhost")) {
    return Status::Error(OpenSslError("extensions failed"));
  }

  if (X509_sign(cert.get(), key.get(), EVP_sha512()) <= 0) {
    return Status::Error(OpenSslError("signing failed"));
  }

  CertificateAndKey result;
  BioPtr cert_bio(BIO_new(BIO_s_mem()));
  BioPtr key_bio(BIO_new(BIO_s_mem()));
  if (!cert_bio || !key_bio || PEM_write_bio_X509(cert_bio.get(), cert.get()) != 1 ||
      PEM_write_bio_PrivateKey(key_bio.get(), key.get(), nullptr, nullptr, 0, nullptr,
                               nullptr) != 1) {
    return Status::Error(OpenSslError("encoding failed"));
  }
  result.certificate_pem = BioText(cert_bio.get());
  result.private_key_pem = BioText(key_bio.get());

  int der_length = i2d_X509(cert.get(), nullptr);
  if (der_length <= 0) return Status::Error(OpenSslError("encoding failed"));
  result.certificate_der.resize(static_cast<size_t>(der_length));
  unsigned char* out = reinterpret_cast<unsigned char*>(result.certificate_der.data());
  i2d_X509(cert.get(), &out);
  return result;
}

CertificatePool ParseCertificatePool(std::string_view pem_text) {
  CertificatePool pool;
  BioPtr in(BIO_new_mem_buf(pem_text.data(), static_cast<int>(pem_text.size())));
  BioPtr out(BIO_new(BIO_s_mem()));
  if (!in || !out) return pool;
  // PEM_read_bio_X509 skips non-certificate blocks and text between blocks;
  // it stops at the end or at a certificate block that does not parse, after
  // which the remaining blocks are tried one by one.
  while (true) {
    size_t before = BIO_ctrl_pending(in.get());
    X509Ptr cert(PEM_read_bio_X509(in.get(), nullptr, nullptr, nullptr));
    if (!cert) {
      unsigned long err = ERR_peek_last_error();
      ERR_clear_error();
      bool progressed = BIO_ctrl_pending(in.get()) < before;
      if (ERR_GET_REASON(err) == PEM_R_NO_START_LINE || !progressed) break;
      continue;
    }
    if (PEM_write_bio_X509(out.get(), cert.get()) == 1) ++pool.count;
  }
  pool.pem = BioText(out.get());
  return pool;
}

StatusOr<std::string> DerToPem(std::string_view der) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
  X509Ptr cert(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
  if (!cert) return Status::Error(OpenSslError("certificate does not parse"));
  BioPtr out(BIO_new(BIO_s_mem()));
  if (!out || PEM_write_bio_X509(out.get(), cert.get()) != 1) {
    return Status::Error(OpenSslError("encoding failed"));
  }
  return BioText(out.get());
}

}  // namespace framework::plugin
