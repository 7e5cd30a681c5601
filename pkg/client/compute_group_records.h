// The service's compute group records: spot groups with their machine
// configuration and AWS settings, and the compute group save wrapper. Same
// conventions as rule_records.h; the JSON descriptions live in
// compute_group_records.cc.
//
// Thread-safety: plain values.
#ifndef PKG_CLIENT_COMPUTE_GROUP_RECORDS_H_
#define PKG_CLIENT_COMPUTE_GROUP_RECORDS_H_

#include <cstdint>
#include <optional>
#include <string>

#include "pkg/client/json_codec.h"
#include "pkg/client/timestamp.h"

namespace client {

// String-valued kinds. The client gives their values no meaning.
using CGType = std::string;
using GroupState = std::string;

struct ComputeGroupState {
  int32_t ID = 0;
  std::string SpotGroupID;
  GroupState State;
  Timestamp CreatedAt;

  bool operator==(const ComputeGroupState&) const = default;
};

struct StatefulOpts {
  bool AssociatePublicIP = false;

  bool operator==(const StatefulOpts&) const = default;
};

// Machine counts of a compute group.
struct Capacity {
  int64_t Max = 0;
  int64_t Min = 0;
  int64_t Desired = 0;
  int64_t Ondemand = 0;
  int64_t Spot = 0;

  bool operator==(const Capacity&) const = default;
};

struct InstanceType {
  std::string Name;  // left out of the JSON text when empty

  bool operator==(const InstanceType&) const = default;
};

struct Platform {
  std::string Name;
  std::string Value;

  bool operator==(const Platform&) const = default;
};

struct CustomerUserData {
  std::string UserData;
  bool IsBase64 = false;
  std::string InterruptScript;

  bool operator==(const CustomerUserData&) const = default;
};

struct MachineConfig {
  std::string Name;
  std::string ID;
  std::string Region;
  JsonList<std::string> AvailabilityZones;
  std::string ResourceGroup;
  bool Stateful = false;
  client::StatefulOpts StatefulOpts;
  std::string Vpc;
  std::optional<client::Capacity> Capacity;
  JsonList<InstanceType> InstanceTypes;
  JsonMap<std::string> Tags;
  std::string ProviderConfig;  // JSON text of an AwsComputeGroupSettings
  std::string CloudProviderName;
  client::Platform Platform;
  CustomerUserData UserData;

  bool operator==(const MachineConfig&) const = default;
};

// One compute group.
struct ComputeGroup {
  std::string ID;
  std::string Name;
  std::string OrgID;
  client::CGType CGType;
  int64_t CloudAccountID = 0;
  std::optional<client::MachineConfig> MachineConfig;
  std::optional<ComputeGroupState> CurrentState;
  int64_t CreatedBy = 0;
  Timestamp CreatedAt;
  Timestamp UpdatedAt;

  bool operator==(const ComputeGroup&) const = default;
};

// The body of a compute group save.
struct ComputeGroupSaveRequest {
  std::optional<client::ComputeGroup> ComputeGroup;

  bool operator==(const ComputeGroupSaveRequest&) const = default;
};

struct SecurityGroup {
  std::string ID;
  std::string Name;

  bool operator==(const SecurityGroup&) const = default;
};

// Optional members tell a setting left out from an empty or zero one.
struct EbsBlockDevice {
  std::optional<int64_t> Size;
  std::optional<bool> DeleteOnTermination;
  std::optional<std::string> VolumeType;

  // True when no member is present.
  bool Empty() const;

  bool operator==(const EbsBlockDevice&) const = default;
};

struct BlockDeviceMapping {
  std::optional<std::string> DeviceName;
  std::optional<EbsBlockDevice> Ebs;

  // True when there is no device name and no non-empty EBS setting.
  bool Empty() const;

  bool operator==(const BlockDeviceMapping&) const = default;
};

// AWS settings of a compute group; travels as JSON text inside
// MachineConfig::ProviderConfig.
struct AwsComputeGroupSettings {
  std::string ImageID;
  JsonMap<std::string> Subnets;
  std::string KeyName;
  std::string TargetGroupID;
  JsonList<SecurityGroup> SecurityGroups;
  std::string InstanceProfileArn;  // left out of the JSON text when empty
  JsonList<BlockDeviceMapping> Volumes;

  bool operator==(const AwsComputeGroupSettings&) const = default;
};

const JsonType* JsonTypeOf(const ComputeGroupState*);
const JsonType* JsonTypeOf(const StatefulOpts*);
const JsonType* JsonTypeOf(const Capacity*);
const JsonType* JsonTypeOf(const InstanceType*);
const JsonType* JsonTypeOf(const Platform*);
const JsonType* JsonTypeOf(const CustomerUserData*);
const JsonType* JsonTypeOf(const MachineConfig*);
const JsonType* JsonTypeOf(const ComputeGroup*);
const JsonType* JsonTypeOf(const ComputeGroupSaveRequest*);
const JsonType* JsonTypeOf(const SecurityGroup*);
const JsonType* JsonTypeOf(const EbsBlockDevice*);
const JsonType* JsonTypeOf(const BlockDeviceMapping*);
const JsonType* JsonTypeOf(const AwsComputeGroupSettings*);

}  // namespace client

#endif  // PKG_CLIENT_COMPUTE_GROUP_RECORDS_H_
