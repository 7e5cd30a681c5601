// The compute group controller's shared tables.
#ifndef PKG_TF_COMPUTEGROUP_CONTROLLER_H_
#define PKG_TF_COMPUTEGROUP_CONTROLLER_H_

#include <map>
#include <string>
#include <string_view>

namespace tf {

// Platform values of a compute group and their display names. Filled once
// at start, only read afterwards.
extern const std::map<std::string, std::string, std::less<>> platforms;

// The display name of `platform`, or "" when the table lacks it.
std::string PlatformName(std::string_view platform);

}  // namespace tf

#endif  // PKG_TF_COMPUTEGROUP_CONTROLLER_H_
