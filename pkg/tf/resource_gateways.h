// The marlock-rvo_slumberwatch_rule resource type: its schema and its four
// operations. The operations are thin: each makes a GatewayController for
// the call and hands the work to it.
#ifndef PKG_TF_RESOURCE_GATEWAYS_H_
#define PKG_TF_RESOURCE_GATEWAYS_H_

#include "base/status.h"
#include "framework/sdk/context.h"
#include "framework/sdk/provider.h"
#include "framework/sdk/resource_data.h"
#include "pkg/tf/provider.h"

namespace tf {

// The resource definition, with a fresh schema on every call. No importer,
// no time-outs of its own, schema version 0.
framework::Resource resourceGateway();

// Posts the rule and sets the ID to the service's id. Update does the same
// with the stored id in the record.
base::Status resourceGatewayCreate(const framework::Context& ctx, framework::ResourceData& d,
                                   const config& c);
base::Status resourceGatewayUpdate(const framework::Context& ctx, framework::ResourceData& d,
                                   const config& c);
// Refreshes the state from the service. A rule the service no longer has
// fails the refresh ("Rule not found") rather than dropping it from state.
base::Status resourceGatewayRead(const framework::Context& ctx, framework::ResourceData& d,
                                 const config& c);
base::Status resourceGatewayDelete(const framework::Context& ctx, framework::ResourceData& d,
                                   const config& c);

}  // namespace tf

#endif  // PKG_TF_RESOURCE_GATEWAYS_H_
