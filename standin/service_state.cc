/*
 * Ties the organisations and the registered entities into one state, and passes requests, seeds
 * and persistence on to them. A request goes to the organisations first, then to each entity until
 * one takes it. ToText and LoadJson are the two directions of the state file, and ToJson is the
 * parsed form of that same text.
 */
#include "standin/service_state.h"

#include <utility>

#include "standin/entities/rule_store.h"
#include "standin/seed.h"
#include "standin/state_file.h"

namespace standin {

ServiceState::ServiceState(Clock now_unix_seconds)
    : now_(std::move(now_unix_seconds)), orgs_(now_), entities_(RegisteredEntities(now_)) {}

ApiResult ServiceState::Route(const ApiRequest& request) {
  // Set up front, so this answer stands when no part takes the request.
  ApiResult result =
      ApiResult::Fail(404, "no such endpoint: " + request.method + " " + request.raw_path);
  if (orgs_.Route(request, *this, &result)) return result;
  for (auto& entity : entities_) {
    if (entity->Route(request, *this, &result)) break;
  }
  return result;
}

Entity* ServiceState::Find(std::string_view name) {
  for (auto& entity : entities_) {
    if (entity->name() == name) return entity.get();
  }
  return nullptr;
}

const Entity* ServiceState::Find(std::string_view name) const {
  // The cast reuses the lookup above, which changes nothing.
  return const_cast<ServiceState*>(this)->Find(name);
}

// The rules are registered like every kind; the list is fixed at build time,
// so a missing one is a programming error that no test run would survive.
RuleStore& ServiceState::rules() { return *dynamic_cast<RuleStore*>(Find("rule")); }

const RuleStore& ServiceState::rules() const {
  return *dynamic_cast<const RuleStore*>(Find("rule"));
}

bool ServiceState::ApplySeed(const Json& seed, std::string* error) {
  return standin::ApplySeed(seed, this, error);
}

int64_t ServiceState::DefaultOrgId() const { return orgs_.DefaultOrgId(); }

std::string ServiceState::ToText() const { return StateFileText(*this); }

Json ServiceState::ToJson() const { return Json::parse(ToText()); }

bool ServiceState::LoadJson(const Json& state, std::string* error) {
  // Loading into a fresh state keeps old records out of the result and leaves this one intact on
  // failure.
  ServiceState loaded(now_);
  if (!LoadStateFile(state, &loaded, error)) return false;
  *this = std::move(loaded);
  return true;
}

}  // namespace standin
