#include "framework/plugin/certificate.h"

#include <openssl/asn1t.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <memory>
#include <utility>
#include <vector>

#include "base/self_signed_certificate.h"

namespace framework::plugin {
namespace {

template <typename T, void (*Free)(T*)>
struct Deleter {
  void operator()(T* p) const { Free(p); }
};
using X509Ptr = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using BioPtr = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;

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

// RFC 5280's Certificate with the subject's public key left as its
// algorithm identifier and bits. The pool only needs to know which blocks are
// certificates (the TLS library parses the pool again, keys included, when
// it loads it), and parsing a certificate the usual way also turns its key
// into a key object, which in OpenSSL 3 means a search through the
// providers' decoders that costs some forty times the parse itself.
struct LooseKey {
  X509_ALGOR* algorithm;
  ASN1_BIT_STRING* bits;
};
struct LooseTbs {
  ASN1_INTEGER* version;
  ASN1_INTEGER* serial;
  X509_ALGOR* signature;
  X509_NAME* issuer;
  X509_VAL* validity;
  X509_NAME* subject;
  LooseKey* key;
  ASN1_BIT_STRING* issuer_uid;
  ASN1_BIT_STRING* subject_uid;
  STACK_OF(X509_EXTENSION) * extensions;
};
struct LooseCertificate {
  LooseTbs* tbs;
  X509_ALGOR* algorithm;
  ASN1_BIT_STRING* signature;
};
DECLARE_ASN1_ITEM(LooseKey)
DECLARE_ASN1_ITEM(LooseTbs)
DECLARE_ASN1_ITEM(LooseCertificate)

// clang-format off
ASN1_SEQUENCE(LooseKey) = {
    ASN1_SIMPLE(LooseKey, algorithm, X509_ALGOR),
    ASN1_SIMPLE(LooseKey, bits, ASN1_BIT_STRING),
} ASN1_SEQUENCE_END(LooseKey)

ASN1_SEQUENCE(LooseTbs) = {
    ASN1_EXP_OPT(LooseTbs, version, ASN1_INTEGER, 0),
    ASN1_SIMPLE(LooseTbs, serial, ASN1_INTEGER),
    ASN1_SIMPLE(LooseTbs, signature, X509_ALGOR),
    ASN1_SIMPLE(LooseTbs, issuer, X509_NAME),
    ASN1_SIMPLE(LooseTbs, validity, X509_VAL),
    ASN1_SIMPLE(LooseTbs, subject, X509_NAME),
    ASN1_SIMPLE(LooseTbs, key, LooseKey),
    ASN1_IMP_OPT(LooseTbs, issuer_uid, ASN1_BIT_STRING, 1),
    ASN1_IMP_OPT(LooseTbs, subject_uid, ASN1_BIT_STRING, 2),
    ASN1_EXP_SEQUENCE_OF_OPT(LooseTbs, extensions, X509_EXTENSION, 3),
} ASN1_SEQUENCE_END(LooseTbs)

ASN1_SEQUENCE(LooseCertificate) = {
    ASN1_SIMPLE(LooseCertificate, tbs, LooseTbs),
    ASN1_SIMPLE(LooseCertificate, algorithm, X509_ALGOR),
    ASN1_SIMPLE(LooseCertificate, signature, ASN1_BIT_STRING),
} ASN1_SEQUENCE_END(LooseCertificate)
                    // clang-format on

                    void *
                    LooseCertificateFromDer(void** out, const unsigned char** in, long length) {
  return ASN1_item_d2i(reinterpret_cast<ASN1_VALUE**>(out), in, length,
                       ASN1_ITEM_rptr(LooseCertificate));
}

int LooseCertificateToDer(const void* certificate, unsigned char** out) {
  return ASN1_item_i2d(static_cast<const ASN1_VALUE*>(certificate), out,
                       ASN1_ITEM_rptr(LooseCertificate));
}

struct LooseDeleter {
  void operator()(void* p) const {
    ASN1_item_free(static_cast<ASN1_VALUE*>(p), ASN1_ITEM_rptr(LooseCertificate));
  }
};

}  // namespace

StatusOr<CertificateAndKey> GenerateSelfSignedCertificate(const char* curve) {
  base::SelfSignedOptions options;
  options.curve = curve;
  options.key_usage = "critical,digitalSignature,keyEncipherment,keyAgreement,keyCertSign";
  options.extended_key_usage = "clientAuth,serverAuth";
  // The 30 seconds of slack absorb clock differences with the peer.
  options.not_before_seconds = 30;
  options.valid_seconds = 262980L * 3600L;
  options.digest = "SHA512";
  StatusOr<base::SelfSignedCertificate> generated = base::GenerateSelfSignedCertificate(options);
  if (!generated.ok()) return generated.status();
  return CertificateAndKey{std::move(generated->certificate_pem),
                           std::move(generated->private_key_pem),
                           std::move(generated->certificate_der)};
}

CertificatePool ParseCertificatePool(std::string_view pem_text) {
  CertificatePool pool;
  BioPtr in(BIO_new_mem_buf(pem_text.data(), static_cast<int>(pem_text.size())));
  if (!in) return pool;
  std::vector<std::unique_ptr<void, LooseDeleter>> certificates;
  bool skipped = false;
  // Read as PEM_read_bio_X509 reads: non-certificate blocks and text between
  // blocks are skipped; reading stops at the end or at a certificate block
  // that does not parse, after which the remaining blocks are tried one by
  // one.
  while (true) {
    size_t before = BIO_ctrl_pending(in.get());
    std::unique_ptr<void, LooseDeleter> cert(PEM_ASN1_read_bio(
        LooseCertificateFromDer, PEM_STRING_X509, in.get(), nullptr, nullptr, nullptr));
    if (cert) {
      certificates.push_back(std::move(cert));
      continue;
    }
    unsigned long err = ERR_peek_last_error();
    ERR_clear_error();
    if (ERR_GET_REASON(err) == PEM_R_NO_START_LINE) break;
    skipped = true;
    if (BIO_ctrl_pending(in.get()) == before) break;
  }
  pool.count = static_cast<int>(certificates.size());
  // The TLS library's own reading stops at a certificate block that does
  // not parse. Without one, it reads the text as given to these same
  // certificates, and encoding them again is spared.
  if (!skipped) {
    pool.pem = std::string(pem_text);
    return pool;
  }
  BioPtr out(BIO_new(BIO_s_mem()));
  pool.count = 0;
  for (const auto& cert : certificates) {
    if (out && PEM_ASN1_write_bio(LooseCertificateToDer, PEM_STRING_X509, out.get(), cert.get(),
                                  nullptr, nullptr, 0, nullptr, nullptr) == 1) {
      ++pool.count;
    }
  }
  if (out) pool.pem = BioText(out.get());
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
