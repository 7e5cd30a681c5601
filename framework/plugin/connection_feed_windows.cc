/*
 * Holds a port with the plugin's listener until gRPC can bind the same one, then only waits for
 * the stop. Configure frees the port and asks gRPC to bind it, building the server fills in the
 * port obtained, and Start compares that with the one reserved, so the calls must come in this
 * order. Run and Stop share a flag under a mutex.
 */
#include <condition_variable>
#include <mutex>

#include "base/thread_annotations.h"
#include "framework/plugin/connection_feed.h"

namespace framework::plugin {
namespace {

class BoundByGrpcFeed final : public ConnectionFeed {
 public:
  // The address and port are read before the listener is moved away. Members are initialized in
  // declaration order, so reservation_ must stay declared after address_ and port_.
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
    // gRPC writes bound_port_ while building the server, so the feed must still exist then.
    builder->AddListeningPort(address_, std::move(credentials), &bound_port_);
  }

  Status Start() override {
    if (bound_port_ != port_) {
      log_.Log(LogLevel::kError, "grpc server",
               {{"error", "port " + std::to_string(port_) + " was taken before gRPC bound it"}});
      return Status::Error("the gRPC server could not listen on " + address_);
    }
    return Status::Ok();
  }

  // gRPC takes the connections itself; there is only the stop to wait for.
  // The server's own shutdown closes its listening port.
  void Run() override {
    std::unique_lock<std::mutex> lock(mu_);
    // The predicate is tested before the first wait, so a Stop() that came before Run() is not
    // lost.
    stop_cv_.wait(lock, [this] { return stopping_; });
  }

  void Stop() override {
    std::lock_guard<std::mutex> lock(mu_);
    stopping_ = true;
    stop_cv_.notify_all();
  }

 private:
  FrameworkLog& log_;
  const std::string address_;
  const int port_;
  std::unique_ptr<Listener> reservation_;
  int bound_port_ = 0;
  std::mutex mu_;
  std::condition_variable stop_cv_;
  bool stopping_ GUARDED_BY(mu_) = false;
};

}  // namespace

std::unique_ptr<ConnectionFeed> ConnectionFeed::Create(std::unique_ptr<Listener> listener,
                                                       FrameworkLog* log) {
  return std::make_unique<BoundByGrpcFeed>(std::move(listener), log);
}

}  // namespace framework::plugin
