#include "standin/service_state.h"

#include <utility>

#include "standin/seed.h"
#include "standin/state_file.h"

namespace standin {

ServiceState::ServiceState(Clock now_unix_seconds)
    : now_(std::move(now_unix_seconds)), groups_(now_), rules_(now_) {}

ApiResult ServiceState::SaveRule(const std::string& account, const Json& body) {
  return rules_.Save(account, body, DefaultOrgId());
}

ApiResult ServiceState::GetRule(const std::string& account, int64_t id) const {
  return rules_.Get(account, id);
}

ApiResult ServiceState::GetRuleByName(const std::string& account, const std::string& name) const {
  return rules_.GetByName(account, name);
}

ApiResult ServiceState::ListRules(const std::string& account) { return rules_.List(account); }

ApiResult ServiceState::DeleteRule(const std::string& account, int64_t id) {
  return rules_.Delete(account, id);
}

ApiResult ServiceState::RuleResources(const std::string& account, int64_t id) const {
  return rules_.Resources(account, id);
}

ApiResult ServiceState::AccessPoints() const { return rules_.AccessPoints(); }

ApiResult ServiceState::Orgs() const { return groups_.Orgs(); }

ApiResult ServiceState::SaveComputeGroup(const std::string& org, const Json& body) {
  return groups_.Save(org, body);
}

ApiResult ServiceState::GetComputeGroup(const std::string& org, const std::string& id) const {
  return groups_.Get(org, id);
}

ApiResult ServiceState::DeleteComputeGroup(const std::string& org, const std::string& id) {
  return groups_.Delete(org, id);
}

bool ServiceState::ApplySeed(const Json& seed, std::string* error) {
  return standin::ApplySeed(seed, this, error);
}

int64_t ServiceState::AddRule(const std::string& account, const Json& rule, int64_t org_id,
                              const Json& deps, const Json& resources, std::string* error) {
  return rules_.Add(account, rule, org_id, deps, resources, error);
}

void ServiceState::GenerateRules(const std::string& account, int64_t count) {
  rules_.Generate(account, count, DefaultOrgId());
}

std::string ServiceState::RuleText(const std::string& account, int64_t id) const {
  return rules_.RuleText(account, id);
}

int64_t ServiceState::DefaultOrgId() const { return groups_.DefaultOrgId(); }

std::string ServiceState::ComputeGroupText(const std::string& org, const std::string& id) const {
  return groups_.GroupText(org, id);
}

std::string ServiceState::ToText() const { return StateFileText(*this); }

Json ServiceState::ToJson() const { return Json::parse(ToText()); }

bool ServiceState::LoadJson(const Json& state, std::string* error) {
  ServiceState loaded(now_);
  if (!LoadStateFile(state, &loaded, error)) return false;
  *this = std::move(loaded);
  return true;
}

}  // namespace standin
