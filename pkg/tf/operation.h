// The glue every resource and data source operation shares: the configured
// value checked once, a client for the call, and an error status turned
// into one diagnostic.
//
//   resource.create = Operation([](const framework::Context& ctx, framework::ResourceData& d,
//                                  const ProviderConfig& c) -> base::Status {
//     client::Client api = NewClient(c, ctx);
//     ...
//   });
//
// Thread-safety: the adapters hold only the body; they may run concurrently.
#ifndef PKG_TF_OPERATION_H_
#define PKG_TF_OPERATION_H_

#include <functional>

#include "base/status.h"
#include "framework/sdk/context.h"
#include "framework/sdk/provider.h"
#include "framework/sdk/resource_data.h"
#include "framework/sdk/schema.h"
#include "pkg/client/client.h"
#include "pkg/tf/provider_config.h"

namespace tf {

// The body of one resource or data source operation.
using OperationBody = std::function<base::Status(const framework::Context&,
                                                 framework::ResourceData&, const ProviderConfig&)>;

// Adapts a body to the framework: "config is not set" unless the configured
// value is a ProviderConfig, and an error status becomes exactly one error
// diagnostic whose summary is its text.
framework::CrudFunc Operation(OperationBody body);

// The operations of a resource type, as bodies; update may be the same body
// as create. A create, update or delete that a stop ended before its write
// went out (kCancelled) fails with "The run was stopped before this change
// was sent, so nothing was changed in the service. " and the request's
// error. Without an import_state body the type refuses import; with one, the
// body gets resource data holding only the user's ID (see
// framework::ImportFunc).
// Every member has an initializer, so that one left out of a designated
// initializer (`.import_state`, say) is simply empty, without a warning.
struct ResourceBodies {
  OperationBody create{};
  OperationBody read{};
  OperationBody update{};
  OperationBody del{};
  OperationBody import_state{};
};

// A resource type: its schema and its bodies, each adapted by Operation.
framework::Resource NewResource(framework::Block schema, ResourceBodies bodies);
// A data source type: its schema and its read body.
framework::DataSource NewDataSource(framework::Block schema, OperationBody read);

// Writes an empty list (or set) into every attribute of `d` that is a list
// or set of nested blocks, at any depth, and still null. A data source that
// reads what a resource type manages then shows a block the object lacks as
// the resource's state does, empty rather than null.
void WriteEmptyBlocksWhereNull(framework::ResourceData& d);

// A client for one operation: the configured URL, key, account, transport
// and retries (each retry logged at debug level to the configured log); its
// requests, and the waits between their attempts, end once `ctx` is
// cancelled (see CancellationOf), but for a write that has gone out, which
// a stop lets finish.
client::Client NewClient(const ProviderConfig& c, const framework::Context& ctx);

// Tells a request why `ctx` no longer wants its answer: kDeadlineExceeded
// past the context's deadline (`Method "URL": context deadline exceeded`),
// kCancelled when it was cancelled before, by Terraform's Stop (`Method
// "URL": context canceled`, or for a write that had gone out, its answer).
std::function<client::Cancellation()> CancellationOf(const framework::Context& ctx);

}  // namespace tf

#endif  // PKG_TF_OPERATION_H_
