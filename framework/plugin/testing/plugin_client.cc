/*
 * Starts a plugin process, reads the handshake line it prints, and dials the address found there,
 * with mutual TLS if asked. Once connected, a background thread collects the stdio stream into a
 * list guarded by a mutex, which the text accessors copy and WaitForStdout watches. The destructor
 * cancels that stream and joins the thread before it lets go of the process. The handshake parser,
 * the health check and the environment builder also work on their own.
 */
#include "framework/plugin/testing/plugin_client.h"

#include <grpcpp/create_channel.h>
#include <grpcpp/generic/generic_stub.h>
#include <grpcpp/security/credentials.h>
#include <grpcpp/support/byte_buffer.h>

#include <charconv>
#include <future>

#include "framework/plugin/handshake.h"

namespace framework::plugin::testing {
namespace {

// The whole text must be the number: "5x" parses as 5 but stops short of the end and is refused,
// as is an empty field.
bool ParseInt(std::string_view text, int* value) {
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *value);
  return ec == std::errc() && end == text.data() + text.size();
}

}  // namespace

StatusOr<Handshake> ParseHandshakeLine(std::string_view line) {
  std::vector<std::string_view> fields;
  while (true) {
    size_t bar = line.find('|');
    // Without a further bar, substr gets npos as its length and takes the rest. A line ending in a
    // bar therefore yields an empty last field, while one that stops after "grpc" has five fields
    // and is refused.
    fields.push_back(line.substr(0, bar));
    if (bar == std::string_view::npos) break;
    line.remove_prefix(bar + 1);
  }
  if (fields.size() != 6) {
    return Status::Error("handshake line has " + std::to_string(fields.size()) + " fields");
  }
  Handshake handshake;
  if (!ParseInt(fields[0], &handshake.core_version) ||
      !ParseInt(fields[1], &handshake.app_version)) {
    return Status::Error("handshake versions are not numbers");
  }
  handshake.network = fields[2];
  handshake.address = fields[3];
  handshake.protocol = fields[4];
  // Padding is refused here, whatever the decoder itself would accept.
  if (fields[5].find('=') != std::string_view::npos ||
      !DecodeBase64(fields[5], &handshake.certificate_der)) {
    return Status::Error("handshake certificate is not unpadded base64");
  }
  return handshake;
}

StatusOr<int> CheckHealth(const std::shared_ptr<grpc::Channel>& channel,
                          const std::string& service) {
  // HealthCheckRequest{string service = 1}, written by hand rather than
  // with the framework's generated stub, so that the check also holds the
  // framework's health.proto to the standard wire format.
  if (service.size() > 127) return Status::Error("service name too long");
  std::string request_bytes;
  if (!service.empty()) {
    // 0x0a is field 1 with the length-delimited wire type (1 << 3 | 2). The length takes a single
    // byte, which a varint allows up to 127, hence the limit above. Service "abc" becomes 0a 03 61
    // 62 63; an empty name is left out, as proto3 does with defaults.
    request_bytes.push_back('\x0a');
    request_bytes.push_back(static_cast<char>(service.size()));
    request_bytes += service;
  }
  grpc::Slice slice(request_bytes);
  grpc::ByteBuffer request(&slice, 1);
  grpc::ByteBuffer response;
  grpc::GenericStub stub(channel);
  grpc::ClientContext context;
  context.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(10));
  std::promise<grpc::Status> done;
  stub.UnaryCall(&context, "/grpc.health.v1.Health/Check", grpc::StubOptions(), &request, &response,
                 [&done](grpc::Status status) { done.set_value(status); });
  // The callback and the call use locals of this function, so it must not return before the call
  // is done. The deadline keeps this wait to about ten seconds.
  grpc::Status status = done.get_future().get();
  if (!status.ok()) {
    return Status::Error("health check failed with code " +
                         std::to_string(static_cast<int>(status.error_code())) + ": " +
                         status.error_message());
  }
  std::vector<grpc::Slice> slices;
  if (!response.Dump(&slices).ok()) return Status::Error("unreadable health answer");
  std::string bytes;
  // The answer may be spread over several slices, so they are joined before parsing.
  for (const grpc::Slice& part : slices) {
    bytes.append(reinterpret_cast<const char*>(part.begin()), part.size());
  }
  // HealthCheckResponse{ServingStatus status = 1}; absent means UNKNOWN (0).
  if (bytes.empty()) return 0;
  // 0x08 is field 1 as a varint, so 08 01 yields 1.
  if (bytes.size() != 2 || bytes[0] != '\x08') return Status::Error("unexpected health answer");
  return static_cast<int>(bytes[1]);
}

EnvChanges TerraformEnvironment(const std::string& client_cert_pem) {
  EnvChanges env = {
      {std::string(kMagicCookieKey), std::string(kMagicCookieValue)},
      {"PLUGIN_PROTOCOL_VERSIONS", "5"},
      {"PLUGIN_MIN_PORT", "10000"},
      {"PLUGIN_MAX_PORT", "25000"},
      {"PLUGIN_CLIENT_CERT", std::nullopt},
  };
  if (!client_cert_pem.empty()) env["PLUGIN_CLIENT_CERT"] = client_cert_pem;
  return env;
}

StatusOr<std::unique_ptr<PluginClient>> PluginClient::Start(const std::string& path,
                                                            const PluginClientOptions& options) {
  std::unique_ptr<PluginClient> client(new PluginClient());
  if (options.auto_mtls) {
    StatusOr<CertificateAndKey> certificate = GenerateSelfSignedCertificate();
    if (!certificate.ok()) return certificate.status();
    client->client_certificate_ = std::move(certificate).value();
  }
  // Without automatic TLS the certificate text is still empty, which leaves PLUGIN_CLIENT_CERT
  // removed.
  EnvChanges env = TerraformEnvironment(client->client_certificate_.certificate_pem);
  for (const auto& [name, value] : options.env) env[name] = value;

  StatusOr<std::unique_ptr<ChildProcess>> process = ChildProcess::Spawn(path, options.args, env);
  if (!process.ok()) return process.status();
  client->process_ = std::move(process).value();

  StatusOr<std::string> line = client->process_->FirstStdoutLine(options.handshake_timeout);
  if (!line.ok()) {
    // A plugin that fails before its handshake tends to explain itself on standard error, so that
    // text joins the message.
    return Status::Error(line.status().message() +
                         "; standard error: " + client->process_->StderrText());
  }
  StatusOr<Handshake> handshake = ParseHandshakeLine(*line);
  if (!handshake.ok()) return handshake.status();
  client->handshake_ = std::move(handshake).value();
  if (client->handshake_.network != "tcp" || client->handshake_.protocol != "grpc") {
    return Status::Error("unexpected handshake line: " + *line);
  }

  grpc::ChannelArguments arguments;
  // 256 << 20 is 268435456 bytes, 256 MiB; gRPC's default limit of 4 MiB would reject larger
  // answers.
  arguments.SetMaxReceiveMessageSize(256 << 20);
  std::shared_ptr<grpc::ChannelCredentials> credentials;
  if (options.auto_mtls) {
    if (client->handshake_.certificate_der.empty()) {
      return Status::Error("the plugin announced no certificate: " + *line);
    }
    StatusOr<std::string> server_pem = DerToPem(client->handshake_.certificate_der);
    if (!server_pem.ok()) return server_pem.status();
    grpc::SslCredentialsOptions tls;
    // The announced certificate is the sole root, so a server presenting an unrelated one fails
    // the TLS handshake.
    tls.pem_root_certs = *server_pem;
    tls.pem_private_key = client->client_certificate_.private_key_pem;
    tls.pem_cert_chain = client->client_certificate_.certificate_pem;
    credentials = grpc::SslCredentials(tls);
    // The host name check uses this name instead of the dialled address.
    arguments.SetSslTargetNameOverride("localhost");
  } else {
    credentials = grpc::InsecureChannelCredentials();
  }
  client->channel_ = grpc::CreateCustomChannel(client->handshake_.address, credentials, arguments);
  // Connects now, so that a refused connection or failed TLS handshake shows here and not in the
  // first call.
  if (!client->channel_->WaitForConnected(std::chrono::system_clock::now() +
                                          std::chrono::seconds(10))) {
    return Status::Error("cannot connect to " + client->handshake_.address);
  }
  client->provider_ = tfplugin5::Provider::NewStub(client->channel_);
  // Comes last because the thread uses channel_. The raw pointer stays valid when the unique_ptr
  // is returned, since moving it does not move the object.
  client->stdio_reader_ = std::thread(&PluginClient::ReadStdio, client.get());
  return client;
}

void PluginClient::ReadStdio() {
  auto stub = ::plugin::GRPCStdio::NewStub(channel_);
  google::protobuf::Empty request;
  std::unique_ptr<grpc::ClientReader<::plugin::StdioData>> reader =
      stub->StreamStdio(&stdio_context_, request);
  ::plugin::StdioData message;
  // Read blocks until a message comes, and returns false once the stream ends or is cancelled.
  while (reader->Read(&message)) {
    std::lock_guard<std::mutex> lock(stdio_mu_);
    stdio_messages_.push_back(message);
    stdio_changed_.notify_all();
  }
  (void)reader->Finish();
}

PluginClient::~PluginClient() {
  // The thread exists only if Start got to its end. Cancelling must precede the join, or a blocked
  // Read could hold it up for as long as the plugin keeps the stream open.
  if (stdio_reader_.joinable()) {
    stdio_context_.TryCancel();
    stdio_reader_.join();
  }
  process_.reset();
}

// Returns a copy, so callers can go through it without the lock while the reader thread appends.
std::vector<::plugin::StdioData> PluginClient::StdioMessages() const {
  std::lock_guard<std::mutex> lock(stdio_mu_);
  return stdio_messages_;
}

std::string PluginClient::StdoutText() const {
  std::string text;
  for (const auto& message : StdioMessages()) {
    if (message.channel() == ::plugin::StdioData::STDOUT) text += message.data();
  }
  return text;
}

std::string PluginClient::StderrText() const {
  std::string text;
  for (const auto& message : StdioMessages()) {
    if (message.channel() == ::plugin::StdioData::STDERR) text += message.data();
  }
  return text;
}

bool PluginClient::WaitForStdout(std::string_view needle, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  // Held while searching, so no message can slip in between the search and the wait. StdoutText
  // cannot be used below, as it would lock the same mutex again.
  std::unique_lock<std::mutex> lock(stdio_mu_);
  while (true) {
    // Joined afresh each round because the text may be split over messages, such as "hel" and
    // "lo".
    std::string text;
    for (const auto& message : stdio_messages_) {
      if (message.channel() == ::plugin::StdioData::STDOUT) text += message.data();
    }
    if (text.find(needle) != std::string::npos) return true;
    // The deadline is fixed up front, so messages that do not match do not prolong the wait.
    if (stdio_changed_.wait_until(lock, deadline) == std::cv_status::timeout) return false;
  }
}

Status PluginClient::Shutdown() {
  auto stub = ::plugin::GRPCController::NewStub(channel_);
  grpc::ClientContext context;
  context.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(10));
  ::plugin::Empty request, response;
  // When the call fails, any exit of the process within five more seconds counts as success,
  // whatever its exit status.
  grpc::Status status = stub->Shutdown(&context, request, &response);
  if (status.ok()) return Status::Ok();
  // Stopping may cut the call off; what counts is that the process goes.
  if (process_->Wait(std::chrono::seconds(5)).ok()) return Status::Ok();
  return Status::Error("Shutdown failed: " + status.error_message());
}

StatusOr<int> PluginClient::Wait(std::chrono::milliseconds timeout) {
  return process_->Wait(timeout);
}

}  // namespace framework::plugin::testing
