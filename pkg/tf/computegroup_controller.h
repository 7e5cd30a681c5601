// ComputeGroupController: the two-way mapping between a qz_compute_group's
// resource data and the service's SpotGroup record, and the save, lookup and
// delete requests of one operation.
//
// Ownership: holds a copy of the provider's config and of the operation's
// context; the resource data is borrowed per call.
// Thread-safety: one controller belongs to one operation; distinct
// controllers may run at the same time (they share only `platforms`).
#ifndef PKG_TF_COMPUTEGROUP_CONTROLLER_H_
#define PKG_TF_COMPUTEGROUP_CONTROLLER_H_

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/status.h"
#include "framework/sdk/block_view.h"
#include "framework/sdk/context.h"
#include "framework/sdk/resource_data.h"
#include "framework/values/value.h"
#include "pkg/client/client.h"
#include "pkg/client/machine.h"
#include "pkg/tf/provider.h"

namespace tf {

// Platform values of a compute group and their display names. Filled once
// at start, only read afterwards.
extern const std::map<std::string, std::string, std::less<>> platforms;

// The display name of `platform`, or "" when the table lacks it.
std::string PlatformName(std::string_view platform);

// The service names an organisation by the decimal text of its number.
std::string OrgIdText(int64_t org_id);

class ComputeGroupController {
 public:
  ComputeGroupController(config c, framework::Context ctx);

  // Saves the group the resource data describes (a create without ID, an
  // update over the group of the ID) and sets the ID from the answer.
  base::Status CreateOrUpdate(framework::ResourceData& d);
  // Fetches the group and writes it into the resource data.
  base::Status FindById(std::string_view org_id, std::string_view id, framework::ResourceData& d);
  // Looks the group up and deletes it with the organisation and id the
  // service gave; a group the service does not know counts as deleted.
  base::Status Delete(framework::ResourceData& d);

  // The record the resource data describes. Fails, before anything is
  // sent, for an azure-only or cloud-less group.
  base::StatusOr<client::SpotGroup> fromResourceData(const framework::ResourceData& d);
  // Writes a fetched record into the resource data. `group` may be null.
  base::Status toResourceData(const client::SpotGroup* group, framework::ResourceData& d);

  // Zones collected from aws.0.subnets while building a record.
  const std::vector<std::string>& computedAzs() const { return computedAzs_; }

 private:
  base::StatusOr<client::MachineConfig> getMachineConfig(const framework::ResourceData& d);
  base::Status setMachineConfig(const client::SpotGroup& group, framework::ResourceData& d);
  base::StatusOr<std::string> getProviderConfig(const framework::ResourceData& d);
  base::StatusOr<std::string> getAWSProviderConfig(const framework::ResourceData& d);
  base::Status setAWSProviderConfig(const client::SpotGroup& group, framework::ResourceData& d);
  std::vector<client::BlockDeviceMapping> getAWSVolumes(const framework::BlockView& aws);
  framework::Value::Elements setAWSVolumes(const client::AWSComputeGroupConfig& settings);
  client::Capacity getCapacity(const framework::ResourceData& d);
  base::Status setCapacity(const client::SpotGroup& group, framework::ResourceData& d);
  std::vector<client::InstanceType> getInstanceTypes(const framework::ResourceData& d);
  base::Status setInstanceTypes(const client::SpotGroup& group, framework::ResourceData& d);
  client::CustomerUserData getUserData(const framework::ResourceData& d);
  base::Status setUserData(const client::SpotGroup& group, framework::ResourceData& d);
  std::map<std::string, std::string> getTags(const framework::ResourceData& d);
  base::Status setTags(const client::SpotGroup& group, framework::ResourceData& d);

  // A client for this operation's requests. Compute group requests carry
  // an empty account identifier whatever the provider block sets.
  client::Client newClient() const;

  config config_;
  framework::Context ctx_;
  std::vector<std::string> computedAzs_;
};

}  // namespace tf

#endif  // PKG_TF_COMPUTEGROUP_CONTROLLER_H_
