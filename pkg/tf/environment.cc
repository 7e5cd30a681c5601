#include "pkg/tf/environment.h"

#include <cstdlib>
#include <utility>

namespace tf {

EnvironmentLookup ProcessEnvironment() {
  return [](std::string_view name) -> std::optional<std::string> {
    const char* value = std::getenv(std::string(name).c_str());
    if (value == nullptr || *value == '\0') return std::nullopt;
    return std::string(value);
  };
}

EnvironmentLookup FixedEnvironment(std::map<std::string, std::string, std::less<>> variables) {
  return [variables = std::move(variables)](std::string_view name) -> std::optional<std::string> {
    auto it = variables.find(name);
    if (it == variables.end() || it->second.empty()) return std::nullopt;
    return it->second;
  };
}

std::optional<std::string> BlockOrEnvironment(const framework::ResourceData& block,
                                              std::string_view attribute, std::string_view variable,
                                              const EnvironmentLookup& environment) {
  const framework::Value& set = block.Raw(attribute);
  if (set.is_null()) return environment ? environment(variable) : std::nullopt;
  if (set.kind() == framework::Value::Kind::kString) return set.string_value();
  // Not known yet (the block takes it from a resource still to be made):
  // set in the block all the same, so the environment must not fill it; it
  // reads as empty, as every unknown value does.
  return std::string();
}

}  // namespace tf
