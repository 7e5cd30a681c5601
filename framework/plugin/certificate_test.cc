#include "framework/plugin/certificate.h"

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstring>
#include <ctime>
#include <memory>

#include "gtest/gtest.h"

namespace framework::plugin {
namespace {

struct X509Deleter {
  void operator()(X509* p) const { X509_free(p); }
};
using X509Ptr = std::unique_ptr<X509, X509Deleter>;

X509Ptr ParsePem(const std::string& pem) {
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  X509Ptr cert(PEM_read_bio_X509(bio, nullptr, nullptr, nullptr));
  BIO_free(bio);
  return cert;
}

// An ASN.1 time as seconds since 1970 (-1 when unreadable).
std::time_t UnixTime(const ASN1_TIME* t) {
  std::tm tm{};
  if (ASN1_TIME_to_tm(t, &tm) != 1) return -1;
  return timegm(&tm);
}

TEST(CertificateTest, GeneratedCertificateHasTheAgreedShape) {
  const std::time_t before = std::time(nullptr);
  StatusOr<CertificateAndKey> generated = GenerateSelfSignedCertificate();
  const std::time_t after = std::time(nullptr);
  ASSERT_TRUE(generated.ok()) << generated.status().message();
  X509Ptr cert = ParsePem(generated->certificate_pem);
  ASSERT_NE(cert, nullptr);

  // The DER form is the same certificate.
  const unsigned char* p =
      reinterpret_cast<const unsigned char*>(generated->certificate_der.data());
  X509Ptr from_der(d2i_X509(nullptr, &p, static_cast<long>(generated->certificate_der.size())));
  ASSERT_NE(from_der, nullptr);
  EXPECT_EQ(X509_cmp(cert.get(), from_der.get()), 0);

  // P-521 key, matching the private key.
  EVP_PKEY* public_key = X509_get0_pubkey(cert.get());
  char group[64] = {};
  size_t group_length = 0;
  ASSERT_EQ(EVP_PKEY_get_group_name(public_key, group, sizeof group, &group_length), 1);
  EXPECT_STREQ(group, "secp521r1");
  BIO* bio = BIO_new_mem_buf(generated->private_key_pem.data(),
                             static_cast<int>(generated->private_key_pem.size()));
  EVP_PKEY* private_key = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  ASSERT_NE(private_key, nullptr);
  EXPECT_EQ(X509_check_private_key(cert.get(), private_key), 1);
  EVP_PKEY_free(private_key);

  // Self-signed: subject and issuer CN=localhost, signature verifies.
  char cn[64] = {};
  X509_NAME_get_text_by_NID(X509_get_subject_name(cert.get()), NID_commonName, cn, sizeof cn);
  EXPECT_STREQ(cn, "localhost");
  EXPECT_EQ(X509_NAME_cmp(X509_get_subject_name(cert.get()), X509_get_issuer_name(cert.get())), 0);
  EXPECT_EQ(X509_verify(cert.get(), public_key), 1);
  EXPECT_EQ(X509_check_host(cert.get(), "localhost", 0, 0, nullptr), 1);
  EXPECT_NE(X509_check_host(cert.get(), "example.com", 0, 0, nullptr), 1);

  // Usages.
  uint32_t key_usage = X509_get_key_usage(cert.get());
  EXPECT_EQ(key_usage, static_cast<uint32_t>(KU_DIGITAL_SIGNATURE | KU_KEY_ENCIPHERMENT |
                                             KU_KEY_AGREEMENT | KU_KEY_CERT_SIGN));
  uint32_t extended = X509_get_extended_key_usage(cert.get());
  EXPECT_EQ(extended, static_cast<uint32_t>(XKU_SSL_CLIENT | XKU_SSL_SERVER));
  EXPECT_EQ(X509_check_ca(cert.get()), 1);

  // Valid from 30 seconds before the call until 262,980 hours after it.
  const std::time_t not_before = UnixTime(X509_get0_notBefore(cert.get()));
  EXPECT_GE(not_before, before - 30);
  EXPECT_LE(not_before, after - 30);
  EXPECT_EQ(UnixTime(X509_get0_notAfter(cert.get())) - not_before, 30 + 262980L * 3600L);

  // A non-negative serial below 2^128.
  BIGNUM* serial = ASN1_INTEGER_to_BN(X509_get0_serialNumber(cert.get()), nullptr);
  EXPECT_FALSE(BN_is_negative(serial));
  EXPECT_LE(BN_num_bits(serial), 128);
  BN_free(serial);
}

// The key and the certificate's public key are encoded by our own code; what
// it writes must be byte for byte what the TLS library writes for the same
// key, on every curve the plugin and its tests use.
TEST(CertificateTest, KeyEncodingsMatchTheTlsLibrarysOwn) {
  for (const char* curve : {"P-256", "P-384", "P-521"}) {
    SCOPED_TRACE(curve);
    StatusOr<CertificateAndKey> generated = GenerateSelfSignedCertificate(curve);
    ASSERT_TRUE(generated.ok()) << generated.status().message();
    EXPECT_EQ(generated->private_key_pem.rfind("-----BEGIN PRIVATE KEY-----\n", 0), 0u);

    BIO* in = BIO_new_mem_buf(generated->private_key_pem.data(),
                              static_cast<int>(generated->private_key_pem.size()));
    EVP_PKEY* key = PEM_read_bio_PrivateKey(in, nullptr, nullptr, nullptr);
    BIO_free(in);
    ASSERT_NE(key, nullptr);
    BIO* out = BIO_new(BIO_s_mem());
    ASSERT_EQ(PEM_write_bio_PrivateKey(out, key, nullptr, nullptr, 0, nullptr, nullptr), 1);
    char* data = nullptr;
    long length = BIO_get_mem_data(out, &data);
    EXPECT_EQ(generated->private_key_pem, std::string(data, static_cast<size_t>(length)));
    BIO_free(out);

    X509Ptr cert = ParsePem(generated->certificate_pem);
    ASSERT_NE(cert, nullptr);
    EXPECT_EQ(X509_check_private_key(cert.get(), key), 1);
    unsigned char* library_spki = nullptr;
    int library_length = i2d_PUBKEY(key, &library_spki);
    unsigned char* our_spki = nullptr;
    int our_length = i2d_X509_PUBKEY(X509_get_X509_PUBKEY(cert.get()), &our_spki);
    ASSERT_GT(library_length, 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(our_spki), our_length),
              std::string(reinterpret_cast<char*>(library_spki), library_length));
    OPENSSL_free(library_spki);
    OPENSSL_free(our_spki);
    EVP_PKEY_free(key);
  }
}

TEST(CertificateTest, UnknownCurveIsAnError) {
  StatusOr<CertificateAndKey> generated = GenerateSelfSignedCertificate("P-999");
  ASSERT_FALSE(generated.ok());
  EXPECT_NE(generated.status().message().find("P-999"), std::string::npos);
}

TEST(CertificateTest, EveryCertificateIsFresh) {
  StatusOr<CertificateAndKey> a = GenerateSelfSignedCertificate();
  StatusOr<CertificateAndKey> b = GenerateSelfSignedCertificate();
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_NE(a->private_key_pem, b->private_key_pem);
  X509Ptr ca = ParsePem(a->certificate_pem), cb = ParsePem(b->certificate_pem);
  EXPECT_NE(ASN1_INTEGER_cmp(X509_get0_serialNumber(ca.get()), X509_get0_serialNumber(cb.get())),
            0);
}

// How many certificates OpenSSL reads from `pem` as a TLS library loads a
// trust pool: one after another, up to the first that fails.
int CertificatesOpenSslReads(const std::string& pem) {
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  int count = 0;
  while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
    X509_free(cert);
    ++count;
  }
  ERR_clear_error();
  BIO_free(bio);
  return count;
}

TEST(CertificateTest, PoolTakesEveryCertificateAndSkipsTheRest) {
  StatusOr<CertificateAndKey> a = GenerateSelfSignedCertificate();
  StatusOr<CertificateAndKey> b = GenerateSelfSignedCertificate();
  ASSERT_TRUE(a.ok() && b.ok());
  const std::string broken =
      "-----BEGIN CERTIFICATE-----\nbm90IGEgY2VydGlmaWNhdGU=\n-----END CERTIFICATE-----\n";
  // Well-formed DER, but a key, not a certificate.
  std::string relabelled_key = a->private_key_pem;
  for (const char* end : {"BEGIN ", "END "}) {
    size_t at = relabelled_key.find(std::string(end) + "PRIVATE KEY");
    relabelled_key.replace(at, std::strlen(end) + 11, std::string(end) + "CERTIFICATE");
  }
  struct Case {
    const char* name;
    std::string text;
    int count;
  };
  const Case cases[] = {
      {"empty", "", 0},
      {"garbage", "not a certificate", 0},
      {"one", a->certificate_pem, 1},
      {"two with text around", "intro\n" + a->certificate_pem + "between\n" + b->certificate_pem,
       2},
      {"key block is no certificate", a->private_key_pem + b->certificate_pem, 1},
      {"broken block skipped", broken + a->certificate_pem, 1},
      {"other DER labelled as certificate skipped", relabelled_key + b->certificate_pem, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CertificatePool pool = ParseCertificatePool(c.text);
    EXPECT_EQ(pool.count, c.count);
    // The pool's text holds exactly those certificates again, and the TLS
    // library, which stops at the first block it cannot read, reads them all.
    EXPECT_EQ(ParseCertificatePool(pool.pem).count, c.count);
    EXPECT_EQ(CertificatesOpenSslReads(pool.pem), c.count);
  }
}

TEST(CertificateTest, DerToPemRejectsGarbage) {
  StatusOr<CertificateAndKey> a = GenerateSelfSignedCertificate();
  ASSERT_TRUE(a.ok());
  StatusOr<std::string> pem = DerToPem(a->certificate_der);
  ASSERT_TRUE(pem.ok());
  EXPECT_EQ(*pem, a->certificate_pem);
  EXPECT_FALSE(DerToPem("garbage").ok());
  EXPECT_FALSE(DerToPem("").ok());
}

}  // namespace
}  // namespace framework::plugin
