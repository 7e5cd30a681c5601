// Brings the connections of the plugin's loopback listener to its gRPC
// server. How differs per system (connection_feed_posix.cc,
// connection_feed_windows.cc):
//
// - POSIX systems: we accept connections ourselves and hand each one to gRPC
//   through its external-connection acceptor. The listener we opened (and
//   whose port we announce) is then the one that serves: letting gRPC bind the
//   port itself would mean closing ours first, and another plugin started at
//   the same moment with the same port range could take the port in between.
// - Windows: gRPC cannot take connections from outside there, so the
//   listener only reserves a free port of the range until gRPC binds the same
//   port itself, just before the server starts. Should another process take
//   it in between, the server does not start and the plugin reports so.
//
// Thread-safety: one thread configures, starts and runs a feed; Stop() may
// be called from any thread.
#ifndef FRAMEWORK_PLUGIN_CONNECTION_FEED_H_
#define FRAMEWORK_PLUGIN_CONNECTION_FEED_H_

#include <grpcpp/security/server_credentials.h>
#include <grpcpp/server.h>
#include <grpcpp/server_builder.h>

#include <memory>
#include <string>

#include "framework/plugin/framework_log.h"
#include "framework/plugin/listener.h"
#include "framework/status.h"

namespace framework::plugin {

class ConnectionFeed {
 public:
  // Takes over `listener`; `log` must outlive the feed.
  static std::unique_ptr<ConnectionFeed> Create(std::unique_ptr<Listener> listener,
                                                FrameworkLog* log);
  virtual ~ConnectionFeed() = default;

  // "127.0.0.1:PORT", the address to announce.
  virtual std::string address() const = 0;
  // Prepares `builder`, before its server is built, to serve with
  // `credentials` on this feed's port.
  virtual void Configure(grpc::ServerBuilder* builder,
                         std::shared_ptr<grpc::ServerCredentials> credentials) = 0;
  // Checks, once the server is built, that it can be fed; a failure here
  // comes before the plugin announces its address.
  virtual Status Start() = 0;
  // Feeds the server on the calling thread until Stop() is called or
  // connections can no longer be taken (logged).
  virtual void Run() = 0;
  // Makes Run() return, now or as soon as it is called. Idempotent.
  virtual void Stop() = 0;
};

}  // namespace framework::plugin

#endif  // FRAMEWORK_PLUGIN_CONNECTION_FEED_H_
