// The qz_gateway data source: lists every slumberwatch rule of the
// configured account with one request of its own, written unchanged into
// the computed list `gateways`.
#ifndef PKG_TF_DATA_SOURCE_SLUMBERWATCH_H_
#define PKG_TF_DATA_SOURCE_SLUMBERWATCH_H_

#include <any>

#include "framework/sdk/context.h"
#include "framework/sdk/diagnostics.h"
#include "framework/sdk/provider.h"
#include "framework/sdk/resource_data.h"

namespace tf {

framework::DataSource dataSourceSlumberwatchGateways();

// Reads the listing into `gateways` and sets the ID to the read time in
// seconds. Returns no diagnostics or exactly one error.
framework::Diagnostics dataSourceSlumberwatchGatewaysRead(const framework::Context& ctx,
                                                          framework::ResourceData& d,
                                                          const std::any& configured);

}  // namespace tf

#endif  // PKG_TF_DATA_SOURCE_SLUMBERWATCH_H_
