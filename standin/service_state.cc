#include "standin/service_state.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <ctime>
#include <set>
#include <utility>

namespace standin {

namespace {

constexpr char kRuleNotFound[] = "Rule not found";
constexpr char kInvalidGroupId[] = "Invalid ComputeGroup id: ";
constexpr char kZeroTime[] = "0001-01-01T00:00:00Z";

std::string FormatRfc3339(int64_t unix_seconds) {
  std::time_t t = static_cast<std::time_t>(unix_seconds);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buffer[32];
  std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buffer;
}

bool IsUnsetTime(const Json& value) {
  return !value.is_string() || value.get_ref<const std::string&>().empty() ||
         value.get_ref<const std::string&>() == kZeroTime;
}

bool IsEmptyString(const Json& record, const char* key) {
  auto it = record.find(key);
  return it == record.end() || !it->is_string() || it->get_ref<const std::string&>().empty();
}

// created_by is text in the rule record and a number in the listing.
int64_t CreatorNumber(const Json& record) {
  auto it = record.find("created_by");
  if (it == record.end()) return 0;
  if (it->is_number_integer()) return it->get<int64_t>();
  if (!it->is_string()) return 0;
  const std::string& text = it->get_ref<const std::string&>();
  int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return 0;
  return value;
}

Json MemberOr(const Json& record, const char* key, Json fallback) {
  auto it = record.find(key);
  return it == record.end() ? fallback : *it;
}

std::string ListingItemText(const Json& record, int64_t org_id) {
  Json item = Json::object();
  item["id"] = record.at("id");
  item["name"] = MemberOr(record, "name", "");
  item["fulfilment"] = MemberOr(record, "fulfilment", "");
  item["kind"] = MemberOr(record, "kind", "");
  item["org_id"] = org_id;
  item["idle_time_mins"] = MemberOr(record, "idle_time_mins", 0);
  item["host_name"] = MemberOr(record, "host_name", "");
  item["custom_domains"] = MemberOr(record, "custom_domains", nullptr);
  item["match_all_subdomains"] = MemberOr(record, "match_all_subdomains", false);
  item["disabled"] = MemberOr(record, "disabled", false);
  item["created_by"] = CreatorNumber(record);
  return DumpJson(item);
}

std::string HostNameFor(int64_t id) { return "rule-" + std::to_string(id) + ".standin.localhost"; }

// A JSON value given as text; callers only pass text that we produced.
Json ParseStored(const std::string& text) { return Json::parse(text); }

// What the service adds to an AWS group (one whose machine configuration
// carries a provider configuration text) on every save: the provider's name
// when none was sent, tags of its own and AWS's on the machines, and the
// names of the security groups in the stored settings. The provider must
// read such a group back without seeing a change.
void AddServiceOwnedSettings(const std::string& id, Json* group) {
  auto machine = group->find("machine_config");
  if (machine == group->end() || !machine->is_object()) return;
  if (IsEmptyString(*machine, "provider_config")) return;
  // Copied out: adding members below moves those of an ordered object.
  const std::string settings_text = (*machine)["provider_config"].get<std::string>();
  if (IsEmptyString(*machine, "cloud_provider_name")) (*machine)["cloud_provider_name"] = "AWS";
  Json& tags = (*machine)["tags"];
  if (tags.is_null()) tags = Json::object();
  if (tags.is_object()) {
    tags["brisklark:compute-group-id"] = id;
    tags["aws:autoscaling:groupName"] = "brisklark-" + id;
  }
  Json settings = Json::parse(settings_text, nullptr, false);
  if (!settings.is_object()) return;
  auto security_groups = settings.find("security_groups");
  if (security_groups == settings.end() || !security_groups->is_array()) return;
  for (Json& sg : *security_groups) {
    if (sg.is_object() && sg.contains("id") && sg["id"].is_string() && IsEmptyString(sg, "name")) {
      std::string name = "name-of-" + sg["id"].get<std::string>();
      sg["name"] = std::move(name);
    }
  }
  (*machine)["provider_config"] = DumpJson(settings);
}

std::string OrgKey(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_number_integer()) return std::to_string(value.get<int64_t>());
  return "";
}

}  // namespace

ApiResult ApiResult::Ok(std::string response_text, bool changed) {
  ApiResult result;
  result.response = std::make_shared<const std::string>(std::move(response_text));
  result.changed_state = changed;
  return result;
}

ApiResult ApiResult::Ok(std::shared_ptr<const std::string> response_text) {
  ApiResult result;
  result.response = std::move(response_text);
  return result;
}

ApiResult ApiResult::Fail(int status, std::string error) {
  ApiResult result;
  result.response = std::make_shared<const std::string>("null");
  result.success = false;
  result.status = status;
  result.error = std::move(error);
  return result;
}

std::string CheckRuleMembers(const Json& rule) {
  if (!rule.is_object()) return "a rule must be a JSON object";
  struct Member {
    const char* key;
    bool (Json::*is_type)() const noexcept;
    const char* type_name;
  };
  static const Member kMembers[] = {
      {"id", &Json::is_number_integer, "an integer"},
      {"name", &Json::is_string, "a string"},
      {"fulfilment", &Json::is_string, "a string"},
      {"kind", &Json::is_string, "a string"},
      {"idle_time_mins", &Json::is_number_integer, "an integer"},
      {"host_name", &Json::is_string, "a string"},
      {"match_all_subdomains", &Json::is_boolean, "a boolean"},
      {"disabled", &Json::is_boolean, "a boolean"},
      {"created_by", &Json::is_string, "a string"},
  };
  for (const Member& member : kMembers) {
    auto it = rule.find(member.key);
    if (it != rule.end() && !((*it).*member.is_type)()) {
      return std::string("rule member \"") + member.key + "\" must be " + member.type_name;
    }
  }
  auto domains = rule.find("custom_domains");
  if (domains != rule.end() && !domains->is_null()) {
    if (!domains->is_array()) {
      return "rule member \"custom_domains\" must be a list of strings";
    }
    for (const Json& domain : *domains) {
      if (!domain.is_string()) {
        return "rule member \"custom_domains\" must be a list of strings";
      }
    }
  }
  return "";
}

ServiceState::ServiceState(std::function<int64_t()> now_unix_seconds)
    : now_(std::move(now_unix_seconds)) {
  Json org = Json::object();
  org["id"] = 1;
  org["name"] = "Default";
  org["logo_url"] = "";
  org["created_by"] = kStandinUserId;
  org["created_at"] = Timestamp();
  org["updated_at"] = Timestamp();
  orgs_ = Json::array({org});
}

std::string ServiceState::Timestamp() const { return FormatRfc3339(now_()); }

int64_t ServiceState::DefaultOrgId() const {
  if (!orgs_.empty() && orgs_[0].is_object()) {
    auto it = orgs_[0].find("id");
    if (it != orgs_[0].end() && it->is_number_integer()) {
      return it->get<int64_t>();
    }
  }
  return 1;
}

const ServiceState::StoredRule* ServiceState::FindRule(const std::string& account,
                                                       int64_t id) const {
  auto account_it = rules_.find(account);
  if (account_it == rules_.end()) return nullptr;
  auto it = account_it->second.find(id);
  return it == account_it->second.end() ? nullptr : &it->second;
}

void ServiceState::StoreRule(const std::string& account, int64_t id, Json record, int64_t org_id,
                             std::string deps_text, std::string resources_text) {
  record["id"] = id;
  StoredRule stored;
  stored.name = MemberOr(record, "name", "").get<std::string>();
  stored.org_id = org_id;
  stored.listing_text = ListingItemText(record, org_id);
  stored.record_text = DumpJson(record);
  stored.deps_text = std::move(deps_text);
  stored.resources_text = std::move(resources_text);
  rules_[account][id] = std::move(stored);
  listing_cache_[account].valid = false;
  if (id >= next_rule_id_) next_rule_id_ = id + 1;
}

ApiResult ServiceState::SaveRule(const std::string& account, const Json& body) {
  if (!body.is_object()) {
    return ApiResult::Fail(400, "request body must be a JSON object");
  }
  auto service = body.find("service");
  if (service == body.end() || !service->is_object()) {
    return ApiResult::Fail(400, "member \"service\" must be a rule object");
  }
  auto deps = body.find("deps");
  if (deps != body.end() && !deps->is_null() && !deps->is_array()) {
    return ApiResult::Fail(400, "member \"deps\" must be a list");
  }
  if (std::string problem = CheckRuleMembers(*service); !problem.empty()) {
    return ApiResult::Fail(400, problem);
  }
  std::string deps_text = deps == body.end() || deps->is_null() ? "[]" : DumpJson(*deps);

  Json record = *service;
  int64_t id = MemberOr(record, "id", 0).get<int64_t>();
  const std::string now = Timestamp();
  if (id == 0) {
    id = next_rule_id_;
    record["host_name"] = HostNameFor(id);
    record["created_by"] = std::to_string(kStandinUserId);
    record["created_at"] = now;
    record["updated_at"] = now;
    StoreRule(account, id, std::move(record), DefaultOrgId(), std::move(deps_text), "[]");
  } else {
    const StoredRule* existing = FindRule(account, id);
    if (existing == nullptr) return ApiResult::Fail(404, kRuleNotFound);
    Json previous = ParseStored(existing->record_text);
    for (const char* owned : {"host_name", "created_by", "created_at"}) {
      record[owned] = MemberOr(previous, owned, "");
    }
    record["updated_at"] = now;
    int64_t org_id = existing->org_id;
    std::string resources_text = existing->resources_text;
    StoreRule(account, id, std::move(record), org_id, std::move(deps_text),
              std::move(resources_text));
  }
  return ApiResult::Ok(FindRule(account, id)->record_text, true);
}

ApiResult ServiceState::GetRule(const std::string& account, int64_t id) const {
  const StoredRule* rule = FindRule(account, id);
  if (rule == nullptr) return ApiResult::Fail(404, kRuleNotFound);
  return ApiResult::Ok("{\"service\":" + rule->record_text + ",\"deps\":" + rule->deps_text + "}");
}

ApiResult ServiceState::GetRuleByName(const std::string& account, const std::string& name) const {
  auto account_it = rules_.find(account);
  if (account_it != rules_.end()) {
    for (const auto& [id, rule] : account_it->second) {
      if (rule.name == name) return ApiResult::Ok(rule.record_text);
    }
  }
  return ApiResult::Fail(404, kRuleNotFound);
}

ApiResult ServiceState::ListRules(const std::string& account) {
  CachedListing& cached = listing_cache_[account];
  if (cached.valid) return ApiResult::Ok(cached.text);
  // Refill the previous buffer when no answer still streams from it: fresh
  // memory for a large listing costs more than building the text.
  if (cached.text == nullptr || cached.text.use_count() != 1) {
    cached.text = std::make_shared<std::string>();
  } else {
    // Pairs with the release in the last other owner's reference drop, so
    // its reads of the old text happen before our writes.
    std::atomic_thread_fence(std::memory_order_acquire);
  }
  std::string& text = *cached.text;
  text.assign("[");
  auto account_it = rules_.find(account);
  if (account_it != rules_.end()) {
    size_t size = 2;
    for (const auto& entry : account_it->second) {
      size += entry.second.listing_text.size() + 1;
    }
    text.reserve(size);
    bool first = true;
    for (const auto& entry : account_it->second) {
      if (!first) text += ',';
      first = false;
      text += entry.second.listing_text;
    }
  }
  text += ']';
  cached.valid = true;
  return ApiResult::Ok(cached.text);
}

ApiResult ServiceState::DeleteRule(const std::string& account, int64_t id) {
  auto account_it = rules_.find(account);
  if (account_it == rules_.end() || account_it->second.erase(id) == 0) {
    return ApiResult::Fail(404, kRuleNotFound);
  }
  listing_cache_[account].valid = false;
  return ApiResult::Ok("null", true);
}

ApiResult ServiceState::RuleResources(const std::string& account, int64_t id) const {
  const StoredRule* rule = FindRule(account, id);
  if (rule == nullptr) return ApiResult::Fail(404, kRuleNotFound);
  return ApiResult::Ok(rule->resources_text);
}

ApiResult ServiceState::AccessPoints() const { return ApiResult::Ok(DumpJson(access_points_)); }

ApiResult ServiceState::Orgs() const { return ApiResult::Ok(DumpJson(orgs_)); }

ApiResult ServiceState::SaveComputeGroup(const std::string& org, const Json& body) {
  if (!body.is_object()) {
    return ApiResult::Fail(400, "request body must be a JSON object");
  }
  auto group_it = body.find("spot_group");
  if (group_it == body.end() || !group_it->is_object()) {
    return ApiResult::Fail(400, "member \"spot_group\" must be a compute group object");
  }
  Json group = *group_it;
  Json id_value = MemberOr(group, "id", "");
  if (!id_value.is_string()) {
    return ApiResult::Fail(400, "compute group member \"id\" must be a string");
  }
  std::string id = id_value.get<std::string>();
  const std::string now = Timestamp();
  auto& org_groups = groups_[org];
  if (id.empty()) {
    int64_t number = next_group_number_++;
    id = "cg-" + std::to_string(number);
    group["id"] = id;
    if (IsEmptyString(group, "org_id")) group["org_id"] = org;
    group["created_by"] = kStandinUserId;
    group["created_at"] = now;
    group["updated_at"] = now;
    Json state = Json::object();
    state["id"] = number;
    state["spot_group_id"] = id;
    state["state"] = "ACTIVE";
    state["created_at"] = now;
    group["current_state"] = state;
  } else {
    auto existing = org_groups.find(id);
    if (existing == org_groups.end()) {
      if (org_groups.empty()) groups_.erase(org);
      return ApiResult::Fail(400, kInvalidGroupId + id);
    }
    Json previous = ParseStored(existing->second);
    for (const char* owned : {"created_by", "created_at", "current_state"}) {
      group[owned] = MemberOr(previous, owned, nullptr);
    }
    if (IsEmptyString(group, "org_id")) group["org_id"] = org;
    group["updated_at"] = now;
  }
  AddServiceOwnedSettings(id, &group);
  std::string text = DumpJson(group);
  org_groups[id] = text;
  return ApiResult::Ok(std::move(text), true);
}

ApiResult ServiceState::GetComputeGroup(const std::string& org, const std::string& id) const {
  std::string text = ComputeGroupText(org, id);
  if (text.empty()) return ApiResult::Fail(400, kInvalidGroupId + id);
  return ApiResult::Ok(std::move(text));
}

ApiResult ServiceState::DeleteComputeGroup(const std::string& org, const std::string& id) {
  auto org_it = groups_.find(org);
  if (org_it == groups_.end() || org_it->second.erase(id) == 0) {
    return ApiResult::Fail(400, kInvalidGroupId + id);
  }
  if (org_it->second.empty()) groups_.erase(org_it);
  return ApiResult::Ok("null", true);
}

std::string ServiceState::RuleText(const std::string& account, int64_t id) const {
  const StoredRule* rule = FindRule(account, id);
  return rule == nullptr ? "" : rule->record_text;
}

std::string ServiceState::ComputeGroupText(const std::string& org, const std::string& id) const {
  auto org_it = groups_.find(org);
  if (org_it == groups_.end()) return "";
  auto it = org_it->second.find(id);
  return it == org_it->second.end() ? "" : it->second;
}

int64_t ServiceState::AddRule(const std::string& account, const Json& rule, int64_t org_id,
                              const Json& deps, const Json& resources, std::string* error) {
  if (std::string problem = CheckRuleMembers(rule); !problem.empty()) {
    *error = problem;
    return -1;
  }
  if (!deps.is_null() && !deps.is_array()) {
    *error = "rule dependencies must be a list";
    return -1;
  }
  if (!resources.is_null() && !resources.is_array()) {
    *error = "rule resources must be a list";
    return -1;
  }
  Json record = rule;
  int64_t id = MemberOr(record, "id", 0).get<int64_t>();
  if (id <= 0) id = next_rule_id_;
  for (const auto& entry : rules_) {
    if (entry.second.count(id) != 0) {
      *error = "a rule with id " + std::to_string(id) + " exists already";
      return -1;
    }
  }
  if (IsEmptyString(record, "host_name")) record["host_name"] = HostNameFor(id);
  if (IsEmptyString(record, "created_by")) {
    record["created_by"] = std::to_string(kStandinUserId);
  }
  for (const char* stamp : {"created_at", "updated_at"}) {
    if (IsUnsetTime(MemberOr(record, stamp, nullptr))) record[stamp] = Timestamp();
  }
  StoreRule(account, id, std::move(record), org_id, deps.is_null() ? "[]" : DumpJson(deps),
            resources.is_null() ? "[]" : DumpJson(resources));
  return id;
}

void ServiceState::GenerateRules(const std::string& account, int64_t count) {
  const std::string now = Timestamp();
  Json record = Json::object();
  record["id"] = 0;
  record["name"] = "";
  record["fulfilment"] = "ondemand";
  record["kind"] = "instance";
  record["cloud_account_id"] = "";
  record["idle_time_mins"] = 15;
  record["host_name"] = "";
  record["custom_domains"] = Json::array();
  record["match_all_subdomains"] = false;
  record["disabled"] = false;
  record["created_by"] = std::to_string(kStandinUserId);
  record["routing"] = nullptr;
  record["health_check"] = nullptr;
  record["opts"] = nullptr;
  record["metadata"] = nullptr;
  record["access_point_id"] = nullptr;
  record["created_at"] = now;
  record["updated_at"] = now;
  record["account_identifier"] = account;
  const int64_t org_id = DefaultOrgId();
  for (int64_t i = 0; i < count; ++i) {
    int64_t id = next_rule_id_;
    record["name"] = "generated-rule-" + std::to_string(id);
    record["host_name"] = HostNameFor(id);
    StoreRule(account, id, record, org_id, "[]", "[]");
  }
}

bool ServiceState::ApplySeed(const Json& seed, std::string* error) {
  if (!seed.is_object()) {
    *error = "a seed must be a JSON object";
    return false;
  }
  // Check everything first so that a bad seed changes nothing.
  for (const char* key : {"access_points", "orgs", "rules", "compute_groups"}) {
    auto it = seed.find(key);
    if (it == seed.end() || it->is_null()) continue;
    if (!it->is_array()) {
      *error = std::string("seed member \"") + key + "\" must be a list";
      return false;
    }
    for (const Json& item : *it) {
      if (!item.is_object()) {
        *error = std::string("items of seed member \"") + key + "\" must be objects";
        return false;
      }
    }
  }
  auto generate = seed.find("generate_rules");
  if (generate != seed.end() && (!generate->is_number_integer() || generate->get<int64_t>() < 0)) {
    *error = "seed member \"generate_rules\" must be a non-negative integer";
    return false;
  }
  auto account_value = seed.find("account");
  if (account_value != seed.end() && !account_value->is_string()) {
    *error = "seed member \"account\" must be a string";
    return false;
  }
  auto rules = seed.find("rules");
  if (rules != seed.end() && rules->is_array()) {
    std::set<int64_t> seeded_ids;
    for (const Json& item : *rules) {
      const Json& rule = item.contains("service") ? item["service"] : item;
      if (std::string problem = CheckRuleMembers(rule); !problem.empty()) {
        *error = "seed rule: " + problem;
        return false;
      }
      for (const char* list : {"deps", "resources"}) {
        Json value = MemberOr(item, list, nullptr);
        if (!value.is_null() && !value.is_array()) {
          *error = std::string("seed rule: \"") + list + "\" must be a list";
          return false;
        }
      }
      int64_t id = MemberOr(rule, "id", 0).get<int64_t>();
      if (id <= 0) continue;
      bool taken = !seeded_ids.insert(id).second;
      for (const auto& entry : rules_) taken = taken || entry.second.count(id) != 0;
      if (taken) {
        *error = "seed rule: a rule with id " + std::to_string(id) + " exists already";
        return false;
      }
    }
  }

  if (auto it = seed.find("access_points"); it != seed.end() && it->is_array()) {
    access_points_ = *it;
  }
  if (auto it = seed.find("orgs"); it != seed.end() && it->is_array()) {
    orgs_ = *it;
  }
  if (rules != seed.end() && rules->is_array()) {
    for (const Json& item : *rules) {
      bool wrapped = item.contains("service");
      const Json& rule = wrapped ? item["service"] : item;
      std::string account = "";
      if (auto a = item.find("account"); a != item.end() && a->is_string()) {
        account = a->get<std::string>();
      } else if (auto r = rule.find("account_identifier"); r != rule.end() && r->is_string()) {
        account = r->get<std::string>();
      }
      Json org = MemberOr(item, "org_id", DefaultOrgId());
      int64_t org_id = org.is_number_integer() ? org.get<int64_t>() : DefaultOrgId();
      Json deps = wrapped ? MemberOr(item, "deps", nullptr) : Json(nullptr);
      Json resources = MemberOr(item, "resources", nullptr);
      Json bare_rule = rule;
      if (!wrapped) {
        for (const char* extra : {"account", "org_id", "resources"}) {
          bare_rule.erase(extra);
        }
      }
      if (AddRule(account, bare_rule, org_id, deps, resources, error) < 0) {
        *error = "seed rule: " + *error;
        return false;
      }
    }
  }
  if (auto it = seed.find("compute_groups"); it != seed.end() && it->is_array()) {
    for (const Json& item : *it) {
      std::string org = OrgKey(MemberOr(item, "org_id", nullptr));
      if (org.empty()) org = std::to_string(DefaultOrgId());
      Json group = item;
      std::string id = OrgKey(MemberOr(group, "id", nullptr));
      if (id.empty()) id = "cg-" + std::to_string(next_group_number_++);
      group["id"] = id;
      group["org_id"] = org;
      for (const char* stamp : {"created_at", "updated_at"}) {
        if (IsUnsetTime(MemberOr(group, stamp, nullptr))) group[stamp] = Timestamp();
      }
      if (!group.contains("created_by")) group["created_by"] = kStandinUserId;
      groups_[org][id] = DumpJson(group);
    }
  }
  if (generate != seed.end()) {
    GenerateRules(account_value == seed.end() ? "" : account_value->get<std::string>(),
                  generate->get<int64_t>());
  }
  return true;
}

std::string ServiceState::ToText() const {
  // Assembled from the stored texts rather than through a JSON tree: the
  // state file is rewritten after every change, with possibly many rules.
  std::string text = "{\"next_rule_id\":" + std::to_string(next_rule_id_) +
                     ",\"next_group_number\":" + std::to_string(next_group_number_) +
                     ",\"rules\":[";
  bool first = true;
  for (const auto& [account, account_rules] : rules_) {
    const std::string account_text = DumpJson(Json(account));
    for (const auto& [id, rule] : account_rules) {
      if (!first) text += ',';
      first = false;
      text += "{\"account\":" + account_text + ",\"org_id\":" + std::to_string(rule.org_id) +
              ",\"service\":" + rule.record_text + ",\"deps\":" + rule.deps_text +
              ",\"resources\":" + rule.resources_text + "}";
    }
  }
  text += "],\"compute_groups\":[";
  first = true;
  for (const auto& [org, org_groups] : groups_) {
    const std::string org_text = DumpJson(Json(org));
    for (const auto& [id, group_text] : org_groups) {
      if (!first) text += ',';
      first = false;
      text += "{\"org\":" + org_text + ",\"group\":" + group_text + "}";
    }
  }
  text += "],\"access_points\":" + DumpJson(access_points_) + ",\"orgs\":" + DumpJson(orgs_) + "}";
  return text;
}

Json ServiceState::ToJson() const { return Json::parse(ToText()); }

bool ServiceState::LoadJson(const Json& state, std::string* error) {
  auto fail = [&](std::string message) {
    *error = "state: " + message;
    return false;
  };
  if (!state.is_object()) return fail("not a JSON object");
  for (const char* key : {"rules", "compute_groups", "access_points", "orgs"}) {
    if (!state.contains(key) || !state[key].is_array()) {
      return fail(std::string("member \"") + key + "\" must be a list");
    }
  }
  ServiceState loaded(now_);
  loaded.access_points_ = state["access_points"];
  loaded.orgs_ = state["orgs"];
  for (const Json& item : state["rules"]) {
    if (!item.is_object() || !item.contains("service") ||
        !MemberOr(item, "account", nullptr).is_string() ||
        !MemberOr(item, "org_id", nullptr).is_number_integer()) {
      return fail("malformed rule entry");
    }
    if (loaded.AddRule(item["account"].get<std::string>(), item["service"],
                       item["org_id"].get<int64_t>(), MemberOr(item, "deps", nullptr),
                       MemberOr(item, "resources", nullptr), error) < 0) {
      return fail(*error);
    }
  }
  for (const Json& item : state["compute_groups"]) {
    if (!item.is_object() || !MemberOr(item, "org", nullptr).is_string() ||
        !MemberOr(item, "group", nullptr).is_object() ||
        !MemberOr(item["group"], "id", nullptr).is_string()) {
      return fail("malformed compute group entry");
    }
    loaded.groups_[item["org"].get<std::string>()][item["group"]["id"].get<std::string>()] =
        DumpJson(item["group"]);
  }
  Json next_rule = MemberOr(state, "next_rule_id", 1);
  Json next_group = MemberOr(state, "next_group_number", 1);
  if (!next_rule.is_number_integer() || !next_group.is_number_integer()) {
    return fail("malformed id counters");
  }
  // Never hand out an id again, even one whose rule was deleted.
  loaded.next_rule_id_ = std::max(loaded.next_rule_id_, next_rule.get<int64_t>());
  loaded.next_group_number_ = next_group.get<int64_t>();
  *this = std::move(loaded);
  return true;
}

}  // namespace standin
