#include "framework/plugin/certificate.h"

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/provider.h>
#include <openssl/x509.h>

#include <memory>
#include <utility>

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

// A library context without algorithms. Certificates parsed in it are
// checked as certificates but their public keys are not turned into key
// objects: in OpenSSL 3 that search through the providers' decoders costs
// far more than the parse, and the pool only needs to know what parses (the
// TLS library parses the pool again, keys included, when it loads it).
OSSL_LIB_CTX* KeylessContext() {
  static OSSL_LIB_CTX* const context = [] {
    OSSL_LIB_CTX* created = OSSL_LIB_CTX_new();
    // An explicitly loaded provider keeps the default one from being loaded
    // on first use.
    if (created != nullptr && OSSL_PROVIDER_load(created, "null") == nullptr) {
      OSSL_LIB_CTX_free(created);
      created = nullptr;
    }
    return created;
  }();
  return context;
}

void* KeylessCertificateFromDer(void** out, const unsigned char** in, long length) {
  return ASN1_item_d2i_ex(reinterpret_cast<ASN1_VALUE**>(out), in, length, ASN1_ITEM_rptr(X509),
                          KeylessContext(), nullptr);
}

// The next certificate block of `in` (as PEM_read_bio_X509 reads it), parsed
// without its key when the keyless context could be made.
X509Ptr ReadCertificate(BIO* in) {
  if (KeylessContext() == nullptr) return X509Ptr(PEM_read_bio_X509(in, nullptr, nullptr, nullptr));
  return X509Ptr(static_cast<X509*>(PEM_ASN1_read_bio(KeylessCertificateFromDer, PEM_STRING_X509,
                                                      in, nullptr, nullptr, nullptr)));
}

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
  BioPtr out(BIO_new(BIO_s_mem()));
  if (!in || !out) return pool;
  // PEM_read_bio_X509 skips non-certificate blocks and text between blocks;
  // it stops at the end or at a certificate block that does not parse, after
  // which the remaining blocks are tried one by one.
  while (true) {
    size_t before = BIO_ctrl_pending(in.get());
    X509Ptr cert = ReadCertificate(in.get());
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
