// What a TLS 1.3 client that leads with an X25519 key share, as Terraform's
// Go client does, costs against the plugin's server, beside one that leads
// with P-256: the TLS handshake time (to the server's first HTTP/2 frame)
// and whether the server asked for another key share (HelloRetryRequest),
// which costs a round trip more on a real network.
//
// Usage: tls_key_share_bench [PLUGIN_EXECUTABLE [HANDSHAKES]]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "framework/plugin/certificate.h"
#include "framework/plugin/testing/plugin_client.h"

namespace {

using Clock = std::chrono::steady_clock;
using framework::plugin::CertificateAndKey;

[[noreturn]] void Die(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  std::exit(1);
}

// The read argument is one of OpenSSL's PEM_read_bio functions, so the same code yields an X509 or
// an EVP_PKEY. The caller owns what comes back and must free it; text that does not parse gives
// null.
template <typename T>
T* FromPem(const std::string& pem, T* (*read)(BIO*, T**, pem_password_cb*, void*)) {
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  T* value = read(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  return value;
}

// A ServerHello whose random is this value is a HelloRetryRequest (RFC 8446).
constexpr unsigned char kRetryRandom[32] = {
    0xcf, 0x21, 0xad, 0x74, 0xe5, 0x9a, 0x61, 0x11, 0xbe, 0x1d, 0x8c, 0x02, 0x1e, 0x65, 0xb8, 0x91,
    0xc2, 0xa2, 0x11, 0x16, 0x7a, 0xbb, 0x8c, 0x5e, 0x07, 0x9e, 0x09, 0xe2, 0xc8, 0xa8, 0x33, 0x9c};

// Filled from two places: Handshake sets millis, while the message callback installed in main sets
// retried as the messages arrive.
struct Result {
  double millis = 0;
  bool retried = false;
};

// Opens a new TCP connection and sets no earlier session, so each call pays for a full handshake.
// The clock starts before connect and thus includes the TCP setup.
Result Handshake(SSL_CTX* ctx, int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Turns off Nagle's algorithm, so that small writes are not held back waiting for an
  // acknowledgement and counted as handshake time.
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  Result result;
  Clock::time_point start = Clock::now();
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) Die("connect failed");
  SSL* ssl = SSL_new(ctx);
  SSL_set_fd(ssl, fd);
  SSL_set_tlsext_host_name(ssl, "localhost");
  // The callback belongs to the shared context, but its argument belongs to this connection. It
  // must be set before SSL_connect, and result must outlive ssl.
  SSL_set_msg_callback_arg(ssl, &result);
  // In TLS 1.3 the client finishes before the server has checked the client's certificate, so
  // success here does not yet mean the server accepted it. The read below settles that.
  if (SSL_connect(ssl) != 1) Die("TLS handshake failed");
  // The server's verdict on our certificate and its first frame.
  static const char kPreface[] = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n\0\0\0\4\0\0\0\0\0";
  char byte;
  // sizeof counts the embedded zero bytes, and the minus one drops only the literal's terminator:
  // 24 bytes of preface plus a 9-byte empty SETTINGS frame. SSL_read returns application data
  // only, so session tickets do not end the wait.
  if (SSL_write(ssl, kPreface, sizeof kPreface - 1) <= 0 || SSL_read(ssl, &byte, 1) != 1) {
    Die("no answer after the handshake");
  }
  result.millis = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  SSL_free(ssl);
  ::close(fd);
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string plugin = argc > 1 ? argv[1] : DEFAULT_PROVIDER_PATH;
  // At least one handshake, as the median, front and back at the end need a non-empty list.
  const int handshakes = argc > 2 ? std::max(1, std::atoi(argv[2])) : 200;
  ::signal(SIGPIPE, SIG_IGN);

  auto client_cert = framework::plugin::GenerateSelfSignedCertificate();
  if (!client_cert.ok()) Die(client_cert.status().message());
  // The plugin gets through its environment the same certificate that the contexts below present.
  auto child = framework::plugin::testing::ChildProcess::Spawn(
      plugin, {}, framework::plugin::testing::TerraformEnvironment(client_cert->certificate_pem));
  if (!child.ok()) Die(child.status().message());
  auto line = (*child)->FirstStdoutLine(std::chrono::seconds(20));
  if (!line.ok()) Die(line.status().message());
  auto handshake = framework::plugin::testing::ParseHandshakeLine(*line);
  if (!handshake.ok()) Die(handshake.status().message());
  auto server_pem = framework::plugin::DerToPem(handshake->certificate_der);
  if (!server_pem.ok()) Die(server_pem.status().message());
  int port = std::stoi(handshake->address.substr(handshake->address.rfind(':') + 1));

  struct Client {
    const char* name;
    const char* groups;  // the first one gets the key share
    std::vector<double> millis;
    int retries = 0;
  };
  // Both offer the same four groups, so only the order, and with it the key share, differs.
  Client clients[] = {{"X25519 first (as Go)", "X25519:P-256:P-384:P-521", {}, 0},
                      {"P-256 first", "P-256:X25519:P-384:P-521", {}, 0}};
  // Runs parallel to clients: contexts[c] holds the settings of clients[c].
  std::vector<std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)>> contexts;
  for (Client& client : clients) {
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    contexts.emplace_back(ctx, SSL_CTX_free);
    SSL_CTX_set_min_proto_version(ctx, TLS1_3_VERSION);
    if (SSL_CTX_set1_groups_list(ctx, client.groups) != 1) Die("groups not supported");
    X509* trusted = FromPem(*server_pem, PEM_read_bio_X509);
    // The store takes its own reference, hence the free that follows; the same goes for the
    // certificate and key below.
    X509_STORE_add_cert(SSL_CTX_get_cert_store(ctx), trusted);
    X509_free(trusted);
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
    X509* cert = FromPem(client_cert->certificate_pem, PEM_read_bio_X509);
    EVP_PKEY* key = FromPem(client_cert->private_key_pem, PEM_read_bio_PrivateKey);
    SSL_CTX_use_certificate(ctx, cert);
    SSL_CTX_use_PrivateKey(ctx, key);
    X509_free(cert);
    EVP_PKEY_free(key);
    static const unsigned char kAlpn[] = {2, 'h', '2'};
    SSL_CTX_set_alpn_protos(ctx, kAlpn, sizeof kAlpn);
    // The length check covers 4 + 2 + 32 = 38 bytes. After a retry a second ServerHello arrives
    // with an ordinary random; the flag is only ever set, so that one does not clear it.
    SSL_CTX_set_msg_callback(
        ctx, [](int write_p, int, int content_type, const void* buf, size_t len, SSL*, void* arg) {
          const unsigned char* message = static_cast<const unsigned char*>(buf);
          // Handshake header (4 bytes), version (2), then the random.
          if (!write_p && content_type == SSL3_RT_HANDSHAKE && len >= 38 &&
              message[0] == SSL3_MT_SERVER_HELLO &&
              std::equal(message + 6, message + 38, kRetryRandom)) {
            static_cast<Result*>(arg)->retried = true;
          }
        });
  }
  // Alternately, so that the machine's load weighs on both alike.
  for (int i = 0; i < handshakes; ++i) {
    for (size_t c = 0; c < std::size(clients); ++c) {
      Result result = Handshake(contexts[c].get(), port);
      clients[c].millis.push_back(result.millis);
      clients[c].retries += result.retried ? 1 : 0;
    }
  }
  child->reset();  // kills and reaps it

  std::printf("%s: %d TLS 1.3 handshakes per client, to the server's first frame\n", plugin.c_str(),
              handshakes);
  for (Client& client : clients) {
    // Sorting serves all three figures; with 200 handshakes the median is index 100, the upper of
    // the two middle values.
    std::sort(client.millis.begin(), client.millis.end());
    std::printf("%-22s median %6.2f ms   min %6.2f   max %6.2f   HelloRetryRequest %d of %d\n",
                client.name, client.millis[client.millis.size() / 2], client.millis.front(),
                client.millis.back(), client.retries, handshakes);
  }
  return 0;
}
