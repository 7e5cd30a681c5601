// End-to-end tests of the plugin process: real executables, real sockets,
// driven as Terraform drives them.
#include <arpa/inet.h>
#include <google/protobuf/descriptor.pb.h>
#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <iterator>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "framework/plugin/certificate.h"
#include "framework/plugin/handshake.h"
#include "framework/plugin/testing/plugin_client.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "proto/reflection.grpc.pb.h"
#include "testsupport/loopback_listener.h"

namespace framework::plugin {
namespace {

using testing::ChildProcess;
using testing::EnvChanges;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::PluginClient;
using testing::PluginClientOptions;
using namespace std::chrono_literals;

constexpr char kFakePlugin[] = FAKE_PLUGIN_PATH;
// The tests expect this text on the fake's standard error once per process, as proof that its
// provider was built exactly once.
constexpr char kFactoryMarker[] = "fake provider built\n";

// Counts overlapping matches too, because the search resumes one character after the last hit:
// "aa" is found twice in "aaa". The needles used here cannot overlap themselves, so for them this
// is the plain number of occurrences.
size_t Count(const std::string& text, const std::string& needle) {
  size_t count = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) {
    ++count;
  }
  return count;
}

// The framework log lines (JSON objects) in a process's standard error.
std::vector<nlohmann::ordered_json> LogLines(const std::string& stderr_text) {
  // Lines that do not start with a brace, such as the factory marker, are skipped, so plain text
  // may be mixed with the log without disturbing the result.
  std::vector<nlohmann::ordered_json> lines;
  size_t start = 0;
  while (start < stderr_text.size()) {
    size_t end = stderr_text.find('\n', start);
    // A last line without a line end still counts. Here start becomes size + 1 afterwards, which
    // ends the loop.
    if (end == std::string::npos) end = stderr_text.size();
    std::string line = stderr_text.substr(start, end - start);
    if (!line.empty() && line[0] == '{') {
      // The false argument turns exceptions off, so a line cut short while the process is still
      // writing gives a discarded value instead of throwing. Callers have to check is_object
      // before they look inside.
      lines.push_back(nlohmann::ordered_json::parse(line, nullptr, false));
    }
    start = end + 1;
  }
  return lines;
}

// Returns the first line with exactly this message, or null when there is none. The pointer refers
// into the vector, so callers keep the result of LogLines in a variable for as long as they use
// it.
const nlohmann::ordered_json* FindLog(const std::vector<nlohmann::ordered_json>& lines,
                                      const std::string& message) {
  for (const auto& line : lines) {
    // The is_object test must come first, because value() throws on anything that is not an
    // object, including the discarded values LogLines can return.
    if (line.is_object() && line.value("@message", "") == message) return &line;
  }
  return nullptr;
}

// Starts the fake with the environment Terraform would give it, then lays the changes over it. A
// change wins over the default of the same name, and a nullopt value is passed on as well, which
// is how a test asks for a variable to be absent.
StatusOr<std::unique_ptr<ChildProcess>> SpawnFake(const std::vector<std::string>& args,
                                                  const EnvChanges& changes) {
  EnvChanges env = testing::TerraformEnvironment("");
  for (const auto& [name, value] : changes) env[name] = value;
  return ChildProcess::Spawn(kFakePlugin, args, env);
}

// The deadline bounds the whole call, including the time the channel takes to connect, so a plugin
// that hangs or refuses the connection gives a failed status within 10 seconds instead of blocking
// the test.
grpc::Status CallGetSchema(tfplugin5::Provider::Stub& stub,
                           tfplugin5::GetProviderSchema::Response* response) {
  grpc::ClientContext context;
  context.set_deadline(std::chrono::system_clock::now() + 10s);
  tfplugin5::GetProviderSchema::Request request;
  return stub.GetSchema(&context, request, response);
}

// The version field is only a carrier here: the fake writes the text it receives to its standard
// output, or to standard error when the text starts with "stderr:". The response has no content
// the tests look at, so only the status is returned.
grpc::Status CallConfigure(tfplugin5::Provider::Stub& stub, const std::string& text) {
  grpc::ClientContext context;
  context.set_deadline(std::chrono::system_clock::now() + 10s);
  tfplugin5::Configure::Request request;
  request.set_terraform_version(text);
  tfplugin5::Configure::Response response;
  return stub.Configure(&context, request, &response);
}

// --- start-up refusals and failures ------------------------------------

TEST(PluginProcessTest, RefusesToRunWithoutTheMagicCookie) {
  struct Case {
    const char* name;
    std::optional<std::string> cookie;
  };
  // The "different" value drops the first character of the real cookie and appends a 0, as "abcd"
  // would become "bcd0". It keeps the right length, so a check of length or mere presence would
  // not pass this test.
  const Case cases[] = {
      {"absent", std::nullopt},
      {"different", std::string(kMagicCookieValue.substr(1)) + "0"},
      {"empty", std::string()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto child = SpawnFake({}, {{std::string(kMagicCookieKey), c.cookie}});
    ASSERT_TRUE(child.ok()) << child.status().message();
    StatusOr<int> status = (*child)->Wait(20s);
    ASSERT_TRUE(status.ok());
    EXPECT_EQ(*status, 1);
    EXPECT_EQ((*child)->StdoutText(), "");
    std::string err = (*child)->StderrText();
    EXPECT_THAT(err, HasSubstr(std::string(kNotAPluginMessage)));
    // The provider factory runs exactly once, before the check.
    EXPECT_EQ(Count(err, kFactoryMarker), 1u);
    // The order matters as well as the count: the marker has to stand before the refusal, which
    // shows that the provider was built before the cookie was looked at.
    EXPECT_LT(err.find(kFactoryMarker), err.find("This binary is a plugin"));
  }
}

TEST(PluginProcessTest, ListenerFailuresLogAndEndWithoutHandshake) {
  int busy_port = 0;
  // The descriptor is held until the loop is over, so the last case, a range of this single port,
  // has nothing it can bind.
  int busy_fd = testsupport::ListenOnLoopback(0, 1, &busy_port);
  ASSERT_GE(busy_fd, 0);
  struct Case {
    std::string min, max, error;
  };
  // In the third case the minimum is valid and 99999999999 is above the 32-bit limit of
  // 2147483647, so the error has to name the maximum's variable.
  const Case cases[] = {
      {"20000", "19999",
       "PLUGIN_MIN_PORT value of 20000 is greater than PLUGIN_MAX_PORT value of 19999"},
      {"abc", "19999",
       "Couldn't get value from PLUGIN_MIN_PORT: strconv.ParseInt: parsing \"abc\": invalid "
       "syntax"},
      {"1", "99999999999",
       "Couldn't get value from PLUGIN_MAX_PORT: strconv.ParseInt: parsing \"99999999999\": value "
       "out of range"},
      {std::to_string(busy_port), std::to_string(busy_port), "Couldn't bind plugin TCP listener"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    auto child = SpawnFake({}, {{"PLUGIN_MIN_PORT", c.min}, {"PLUGIN_MAX_PORT", c.max}});
    ASSERT_TRUE(child.ok());
    StatusOr<int> status = (*child)->Wait(20s);
    ASSERT_TRUE(status.ok());
    // A plugin without a listener still ends with status 0, unlike the refusal for a missing
    // cookie, which ends with 1. The only signs of failure are the log line and the missing
    // handshake on standard output.
    EXPECT_EQ(*status, 0);
    EXPECT_EQ((*child)->StdoutText(), "");
    auto lines = LogLines((*child)->StderrText());
    const nlohmann::ordered_json* line = FindLog(lines, "plugin init error");
    ASSERT_NE(line, nullptr) << (*child)->StderrText();
    EXPECT_EQ((*line)["@level"], "error");
    EXPECT_EQ((*line)["error"], c.error);
  }
  ::close(busy_fd);
}

// --- the handshake --------------------------------------------------------

TEST(PluginProcessTest, HandshakeNamesVersionFiveWhateverTheOffer) {
  struct Case {
    std::optional<std::string> offer;
    std::string complaint;  // empty: none expected
  };
  // Only text that is not a number draws a complaint. "4" is a valid number the plugin does not
  // serve, yet it passes silently, while "4,,6" is split at each comma and its empty middle part
  // is reported as "".
  const Case cases[] = {
      {"5", ""},
      {"4", ""},
      {"x,5", "server sent invalid plugin version \"x\""},
      {"4,,6", "server sent invalid plugin version \"\""},
      {std::nullopt, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offer.value_or("(unset)"));
    PluginClientOptions options;
    // Version negotiation does not depend on TLS, so these cases leave the certificates out.
    options.auto_mtls = false;
    options.env["PLUGIN_PROTOCOL_VERSIONS"] = c.offer;
    auto client = PluginClient::Start(kFakePlugin, options);
    ASSERT_TRUE(client.ok()) << client.status().message();
    EXPECT_EQ((*client)->handshake().core_version, 1);
    // The plugin answers 5 even when the offer was only "4"; it is left to the host to reject a
    // version it did not ask for.
    EXPECT_EQ((*client)->handshake().app_version, 5);
    std::string err = (*client)->process().StderrText();
    if (c.complaint.empty()) {
      EXPECT_THAT(err, Not(HasSubstr("invalid plugin version")));
    } else {
      EXPECT_THAT(err, HasSubstr(c.complaint));
    }
    ASSERT_TRUE((*client)->Shutdown().ok());
    EXPECT_EQ(*(*client)->Wait(), 0);
  }
}

TEST(PluginProcessTest, ListensOnTheFirstFreePortOfTheRange) {
  int busy_port = 0;
  int busy_fd = testsupport::ListenOnLoopback(0, 1, &busy_port);
  ASSERT_GE(busy_fd, 0);
  // The probe learns a port number that is free right now. It is closed again before any plugin
  // starts, because the plugin must be able to bind that port itself.
  int free_port = 0;
  int probe = testsupport::ListenOnLoopback(0, 1, &free_port);
  ASSERT_GE(probe, 0);
  ::close(probe);
  struct Case {
    const char* name;
    std::optional<std::string> min, max;
    int expected_port;  // 0: any port the system chose
  };
  // The last case offers two ports, the busy one and its successor. With busy_port at 40000 the
  // plugin has to fail on 40000, go on and report 40001.
  const Case cases[] = {
      {"unset range", std::nullopt, std::nullopt, 0},
      {"empty range", "", "", 0},
      {"single free port", std::to_string(free_port), std::to_string(free_port), free_port},
      {"busy port skipped", std::to_string(busy_port), std::to_string(busy_port + 1),
       busy_port + 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PluginClientOptions options;
    options.auto_mtls = false;
    options.env["PLUGIN_MIN_PORT"] = c.min;
    options.env["PLUGIN_MAX_PORT"] = c.max;
    auto client = PluginClient::Start(kFakePlugin, options);
    // Only the last case can land here, since the port after the busy one was never probed.
    // Binding it from the test tells the two explanations apart: success means the plugin should
    // have had it, failure means it is in use.
    if (!client.ok() && c.expected_port == busy_port + 1) {
      // A plugin that stops at the busy port fails just like one that found
      // the next port taken by a stranger; only the latter is no fault here.
      int next_port = 0;
      int next_fd = testsupport::ListenOnLoopback(busy_port + 1, 1, &next_port);
      if (next_fd >= 0) {
        ::close(next_fd);
        FAIL() << "the plugin did not start though port " << busy_port + 1
               << " was free: " << client.status().message();
      }
      // The skip leaves the test at once. As this is the last case of the table, the others have
      // already run and been checked.
      GTEST_SKIP() << "the port after a busy one was taken meanwhile: "
                   << client.status().message();
    }
    ASSERT_TRUE(client.ok()) << client.status().message();
    const std::string& address = (*client)->handshake().address;
    ASSERT_EQ(address.rfind("127.0.0.1:", 0), 0u) << address;
    int port = std::stoi(address.substr(10));
    if (c.expected_port != 0) {
      EXPECT_EQ(port, c.expected_port);
    } else {
      EXPECT_GT(port, 0);
    }
    tfplugin5::GetProviderSchema::Response schema;
    // A real call shows that the address in the handshake is the one being served, not just a
    // well-formed string.
    EXPECT_TRUE(CallGetSchema((*client)->provider(), &schema).ok());
    ASSERT_TRUE((*client)->Shutdown().ok());
    EXPECT_EQ(*(*client)->Wait(), 0);
  }
  ::close(busy_fd);
}

TEST(PluginProcessTest, HandshakeLineWithAndWithoutClientCertificate) {
  for (bool mtls : {false, true}) {
    SCOPED_TRACE(mtls ? "with PLUGIN_CLIENT_CERT" : "without PLUGIN_CLIENT_CERT");
    PluginClientOptions options;
    options.auto_mtls = mtls;
    auto client = PluginClient::Start(kFakePlugin, options);
    ASSERT_TRUE(client.ok()) << client.status().message();
    std::string stdout_text = (*client)->process().StdoutText();
    // One line end means that nothing but the handshake line has reached standard output, which
    // the host reads as protocol.
    ASSERT_EQ(Count(stdout_text, "\n"), 1u) << stdout_text;
    const testing::Handshake& handshake = (*client)->handshake();
    std::string expected_prefix = "1|5|tcp|" + handshake.address + "|grpc|";
    EXPECT_EQ(stdout_text.substr(0, expected_prefix.size()), expected_prefix);
    std::string cert_field = stdout_text.substr(expected_prefix.size());
    cert_field.pop_back();  // the line end
    // Base64 text normally ends in padding signs when the byte count is not a multiple of 3; the
    // handshake must leave them off.
    EXPECT_EQ(cert_field.find('='), std::string::npos);
    if (mtls) {
      // The client has already decoded this field, so encoding its bytes again and comparing shows
      // that nothing was lost or added on the way. DerToPem then checks that the bytes can be
      // turned into a PEM certificate.
      EXPECT_EQ(cert_field, Base64NoPadding(handshake.certificate_der));
      EXPECT_TRUE(DerToPem(handshake.certificate_der).ok());
      auto lines = LogLines((*client)->process().StderrText());
      EXPECT_NE(FindLog(lines, "configuring server automatic mTLS"), nullptr);
    } else {
      EXPECT_EQ(cert_field, "");
    }
    tfplugin5::GetProviderSchema::Response schema;
    grpc::Status status = CallGetSchema((*client)->provider(), &schema);
    ASSERT_TRUE(status.ok()) << status.error_message();
    // The single attribute named "fake" identifies the answer as the fake provider's own schema,
    // so an empty but successful response would not pass.
    ASSERT_EQ(schema.provider().block().attributes_size(), 1);
    EXPECT_EQ(schema.provider().block().attributes(0).name(), "fake");
    ASSERT_TRUE((*client)->Shutdown().ok());
    EXPECT_EQ(*(*client)->Wait(), 0);
  }
}

// --- transport security ----------------------------------------------------

TEST(PluginProcessTest, RefusesClientsWithoutAnAcceptedCertificate) {
  auto client = PluginClient::Start(kFakePlugin);
  ASSERT_TRUE(client.ok()) << client.status().message();
  // The handshake carries the certificate as DER, while gRPC's root certificates have to be PEM.
  StatusOr<std::string> server_pem = DerToPem((*client)->handshake().certificate_der);
  ASSERT_TRUE(server_pem.ok());
  StatusOr<CertificateAndKey> stranger = GenerateSelfSignedCertificate();
  ASSERT_TRUE(stranger.ok());

  struct Case {
    const char* name;
    std::string key_pem, cert_pem;
    bool accepted;
  };
  // The first case is the control. It uses the same code path as the others and must succeed, so
  // that a refusal in the other two can only come from the client certificate.
  const Case cases[] = {
      {"the certificate handed over", (*client)->client_certificate().private_key_pem,
       (*client)->client_certificate().certificate_pem, true},
      {"no certificate", "", "", false},
      {"a certificate nobody handed over", stranger->private_key_pem, stranger->certificate_pem,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    grpc::SslCredentialsOptions tls;
    tls.pem_root_certs = *server_pem;
    tls.pem_private_key = c.key_pem;
    tls.pem_cert_chain = c.cert_pem;
    grpc::ChannelArguments arguments;
    arguments.SetSslTargetNameOverride("localhost");
    auto channel = grpc::CreateCustomChannel((*client)->handshake().address,
                                             grpc::SslCredentials(tls), arguments);
    auto stub = tfplugin5::Provider::NewStub(channel);
    tfplugin5::GetProviderSchema::Response schema;
    // Creating a channel does not connect it. The TLS handshake happens during this call, so a
    // refused certificate shows up as the status of the call.
    grpc::Status status = CallGetSchema(*stub, &schema);
    EXPECT_EQ(status.ok(), c.accepted) << status.error_message();
  }
  ASSERT_TRUE((*client)->Shutdown().ok());
  EXPECT_EQ(*(*client)->Wait(), 0);
}

// Connects with OpenSSL directly, limited to `max_version`, presenting the
// given client certificate; true when the TLS handshake completes and the
// server accepts the session (the server's verdict on a client certificate
// arrives after the client's handshake in TLS 1.3, hence the read). When
// `tickets` is set, it receives the number of session tickets the server
// sent before its first data.
bool TlsHandshakeSucceeds(const std::string& address, const std::string& server_pem,
                          const CertificateAndKey& client_cert, int max_version,
                          int* tickets = nullptr) {
  // A refused session is closed by the server; writing to it must fail, not
  // end the test.
  ::signal(SIGPIPE, SIG_IGN);
  // The deleter covers the early return after a failed connect as well as the normal end, so the
  // context needs no explicit free.
  std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> ctx(SSL_CTX_new(TLS_client_method()),
                                                        SSL_CTX_free);
  // Let the client offer old versions at all, so that the refusal is the
  // server's.
  SSL_CTX_set_security_level(ctx.get(), 0);
  // The cipher string can carry a security level of its own, so it names level 0 again to agree
  // with the call above.
  SSL_CTX_set_cipher_list(ctx.get(), "DEFAULT:@SECLEVEL=0");
  // With the minimum fixed at TLS 1.0, max_version alone decides the highest version offered. For
  // the TLS 1.0 case both limits are equal and nothing newer can be negotiated.
  SSL_CTX_set_min_proto_version(ctx.get(), TLS1_VERSION);
  SSL_CTX_set_max_proto_version(ctx.get(), max_version);
  // The memory BIO reads the string in place without copying it, so the PEM text has to outlive
  // the BIO. The same holds for the client certificate and key below.
  BIO* bio = BIO_new_mem_buf(server_pem.data(), static_cast<int>(server_pem.size()));
  X509* trusted = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  // The store takes a reference of its own, so the local one is released right after.
  // SSL_CTX_use_certificate and SSL_CTX_use_PrivateKey work the same way.
  X509_STORE_add_cert(SSL_CTX_get_cert_store(ctx.get()), trusted);
  X509_free(trusted);
  // With peer verification on, SSL_connect fails unless the server presents the certificate from
  // its handshake line, the only one in the trust store.
  SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_PEER, nullptr);
  bio = BIO_new_mem_buf(client_cert.certificate_pem.data(),
                        static_cast<int>(client_cert.certificate_pem.size()));
  X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  bio = BIO_new_mem_buf(client_cert.private_key_pem.data(),
                        static_cast<int>(client_cert.private_key_pem.size()));
  EVP_PKEY* key = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  SSL_CTX_use_certificate(ctx.get(), cert);
  SSL_CTX_use_PrivateKey(ctx.get(), key);
  X509_free(cert);
  EVP_PKEY_free(key);
  // ALPN names are sent as a length byte followed by the name, so "h2" takes 3 bytes: 2, 'h', '2'.
  // The brace list adds no terminating zero, so sizeof gives exactly 3.
  static const unsigned char kAlpn[] = {2, 'h', '2'};
  SSL_CTX_set_alpn_protos(ctx.get(), kAlpn, sizeof kAlpn);
  int ticket_count = 0;
  // OpenSSL takes a plain function pointer for the callback, so the lambda cannot capture the
  // counter and finds it through the context instead. The counter must live as long as sessions
  // can still arrive, which it does, as ssl is freed before this function returns.
  SSL_CTX_set_app_data(ctx.get(), &ticket_count);
  // OpenSSL calls the new-session callback on the client side only when client caching is enabled;
  // without this line the count would stay at 0 whatever the server sent.
  SSL_CTX_set_session_cache_mode(ctx.get(), SSL_SESS_CACHE_CLIENT);
  SSL_CTX_sess_set_new_cb(ctx.get(), [](SSL* ssl, SSL_SESSION*) {
    ++*static_cast<int*>(SSL_CTX_get_app_data(SSL_get_SSL_CTX(ssl)));
    return 0;  // the session is not kept
  });

  int port = std::stoi(address.substr(address.find(':') + 1));
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    // On this path tickets is not written, so the caller's initial value stays in place.
    return false;
  }
  // A server that neither answers nor closes would otherwise block the handshake or the read below
  // forever. After 5 seconds without data the read fails, and the result is false.
  timeval timeout{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  SSL* ssl = SSL_new(ctx.get());
  SSL_set_fd(ssl, fd);
  // This only sends the name to the server. It does not make OpenSSL compare it with the
  // certificate; trust rests on the store filled above.
  SSL_set_tlsext_host_name(ssl, "localhost");
  bool ok = SSL_connect(ssl) == 1;
  if (ok) {
    // An HTTP/2 preface draws the server's SETTINGS frame, or its alert.
    static const char kPreface[] = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n\0\0\0\4\0\0\0\0\0";
    // The length comes from sizeof because the text contains zero bytes, at which strlen would
    // stop. It is the 24-byte preface plus a 9-byte empty SETTINGS frame, 33 bytes, and the
    // subtracted 1 is the literal's own terminator.
    ok = SSL_write(ssl, kPreface, sizeof kPreface - 1) > 0;
    char byte;
    // One byte of application data is enough. On the way to it SSL_read handles whatever arrived
    // earlier, so a refusal ends it with an error and session tickets reach the callback first.
    ok = ok && SSL_read(ssl, &byte, 1) == 1;
  }
  // OpenSSL's error queue belongs to the thread, so errors of a refused handshake would otherwise
  // still be there when the next case runs.
  ERR_clear_error();
  // SSL_set_fd leaves the descriptor with the caller, so freeing the session does not close the
  // socket and it is closed separately.
  SSL_free(ssl);
  ::close(fd);
  if (tickets != nullptr) *tickets = ticket_count;
  return ok;
}

TEST(PluginProcessTest, RefusesTlsVersionsBelowOnePointTwo) {
  // In TLS 1.2 the server accepts client keys only on the groups it offers,
  // and the TLS library offers P-256 there, so this client uses a P-256
  // certificate; Terraform's P-521 certificates go with TLS 1.3.
  StatusOr<CertificateAndKey> client_cert = GenerateSelfSignedCertificate("P-256");
  ASSERT_TRUE(client_cert.ok());
  // The child is started without PluginClient, because this test needs to make the TLS connections
  // itself. The certificate is passed as the PEM text, not as a file name.
  auto child = SpawnFake({}, {{"PLUGIN_CLIENT_CERT", client_cert->certificate_pem}});
  ASSERT_TRUE(child.ok());
  StatusOr<std::string> line = (*child)->FirstStdoutLine(20s);
  ASSERT_TRUE(line.ok()) << line.status().message();
  StatusOr<testing::Handshake> handshake = testing::ParseHandshakeLine(*line);
  ASSERT_TRUE(handshake.ok());
  StatusOr<std::string> server_pem = DerToPem(handshake->certificate_der);
  ASSERT_TRUE(server_pem.ok());
  struct Case {
    const char* name;
    int max_version;
    bool accepted;
  };
  // The two accepted versions are controls: they show that the certificates and the connection
  // work, so that the refusals above them are due to the version.
  const Case cases[] = {
      {"TLS 1.0", TLS1_VERSION, false},
      {"TLS 1.1", TLS1_1_VERSION, false},
      {"TLS 1.2", TLS1_2_VERSION, true},
      {"TLS 1.3", TLS1_3_VERSION, true},
  };
  // One process serves all four cases in turn, so the accepted cases also show that it goes on
  // serving after the refused handshakes.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(TlsHandshakeSucceeds(handshake->address, *server_pem, *client_cert, c.max_version),
              c.accepted);
  }
}

// The host never resumes a session, so tickets would only cost the first
// call their encryption and writing.
TEST(PluginProcessTest, SendsNoSessionTickets) {
  StatusOr<CertificateAndKey> client_cert = GenerateSelfSignedCertificate();
  ASSERT_TRUE(client_cert.ok());
  auto child = SpawnFake({}, {{"PLUGIN_CLIENT_CERT", client_cert->certificate_pem}});
  ASSERT_TRUE(child.ok());
  StatusOr<std::string> line = (*child)->FirstStdoutLine(20s);
  ASSERT_TRUE(line.ok()) << line.status().message();
  StatusOr<testing::Handshake> handshake = testing::ParseHandshakeLine(*line);
  ASSERT_TRUE(handshake.ok());
  StatusOr<std::string> server_pem = DerToPem(handshake->certificate_der);
  ASSERT_TRUE(server_pem.ok());
  // Starting from -1 keeps a count that was never written from passing as zero tickets.
  int tickets = -1;
  // TLS 1.3 is chosen because there the server sends its tickets after the handshake. The function
  // reads up to the first byte of data, so tickets sent before it are included in the count.
  ASSERT_TRUE(TlsHandshakeSucceeds(handshake->address, *server_pem, *client_cert, TLS1_3_VERSION,
                                   &tickets));
  EXPECT_EQ(tickets, 0);
}

TEST(PluginProcessTest, UnparsableClientCertificateAdmitsNoClient) {
  // The client cannot dial (its certificate was not handed over), so only
  // the handshake and the log are checked here.
  auto child = SpawnFake({}, {{"PLUGIN_CLIENT_CERT", "not a certificate"}});
  ASSERT_TRUE(child.ok());
  // A certificate that cannot be parsed does not stop the start: the plugin still prints its
  // handshake line, with a server certificate in it.
  StatusOr<std::string> line = (*child)->FirstStdoutLine(20s);
  ASSERT_TRUE(line.ok()) << line.status().message();
  StatusOr<testing::Handshake> handshake = testing::ParseHandshakeLine(*line);
  ASSERT_TRUE(handshake.ok());
  EXPECT_FALSE(handshake->certificate_der.empty());
  // Standard error is a stream of its own, so the log line may arrive after the handshake line.
  // Waiting for the message first keeps the lookup below from running too early.
  ASSERT_TRUE((*child)->WaitForStderr("client cert provided but failed to parse", 10s));
  auto lines = LogLines((*child)->StderrText());
  const nlohmann::ordered_json* log = FindLog(lines, "client cert provided but failed to parse");
  ASSERT_NE(log, nullptr);
  EXPECT_EQ((*log)["cert"], "not a certificate");
  EXPECT_EQ((*log)["@level"], "error");

  // The server certificate from the handshake is trusted here, so the connection fails because of
  // the client's side. The plugin must not fall back to admitting everyone when it has no usable
  // client certificate.
  StatusOr<std::string> server_pem = DerToPem(handshake->certificate_der);
  StatusOr<CertificateAndKey> stranger = GenerateSelfSignedCertificate();
  ASSERT_TRUE(server_pem.ok() && stranger.ok());
  EXPECT_FALSE(TlsHandshakeSucceeds(handshake->address, *server_pem, *stranger, TLS1_3_VERSION));
}

// --- services ----------------------------------------------------------------

TEST(PluginProcessTest, HealthReportsServing) {
  auto client = PluginClient::Start(kFakePlugin);
  ASSERT_TRUE(client.ok()) << client.status().message();
  for (const char* service : {"plugin", ""}) {
    SCOPED_TRACE(service);
    StatusOr<int> health = testing::CheckHealth((*client)->channel(), service);
    ASSERT_TRUE(health.ok()) << health.status().message();
    // The health protocol's status value 1 is SERVING. Both the named service and the empty name,
    // which stands for the server as a whole, must report it.
    EXPECT_EQ(*health, 1);
  }
  // An unknown service has to give an error rather than a status, which shows that the two answers
  // above are tied to registered names.
  EXPECT_FALSE(testing::CheckHealth((*client)->channel(), "no-such-service").ok());
  ASSERT_TRUE((*client)->Shutdown().ok());
  EXPECT_EQ(*(*client)->Wait(), 0);
}

using grpc::reflection::v1alpha::ServerReflectionRequest;
using grpc::reflection::v1alpha::ServerReflectionResponse;

// Sends `requests` on one reflection stream; the answers, in order.
std::vector<ServerReflectionResponse> Reflect(
    const std::shared_ptr<grpc::Channel>& channel,
    const std::vector<ServerReflectionRequest>& requests) {
  auto stub = grpc::reflection::v1alpha::ServerReflection::NewStub(channel);
  grpc::ClientContext context;
  auto stream = stub->ServerReflectionInfo(&context);
  std::vector<ServerReflectionResponse> responses;
  // Each request waits for its answer before the next is written, so the response at index i
  // belongs to the request at index i. A failed read is reported by the expectation and still adds
  // an empty response, which keeps the indexes in step.
  for (const ServerReflectionRequest& request : requests) {
    EXPECT_TRUE(stream->Write(request));
    ServerReflectionResponse response;
    EXPECT_TRUE(stream->Read(&response));
    responses.push_back(response);
  }
  // Closing the writing side tells the server that no more requests follow. It can then end the
  // stream, which is what Finish waits for.
  stream->WritesDone();
  EXPECT_TRUE(stream->Finish().ok());
  return responses;
}

std::vector<std::string> ListedServices(const std::shared_ptr<grpc::Channel>& channel) {
  ServerReflectionRequest request;
  // The request kinds share a oneof, so setting this field is what makes the message a request for
  // the service list.
  request.set_list_services("");
  std::vector<ServerReflectionResponse> responses = Reflect(channel, {request});
  std::vector<std::string> services;
  for (const auto& service : responses.at(0).list_services_response().service()) {
    services.push_back(service.name());
  }
  return services;
}

// The services a plugin carries: its own, and the provider service that its
// executable names.
const char* const kCarriedServices[] = {
    "tfplugin5.Provider", "plugin.GRPCBroker",     "plugin.GRPCController",
    "plugin.GRPCStdio",   "grpc.health.v1.Health", "grpc.reflection.v1alpha.ServerReflection"};

TEST(PluginProcessTest, ReflectionListsTheServicesCarried) {
  auto client = PluginClient::Start(kFakePlugin);
  ASSERT_TRUE(client.ok()) << client.status().message();
  // The match is exact apart from the order, so an additional service fails the test just as a
  // missing one does.
  EXPECT_THAT(ListedServices((*client)->channel()),
              ::testing::UnorderedElementsAreArray(kCarriedServices));
  ASSERT_TRUE((*client)->Shutdown().ok());
  EXPECT_EQ(*(*client)->Wait(), 0);
}

TEST(PluginProcessTest, ForwardsStandardOutputAndErrorOverTheStdioStream) {
  std::string long_text;
  // At 3000 bytes or more the text cannot fit into two messages of 1024 bytes, so at least three
  // are needed. The numbered lines make a lost, repeated or swapped piece visible in the
  // comparison.
  for (int i = 0; long_text.size() < 3000; ++i) long_text += "line " + std::to_string(i) + "\n";
  struct Case {
    const char* name;
    std::string written;  // what Configure's fake writes
    ::plugin::StdioData::Channel channel;
    std::string expected;
  };
  const Case cases[] = {
      {"short stdout", "hello from the provider\n", ::plugin::StdioData::STDOUT,
       "hello from the provider\n"},
      {"long stdout", long_text, ::plugin::StdioData::STDOUT, long_text},
      {"stderr", "stderr:warning text\n", ::plugin::StdioData::STDERR, "warning text\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto client = PluginClient::Start(kFakePlugin);
    ASSERT_TRUE(client.ok()) << client.status().message();
    // The call's return says nothing about the output, which travels on a separate stream and may
    // arrive later.
    ASSERT_TRUE(CallConfigure((*client)->provider(), c.written).ok());

    auto deadline = std::chrono::steady_clock::now() + 10s;
    auto text_on = [&](::plugin::StdioData::Channel channel) {
      return channel == ::plugin::StdioData::STDOUT ? (*client)->StdoutText()
                                                    : (*client)->StderrText();
    };
    // Waits for the expected number of bytes, not for the right text, so wrong output ends the
    // wait as well and is reported by the comparison below. The deadline turns missing output into
    // a failed comparison instead of an endless loop.
    while (text_on(c.channel).size() < c.expected.size() &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(5ms);
    }
    EXPECT_EQ(text_on(c.channel), c.expected);
    // The forwarder may cut the text wherever it likes, but a message is never empty and never
    // holds more than 1024 bytes.
    for (const auto& message : (*client)->StdioMessages()) {
      EXPECT_GT(message.data().size(), 0u);
      EXPECT_LE(message.data().size(), 1024u);
    }
    // The process's own streams are examined only after it has ended, so nothing can be written to
    // them after the check.
    ASSERT_TRUE((*client)->Shutdown().ok());
    EXPECT_EQ(*(*client)->Wait(), 0);
    // The process's own output holds the handshake line and nothing else.
    std::string original_stdout = (*client)->process().StdoutText();
    EXPECT_EQ(Count(original_stdout, "\n"), 1u) << original_stdout;
    EXPECT_THAT(original_stdout, Not(HasSubstr(c.expected)));
    EXPECT_THAT((*client)->process().StderrText(), Not(HasSubstr(c.expected)));
  }
}

TEST(PluginProcessTest, InterruptsAreCountedAndIgnored) {
  auto client = PluginClient::Start(kFakePlugin);
  ASSERT_TRUE(client.ok()) << client.status().message();
  // The second signal is sent only after the first has been logged. Standard POSIX signals of one
  // kind do not queue, so two sent in quick succession could be delivered as one and the count
  // would stop at 1.
  for (int count = 1; count <= 2; ++count) {
    (*client)->process().Signal(SIGINT);
    ASSERT_TRUE((*client)->process().WaitForStderr("\"count\":" + std::to_string(count), 10s))
        << (*client)->process().StderrText();
  }
  tfplugin5::GetProviderSchema::Response schema;
  // A call after both signals shows that the plugin is still serving, not merely still alive.
  EXPECT_TRUE(CallGetSchema((*client)->provider(), &schema).ok());
  auto lines = LogLines((*client)->process().StderrText());
  const nlohmann::ordered_json* line = FindLog(lines, "plugin received interrupt signal, ignoring");
  ASSERT_NE(line, nullptr);
  EXPECT_EQ((*line)["@level"], "trace");
  // FindLog returns the first matching line, which is the one for the first signal.
  EXPECT_EQ((*line)["count"], 1);
  ASSERT_TRUE((*client)->Shutdown().ok());
  EXPECT_EQ(*(*client)->Wait(), 0);
}

TEST(PluginProcessTest, FrameworkLogLinesAreSortedJsonOnTheOriginalStandardError) {
  auto client = PluginClient::Start(kFakePlugin);
  ASSERT_TRUE(client.ok()) << client.status().message();
  ASSERT_TRUE((*client)->Shutdown().ok());
  // The log is read after the process has ended, because the last lines checked here are written
  // during shutdown.
  EXPECT_EQ(*(*client)->Wait(), 0);
  auto lines = LogLines((*client)->process().StderrText());
  ASSERT_FALSE(lines.empty());
  for (const auto& line : lines) {
    ASSERT_TRUE(line.is_object());
    // The order can be tested only because ordered_json keeps the keys as they stood in the text.
    // The plain json type sorts them itself, and the check would then pass for any input.
    std::vector<std::string> keys;
    for (const auto& item : line.items()) keys.push_back(item.key());
    EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end())) << line.dump();
    EXPECT_TRUE(line.contains("@level") && line.contains("@message") &&
                line.contains("@timestamp"));
  }
  const nlohmann::ordered_json* address = FindLog(lines, "plugin address");
  ASSERT_NE(address, nullptr);
  EXPECT_EQ((*address)["@level"], "debug");
  EXPECT_EQ((*address)["address"], (*client)->handshake().address);
  EXPECT_EQ((*address)["network"], "tcp");
  // The copy loops saw their pipes close when the server stopped.
  EXPECT_EQ(Count((*client)->process().StderrText(), "stdio EOF, exiting copy loop"), 2u);
}

// --- debug mode and the command line ----------------------------------------

TEST(PluginProcessTest, DebugModePrintsReattachRecordAndStopsOnInterrupt) {
  // No plugin environment at all: a developer starts it from a shell.
  EnvChanges env = {{std::string(kMagicCookieKey), std::nullopt},
                    {"PLUGIN_MIN_PORT", std::nullopt},
                    {"PLUGIN_MAX_PORT", std::nullopt},
                    {"PLUGIN_PROTOCOL_VERSIONS", std::nullopt},
                    {"PLUGIN_CLIENT_CERT", std::nullopt}};
  // SpawnFake is avoided here, as it would add the plugin environment that this test wants to be
  // absent.
  auto child = ChildProcess::Spawn(kFakePlugin, {"-debug"}, env);
  ASSERT_TRUE(child.ok());
  // The three braces close the address, the entry and the whole record. Waiting for them and the
  // line end makes sure the record has arrived completely before it is taken apart.
  ASSERT_TRUE((*child)->WaitForStdout("}}}\n", 20s)) << (*child)->StderrText();
  std::string out = (*child)->StdoutText();
  const std::string instruction =
      "Provider server started; to attach Terraform, set TF_REATTACH_PROVIDERS to the "
      "following:\n";
  ASSERT_EQ(out.substr(0, instruction.size()), instruction);
  std::string record = out.substr(instruction.size());
  record.pop_back();
  auto json = nlohmann::ordered_json::parse(record, nullptr, false);
  ASSERT_TRUE(json.is_object()) << record;
  const auto& entry = json["example.com/test/fake"];
  std::string address = entry["Addr"]["String"];
  // The record is parsed only to learn the address, whose port differs from run to run. The full
  // text is then rebuilt and compared, which also fixes the order of the fields and the absence of
  // spaces.
  std::string expected = "{\"example.com/test/fake\":{\"Protocol\":\"grpc\",\"Pid\":" +
                         std::to_string((*child)->pid()) +
                         ",\"Test\":true,\"Addr\":{\"Network\":\"tcp\",\"String\":\"" + address +
                         "\"}}}";
  EXPECT_EQ(record, expected);

  // No client certificate was passed in the environment, so the debug server is reached without
  // TLS.
  auto channel = grpc::CreateChannel(address, grpc::InsecureChannelCredentials());
  auto stub = tfplugin5::Provider::NewStub(channel);
  tfplugin5::GetProviderSchema::Response schema;
  EXPECT_TRUE(CallGetSchema(*stub, &schema).ok());

  (*child)->Signal(SIGINT);
  StatusOr<int> status = (*child)->Wait(20s);
  ASSERT_TRUE(status.ok());
  // In debug mode the interrupt is the normal way to stop and gives status 0, whereas a plugin
  // started by a host ignores the same signal.
  EXPECT_EQ(*status, 0);
  EXPECT_EQ(Count((*child)->StderrText(), kFactoryMarker), 1u);
}

TEST(PluginProcessTest, DebugModeGivesUpWhenNoPortIsFree) {
  int busy_port = 0;
  int busy_fd = testsupport::ListenOnLoopback(0, 1, &busy_port);
  ASSERT_GE(busy_fd, 0);
  // The two dashes and the explicit value are a second spelling of the flag; the other debug test
  // uses the plain "-debug".
  auto child = ChildProcess::Spawn(kFakePlugin, {"--debug=true"},
                                   {{"PLUGIN_MIN_PORT", std::to_string(busy_port)},
                                    {"PLUGIN_MAX_PORT", std::to_string(busy_port)}});
  ASSERT_TRUE(child.ok());
  StatusOr<int> status = (*child)->Wait(20s);
  ASSERT_TRUE(status.ok());
  // The same occupied port that ends plugin mode with status 0 ends debug mode with 1, and the
  // message speaks of a timeout instead of the failed bind.
  EXPECT_EQ(*status, 1);
  EXPECT_EQ((*child)->StdoutText(), "");
  // One standard-logger line: "YYYY/MM/DD HH:MM:SS " and the error.
  EXPECT_THAT((*child)->StderrText(),
              ::testing::ContainsRegex("[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} "
                                       "Error launching debug server: timeout waiting on "
                                       "reattach config\n"));
  ::close(busy_fd);
}

TEST(PluginProcessTest, CommandLineErrorsAndHelpEndWithStatusTwo) {
  struct Case {
    std::vector<std::string> args;
    std::string problem;  // empty for help
  };
  const Case cases[] = {
      {{"-h"}, ""},
      {{"--help"}, ""},
      {{"-nope"}, "flag provided but not defined: -nope\n"},
      {{"-debug=maybe"}, "invalid boolean value \"maybe\" for -debug: parse error\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    // The environment is a complete plugin environment, so the process could have served. Ending
    // with status 2 and an empty standard output shows that the command line is settled before any
    // handshake.
    auto child = SpawnFake(c.args, {});
    ASSERT_TRUE(child.ok());
    StatusOr<int> status = (*child)->Wait(20s);
    ASSERT_TRUE(status.ok());
    EXPECT_EQ(*status, 2);
    EXPECT_EQ((*child)->StdoutText(), "");
    // A bad flag puts its problem line in front of the usage text, while help prints the usage
    // alone. Only this beginning is compared; what follows the flag's name is left open.
    std::string expected = c.problem + "Usage of " + kFakePlugin + ":\n  -debug\n";
    EXPECT_EQ((*child)->StderrText().substr(0, expected.size()), expected);
  }
}

TEST(PluginProcessTest, ArgumentsAfterTheFlagsAreIgnored) {
  PluginClientOptions options;
  options.auto_mtls = false;
  // The "--" ends the flags, so the "-debug" after it is an ordinary argument. If it were still
  // read as a flag, the process would print the reattach record and Start would find no handshake
  // line.
  options.args = {"--", "-debug", "extra"};
  auto client = PluginClient::Start(kFakePlugin, options);
  ASSERT_TRUE(client.ok()) << client.status().message();
  ASSERT_TRUE((*client)->Shutdown().ok());
  EXPECT_EQ(*(*client)->Wait(), 0);
}

// --- the real provider executable ---------------------------------------------

// The executable under test: the build's own, or the one that
// PROVIDER_EXECUTABLE_UNDER_TEST names (a release executable, or a script that
// runs one for another architecture under an emulator).
std::string ProviderUnderTest() {
  // A variable that is set but empty counts as unset, so clearing it brings back the executable of
  // the build.
  const char* path = std::getenv("PROVIDER_EXECUTABLE_UNDER_TEST");
  return path != nullptr && *path != '\0' ? path : PROVIDER_PATH;
}

TEST(ProviderExecutableTest, ServesLikeAnyPlugin) {
  auto client = PluginClient::Start(ProviderUnderTest());
  ASSERT_TRUE(client.ok()) << client.status().message();
  EXPECT_EQ((*client)->handshake().app_version, 5);
  EXPECT_FALSE((*client)->handshake().certificate_der.empty());
  StatusOr<int> health = testing::CheckHealth((*client)->channel(), "plugin");
  ASSERT_TRUE(health.ok()) << health.status().message();
  EXPECT_EQ(*health, 1);
  tfplugin5::GetProviderSchema::Response schema;
  grpc::Status status = CallGetSchema((*client)->provider(), &schema);
  ASSERT_TRUE(status.ok()) << status.error_message();
  EXPECT_EQ(schema.diagnostics_size(), 0);
  // The exact schema is the provider's own affair, so this asks only that it has attributes and
  // contains one known data source.
  EXPECT_GT(schema.provider().block().attributes_size(), 0);
  EXPECT_TRUE(schema.data_source_schemas().contains("qz_gateway"));
  ASSERT_TRUE((*client)->Shutdown().ok());
  EXPECT_EQ(*(*client)->Wait(), 0);
  // The first line end is also the last character, so standard output consists of the handshake
  // line alone.
  EXPECT_EQ((*client)->process().StdoutText().find('\n'),
            (*client)->process().StdoutText().size() - 1);
}

// The plugin layer describes only what the executable hands it: the
// provider service's name, and descriptors for it and for the plugin's own
// services.
TEST(ProviderExecutableTest, ReflectionDescribesTheProviderAndPluginServices) {
  auto client = PluginClient::Start(ProviderUnderTest());
  ASSERT_TRUE(client.ok()) << client.status().message();
  EXPECT_THAT(ListedServices((*client)->channel()),
              ::testing::UnorderedElementsAreArray(kCarriedServices));

  struct Case {
    const char* symbol;
    const char* file;  // the first file of the answer
  } cases[] = {
      {"tfplugin5.Provider", "proto/tfplugin5.proto"},
      {"plugin.GRPCStdio", "proto/plugin.proto"},
      {"grpc.health.v1.Health", "proto/health.proto"},
  };
  // The requests are built in table order and sent on one stream, so the answers can be matched to
  // the cases by index.
  std::vector<ServerReflectionRequest> requests;
  for (const Case& c : cases) {
    requests.emplace_back().set_file_containing_symbol(c.symbol);
  }
  std::vector<ServerReflectionResponse> responses = Reflect((*client)->channel(), requests);
  // The loop below indexes both lists together, so a difference in length has to end the test
  // here.
  ASSERT_EQ(responses.size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].symbol);
    const auto& files = responses[i].file_descriptor_response().file_descriptor_proto();
    // An answer holds either files or an error. If the symbol is unknown the file list is empty,
    // and the server's error text is printed to explain the failure.
    ASSERT_GT(files.size(), 0) << responses[i].error_response().error_message();
    google::protobuf::FileDescriptorProto file;
    // Each file arrives as the serialized bytes of a descriptor, so it has to be parsed before its
    // name can be read. Only the first is examined, which must be the file that defines the
    // symbol.
    ASSERT_TRUE(file.ParseFromString(files[0]));
    EXPECT_EQ(file.name(), cases[i].file);
  }
  ASSERT_TRUE((*client)->Shutdown().ok());
  EXPECT_EQ(*(*client)->Wait(), 0);
}

TEST(ProviderExecutableTest, PrintsTheVersionItWasBuiltWith) {
  // Version first or after -debug: it prints and ends before serving, with or
  // without the plugin environment.
  const std::vector<std::string> arg_lists[] = {
      {"-version"}, {"--version=true"}, {"-debug", "-version"}};
  for (const auto& args : arg_lists) {
    SCOPED_TRACE(args.back());
    // With the cookie removed, an ordinary start would be refused with status 1. Status 0
    // therefore shows that the version flag is handled before that check.
    auto child = ChildProcess::Spawn(ProviderUnderTest(), args,
                                     {{std::string(kMagicCookieKey), std::nullopt}});
    ASSERT_TRUE(child.ok()) << child.status().message();
    StatusOr<int> status = (*child)->Wait(20s);
    ASSERT_TRUE(status.ok());
    EXPECT_EQ(*status, 0);
    // The macro is a string literal from the build, which the compiler joins with the line end, so
    // the output must be the version and nothing more.
    EXPECT_EQ((*child)->StdoutText(), PROVIDER_PROJECT_VERSION "\n");
    EXPECT_EQ((*child)->StderrText(), "");
  }
}

}  // namespace
}  // namespace framework::plugin
