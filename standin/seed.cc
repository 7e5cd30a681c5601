/*
 * Checks a seed against a const view of all the state's parts, then applies it part by part; `ok`
 * skips the parts after a failure, keeping its message.
 */
#include "standin/seed.h"

#include "standin/service_state.h"

namespace standin {

bool ApplySeed(const Json& seed, ServiceState* state, std::string* error) {
  if (!seed.is_object()) {
    *error = "a seed must be a JSON object";
    return false;
  }
  bool ok = true;
  const ServiceState& checked = *state;
  checked.ForEachStore([&](const auto& store) { ok = ok && store.CheckSeed(seed, error); });
  if (!ok) return false;
  state->ForEachStore([&](auto& store) { ok = ok && store.ApplySeed(seed, *state, error); });
  return ok;
}

}  // namespace standin
