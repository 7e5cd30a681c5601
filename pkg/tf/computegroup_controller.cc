/*
 * Turns platform values into display names; the table's transparent comparator lets a string_view
 * search without a copy.
 */
#include "pkg/tf/computegroup_controller.h"

namespace tf {

const std::map<std::string, std::string, std::less<>> platforms = {
    {"linux", "Linux"},
    {"windows", "Windows"},
};

std::string PlatformName(std::string_view platform) {
  auto it = platforms.find(platform);
  return it == platforms.end() ? std::string() : it->second;
}

}  // namespace tf
