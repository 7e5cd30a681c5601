/*
 * Translates between a compute group's Terraform data and the record the service keeps, and runs
 * the save, read, import and delete requests around that. Save and Delete start from BuildGroup,
 * whose failure ends them before any request; Read and Import fetch the record and hand it to
 * WriteGroup, which fills the resource data part by part. The build steps share computed_zones_:
 * building the AWS settings text appends the subnets' zones to it, and BuildMachineConfig reads
 * them afterwards, so the text has to be built first. As the zones are appended, a controller
 * should build one group.
 */
#include "pkg/tf/compute_group/compute_group_controller.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <utility>

#include "pkg/client/compute_group_endpoints.h"
#include "pkg/tf/compute_group/aws_settings_text.h"
#include "pkg/tf/numeric_id.h"
#include "pkg/tf/operation.h"

namespace tf {

using base::Status;
using base::StatusOr;
using framework::BlockView;
using framework::ResourceData;
using framework::Value;

// The match is exact and case-sensitive: "linux" gives "Linux", while "Linux" or an unlisted
// platform gives an empty name and no error.
std::string PlatformName(std::string_view platform) {
  static constexpr std::pair<std::string_view, std::string_view> kPlatformNames[] = {
      {"linux", "Linux"},
      {"windows", "Windows"},
  };
  for (const auto& [value, name] : kPlatformNames) {
    if (value == platform) return std::string(name);
  }
  return std::string();
}

namespace {

// Tags the service and AWS put on the group's machines themselves; they
// never come from the configuration.
bool IsServiceTag(std::string_view key) {
  // The colon is part of the prefix, so "aws:region" is dropped while "aws-team" stays. Without
  // this filter, tags missing from the configuration would turn up in the state and each plan
  // would want to remove them.
  return key.starts_with("brisklark:") || key.starts_with("aws:");
}

// Set elements in byte order, so that one configuration always sends one
// body whatever order it lists them in.
std::vector<std::string> Sorted(std::vector<std::string> elements) {
  // Takes its argument by value, so the caller's list keeps its order. For example, {"sg-2",
  // "sg-1"} comes back as {"sg-1", "sg-2"}.
  std::sort(elements.begin(), elements.end());
  return elements;
}

}  // namespace

ComputeGroupController::ComputeGroupController(ProviderConfig c, framework::Context ctx)
    : config_(std::move(c)), ctx_(std::move(ctx)) {}

client::Client ComputeGroupController::GroupClient() const {
  // Works on a copy, so clearing the account leaves config_ untouched. The acceptance test sees
  // the effect as an empty accountIdentifier in the query of the save.
  ProviderConfig c = config_;
  c.account_id.clear();
  return NewClient(c, ctx_);
}

// --- Requests ------------------------------------------------------------------

Status ComputeGroupController::Save(ResourceData& d) {
  // One path serves create and update: BuildGroup copies the resource's id into the record, and an
  // empty id means the group is new.
  auto group = BuildGroup(d);
  if (!group.ok()) return group.status();
  // Has to be read before the save, which gets a pointer to the record and fills in the id of a
  // new group.
  const bool create = group->ID.empty();
  client::Client client = GroupClient();
  if (Status saved = client::SaveComputeGroup(client, &*group); !saved.ok()) {
    // Only a create whose outcome is unknown gets the longer message, as a group may now exist
    // that the state has no id for. After an update the id is already in the state, so the error
    // goes back as it is.
    if (create && saved.code() == base::StatusCode::kOutcomeUnknown) {
      return PointAtPossibleGroup(saved, *group);
    }
    return saved;
  }
  // For a create this is the moment Terraform learns the new id; on each error path above, the id
  // in the resource data stays as it was.
  d.SetId(group->ID);
  return Status::Ok();
}

// Keeps the status code of the lost request and only extends its message, so callers can still
// tell the kind of failure by the code.
Status PointAtPossibleGroup(const Status& lost, const client::ComputeGroup& sent) {
  // The service offers no lookup by name, so the user looks.
  const std::string more =
      "Compute groups cannot be looked up by name, so the provider did not look: check "
      "organisation " +
      sent.OrgID + " for a group named \"" + sent.Name +
      "\" before applying again, and if it is there, adopt it with terraform import ADDRESS " +
      sent.OrgID +
      "/ID, ADDRESS being the address Terraform shows with this error and ID the group's id.";
  const std::string& message = lost.message();
  // Joins two sentences without doubling the full stop: "timed out" becomes "timed out. Compute
  // groups..." and "timed out." gets just the space. The emptiness test comes first because back()
  // on an empty string is undefined.
  return Status::Error(lost.code(),
                       message + (!message.empty() && message.back() == '.' ? " " : ". ") + more);
}

Status ComputeGroupController::Read(std::string_view org_id, std::string_view id, ResourceData& d) {
  client::Client client = GroupClient();
  auto group = client::GetComputeGroup(client, org_id, id);
  // A group that is not found is an error here like the others, and the id is not cleared, so a
  // refresh fails and the resource stays in the state. Delete is the method that accepts a missing
  // group.
  if (!group.ok()) return group.status();
  return WriteGroup(&*group, d);
}

Status ComputeGroupController::Import(int64_t org_id, std::string_view id, ResourceData& d) {
  // The last argument ends the not-found message, which then reads "no compute group cg-1 in org
  // 1, so there is nothing to import".
  return ReadComplete(org_id, id, d, ", so there is nothing to import");
}

Status ComputeGroupController::ReadComplete(int64_t org_id, std::string_view id, ResourceData& d,
                                            std::string_view when_unknown) {
  client::Client client = GroupClient();
  const std::string org = NumericIdText(org_id);
  auto group = client::GetComputeGroup(client, org, id);
  if (!group.ok()) {
    // Only a not-found answer is reworded with the id and the organisation; other errors keep the
    // service's own text.
    if (group.status().code() != base::StatusCode::kNotFound) return group.status();
    return Status::Error(
        base::StatusCode::kNotFound,
        "no compute group " + std::string(id) + " in org " + org + std::string(when_unknown));
  }
  // The record names its organisation too; this one stands if it does not.
  (void)d.Set("org_id", Value::Int(org_id));
  if (Status s = WriteGroup(&*group, d); !s.ok()) return s;
  // The dereference relies on WriteGroup having succeeded, since that returns an error when the
  // record has no machine configuration.
  const client::MachineConfig& machine = *group->MachineConfig;
  std::string cloud_provider = machine.CloudProviderName;
  // Turns the record's "AWS" into the "aws" that a configuration writes. The cast to unsigned char
  // is needed because tolower is undefined for negative char values.
  for (char& c : cloud_provider) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (!cloud_provider.empty()) (void)d.Set("cloud_provider", Value::String(cloud_provider));
  // The service returns empty scripts for a group saved without any; a
  // configuration then has no scripts block.
  if (machine.UserData.UserData.empty() && machine.UserData.InterruptScript.empty()) {
    (void)d.Set("scripts", Value::List({}));
  }
  // Falls back to the requested id when the record carries none, because an empty id would tell
  // Terraform that the resource does not exist.
  d.SetId(group->ID.empty() ? std::string(id) : group->ID);
  return Status::Ok();
}

Status ComputeGroupController::Delete(ResourceData& d) {
  // The full record is built although only its organisation id is used below, so a cloud settings
  // error ends the delete before any request.
  auto group = BuildGroup(d);
  if (!group.ok()) return group.status();
  client::Client client = GroupClient();
  auto found = client::GetComputeGroup(client, group->OrgID, d.Id());
  if (!found.ok()) {
    // A group the service does not know: nothing is left to delete, which
    // is what a destroy wants.
    if (found.status().code() == base::StatusCode::kNotFound) return Status::Ok();
    return found.status();
  }
  // Deletes by the organisation and id of the record just fetched, not by those from the state.
  return client::DeleteComputeGroup(client, found->OrgID, found->ID);
}

// --- From resource data to the record -----------------------------------------

StatusOr<client::ComputeGroup> ComputeGroupController::BuildGroup(const ResourceData& d) {
  std::string name = d.String("name");
  int64_t cloud_account_id = d.Int("cloud_account_id");
  int64_t org_id = d.Int("org_id");
  auto machine_config = BuildMachineConfig(d);
  if (!machine_config.ok()) return machine_config.status();
  client::ComputeGroup group;
  group.Name = std::move(name);
  group.CloudAccountID = cloud_account_id;
  group.OrgID = NumericIdText(org_id);
  group.MachineConfig = std::move(machine_config).value();
  group.CGType = "cluster";
  // Empty for a resource not created yet; Save tells create from update by this field.
  group.ID = d.Id();
  return group;
}

StatusOr<client::MachineConfig> ComputeGroupController::BuildMachineConfig(const ResourceData& d) {
  // Comes first for two reasons: it is the step that can fail, and it fills computed_zones_, which
  // is read further down. Moved below that read, it would leave the zones out of the request.
  auto provider_config = BuildSettingsText(d);
  if (!provider_config.ok()) return provider_config.status();
  client::MachineConfig machine;
  machine.Capacity = BuildCapacity(d);
  machine.StatefulOpts.AssociatePublicIP = d.Bool("enable_public_ip");
  machine.Stateful = d.Bool("stateful");
  machine.Region = d.String("region");
  machine.Vpc = d.String("vpc");
  machine.InstanceTypes = BuildInstanceTypes(d);
  // The zones are not configured separately but taken from the keys of the subnets map. With no
  // subnets the field stays unset instead of holding an empty list.
  if (!computed_zones_.empty()) machine.AvailabilityZones = computed_zones_;
  machine.ProviderConfig = std::move(provider_config).value();
  std::string platform = d.String("platform");
  // The name must be looked up before the next line moves the platform string away.
  machine.Platform.Name = PlatformName(platform);
  machine.Platform.Value = std::move(platform);
  machine.Tags = BuildTags(d);
  machine.UserData = BuildUserData(d);
  return machine;
}

// An aws block settles the matter even if an azure block stands beside it; azure is looked at only
// without aws. With failed_at given, the error is pinned to the first azure block or to the absent
// aws one; null is allowed for callers that need only the status.
Status CheckCloudSettings(const ResourceData& d, framework::AttributePath* failed_at) {
  if (d.Single("aws").has_value()) return Status::Ok();
  if (d.Single("azure").has_value()) {
    if (failed_at != nullptr) *failed_at = {"azure", int64_t{0}};
    return Status::Error(base::StatusCode::kInvalidArgument, "Azure provider is not implemented");
  }
  if (failed_at != nullptr) *failed_at = {"aws"};
  return Status::Error(base::StatusCode::kInvalidArgument, "Invalid cloud provider");
}

framework::Diagnostics CheckComputeGroupConfiguration(ResourceData& config) {
  // A cloud block not known yet (a dynamic block over a value known only at
  // apply) may still come out as anything: aws that makes the group valid,
  // or azure or nothing, which the apply reports in its own words.
  if (!config.Raw("aws").IsWhollyKnown() || !config.Raw("azure").IsWhollyKnown()) return {};
  framework::AttributePath failed_at;
  framework::Diagnostics diags;
  if (Status s = CheckCloudSettings(config, &failed_at); !s.ok()) {
    // Uses the same rule and wording as the save, so a configuration rejected at validation reads
    // the same as one rejected at apply, here with the attribute path added.
    diags.AddError(s.message(), "", std::move(failed_at));
  }
  return diags;
}

StatusOr<std::string> ComputeGroupController::BuildSettingsText(const ResourceData& d) {
  // This check also guards the next call, which dereferences the aws block without testing for it.
  if (Status s = CheckCloudSettings(d, nullptr); !s.ok()) return s;
  return BuildAwsSettingsText(d);
}

StatusOr<std::string> ComputeGroupController::BuildAwsSettingsText(const ResourceData& d) {
  const BlockView aws = *d.Single("aws");
  client::AwsComputeGroupSettings settings;
  settings.ImageID = aws.String("ami");
  settings.Subnets = aws.StringMap("subnets");
  // Leaves the zones behind for BuildMachineConfig. Subnets can be dereferenced here because the
  // line above has just assigned it.
  for (const auto& [zone, subnet] : *settings.Subnets) computed_zones_.push_back(zone);
  std::vector<std::string> security_groups = Sorted(aws.Strings("security_groups"));
  // Without any groups the field stays unset. Otherwise each id is sent with a blank name, as in
  // {"id":"sg-1","name":""}.
  if (!security_groups.empty()) {
    settings.SecurityGroups.emplace();
    for (std::string& id : security_groups) settings.SecurityGroups->push_back({std::move(id), ""});
  }
  settings.KeyName = aws.String("key_name");
  settings.InstanceProfileArn = aws.String("instance_profile_arn");
  settings.TargetGroupID = aws.String("target_group_id");
  settings.Volumes = BuildAwsVolumes(aws);
  return WriteAwsSettingsText(std::move(settings));
}

std::vector<client::BlockDeviceMapping> ComputeGroupController::BuildAwsVolumes(
    const BlockView& aws) {
  // Pairs each volume with its JSON text as the sort key. A configuration that lists /dev/xvdb
  // before /dev/xvda is sent with /dev/xvda first, since the texts differ first in the device
  // name.
  std::vector<std::pair<std::string, client::BlockDeviceMapping>> keyed;
  for (const BlockView& item : aws.Blocks("volume")) {
    client::BlockDeviceMapping volume;
    volume.DeviceName = item.String("device_name");
    // A volume without an ebs block leaves Ebs unset, which the acceptance test expects to go out
    // as "ebs":null.
    if (std::optional<BlockView> ebs = item.Single("ebs")) {
      // delete_on_termination carries its default of true when left out.
      volume.Ebs = client::EbsBlockDevice{ebs->Int("size"), ebs->Bool("delete_on_termination"),
                                          ebs->String("volume_type")};
    }
    // Ordered by their wire form: a set has no order of its own to keep.
    auto text = client::ToJson(volume);
    // A volume that cannot be turned into text gets an empty key, which sorts it to the front
    // instead of failing the build.
    keyed.emplace_back(text.ok() ? *text : std::string(), std::move(volume));
  }
  // Compares the keys alone; volumes with equal texts keep the order they were read in.
  std::stable_sort(keyed.begin(), keyed.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<client::BlockDeviceMapping> volumes;
  volumes.reserve(keyed.size());
  for (auto& [key, volume] : keyed) volumes.push_back(std::move(volume));
  return volumes;
}

client::Capacity ComputeGroupController::BuildCapacity(const ResourceData& d) {
  client::Capacity capacity;
  // Without a capacity block the default-made Capacity is returned, so the record's field is set
  // either way.
  if (std::optional<BlockView> item = d.Single("capacity")) {
    capacity.Min = item->Int("min");
    capacity.Max = item->Int("max");
    capacity.Desired = item->Int("desired");
    capacity.Ondemand = item->Int("ondemand");
    capacity.Spot = item->Int("spot");
  }
  return capacity;
}

std::vector<client::InstanceType> ComputeGroupController::BuildInstanceTypes(
    const ResourceData& d) {
  std::vector<client::InstanceType> types;
  for (std::string& name : Sorted(d.Strings("instance_types"))) types.push_back({std::move(name)});
  return types;
}

client::CustomerUserData ComputeGroupController::BuildUserData(const ResourceData& d) {
  client::CustomerUserData user_data;
  // Without a scripts block both texts stay empty, and that is what the request carries.
  if (std::optional<BlockView> scripts = d.Single("scripts")) {
    // Sent as written: the scripts are never encoded here.
    user_data.UserData = scripts->String("userdata");
    user_data.InterruptScript = scripts->String("interrupt_script");
  }
  return user_data;
}

std::map<std::string, std::string> ComputeGroupController::BuildTags(const ResourceData& d) {
  return d.StringMap("tags");
}

// --- From the record into resource data ---------------------------------------

Status ComputeGroupController::WriteGroup(const client::ComputeGroup* group, ResourceData& d) {
  // Used by Read and ReadComplete alike. Values are written one at a time, so those set before an
  // error stay in the resource data.
  if (group == nullptr) return Status::Error(base::StatusCode::kInternal, "Invalid ComputeGroup");
  // The service owns these; a write it refuses must not hide the rest.
  (void)d.Set("name", Value::String(group->Name));
  (void)d.Set("cloud_account_id", Value::Int(group->CloudAccountID));
  // The service names the organisation by its number's decimal text; a
  // text that spells none is not written.
  if (base::StatusOr<int64_t> org_id = ParseNumericId(group->OrgID, "organisation id");
      org_id.ok()) {
    (void)d.Set("org_id", Value::Int(*org_id));
  }
  return WriteMachineConfig(*group, d);
}

Status ComputeGroupController::WriteMachineConfig(const client::ComputeGroup& group,
                                                  ResourceData& d) {
  // The Write methods called below dereference the machine configuration unchecked, so this test
  // has to come before them.
  if (!group.MachineConfig) {
    return Status::Error(base::StatusCode::kInternal,
                         "machine_config is nil. This is an issue with brisklark API");
  }
  const client::MachineConfig& machine = *group.MachineConfig;
  (void)d.Set("stateful", Value::Bool(machine.Stateful));
  (void)d.Set("region", Value::String(machine.Region));
  (void)d.Set("vpc", Value::String(machine.Vpc));
  (void)d.Set("platform", Value::String(machine.Platform.Value));
  if (Status s = WriteCapacity(group, d); !s.ok()) return s;
  if (Status s = d.Set("enable_public_ip", Value::Bool(machine.StatefulOpts.AssociatePublicIP));
      !s.ok()) {
    return s;
  }
  if (Status s = WriteInstanceTypes(group, d); !s.ok()) return s;
  if (Status s = WriteUserData(group, d); !s.ok()) return s;
  if (Status s = WriteTags(group, d); !s.ok()) return s;
  // Only AWS settings can be read back; other providers' blocks stay as
  // the state holds them.
  if (machine.CloudProviderName == "AWS") return WriteAwsSettings(group, d);
  return Status::Ok();
}

Status ComputeGroupController::WriteCapacity(const client::ComputeGroup& group, ResourceData& d) {
  // A missing capacity is an error, unlike missing instance types or tags, which are written as
  // empty. The block itself is stored as a list with one object.
  if (!group.MachineConfig->Capacity)
    return Status::Error(base::StatusCode::kInternal, "capacity is nil");
  const client::Capacity& c = *group.MachineConfig->Capacity;
  (void)d.Set("capacity", Value::List({Value::Object({
                              {"min", Value::Int(c.Min)},
                              {"max", Value::Int(c.Max)},
                              {"desired", Value::Int(c.Desired)},
                              {"ondemand", Value::Int(c.Ondemand)},
                              {"spot", Value::Int(c.Spot)},
                          })}));
  return Status::Ok();
}

Status ComputeGroupController::WriteInstanceTypes(const client::ComputeGroup& group,
                                                  ResourceData& d) {
  Value::Elements names;
  // Written as a set, so the order in which the service returns the types makes no difference to a
  // plan.
  if (const auto& types = group.MachineConfig->InstanceTypes) {
    for (const client::InstanceType& type : *types) names.push_back(Value::String(type.Name));
  }
  return d.Set("instance_types", Value::Set(std::move(names)));
}

Status ComputeGroupController::WriteUserData(const client::ComputeGroup& group, ResourceData& d) {
  // Stores one scripts block even when both texts are empty; ReadComplete afterwards replaces such
  // a block with an empty list.
  const client::CustomerUserData& user_data = group.MachineConfig->UserData;
  return d.Set("scripts", Value::List({Value::Object({
                              {"userdata", Value::String(user_data.UserData)},
                              {"interrupt_script", Value::String(user_data.InterruptScript)},
                          })}));
}

Status ComputeGroupController::WriteTags(const client::ComputeGroup& group, ResourceData& d) {
  // A record without tags yields an empty map. From {"team": "platform", "aws:x": "y"} only team
  // is kept.
  Value::Attributes tags;
  if (const auto& record_tags = group.MachineConfig->Tags) {
    for (const auto& [key, value] : *record_tags) {
      if (!IsServiceTag(key)) tags.emplace(key, Value::String(value));
    }
  }
  return d.Set("tags", Value::Map(std::move(tags)));
}

Status ComputeGroupController::WriteAwsSettings(const client::ComputeGroup& group,
                                                ResourceData& d) {
  // If the settings text cannot be parsed, its error is returned and the aws block in the resource
  // data is not touched.
  auto settings = ReadAwsSettingsText(group.MachineConfig->ProviderConfig);
  if (!settings.ok()) return settings.status();
  Value::Attributes subnets;
  if (settings->Subnets) {
    for (const auto& [zone, subnet] : *settings->Subnets)
      subnets.emplace(zone, Value::String(subnet));
  }
  Value::Elements security_groups;
  if (settings->SecurityGroups) {
    // The service adds the groups' names; the configuration names them by id.
    for (const client::SecurityGroup& sg : *settings->SecurityGroups) {
      security_groups.push_back(Value::String(sg.ID));
    }
  }
  // Replaces the whole block in one write, as a list with one object. Subnets, security groups or
  // volumes that the text leaves out become empty collections.
  return d.Set("aws", Value::List({Value::Object({
                          {"ami", Value::String(settings->ImageID)},
                          {"subnets", Value::Map(std::move(subnets))},
                          {"security_groups", Value::Set(std::move(security_groups))},
                          {"key_name", Value::String(settings->KeyName)},
                          {"instance_profile_arn", Value::String(settings->InstanceProfileArn)},
                          {"target_group_id", Value::String(settings->TargetGroupID)},
                          {"volume", Value::Set(AwsVolumesValue(*settings))},
                      })}));
}

Value::Elements ComputeGroupController::AwsVolumesValue(
    const client::AwsComputeGroupSettings& settings) {
  // Fields absent from the record are left out of the object, not written as zero or blank: a
  // volume without ebs settings yields an object with device_name alone.
  Value::Elements items;
  if (!settings.Volumes) return items;
  for (const client::BlockDeviceMapping& volume : *settings.Volumes) {
    Value::Attributes item;
    if (volume.DeviceName) item.emplace("device_name", Value::String(*volume.DeviceName));
    if (volume.Ebs) {
      Value::Attributes ebs;
      // Tests whether the value is present, not whether it is true, so a stored false is still
      // written as false.
      if (volume.Ebs->DeleteOnTermination) {
        ebs.emplace("delete_on_termination", Value::Bool(*volume.Ebs->DeleteOnTermination));
      }
      if (volume.Ebs->Size) ebs.emplace("size", Value::Int(*volume.Ebs->Size));
      if (volume.Ebs->VolumeType)
        ebs.emplace("volume_type", Value::String(*volume.Ebs->VolumeType));
      item.emplace("ebs", Value::List({Value::Object(std::move(ebs))}));
    }
    items.push_back(Value::Object(std::move(item)));
  }
  return items;
}

}  // namespace tf
