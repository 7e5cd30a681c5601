/*
 * Keeps each account's rules as encoded JSON text, so that reads hand out stored strings instead
 * of encoding them again. Save, Add and Generate all end in Store, which updates the record text,
 * the listing entry, the cached listing's validity and next_id_ together. List joins the entries
 * into one text per account and reuses it until Store or Delete marks it stale. Nothing here takes
 * a lock, so callers must serialise their calls.
 */
#include "standin/rule_store.h"

#include <atomic>
#include <charconv>
#include <utility>

namespace standin {

namespace {

constexpr char kRuleNotFound[] = "Rule not found";

// created_by is text in the rule record and a number in the listing.
int64_t CreatorNumber(const Json& record) {
  auto it = record.find("created_by");
  if (it == record.end()) return 0;
  if (it->is_number_integer()) return it->get<int64_t>();
  if (!it->is_string()) return 0;
  const std::string& text = it->get_ref<const std::string&>();
  int64_t value = 0;
  // from_chars tells where it stopped, and the whole text must have been used: "7" gives 7, while
  // "7a" stops early and gives 0. Empty text and numbers beyond 64 bits give 0 too.
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return 0;
  return value;
}

std::string ListingItemText(const Json& record, int64_t org_id) {
  Json item = Json::object();
  // at() throws when the id is missing, so the caller must have set it; Store does so first.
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

}  // namespace

std::string CheckRuleMembers(const Json& rule) {
  if (!rule.is_object()) return "a rule must be a JSON object";
  struct Member {
    const char* key;
    // A pointer to one of Json's type tests, so that each row of the table pairs a key with its
    // check.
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
    // A missing member passes, but null is refused because it is none of these types: {"disabled":
    // null} is answered with "must be a boolean". Code that runs after this check can therefore
    // convert a member, or a fallback of the same type, without a type error.
    if (it != rule.end() && !((*it).*member.is_type)()) {
      return std::string("rule member \"") + member.key + "\" must be " + member.type_name;
    }
  }
  auto domains = rule.find("custom_domains");
  // Unlike the members in the table, this one may be null.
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

RuleStore::RuleStore(Clock now) : now_(std::move(now)) {}

std::string RuleStore::Timestamp() const { return FormatRfc3339(now_()); }

const RuleStore::StoredRule* RuleStore::Find(const std::string& account, int64_t id) const {
  auto account_it = rules_.find(account);
  if (account_it == rules_.end()) return nullptr;
  auto it = account_it->second.find(id);
  return it == account_it->second.end() ? nullptr : &it->second;
}

void RuleStore::Store(const std::string& account, int64_t id, Json record, int64_t org_id,
                      std::string deps_text, std::string resources_text) {
  // Set before anything is encoded, so both texts carry the id the rule is stored under, whatever
  // the incoming record held.
  record["id"] = id;
  StoredRule stored;
  stored.name = MemberOr(record, "name", "").get<std::string>();
  stored.org_id = org_id;
  stored.listing_text = ListingItemText(record, org_id);
  stored.record_text = DumpJson(record);
  stored.deps_text = std::move(deps_text);
  stored.resources_text = std::move(resources_text);
  // Overwrites a rule that has the same id, which is how Save applies an update.
  rules_[account][id] = std::move(stored);
  listing_cache_[account].valid = false;
  // Keeps next_id_ above the ids in use: storing 12 while it stands at 5 moves it to 13, and
  // storing 3 leaves it alone.
  if (id >= next_id_) next_id_ = id + 1;
}

ApiResult RuleStore::Save(const std::string& account, const Json& body, int64_t org_id) {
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
  // Runs before the store is touched, so a refused body changes nothing.
  if (std::string problem = CheckRuleMembers(*service); !problem.empty()) {
    return ApiResult::Fail(400, problem);
  }
  // Missing and null both become an empty list. This holds for updates too, so leaving out "deps"
  // clears the earlier ones.
  std::string deps_text = deps == body.end() || deps->is_null() ? "[]" : DumpJson(*deps);

  Json record = *service;
  // No id, or 0, asks for a new rule. Any other id must exist already, so a client cannot pick the
  // id of a new rule.
  int64_t id = MemberOr(record, "id", 0).get<int64_t>();
  const std::string now = Timestamp();
  if (id == 0) {
    // Needs no lookup, because next_id_ lies above the stored ids; Store then moves it on.
    id = next_id_;
    record["host_name"] = HostNameFor(id);
    record["created_by"] = std::to_string(kStandinUserId);
    record["created_at"] = now;
    record["updated_at"] = now;
    Store(account, id, std::move(record), org_id, std::move(deps_text), "[]");
  } else {
    const StoredRule* existing = Find(account, id);
    if (existing == nullptr) return ApiResult::Fail(404, kRuleNotFound);
    // The stored text is our own encoding, so it parses.
    Json previous = Json::parse(existing->record_text);
    // The stored values replace whatever the client sent, so an update cannot alter these members.
    for (const char* owned : {"host_name", "created_by", "created_at"}) {
      record[owned] = MemberOr(previous, owned, "");
    }
    record["updated_at"] = now;
    // Copied out before Store overwrites the entry that `existing` points to. An update thus keeps
    // the organisation and the resources, and the org_id argument counts only for new rules.
    int64_t existing_org_id = existing->org_id;
    std::string resources_text = existing->resources_text;
    Store(account, id, std::move(record), existing_org_id, std::move(deps_text),
          std::move(resources_text));
  }
  return ApiResult::Ok(Find(account, id)->record_text, true);
}

ApiResult RuleStore::Get(const std::string& account, int64_t id) const {
  const StoredRule* rule = Find(account, id);
  if (rule == nullptr) return ApiResult::Fail(404, kRuleNotFound);
  // Both parts are already encoded JSON, so joining the texts gives a complete object without
  // parsing.
  return ApiResult::Ok("{\"service\":" + rule->record_text + ",\"deps\":" + rule->deps_text + "}");
}

ApiResult RuleStore::GetByName(const std::string& account, const std::string& name) const {
  auto account_it = rules_.find(account);
  if (account_it != rules_.end()) {
    for (const auto& [id, rule] : account_it->second) {
      // When several rules share a name, the first one in the map's order is returned.
      if (rule.name == name) return ApiResult::Ok(rule.record_text);
    }
  }
  return ApiResult::Fail(404, kRuleNotFound);
}

ApiResult RuleStore::List(const std::string& account) {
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
  // An account without rules skips the loop and ends up with "[]".
  if (account_it != rules_.end()) {
    // Two brackets plus a comma per entry, which is one comma more than needed: two entries of 10
    // bytes reserve 24 and use 23.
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

ApiResult RuleStore::Delete(const std::string& account, int64_t id) {
  auto account_it = rules_.find(account);
  // erase gives 0 for an unknown id, so the listing goes stale only when a rule was removed.
  // next_id_ stays as it is, so the freed id is not assigned automatically again.
  if (account_it == rules_.end() || account_it->second.erase(id) == 0) {
    return ApiResult::Fail(404, kRuleNotFound);
  }
  listing_cache_[account].valid = false;
  return ApiResult::Ok("null", true);
}

ApiResult RuleStore::Resources(const std::string& account, int64_t id) const {
  const StoredRule* rule = Find(account, id);
  if (rule == nullptr) return ApiResult::Fail(404, kRuleNotFound);
  return ApiResult::Ok(rule->resources_text);
}

ApiResult RuleStore::AccessPoints() const { return ApiResult::Ok(DumpJson(access_points_)); }

std::string RuleStore::RuleText(const std::string& account, int64_t id) const {
  const StoredRule* rule = Find(account, id);
  return rule == nullptr ? "" : rule->record_text;
}

bool RuleStore::IdTaken(int64_t id) const {
  // Searches all accounts and not just one, so Add refuses an id that another account uses.
  for (const auto& entry : rules_) {
    if (entry.second.count(id) != 0) return true;
  }
  return false;
}

void RuleStore::ReserveIdsBelow(int64_t next_id) {
  // Moves upwards only: with next_id_ at 25, a call with 20 has no effect, so ids already passed
  // do not come back.
  if (next_id > next_id_) next_id_ = next_id;
}

int64_t RuleStore::Add(const std::string& account, const Json& rule, int64_t org_id,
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
  // A missing, zero or negative id gets the next one. Unlike Save, a positive id is accepted here
  // as long as no rule has it.
  if (id <= 0) id = next_id_;
  if (IdTaken(id)) {
    *error = "a rule with id " + std::to_string(id) + " exists already";
    return -1;
  }
  // Values that the rule brings along are kept; only missing or empty ones are filled in.
  if (IsEmptyString(record, "host_name")) record["host_name"] = HostNameFor(id);
  if (IsEmptyString(record, "created_by")) {
    record["created_by"] = std::to_string(kStandinUserId);
  }
  for (const char* stamp : {"created_at", "updated_at"}) {
    // The null fallback counts as unset, so a missing stamp is treated like an empty one or the
    // zero time.
    if (IsUnsetTime(MemberOr(record, stamp, nullptr))) record[stamp] = Timestamp();
  }
  Store(account, id, std::move(record), org_id, deps.is_null() ? "[]" : DumpJson(deps),
        resources.is_null() ? "[]" : DumpJson(resources));
  return id;
}

void RuleStore::Generate(const std::string& account, int64_t count, int64_t org_id) {
  // Read once, so the whole batch carries the same time.
  const std::string now = Timestamp();
  Json record = Json::object();
  // This record is a template: the loop fills in name and host_name for each rule, and Store sets
  // the id.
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
  for (int64_t i = 0; i < count; ++i) {
    // Store raises next_id_ past this id, so each turn gets a fresh one: starting at 5, a count of
    // 3 makes generated-rule-5 to generated-rule-7.
    int64_t id = next_id_;
    record["name"] = "generated-rule-" + std::to_string(id);
    record["host_name"] = HostNameFor(id);
    // Passed as a copy and not moved, because the next turn uses the template again.
    Store(account, id, record, org_id, "[]", "[]");
  }
}

}  // namespace standin
