/*
 * Saves and restores the state by visiting its stores in turn, each handling its own members of
 * one shared JSON object.
 */
#include "standin/state_file.h"

#include "standin/service_state.h"

namespace standin {

std::string StateFileText(const ServiceState& state) {
  std::string text = "{";
  state.ForEachStore([&](const auto& store) {
    if (text.size() > 1) text += ',';
    text += store.StateMembers();
  });
  text += '}';
  return text;
}

bool LoadStateFile(const Json& document, ServiceState* state, std::string* error) {
  if (!document.is_object()) {
    *error = "state: not a JSON object";
    return false;
  }
  bool ok = true;
  // After the first failure `ok` skips the remaining stores, so `error` keeps that store's
  // message.
  state->ForEachStore([&](auto& store) { ok = ok && store.LoadState(document, error); });
  if (!ok) *error = "state: " + *error;
  return ok;
}

}  // namespace standin
