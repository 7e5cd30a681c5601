/*
 * Pairs the members of the compute group records with their JSON keys, and decides when an EBS
 * setting or a block device mapping counts as empty. The header declares a JsonTypeOf overload for
 * each record described here. The descriptions nest as the structs do: a save request holds a
 * group, the group its machine config, and that its capacity, instance types and platform. The AWS
 * settings stand outside this chain, because MachineConfig::ProviderConfig is a plain string: they
 * have to be turned into JSON text on their own before they go in, and parsed again after they
 * come out.
 */
#include "pkg/client/compute_group_records.h"

namespace client {

// Tests whether the optionals hold something, not what they hold. With DeleteOnTermination set to
// false and the rest absent, the optional is engaged, so the result is false: an explicit "keep
// the volume" is still a setting. A Size of 0 or a VolumeType of "" counts as present in the same
// way.
bool EbsBlockDevice::Empty() const { return !Size && !DeleteOnTermination && !VolumeType; }

// An Ebs that is present but has no member set counts as no Ebs at all. The !Ebs test must come
// first, since it keeps Ebs-> from reading an absent optional. A DeviceName of "" is present, so
// such a mapping is not empty.
bool BlockDeviceMapping::Empty() const { return !DeviceName && (!Ebs || Ebs->Empty()); }

// The quoted keys are the wire names and need not follow the members: MachineConfig::UserData
// travels as "customer_user_data", and ComputeGroupSaveRequest::ComputeGroup as "spot_group".
// Renaming a member leaves the JSON alone, while editing a key changes what is exchanged with the
// service.
CLIENT_JSON_RECORD(ComputeGroupState, JsonMember<&ComputeGroupState::ID>("id"),
                   JsonMember<&ComputeGroupState::SpotGroupID>("spot_group_id"),
                   JsonMember<&ComputeGroupState::State>("state"),
                   JsonMember<&ComputeGroupState::CreatedAt>("created_at"))

CLIENT_JSON_RECORD(StatefulOpts,
                   JsonMember<&StatefulOpts::AssociatePublicIP>("associate_public_ip"))

CLIENT_JSON_RECORD(Capacity, JsonMember<&Capacity::Max>("max"), JsonMember<&Capacity::Min>("min"),
                   JsonMember<&Capacity::Desired>("desired"),
                   JsonMember<&Capacity::Ondemand>("ondemand"), JsonMember<&Capacity::Spot>("spot"))

CLIENT_JSON_RECORD(InstanceType, JsonMember<&InstanceType::Name>("name", kJsonOmitEmpty))

CLIENT_JSON_RECORD(Platform, JsonMember<&Platform::Name>("name"),
                   JsonMember<&Platform::Value>("value"))

CLIENT_JSON_RECORD(CustomerUserData, JsonMember<&CustomerUserData::UserData>("user_data"),
                   JsonMember<&CustomerUserData::IsBase64>("is_base_64"),
                   JsonMember<&CustomerUserData::InterruptScript>("interrupt_script"))

CLIENT_JSON_RECORD(MachineConfig, JsonMember<&MachineConfig::Name>("name"),
                   JsonMember<&MachineConfig::ID>("id"),
                   JsonMember<&MachineConfig::Region>("region"),
                   JsonMember<&MachineConfig::AvailabilityZones>("availability_zones"),
                   JsonMember<&MachineConfig::ResourceGroup>("resource_group"),
                   JsonMember<&MachineConfig::Stateful>("stateful"),
                   JsonMember<&MachineConfig::StatefulOpts>("stateful_opts"),
                   JsonMember<&MachineConfig::Vpc>("vpc"),
                   JsonMember<&MachineConfig::Capacity>("capacity"),
                   JsonMember<&MachineConfig::InstanceTypes>("instance_types"),
                   JsonMember<&MachineConfig::Tags>("tags"),
                   JsonMember<&MachineConfig::ProviderConfig>("provider_config"),
                   JsonMember<&MachineConfig::CloudProviderName>("cloud_provider_name"),
                   JsonMember<&MachineConfig::Platform>("platform"),
                   JsonMember<&MachineConfig::UserData>("customer_user_data"))

CLIENT_JSON_RECORD(ComputeGroup, JsonMember<&ComputeGroup::ID>("id"),
                   JsonMember<&ComputeGroup::Name>("name"),
                   JsonMember<&ComputeGroup::OrgID>("org_id"),
                   JsonMember<&ComputeGroup::CGType>("cg_type"),
                   JsonMember<&ComputeGroup::CloudAccountID>("cloud_account_id"),
                   JsonMember<&ComputeGroup::MachineConfig>("machine_config"),
                   JsonMember<&ComputeGroup::CurrentState>("current_state"),
                   JsonMember<&ComputeGroup::CreatedBy>("created_by"),
                   JsonMember<&ComputeGroup::CreatedAt>("created_at"),
                   JsonMember<&ComputeGroup::UpdatedAt>("updated_at"))

CLIENT_JSON_RECORD(ComputeGroupSaveRequest,
                   JsonMember<&ComputeGroupSaveRequest::ComputeGroup>("spot_group"))

CLIENT_JSON_RECORD(SecurityGroup, JsonMember<&SecurityGroup::ID>("id"),
                   JsonMember<&SecurityGroup::Name>("name"))

CLIENT_JSON_RECORD(EbsBlockDevice, JsonMember<&EbsBlockDevice::Size>("size"),
                   JsonMember<&EbsBlockDevice::DeleteOnTermination>("delete_on_termination"),
                   JsonMember<&EbsBlockDevice::VolumeType>("volume_type"))

CLIENT_JSON_RECORD(BlockDeviceMapping, JsonMember<&BlockDeviceMapping::DeviceName>("device_name"),
                   JsonMember<&BlockDeviceMapping::Ebs>("ebs"))

CLIENT_JSON_RECORD(AwsComputeGroupSettings,
                   JsonMember<&AwsComputeGroupSettings::ImageID>("image_id"),
                   JsonMember<&AwsComputeGroupSettings::Subnets>("subnets"),
                   JsonMember<&AwsComputeGroupSettings::KeyName>("key_name"),
                   JsonMember<&AwsComputeGroupSettings::TargetGroupID>("target_group_id"),
                   JsonMember<&AwsComputeGroupSettings::SecurityGroups>("security_groups"),
                   JsonMember<&AwsComputeGroupSettings::InstanceProfileArn>("instance_profile_arn",
                                                                            kJsonOmitEmpty),
                   JsonMember<&AwsComputeGroupSettings::Volumes>("volumes"))

}  // namespace client
