// The provider configuration text: the AWS settings of a compute group as the
// service stores them, JSON text carried in the machine configuration's
// "provider_config" string.
//
// The service compares and hashes this text as it is, so the same settings
// must always give the same bytes: compact JSON, members in the record's
// order, "subnets" keys in byte order, <, >, & and U+2028/U+2029 escaped
// inside strings. The shape rules that the service relies on are applied
// here rather than left to each caller:
//   "subnets"               {} when there are none, never null
//   "security_groups"       null when there are none
//   "instance_profile_arn"  left out when empty
//   "volumes"               [] when there are none, never null
//   each volume             "device_name" always a string; "ebs" null when
//                           the volume has no EBS settings, else an object
//                           with "size" (0), "delete_on_termination" (true)
//                           and "volume_type" ("") always present, the
//                           bracketed values standing in for missing ones.
//
// Thread-safety: pure functions.
#ifndef PKG_TF_COMPUTE_GROUP_AWS_SETTINGS_TEXT_H_
#define PKG_TF_COMPUTE_GROUP_AWS_SETTINGS_TEXT_H_

#include <string>
#include <string_view>

#include "pkg/client/compute_group_records.h"
#include "pkg/client/status.h"

namespace tf {

// The text of `settings` under the rules above. Fails only when the encoder
// does (its error passes through unchanged).
client::StatusOr<std::string> WriteAwsSettingsText(client::AwsComputeGroupSettings settings);

// The settings a text holds. Members it does not know are ignored; missing
// ones stay empty. Bad or empty text fails with
// "Failed to unmarshal provider config. <decoder's message>".
client::StatusOr<client::AwsComputeGroupSettings> ReadAwsSettingsText(std::string_view text);

}  // namespace tf

#endif  // PKG_TF_COMPUTE_GROUP_AWS_SETTINGS_TEXT_H_
