// The least a gRPC plugin server can do from the libraries we build on: the
// start-up bench runs it beside the provider as the floor that the
// provider's start-up, first call and memory are measured against.
//
// It makes the same P-521 key and certificate (with the same generator),
// requires and verifies the host's client certificate as the provider does,
// lets gRPC open the port, prints the handshake line, answers GetSchema with
// an empty schema and stops on the controller's Shutdown. No stdio pipes, no
// log, no provider, no port range.
//
// Usage: run with PLUGIN_CLIENT_CERT set, as a host would.
#include <grpcpp/security/server_credentials.h>
#include <grpcpp/server.h>
#include <grpcpp/server_builder.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include "base/self_signed_certificate.h"
#include "proto/plugin.grpc.pb.h"
#include "proto/tfplugin5.grpc.pb.h"

namespace {

class Provider final : public tfplugin5::Provider::Service {
 public:
  grpc::Status GetSchema(grpc::ServerContext*, const tfplugin5::GetProviderSchema::Request*,
                         tfplugin5::GetProviderSchema::Response*) override {
    return grpc::Status::OK;
  }
};

class Controller final : public plugin::GRPCController::Service {
 public:
  grpc::Status Shutdown(grpc::ServerContext*, const plugin::Empty*, plugin::Empty*) override {
    std::lock_guard<std::mutex> lock(mu_);
    stop_ = true;
    changed_.notify_all();
    return grpc::Status::OK;
  }
  void Wait() {
    std::unique_lock<std::mutex> lock(mu_);
    changed_.wait(lock, [this] { return stop_; });
  }

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  bool stop_ = false;
};

std::string UnpaddedBase64(const std::string& der) {
  std::string out(4 * ((der.size() + 2) / 3) + 1, '\0');
  int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                               reinterpret_cast<const unsigned char*>(der.data()),
                               static_cast<int>(der.size()));
  out.resize(static_cast<size_t>(length));
  while (!out.empty() && out.back() == '=') out.pop_back();
  return out;
}

}  // namespace

int main() {
  const char* client_cert = std::getenv("PLUGIN_CLIENT_CERT");
  if (client_cert == nullptr || *client_cert == '\0') {
    std::fprintf(stderr, "PLUGIN_CLIENT_CERT is not set\n");
    return 1;
  }
  base::SelfSignedOptions options;
  options.curve = "P-521";
  options.key_usage = "critical,digitalSignature,keyEncipherment,keyAgreement,keyCertSign";
  options.extended_key_usage = "clientAuth,serverAuth";
  options.digest = "SHA512";
  auto own = base::GenerateSelfSignedCertificate(options);
  if (!own.ok()) {
    std::fprintf(stderr, "certificate: %s\n", own.status().message().c_str());
    return 1;
  }
  grpc::SslServerCredentialsOptions tls(GRPC_SSL_REQUEST_AND_REQUIRE_CLIENT_CERTIFICATE_AND_VERIFY);
  tls.pem_root_certs = client_cert;
  tls.pem_key_cert_pairs.push_back({own->private_key_pem, own->certificate_pem});

  Provider provider;
  Controller controller;
  int port = 0;
  grpc::ServerBuilder builder;
  builder.AddListeningPort("127.0.0.1:0", grpc::SslServerCredentials(tls), &port);
  builder.RegisterService(&provider);
  builder.RegisterService(&controller);
  std::unique_ptr<grpc::Server> server = builder.BuildAndStart();
  if (!server || port == 0) {
    std::fprintf(stderr, "the gRPC server did not start\n");
    return 1;
  }
  std::string line = "1|5|tcp|127.0.0.1:" + std::to_string(port) + "|grpc|" +
                     UnpaddedBase64(own->certificate_der) + "\n";
  if (::write(STDOUT_FILENO, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
    return 1;
  }
  controller.Wait();
  // As the provider does: cut off what is in flight rather than wait for
  // the host to hang up.
  server->Shutdown(std::chrono::system_clock::now());
  return 0;
}
