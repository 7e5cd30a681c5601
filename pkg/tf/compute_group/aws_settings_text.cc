/*
 * Fills in or clears optional members on its own copy of the settings before encoding, so absent
 * and empty input give one text; decoding adds no such defaults.
 */
#include "pkg/tf/compute_group/aws_settings_text.h"

#include <utility>

namespace tf {

client::StatusOr<std::string> WriteAwsSettingsText(client::AwsComputeGroupSettings settings) {
  if (!settings.Subnets) settings.Subnets.emplace();
  // Runs opposite to the other two collections: an empty list becomes absent, which encodes as
  // null instead of [].
  if (settings.SecurityGroups && settings.SecurityGroups->empty()) settings.SecurityGroups.reset();
  if (!settings.Volumes) settings.Volumes.emplace();
  for (client::BlockDeviceMapping& volume : *settings.Volumes) {
    if (!volume.DeviceName) volume.DeviceName.emplace();
    // An absent Ebs must stay absent to encode as null, and the lines below dereference it.
    if (!volume.Ebs) continue;
    if (!volume.Ebs->Size) volume.Ebs->Size = 0;
    if (!volume.Ebs->DeleteOnTermination) volume.Ebs->DeleteOnTermination = true;
    if (!volume.Ebs->VolumeType) volume.Ebs->VolumeType.emplace();
  }
  return client::ToJson(settings);
}

client::StatusOr<client::AwsComputeGroupSettings> ReadAwsSettingsText(std::string_view text) {
  client::AwsComputeGroupSettings settings;
  if (client::Status status = client::FromJson(text, &settings); !status.ok()) {
    return client::Status::Error(client::StatusCode::kInternal,
                                 "Failed to unmarshal provider config. " + status.message());
  }
  return settings;
}

}  // namespace tf
