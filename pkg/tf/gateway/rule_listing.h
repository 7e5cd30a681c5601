// The qz_gateway data source: lists every slumberwatch rule of the
// configured account with one request of its own, written unchanged into
// the computed list `gateways`; the ID is the read time in seconds.
#ifndef PKG_TF_GATEWAY_RULE_LISTING_H_
#define PKG_TF_GATEWAY_RULE_LISTING_H_

#include "framework/sdk/provider.h"

namespace tf {

framework::DataSource RuleListingDataSource();

}  // namespace tf

#endif  // PKG_TF_GATEWAY_RULE_LISTING_H_
