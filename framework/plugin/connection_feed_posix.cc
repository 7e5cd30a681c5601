/*
 * Accepts connections on the plugin's own listener and passes each socket to gRPC. Configure must
 * come first, because it obtains the acceptor that Run hands sockets to. Run then loops on the
 * calling thread until Stop sets a shared atomic flag and interrupts the listener, or until
 * accepting fails for good.
 */
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "framework/plugin/connection_feed.h"

namespace framework::plugin {
namespace {

class AcceptingFeed final : public ConnectionFeed {
 public:
  AcceptingFeed(std::unique_ptr<Listener> listener, FrameworkLog* log)
      : log_(*log), listener_(std::move(listener)) {}

  std::string address() const override { return listener_->address(); }

  void Configure(grpc::ServerBuilder* builder,
                 std::shared_ptr<grpc::ServerCredentials> credentials) override {
    acceptor_ = builder->experimental().AddExternalConnectionAcceptor(
        grpc::ServerBuilder::experimental_type::ExternalConnectionType::FROM_FD,
        std::move(credentials));
  }

  Status Start() override { return Status::Ok(); }

  // The exchange lets only the first call interrupt the listener. The flag is set before the
  // interrupt, so that Run, once its accept fails, finds it set and returns without logging an
  // error.
  void Stop() override {
    if (!stopping_.exchange(true)) listener_->Interrupt();
  }

  void Run() override {
    const int listener_fd = static_cast<int>(listener_->socket());
    while (!stopping_.load()) {
      // gRPC's event loop works on non-blocking sockets; close-on-exec keeps the connection out of
      // programs this process may start.
      int fd = ::accept4(listener_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (fd < 0) {
        int error = errno;
        if (stopping_.load()) return;
        // An interrupted call or a client that gave up before being accepted says nothing about
        // the listener, so the loop goes on.
        if (error == EINTR || error == ECONNABORTED) continue;
        if (error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM) {
          // Out of resources for now; connections wait in the backlog.
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
          continue;
        }
        log_.Log(LogLevel::kError, "grpc server", {{"error", std::strerror(error)}});
        return;
      }
      int one = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      grpc::experimental::ExternalConnectionAcceptor::NewConnectionParameters connection;
      connection.listener_fd = listener_fd;
      connection.fd = fd;  // gRPC owns it from here
      acceptor_->HandleNewConnection(&connection);
    }
  }

  FrameworkLog& log_;
  std::unique_ptr<Listener> listener_;
  std::unique_ptr<grpc::experimental::ExternalConnectionAcceptor> acceptor_;
  std::atomic<bool> stopping_{false};
};

}  // namespace

std::unique_ptr<ConnectionFeed> ConnectionFeed::Create(std::unique_ptr<Listener> listener,
                                                       FrameworkLog* log) {
  return std::make_unique<AcceptingFeed>(std::move(listener), log);
}

}  // namespace framework::plugin
