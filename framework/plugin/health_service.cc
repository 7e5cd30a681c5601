/*
 * Answers health queries from one flag, closed_, which the mutex guards together with the
 * condition variable. Check takes the lock, reads the status once and returns; Watch keeps a
 * server thread in a loop that writes the status when it differs from the last one sent. Close
 * sets the flag and wakes the waiting loops.
 */
#include "framework/plugin/health_service.h"

#include <chrono>
#include <string_view>

namespace framework::plugin {
namespace {

using grpc::health::v1::HealthCheckResponse;

bool Known(std::string_view service) { return service.empty() || service == "plugin"; }

}  // namespace

HealthCheckResponse::ServingStatus HealthService::StatusLocked(std::string_view service) const {
  if (!Known(service)) return HealthCheckResponse::SERVICE_UNKNOWN;
  return closed_ ? HealthCheckResponse::NOT_SERVING : HealthCheckResponse::SERVING;
}

grpc::Status HealthService::Check(grpc::ServerContext* context,
                                  const grpc::health::v1::HealthCheckRequest* request,
                                  HealthCheckResponse* response) {
  std::lock_guard<std::mutex> lock(mu_);
  HealthCheckResponse::ServingStatus status = StatusLocked(request->service());
  if (status == HealthCheckResponse::SERVICE_UNKNOWN) {
    // Only Check turns an unknown name into an error; Watch sends SERVICE_UNKNOWN as an ordinary
    // status and keeps the stream open.
    return grpc::Status(grpc::StatusCode::NOT_FOUND, "unknown service");
  }
  response->set_status(status);
  return grpc::Status::OK;
}

grpc::Status HealthService::Watch(grpc::ServerContext* context,
                                  const grpc::health::v1::HealthCheckRequest* request,
                                  grpc::ServerWriter<HealthCheckResponse>* writer) {
  // The synchronous API tells a handler of a cancelled call only when asked.
  constexpr std::chrono::milliseconds kPoll(200);
  HealthCheckResponse response;
  bool sent = false;
  std::unique_lock<std::mutex> lock(mu_);
  while (!context->IsCancelled()) {
    HealthCheckResponse::ServingStatus status = StatusLocked(request->service());
    if (!sent || status != response.status()) {
      response.set_status(status);
      // Write can block on a slow client, and holding the mutex meanwhile would stall Check, Close
      // and other streams.
      lock.unlock();
      if (!writer->Write(response)) return grpc::Status::OK;
      lock.lock();
      sent = true;
    }
    // Once closed, nothing changes any more: the stream ends after saying so.
    if (closed_) break;
    // Releases the mutex while waiting. Close ends the wait at once; otherwise the timeout leads
    // back to the IsCancelled test.
    closed_cv_.wait_for(lock, kPoll);
  }
  return grpc::Status::OK;
}

void HealthService::Close() {
  std::lock_guard<std::mutex> lock(mu_);
  closed_ = true;
  closed_cv_.notify_all();
}

}  // namespace framework::plugin
