// ComputeGroupController: the two-way mapping between a qz_compute_group's
// resource data and the service's ComputeGroup record, and the save, lookup and
// delete requests of one operation.
//
// Ownership: holds a copy of the provider's config and of the operation's
// context; the resource data is borrowed per call.
// Thread-safety: one controller belongs to one operation; distinct
// controllers may run at the same time.
#ifndef PKG_TF_COMPUTE_GROUP_COMPUTE_GROUP_CONTROLLER_H_
#define PKG_TF_COMPUTE_GROUP_COMPUTE_GROUP_CONTROLLER_H_

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/status.h"
#include "framework/sdk/block_view.h"
#include "framework/sdk/context.h"
#include "framework/sdk/diagnostics.h"
#include "framework/sdk/resource_data.h"
#include "framework/values/value.h"
#include "pkg/client/client.h"
#include "pkg/client/compute_group_records.h"
#include "pkg/tf/provider_config.h"

namespace tf {

// The display name of a compute group's platform value ("linux" is
// "Linux"), or "" for a value it does not know.
std::string PlatformName(std::string_view platform);

// Whether the group names a cloud whose settings can be sent: an aws block
// (which wins over azure), else "Azure provider is not implemented" for
// azure alone and "Invalid cloud provider" for neither; `failed_at`, when
// not null, gets the block the error is about.
base::Status CheckCloudSettings(const framework::ResourceData& d,
                                framework::AttributePath* failed_at);

// The configuration errors of a group that apply would find before any
// request, for validation: those of CheckCloudSettings, none while `aws`
// or `azure` is not known.
framework::Diagnostics CheckComputeGroupConfiguration(framework::ResourceData& config);

// `lost`, the failure of the create of `sent` whose outcome is unknown,
// with a pointer to what may exist: the organisation to look in and how to
// import a group found there. Keeps `lost`'s code.
base::Status PointAtPossibleGroup(const base::Status& lost, const client::ComputeGroup& sent);

class ComputeGroupController {
 public:
  ComputeGroupController(ProviderConfig c, framework::Context ctx);

  // Saves the group the resource data describes (a create without ID, an
  // update over the group of the ID) and sets the ID from the answer. A
  // create whose outcome is unknown (kOutcomeUnknown) fails with what
  // PointAtPossibleGroup adds.
  base::Status Save(framework::ResourceData& d);
  // Fetches the group and writes it into the resource data.
  base::Status Read(std::string_view org_id, std::string_view id, framework::ResourceData& d);
  // Fetches group `id` of organisation `org_id` for an import into `d`,
  // which holds nothing yet: what Read writes, `cloud_provider` from the
  // record's provider name ("AWS" is "aws"), and no `scripts` block when
  // the group has no scripts. Sets the ID. A group the service does not
  // know fails with kNotFound; only reads are sent.
  base::Status Import(int64_t org_id, std::string_view id, framework::ResourceData& d);
  // What Import writes, for a data source: the same request and values, and
  // a group the service does not know fails with kNotFound and the text "no
  // compute group ID in org ORG" followed by `when_unknown`.
  base::Status ReadComplete(int64_t org_id, std::string_view id, framework::ResourceData& d,
                            std::string_view when_unknown = "");
  // Looks the group up and deletes it with the organisation and id the
  // service gave; a group the service does not know counts as deleted.
  base::Status Delete(framework::ResourceData& d);

  // The record the resource data describes. Fails, before anything is
  // sent, for an azure-only or cloud-less group.
  base::StatusOr<client::ComputeGroup> BuildGroup(const framework::ResourceData& d);
  // Writes a fetched record into the resource data. `group` may be null.
  base::Status WriteGroup(const client::ComputeGroup* group, framework::ResourceData& d);

  // Zones collected from aws.0.subnets while building a record.
  const std::vector<std::string>& computed_zones() const { return computed_zones_; }

 private:
  base::StatusOr<client::MachineConfig> BuildMachineConfig(const framework::ResourceData& d);
  base::Status WriteMachineConfig(const client::ComputeGroup& group, framework::ResourceData& d);
  base::StatusOr<std::string> BuildSettingsText(const framework::ResourceData& d);
  base::StatusOr<std::string> BuildAwsSettingsText(const framework::ResourceData& d);
  base::Status WriteAwsSettings(const client::ComputeGroup& group, framework::ResourceData& d);
  std::vector<client::BlockDeviceMapping> BuildAwsVolumes(const framework::BlockView& aws);
  framework::Value::Elements AwsVolumesValue(const client::AwsComputeGroupSettings& settings);
  client::Capacity BuildCapacity(const framework::ResourceData& d);
  base::Status WriteCapacity(const client::ComputeGroup& group, framework::ResourceData& d);
  std::vector<client::InstanceType> BuildInstanceTypes(const framework::ResourceData& d);
  base::Status WriteInstanceTypes(const client::ComputeGroup& group, framework::ResourceData& d);
  client::CustomerUserData BuildUserData(const framework::ResourceData& d);
  base::Status WriteUserData(const client::ComputeGroup& group, framework::ResourceData& d);
  std::map<std::string, std::string> BuildTags(const framework::ResourceData& d);
  base::Status WriteTags(const client::ComputeGroup& group, framework::ResourceData& d);

  // A client for this operation's requests. Compute group requests carry
  // an empty account identifier whatever the provider block sets.
  client::Client GroupClient() const;

  ProviderConfig config_;
  framework::Context ctx_;
  std::vector<std::string> computed_zones_;
};

}  // namespace tf

#endif  // PKG_TF_COMPUTE_GROUP_COMPUTE_GROUP_CONTROLLER_H_
