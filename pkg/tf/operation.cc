#include "pkg/tf/operation.h"

#include <any>
#include <memory>
#include <utility>

namespace tf {

client::HttpTransport* TransportOf(const ProviderConfig& c) {
  return c.transport != nullptr ? c.transport : &client::HttpTransport::Shared();
}

framework::CrudFunc Operation(OperationBody body) {
  return [body = std::move(body)](const framework::Context& ctx, framework::ResourceData& d,
                                  const std::any& configured) {
    const ProviderConfig* c = std::any_cast<ProviderConfig>(&configured);
    if (c == nullptr) return framework::Diagnostics::Error("config is not set");
    return framework::Diagnostics::FromStatus(body(ctx, d, *c));
  };
}

namespace {

// A create, update or delete reads what it needs and then makes one write.
// A stop ends it as kCancelled only before that write went out (a write that
// went out ends with its answer, or as kOutcomeUnknown): nothing changed,
// which is what the user needs to hear.
OperationBody WhenStoppedNothingChanged(OperationBody body) {
  if (!body) return body;
  return [body = std::move(body)](const framework::Context& ctx, framework::ResourceData& d,
                                  const ProviderConfig& c) -> base::Status {
    base::Status status = body(ctx, d, c);
    if (status.code() != base::StatusCode::kCancelled) return status;
    return base::Status::Error(
        base::StatusCode::kCancelled,
        "The run was stopped before this change was sent, so nothing was changed in the "
        "service. " +
            status.message());
  };
}

}  // namespace

framework::Resource NewResource(framework::Block schema, ResourceBodies bodies) {
  framework::Resource resource;
  resource.schema = std::move(schema);
  resource.create = Operation(WhenStoppedNothingChanged(std::move(bodies.create)));
  resource.read = Operation(std::move(bodies.read));
  resource.update = Operation(WhenStoppedNothingChanged(std::move(bodies.update)));
  resource.del = Operation(WhenStoppedNothingChanged(std::move(bodies.del)));
  if (bodies.import_state) resource.import_state = Operation(std::move(bodies.import_state));
  return resource;
}

framework::DataSource NewDataSource(framework::Block schema, OperationBody read) {
  framework::DataSource source;
  source.schema = std::move(schema);
  source.read = Operation(std::move(read));
  return source;
}

namespace {

// True when it changed `v`, a value of an attribute described by `schema`.
bool FillEmptyBlocks(const framework::Schema& schema, framework::Value* v) {
  using framework::Value;
  if (!schema.is_block()) return false;
  if (v->is_null()) {
    *v = schema.type == framework::ValueType::kSet ? Value::Set({}) : Value::List({});
    return true;
  }
  if (!v->is_known() || !v->is_sequence()) return false;
  bool changed = false;
  for (Value& item : v->mutable_elements()) {
    if (item.kind() != Value::Kind::kObject) continue;
    Value::Attributes& members = item.mutable_attributes();
    for (const auto& [name, nested] : schema.element_block->attributes()) {
      if (nested.is_block() && FillEmptyBlocks(nested, &members[name])) changed = true;
    }
  }
  return changed;
}

}  // namespace

void WriteEmptyBlocksWhereNull(framework::ResourceData& d) {
  for (const auto& [name, schema] : d.schema().attributes()) {
    if (!schema.is_block()) continue;
    framework::Value v = d.Raw(name);
    // Every value here has the shape the schema gives, so the write holds.
    if (FillEmptyBlocks(schema, &v)) (void)d.Set(name, std::move(v));
  }
}

client::Client NewClient(const ProviderConfig& c, const framework::Context& ctx) {
  auto settings = std::make_shared<client::Config>();
  settings->base_url = c.api_url;
  settings->api_key = c.token;
  settings->account_id = c.account_id;
  settings->user_agent = c.user_agent;
  std::function<void(const std::string&)> log;
  if (c.log != nullptr) {
    framework::LogSink* sink = c.log;
    log = [sink](const std::string& line) { sink->Write("[DEBUG] " + line); };
  }
  return client::Client::New(std::move(settings), TransportOf(c))
      .WithCancellation(CancellationOf(ctx))
      .WithRetries(client::RetryPolicy::WithRetries(c.max_retries), std::move(log));
}

std::function<client::Cancellation()> CancellationOf(const framework::Context& ctx) {
  // Terraform's Stop cancels the context and the operation's deadline
  // expires it. The deadline ends requests in flight at once; a stop lets
  // a write that has gone out finish (pkg/client/http_transport.h). Past
  // the deadline it was the deadline, whether or not a Stop came too.
  return [ctx] {
    if (!ctx.Cancelled()) return client::Cancellation::kNone;
    return framework::Context::Clock::now() >= ctx.deadline()
               ? client::Cancellation::kDeadlineExceeded
               : client::Cancellation::kCancelled;
  };
}

}  // namespace tf
