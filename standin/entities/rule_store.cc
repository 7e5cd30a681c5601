/*
 * Keeps each account's rules in memory as ready-encoded JSON texts and answers the rule routes
 * from them. Route matches a path and hands the request to a handler; creates, updates, seeds and
 * loaded state all end in Store, which encodes the texts, marks the account's cached listing stale
 * and moves the id counter on. Reads return or join the stored texts, and List rebuilds its text
 * only after a change. The id counter is shared by all accounts. CheckSeed has to pass before
 * ApplySeed, which reads some seed members without checking their types again.
 */
#include "standin/entities/rule_store.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <set>
#include <string_view>
#include <utility>

#include "standin/service_state.h"

namespace standin {

namespace {

constexpr char kRuleNotFound[] = "Rule not found";

// Stands in for a missing "rules" list in LoadState. Being a named constant, it lets the
// conditional there yield a reference, so the real list is not copied.
const Json kNoItems = Json::array();

// created_by is text in the rule record and a number in the listing.
int64_t CreatorNumber(const Json& record) {
  auto it = record.find("created_by");
  if (it == record.end()) return 0;
  if (it->is_number_integer()) return it->get<int64_t>();
  if (!it->is_string()) return 0;
  const std::string& text = it->get_ref<const std::string&>();
  int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops at the first character that does not fit, so "42x" would give 42 without the
  // end check. With it, such text is listed as 0, like a missing member.
  if (ec != std::errc() || end != text.data() + text.size()) return 0;
  return value;
}

// Expects a record that passed CheckRuleMembers and already has its "id": at() throws without one,
// while the other members fall back to defaults. The organisation comes from the argument, not
// from the record.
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

// Id 7 gives "rule-7.standin.localhost". The account is left out, which works because ids are
// unique across accounts.
std::string HostNameFor(int64_t id) { return "rule-" + std::to_string(id) + ".standin.localhost"; }

// The whole text must be a number: "12" passes, while "", " 12" and "12a" fail. "12a" still writes
// 12 to *id, so callers must test the result before using the id.
bool ParseRuleId(const std::string& text, int64_t* id) {
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *id);
  return ec == std::errc() && end == text.data() + text.size();
}

// Returns -1 for anything but a hex digit, since 0 is a valid digit value.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes application/x-www-form-urlencoded text: "+" is a space.
std::string FormDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out += ' ';
    } else if (text[i] == '%' && i + 2 < text.size() && HexDigit(text[i + 1]) >= 0 &&
               HexDigit(text[i + 2]) >= 0) {
      // For "%2F" the digits are 2 and 15, so the byte is 2 * 16 + 15 = 47, a slash. The loop's
      // own step passes the "%", and the extra 2 passes the digits.
      out += static_cast<char>(HexDigit(text[i + 1]) * 16 + HexDigit(text[i + 2]));
      i += 2;
    } else {
      // A "%" without two hex digits after it also lands here and is kept as it is, so "50%" stays
      // "50%".
      out += text[i];
    }
  }
  return out;
}

// The first value of a query parameter, if the raw query carries it.
bool FindQueryParameter(std::string_view query, std::string_view name, std::string* value) {
  while (!query.empty()) {
    size_t amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    // The last pair has no "&" after it, so the rest must be emptied explicitly: npos + 1 wraps to
    // 0, and substr(0) would return the same text forever.
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    size_t equals = pair.find('=');
    // The name is decoded before it is compared, so "n%61me=x" matches "name". Both "name" and
    // "name=" count as present with an empty value.
    if (FormDecode(pair.substr(0, equals)) == name) {
      *value = equals == std::string_view::npos ? "" : FormDecode(pair.substr(equals + 1));
      return true;
    }
  }
  return false;
}

}  // namespace

// A missing member passes, but a null one is refused, except for custom_domains. Save and Add call
// this before they read members with get<>(), which throws on a wrong type, so a member read that
// way belongs in the table.
std::string CheckRuleMembers(const Json& rule) {
  if (!rule.is_object()) return "a rule must be a JSON object";
  struct Member {
    const char* key;
    bool (Json::*is_type)() const noexcept;
    const char* type_name;
  };
  // The integer test looks at the JSON type, not the value, so 1.0 is refused where 1 passes.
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
  // Checked apart from the table because null is allowed here and each element needs its own test.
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

RuleStore::RuleStore(Clock now) : now_(std::move(now)) {}

// The name must match the X(Rules) entry in registered.cc, whose macros declare and call
// Make##name.
std::unique_ptr<Entity> MakeRules(const Clock& now) { return std::make_unique<RuleStore>(now); }

const std::string& RuleStore::name() const {
  // Static because the method returns a reference, which must outlive the call.
  static const std::string kName = "rule";
  return kName;
}

const std::string& RuleStore::scope_word() const {
  static const std::string kScope = "account";
  return kScope;
}

// The return value says whether the path belongs to this store, not whether the request succeeded.
// For a known path with an unsupported method it returns true and leaves *result as the caller set
// it.
bool RuleStore::Route(const ApiRequest& request, const ServiceState& state, ApiResult* result) {
  const bool get = request.is_get();
  std::smatch match;
  if (std::regex_match(request.path, match, access_points_path_)) {
    if (get) *result = AccessPoints();
    return true;
  }
  if (!std::regex_match(request.path, match, rules_path_)) return false;
  // When the path has no account segment the group is unmatched and str() is empty, so
  // "/accounts/slumberwatch/rules" serves the account "".
  const std::string account = match[1].str();
  if (!match[2].matched) {
    std::string name;
    // A name parameter that is present but empty still means a lookup, not the listing.
    if (get && FindQueryParameter(request.query, "name", &name)) {
      *result = GetByName(account, name);
    } else if (get) {
      *result = List(account);
    } else if (request.method == "POST") {
      Json body;
      *result = request.ParseBody(&body) ? Save(account, body, state.DefaultOrgId()) : BadBody();
    }
    return true;
  }
  const bool resources = match[3].matched;
  // The machines can only be fetched; a single rule can be fetched or deleted. Updates are not
  // made here but by a POST to the collection with the id in the body.
  const bool allowed = resources ? get : (get || request.method == "DELETE");
  int64_t id = 0;
  if (!allowed) {
    // keeps the "no such endpoint" answer
  } else if (!ParseRuleId(match[2].str(), &id)) {
    *result = ApiResult::Fail(404, kRuleNotFound);
  } else if (resources) {
    *result = Resources(account, id);
  } else if (get) {
    *result = Get(account, id);
  } else {
    *result = Delete(account, id);
  }
  return true;
}

std::string RuleStore::RecordText(const std::string& account, const std::string& id) const {
  int64_t number = 0;
  // Text that is not a number gives the same empty answer as an id with no rule.
  return ParseRuleId(id, &number) ? RuleText(account, number) : "";
}

std::vector<ObjectRef> RuleStore::Objects() const {
  std::vector<ObjectRef> objects;
  for (const auto& [account, account_rules] : rules_) {
    for (const auto& entry : account_rules)
      objects.push_back({account, std::to_string(entry.first)});
  }
  return objects;
}

// Wraps the record in the body that Save expects. Save takes missing dependencies as an empty
// list, so the stored ones are put back here, or a replace would wipe them.
ApiResult RuleStore::Replace(const std::string& account, const Json& record,
                             const ServiceState& state) {
  Json body = Json::object();
  body["service"] = record;
  const Json id = MemberOr(record, "id", 0);
  // A record without an id looks up 0, which no rule has because ids start at 1. Save then creates
  // a new rule; for an unknown non-zero id it answers 404.
  const StoredRule* stored = id.is_number_integer() ? Find(account, id.get<int64_t>()) : nullptr;
  // Our own encoding, so it parses.
  body["deps"] = stored == nullptr ? Json::array() : Json::parse(stored->deps_text);
  return Save(account, body, state.DefaultOrgId());
}

Json RuleStore::SampleSeed() const {
  return Json::parse(R"({"access_points": [{"id": "ap-1"}],
      "rules": [{"account": "a", "service": {"id": 30, "name": "r", "access_point_id": "ap-1"},
                 "deps": [{"dep_id": 2, "note": "sample dependency"}],
                 "resources": [{"id": "i-sample"}]}]})");
}

ApiResult RuleStore::Remove(const std::string& account, const std::string& id) {
  int64_t number = 0;
  if (!ParseRuleId(id, &number)) return ApiResult::Fail(404, kRuleNotFound);
  return Delete(account, number);
}

std::string RuleStore::Timestamp() const { return FormatRfc3339(now_()); }

// Uses find() rather than [] so that a lookup adds no empty account. The pointer stays valid until
// the rule is deleted, but Store overwrites the rule in place, so its contents can change.
const RuleStore::StoredRule* RuleStore::Find(const std::string& account, int64_t id) const {
  auto account_it = rules_.find(account);
  if (account_it == rules_.end()) return nullptr;
  auto it = account_it->second.find(id);
  return it == account_it->second.end() ? nullptr : &it->second;
}

// The one place that puts rules into the map, replacing any rule under the same id in that
// account. It sets only the id in the record: callers fill host_name, created_by and the time
// stamps first, and must have checked the member types.
void RuleStore::Store(const std::string& account, int64_t id, Json record, int64_t org_id,
                      std::string deps_text, std::string resources_text) {
  // Must come before the texts are built: ListingItemText requires the id, and new records arrive
  // with 0 or none.
  record["id"] = id;
  StoredRule stored;
  stored.name = MemberOr(record, "name", "").get<std::string>();
  stored.org_id = org_id;
  stored.listing_text = ListingItemText(record, org_id);
  stored.record_text = DumpJson(record);
  stored.deps_text = std::move(deps_text);
  stored.resources_text = std::move(resources_text);
  rules_[account][id] = std::move(stored);
  // Only the flag is cleared; the old buffer stays for List to refill.
  listing_cache_[account].valid = false;
  // Storing id 30 while the counter is at 5 moves it to 31; updating rule 3 leaves it alone.
  // Delete never lowers it, so ids are not reused.
  if (id >= next_id_) next_id_ = id + 1;
}

// Id 0 or no id creates a rule, any other id updates one. All checks run before Store, so a
// refused request changes nothing.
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
  if (std::string problem = CheckRuleMembers(*service); !problem.empty()) {
    return ApiResult::Fail(400, problem);
  }
  // This holds for updates too: a body without "deps" clears the rule's list.
  std::string deps_text = deps == body.end() || deps->is_null() ? "[]" : DumpJson(*deps);

  Json record = *service;
  int64_t id = MemberOr(record, "id", 0).get<int64_t>();
  const std::string now = Timestamp();
  if (id == 0) {
    id = next_id_;
    // A new rule's host name, creator and times are overwritten whatever the client sent, unlike
    // in Add, which keeps given values.
    record["host_name"] = HostNameFor(id);
    record["created_by"] = std::to_string(kStandinUserId);
    record["created_at"] = now;
    record["updated_at"] = now;
    Store(account, id, std::move(record), org_id, std::move(deps_text), "[]");
  } else {
    const StoredRule* existing = Find(account, id);
    // Clients cannot choose the id of a new rule; only Add accepts an unused one.
    if (existing == nullptr) return ApiResult::Fail(404, kRuleNotFound);
    // The stored text is our own encoding, so it parses.
    Json previous = Json::parse(existing->record_text);
    // Values sent for these members are ignored in favour of the stored ones.
    for (const char* owned : {"host_name", "created_by", "created_at"}) {
      record[owned] = MemberOr(previous, owned, "");
    }
    record["updated_at"] = now;
    // The rule keeps its organisation and machines; the org_id argument counts only for a new
    // rule.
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
  // Both texts are complete JSON values, so joining them gives a valid object without parsing.
  return ApiResult::Ok("{\"service\":" + rule->record_text + ",\"deps\":" + rule->deps_text + "}");
}

ApiResult RuleStore::GetByName(const std::string& account, const std::string& name) const {
  auto account_it = rules_.find(account);
  if (account_it != rules_.end()) {
    // Names need not be unique. The map is walked by ascending id, so of rules 3 and 7 with the
    // same name, 3 is returned.
    for (const auto& [id, rule] : account_it->second) {
      if (rule.name == name) return ApiResult::Ok(rule.record_text);
    }
  }
  return ApiResult::Fail(404, kRuleNotFound);
}

// Not const because it fills the cache. An account without rules gets "[]".
ApiResult RuleStore::List(const std::string& account) {
  CachedListing& cached = listing_cache_[account];
  if (cached.valid) return ApiResult::Ok(cached.text);
  // Refill the previous buffer when no answer still streams from it: fresh
  // memory for a large listing costs more than building the text.
  if (cached.text == nullptr || cached.text.use_count() != 1) {
    // An answer may still hold the old buffer, so it is left unchanged and a new one takes its
    // place in the cache.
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
    // Two brackets, then each item plus a comma: items of 100 and 120 bytes reserve 2 + 101 + 121
    // = 224, one more than the 223 used.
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
  // Set only once the text is complete, so an exception while building leaves the listing to be
  // rebuilt by the next call.
  cached.valid = true;
  return ApiResult::Ok(cached.text);
}

ApiResult RuleStore::Delete(const std::string& account, int64_t id) {
  auto account_it = rules_.find(account);
  // erase() returns how many rules it removed, so an unknown id and an unknown account give the
  // same 404.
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

// The list belongs to the whole store, so every account gets the same answer.
ApiResult RuleStore::AccessPoints() const { return ApiResult::Ok(DumpJson(access_points_)); }

std::string RuleStore::RuleText(const std::string& account, int64_t id) const {
  const StoredRule* rule = Find(account, id);
  return rule == nullptr ? "" : rule->record_text;
}

bool RuleStore::IdTaken(int64_t id) const {
  for (const auto& entry : rules_) {
    if (entry.second.count(id) != 0) return true;
  }
  return false;
}

// Unlike Save, it accepts a given positive id and keeps the owned members already present, so
// rules read from the state file come back with their old host names and times. Nothing is stored
// when it returns -1.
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
  if (id <= 0) id = next_id_;
  // Looks through all accounts, so the same id in another account is refused as well.
  if (IdTaken(id)) {
    *error = "a rule with id " + std::to_string(id) + " exists already";
    return -1;
  }
  if (IsEmptyString(record, "host_name")) record["host_name"] = HostNameFor(id);
  if (IsEmptyString(record, "created_by")) {
    record["created_by"] = std::to_string(kStandinUserId);
  }
  for (const char* stamp : {"created_at", "updated_at"}) {
    if (IsUnsetTime(MemberOr(record, stamp, nullptr))) record[stamp] = Timestamp();
  }
  Store(account, id, std::move(record), org_id, deps.is_null() ? "[]" : DumpJson(deps),
        resources.is_null() ? "[]" : DumpJson(resources));
  return id;
}

// One record is prepared and reused; Store takes it by value, so each rule gets its own copy and
// only the name and host name change between rounds.
void RuleStore::Generate(const std::string& account, int64_t count, int64_t org_id) {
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
  for (int64_t i = 0; i < count; ++i) {
    // Read afresh in each round because Store moves it on: from 5, a count of 3 gives ids 5, 6 and
    // 7.
    int64_t id = next_id_;
    record["name"] = "generated-rule-" + std::to_string(id);
    record["host_name"] = HostNameFor(id);
    Store(account, id, record, org_id, "[]", "[]");
  }
}

// Changes nothing in the store. ApplySeed adds rules one by one without undoing them, so problems
// are looked for here first. *error must be empty on entry, since an empty text is read as success
// below.
bool RuleStore::CheckSeed(const Json& seed, std::string* error) const {
  ObjectList(seed, "access_points", "seed member", error);
  if (!error->empty()) return false;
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
  const Json* rules = ObjectList(seed, "rules", "seed member", error);
  // A null list alone does not tell a missing member from a malformed one; the error text does.
  if (rules == nullptr) return error->empty();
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
    // The set catches an id used twice within the seed, and IdTaken one that the store already
    // holds.
    if (!seeded_ids.insert(id).second || IdTaken(id)) {
      *error = "seed rule: a rule with id " + std::to_string(id) + " exists already";
      return false;
    }
  }
  return true;
}

// A rule item is {"account", "org_id", "service", "deps", "resources"} or
// the bare rule record with "account", "org_id" and "resources" beside its
// members; the account then defaults to the record's account_identifier.
bool RuleStore::AddSeededRule(const Json& item, int64_t default_org_id, std::string* error) {
  // Decides where "deps" is looked for: beside the record in the wrapped form only. In a bare item
  // it stays an ordinary member of the record.
  bool wrapped = item.contains("service");
  const Json& rule = wrapped ? item["service"] : item;
  std::string account = "";
  if (auto a = item.find("account"); a != item.end() && a->is_string()) {
    account = a->get<std::string>();
  } else if (auto r = rule.find("account_identifier"); r != rule.end() && r->is_string()) {
    account = r->get<std::string>();
  }
  Json org = MemberOr(item, "org_id", default_org_id);
  // An org_id that is not an integer falls back to the default instead of failing the seed.
  int64_t org_id = org.is_number_integer() ? org.get<int64_t>() : default_org_id;
  Json deps = wrapped ? MemberOr(item, "deps", nullptr) : Json(nullptr);
  Json resources = MemberOr(item, "resources", nullptr);
  Json bare_rule = rule;
  if (!wrapped) {
    // These describe the item, not the rule, and would otherwise end up in the stored record and
    // its answers.
    for (const char* extra : {"account", "org_id", "resources"}) {
      bare_rule.erase(extra);
    }
  }
  if (Add(account, bare_rule, org_id, deps, resources, error) < 0) {
    *error = "seed rule: " + *error;
    return false;
  }
  return true;
}

bool RuleStore::ApplySeed(const Json& seed, const ServiceState& state, std::string* error) {
  // Access points replace the present list as a whole, whereas rules are added to those already
  // stored.
  if (const Json* access_points = ObjectList(seed, "access_points", "seed member", error)) {
    access_points_ = *access_points;
  }
  if (const Json* rules = ObjectList(seed, "rules", "seed member", error)) {
    for (const Json& item : *rules) {
      if (!AddSeededRule(item, state.DefaultOrgId(), error)) return false;
    }
  }
  // Runs after the seeded rules so that generated ids start above theirs: in an empty store, a
  // seeded id 30 is followed by 31 and 32.
  if (auto generate = seed.find("generate_rules"); generate != seed.end()) {
    auto account = seed.find("account");
    Generate(account == seed.end() ? "" : account->get<std::string>(), generate->get<int64_t>(),
             state.DefaultOrgId());
  }
  return true;
}

// Returns members without the enclosing braces, for the caller to place inside an object.
// LoadState reads the same member names, so the two must change together.
std::string RuleStore::StateMembers() const {
  // Assembled from the stored texts rather than through a JSON tree: the
  // state file is rewritten after every change, with possibly many rules.
  std::string text = "\"next_rule_id\":" + std::to_string(next_id_) + ",\"rules\":[";
  bool first = true;
  for (const auto& [account, account_rules] : rules_) {
    // The account is raw text and needs quoting and escaping, done once per account; the rule
    // texts are JSON already.
    const std::string account_text = DumpJson(Json(account));
    for (const auto& [id, rule] : account_rules) {
      if (!first) text += ',';
      first = false;
      text += "{\"account\":" + account_text + ",\"org_id\":" + std::to_string(rule.org_id) +
              ",\"service\":" + rule.record_text + ",\"deps\":" + rule.deps_text +
              ",\"resources\":" + rule.resources_text + "}";
    }
  }
  text += "],\"access_points\":" + DumpJson(access_points_);
  return text;
}

bool RuleStore::LoadState(const Json& state, std::string* error) {
  if (const Json* access_points = ObjectList(state, "access_points", "member", error)) {
    access_points_ = *access_points;
  }
  if (!error->empty()) return false;
  const Json* rules = ObjectList(state, "rules", "member", error);
  if (!error->empty()) return false;
  for (const Json& item : rules != nullptr ? *rules : kNoItems) {
    // Stricter than for seeds: StateMembers writes an account and an organisation for every rule,
    // so an entry lacking either is refused rather than given defaults.
    if (!item.contains("service") || !MemberOr(item, "account", nullptr).is_string() ||
        !MemberOr(item, "org_id", nullptr).is_number_integer()) {
      *error = "malformed rule entry";
      return false;
    }
    if (Add(item["account"].get<std::string>(), item["service"], item["org_id"].get<int64_t>(),
            MemberOr(item, "deps", nullptr), MemberOr(item, "resources", nullptr), error) < 0) {
      return false;
    }
  }
  // Add has already moved the counter past the loaded rules, but the saved value can be higher
  // when the newest rules were deleted. With 5 as the highest loaded id the counter is 6; a saved
  // 9 raises it to 9, a saved 3 leaves it at 6.
  Json next_id = MemberOr(state, "next_rule_id", 1);
  if (!next_id.is_number_integer()) {
    *error = "malformed id counters";
    return false;
  }
  // Never hand out an id again, even one whose rule was deleted.
  next_id_ = std::max(next_id_, next_id.get<int64_t>());
  return true;
}

}  // namespace standin
