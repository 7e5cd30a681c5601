// The standard gRPC health service. The plugin and the server as a whole
// ("") are SERVING from the moment calls are taken until the service is
// closed, NOT_SERVING after; any other name is unknown.
//
// gRPC ships a health service of its own, but it is built on the callback
// API, whose completion queue adds two threads to every plugin start; this
// one runs on the synchronous server's threads like the other services.
//
// Thread-safety: gRPC calls the handlers from its own threads; Close() may
// be called from any thread.
#ifndef FRAMEWORK_PLUGIN_HEALTH_SERVICE_H_
#define FRAMEWORK_PLUGIN_HEALTH_SERVICE_H_

#include <condition_variable>
#include <mutex>
#include <string_view>

#include "base/thread_annotations.h"
#include "proto/health.grpc.pb.h"

namespace framework::plugin {

class HealthService final : public grpc::health::v1::Health::Service {
 public:
  grpc::Status Check(grpc::ServerContext* context,
                     const grpc::health::v1::HealthCheckRequest* request,
                     grpc::health::v1::HealthCheckResponse* response) override;
  // Sends the status, holds the stream open until the host cancels it or the
  // service is closed, and then reports NOT_SERVING.
  grpc::Status Watch(grpc::ServerContext* context,
                     const grpc::health::v1::HealthCheckRequest* request,
                     grpc::ServerWriter<grpc::health::v1::HealthCheckResponse>* writer) override;

  // Reports NOT_SERVING from now on and ends open Watch streams; call before
  // the server shuts down so that the shutdown need not wait for them.
  void Close();

 private:
  grpc::health::v1::HealthCheckResponse::ServingStatus StatusLocked(std::string_view service) const
      EXCLUSIVE_LOCKS_REQUIRED(mu_);

  std::mutex mu_;
  std::condition_variable closed_cv_;
  bool closed_ GUARDED_BY(mu_) = false;
};

}  // namespace framework::plugin

#endif  // FRAMEWORK_PLUGIN_HEALTH_SERVICE_H_
