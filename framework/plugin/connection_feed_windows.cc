#include "framework/plugin/connection_feed.h"

namespace framework::plugin {
namespace {

class BoundByGrpcFeed final : public ConnectionFeed {
 public:
  BoundByGrpcFeed(std::unique_ptr<Listener> listener, FrameworkLog* log)
      : log_(*log),
        address_(listener->address()),
        port_(listener->port()),
        reservation_(std::move(listener)) {}

  std::string address() const override { return address_; }

  void Configure(grpc::ServerBuilder* builder,
                 std::shared_ptr<grpc::ServerCredentials> credentials) override {
    // gRPC binds when the server is built, right after this.
    reservation_.reset();
    builder->AddListeningPort(address_, std::move(credentials), &bound_port_);
  }

  Status Start(std::function<void()>) override {
    if (bound_port_ != port_) {
      log_.Log(LogLevel::kError, "grpc server",
               {{"error", "port " + std::to_string(port_) + " was taken before gRPC bound it"}});
      return Status::Error("the gRPC server could not listen on " + address_);
    }
    return Status::Ok();
  }

  // The server's own shutdown closes its listening port.
  void Stop() override {}

 private:
  FrameworkLog& log_;
  const std::string address_;
  const int port_;
  std::unique_ptr<Listener> reservation_;
  int bound_port_ = 0;
};

}  // namespace

std::unique_ptr<ConnectionFeed> ConnectionFeed::Create(std::unique_ptr<Listener> listener,
                                                       FrameworkLog* log) {
  return std::make_unique<BoundByGrpcFeed>(std::move(listener), log);
}

}  // namespace framework::plugin
