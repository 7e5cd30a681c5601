#include "framework/plugin/health_service.h"

#include <chrono>
#include <string_view>

namespace framework::plugin {
namespace {

using grpc::health::v1::HealthCheckResponse;

bool Known(std::string_view service) { return service.empty() || service == "plugin"; }

}  // namespace

grpc::Status HealthService::Check(grpc::ServerContext* context,
                                  const grpc::health::v1::HealthCheckRequest* request,
                                  HealthCheckResponse* response) {
  if (!Known(request->service())) {
    return grpc::Status(grpc::StatusCode::NOT_FOUND, "unknown service");
  }
  std::lock_guard<std::mutex> lock(mu_);
  response->set_status(closed_ ? HealthCheckResponse::NOT_SERVING : HealthCheckResponse::SERVING);
  return grpc::Status::OK;
}

grpc::Status HealthService::Watch(grpc::ServerContext* context,
                                  const grpc::health::v1::HealthCheckRequest* request,
                                  grpc::ServerWriter<HealthCheckResponse>* writer) {
  const bool known = Known(request->service());
  HealthCheckResponse response;
  std::unique_lock<std::mutex> lock(mu_);
  response.set_status(!known    ? HealthCheckResponse::SERVICE_UNKNOWN
                      : closed_ ? HealthCheckResponse::NOT_SERVING
                                : HealthCheckResponse::SERVING);
  const bool was_closed = closed_;
  lock.unlock();
  if (!writer->Write(response) || was_closed) return grpc::Status::OK;
  // The synchronous API tells a handler of a cancelled call only when asked.
  constexpr std::chrono::milliseconds kPoll(200);
  lock.lock();
  while (!closed_ && !context->IsCancelled()) closed_cv_.wait_for(lock, kPoll);
  lock.unlock();
  if (known && !context->IsCancelled()) {
    response.set_status(HealthCheckResponse::NOT_SERVING);
    writer->Write(response);
  }
  return grpc::Status::OK;
}

void HealthService::Close() {
  std::lock_guard<std::mutex> lock(mu_);
  closed_ = true;
  closed_cv_.notify_all();
}

}  // namespace framework::plugin
