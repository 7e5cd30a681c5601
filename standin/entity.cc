/*
 * Serves any kind of record that an EntityDeclaration describes, keeping each record as JSON text
 * in a map from scope to id. A POST passes from Route to Save, which checks the body, settles the
 * id, runs the hooks and hands the text to Store; fetches and deletes look up the same map. Seeds
 * and state files fill that map too, and both push the shared id counter past the numbers they
 * bring, so that a later create does not reuse one.
 */
#include "standin/entity.h"

#include <algorithm>
#include <charconv>
#include <map>
#include <regex>
#include <utility>

#include "standin/service_state.h"

namespace standin {

// Exceptions are switched off in the parse, so malformed text yields a discarded value to test for
// instead of a throw.
bool ApiRequest::ParseBody(Json* parsed) const {
  *parsed = Json::parse(body, nullptr, false);
  return !parsed->is_discarded();
}

ApiResult BadBody() { return ApiResult::Fail(400, "request body is not valid JSON"); }

namespace {

using Declaration = EntityDeclaration;

// The whole text must be a number: "12a" stops early and fails, as do empty text and a value
// beyond int64_t. A leading minus is accepted, so callers that need a positive number check for
// it.
bool ParseNumber(std::string_view text, int64_t* number) {
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *number);
  return ec == std::errc() && end == text.data() + text.size();
}

std::string EscapeRegex(const std::string& text) {
  static const std::regex kSpecial(R"([.^$|()\[\]{}*+?\\])");
  // In the replacement, $& stands for the matched character, so "a.b" becomes "a\.b" and matches
  // only itself.
  return std::regex_replace(text, kSpecial, R"(\$&)");
}

// Numeric ids in numeric order (they are written without leading zeros, so
// the shorter text is the smaller number); text ids as text.
struct IdOrder {
  bool numeric = false;
  bool operator()(const std::string& a, const std::string& b) const {
    // Puts "9" before "10", which a plain text comparison would reverse; text ids do compare that
    // way, so "cg-10" comes before "cg-2".
    if (numeric && a.size() != b.size()) return a.size() < b.size();
    return a < b;
  }
};

class DeclaredEntity : public Entity {
 public:
  DeclaredEntity(Declaration declaration, Clock now)
      : d_(std::move(declaration)), now_(std::move(now)) {
    // Builds one pattern for the collection and its items. "orgs/{scope}/spotgroups" becomes
    // ^/orgs/([^/]+)/spotgroups(?:/([^/]+))?/?$, so "/orgs/1/spotgroups/cg-4" gives scope "1" and
    // id "cg-4".
    std::string pattern = "^/";
    const size_t scope_at = d_.collection.find("{scope}");
    if (scope_at == std::string::npos) {
      // The empty group keeps the item id in group 2 when the path has no scope; Route then reads
      // the scope as empty text.
      pattern += EscapeRegex(d_.collection) + "()";
    } else {
      pattern += EscapeRegex(d_.collection.substr(0, scope_at)) + "([^/]+)" +
                 EscapeRegex(d_.collection.substr(scope_at + 7));
    }
    path_ = std::regex(pattern + "(?:/([^/]+))?/?$");
  }

  const std::string& name() const override { return d_.name; }
  const std::string& scope_word() const override { return d_.scope_word; }

  bool Route(const ApiRequest& request, const ServiceState&, ApiResult* result) override {
    std::smatch match;
    if (!std::regex_match(request.path, match, path_)) return false;
    const std::string scope = match[1].str();
    // Without an item id the path is the collection itself, with or without a trailing slash, and
    // only POST is answered there.
    if (!match[2].matched) {
      if (request.method == "POST") {
        Json body;
        *result = request.ParseBody(&body) ? Save(scope, body) : BadBody();
      }
    } else if (request.is_get()) {
      *result = Get(scope, match[2].str());
    } else if (request.method == "DELETE") {
      *result = Remove(scope, match[2].str());
    }
    return true;
  }

  bool CheckSeed(const Json& seed, std::string* error) const override {
    ObjectList(seed, d_.seed_member.c_str(), "seed member", error);
    // The verdict is read from the error text, so callers must pass it in empty.
    return error->empty();
  }

  bool ApplySeed(const Json& seed, const ServiceState& state, std::string* error) override {
    const Json* records = ObjectList(seed, d_.seed_member.c_str(), "seed member", error);
    if (records == nullptr) return error->empty();
    for (const Json& item : *records) {
      std::string scope;
      if (!d_.seed_scope_member.empty()) {
        scope = IdText(MemberOr(item, d_.seed_scope_member.c_str(), nullptr));
      }
      // The seed's own organisations count, as they are in place already.
      if (scope.empty() && d_.default_scope == Declaration::DefaultScope::kDefaultOrganisation) {
        scope = std::to_string(state.DefaultOrgId());
      }
      Json record = item;
      std::string id = IdText(MemberOr(record, "id", nullptr));
      int64_t number = 0;
      if (d_.id_kind == Declaration::IdKind::kNumber) {
        // An id that is not a positive number is replaced by the next free one. With the counter
        // at 3, such a record gets 3 and the counter moves to 4; a given id of 10 is kept and
        // moves it to 11.
        if (!ParseNumber(id, &number) || number <= 0) number = next_number_;
        next_number_ = std::max(next_number_, number + 1);
        id = std::to_string(number);
      } else if (id.empty()) {
        number = next_number_++;
        id = d_.id_prefix + std::to_string(number);
      } else {
        // "cg-4" lifts the counter to at least 5, while an id without a number counts as 0 and
        // leaves it alone.
        number = NumberOf(id);
        next_number_ = std::max(next_number_, number + 1);
      }
      SetId(id, &record);
      const std::string now = Timestamp();
      // Seeded records run this hook alone, not those for creates and saves. It must come before
      // Store, which keeps the text as dumped here.
      if (d_.on_seed) d_.on_seed({scope, id, number, now}, &record);
      Store(scope, id, DumpJson(record));
    }
    return true;
  }

  // Returns bare members without outer braces, for the caller to place inside an object. Record
  // texts are already JSON and go in verbatim; the scope is dumped to get its quotes and escapes.
  std::string StateMembers() const override {
    std::string text = "\"" + d_.counter_member + "\":" + std::to_string(next_number_) + ",\"" +
                       d_.state_member + "\":[";
    const std::string scope_key = "{\"" + d_.state_scope_key + "\":";
    const std::string record_key = ",\"" + d_.state_record_key + "\":";
    bool first = true;
    for (const auto& [scope, records] : records_) {
      const std::string scope_text = DumpJson(Json(scope));
      for (const auto& [id, record_text] : records) {
        if (!first) text += ',';
        first = false;
        text += scope_key + scope_text + record_key + record_text + "}";
      }
    }
    return text + "]";
  }

  bool LoadState(const Json& document, std::string* error) override {
    const Json* items = ObjectList(document, d_.state_member.c_str(), "member", error);
    if (!error->empty()) return false;
    const char* scope_key = d_.state_scope_key.c_str();
    const char* record_key = d_.state_record_key.c_str();
    // Stands in for an absent list, so that the counter below is still read.
    static const Json kNoItems = Json::array();
    for (const Json& item : items != nullptr ? *items : kNoItems) {
      const Json record = MemberOr(item, record_key, nullptr);
      const Json id = record.is_object() ? MemberOr(record, "id", nullptr) : Json();
      // The id must have the JSON type that SetId writes for this kind.
      const bool id_fits =
          d_.id_kind == Declaration::IdKind::kNumber ? id.is_number_integer() : id.is_string();
      if (!MemberOr(item, scope_key, nullptr).is_string() || !id_fits) {
        *error = "malformed " + d_.name + " entry";
        return false;
      }
      const std::string id_text = IdText(id);
      next_number_ = std::max(next_number_, NumberOf(id_text) + 1);
      // The check above has shown that the scope member exists, which operator[] on a const object
      // requires.
      Store(item[scope_key].get<std::string>(), id_text, DumpJson(record));
    }
    const Json next_number = MemberOr(document, d_.counter_member.c_str(), 1);
    if (!next_number.is_number_integer()) {
      *error = "malformed id counters";
      return false;
    }
    // Never hand out an id again, even one whose record was deleted.
    next_number_ = std::max(next_number_, next_number.get<int64_t>());
    return true;
  }

  std::string RecordText(const std::string& scope, const std::string& id) const override {
    const std::string* text = Find(scope, id);
    return text == nullptr ? "" : *text;
  }

  std::vector<ObjectRef> Objects() const override {
    std::vector<ObjectRef> objects;
    for (const auto& [scope, records] : records_) {
      for (const auto& entry : records) objects.push_back({scope, entry.first});
    }
    return objects;
  }

  // Goes through Save to get the same checks and hooks as a request. The record must carry its id:
  // without one, Save would create a new record.
  ApiResult Replace(const std::string& scope, const Json& record, const ServiceState&) override {
    Json body = Json::object();
    body[d_.body_member] = record;
    return Save(scope, body);
  }

  Json SampleSeed() const override {
    Json seed = Json::object();
    // An empty record is enough, as ApplySeed gives it an id and a scope.
    seed[d_.seed_member] = Json::array({Json::object()});
    return seed;
  }

  ApiResult Remove(const std::string& scope, const std::string& id) override {
    auto scope_it = records_.find(scope);
    if (scope_it == records_.end() || scope_it->second.erase(CanonicalId(id)) == 0) {
      return NotFound(id);
    }
    // Drops a scope with its last record. The counter stays as it is, so the deleted number is not
    // handed out again.
    if (scope_it->second.empty()) records_.erase(scope_it);
    return ApiResult::Ok("null", true);
  }

 private:
  using Records = std::map<std::string, std::string, IdOrder>;

  std::string Timestamp() const { return FormatRfc3339(now_()); }

  ApiResult NotFound(const std::string& id) const {
    std::string message = d_.not_found;
    // Shows the id as the caller wrote it, so a request for "007" is answered with "007".
    if (size_t at = message.find("{id}"); at != std::string::npos) message.replace(at, 4, id);
    return ApiResult::Fail(d_.not_found_status, std::move(message));
  }

  // Ids in paths may be written otherwise ("007"); stored ones are not.
  std::string CanonicalId(const std::string& id) const {
    int64_t number = 0;
    if (d_.id_kind == Declaration::IdKind::kNumber && ParseNumber(id, &number)) {
      return std::to_string(number);
    }
    return id;
  }

  // Takes the number after the prefix: with "cg-", "cg-4" gives 4. A different prefix or a tail
  // that is not a number gives 0.
  int64_t NumberOf(const std::string& id) const {
    int64_t number = 0;
    std::string_view digits = id;
    if (digits.rfind(d_.id_prefix, 0) != 0) return 0;
    digits.remove_prefix(d_.id_prefix.size());
    return ParseNumber(digits, &number) ? number : 0;
  }

  void SetId(const std::string& id, Json* record) const {
    if (d_.id_kind == Declaration::IdKind::kNumber) {
      (*record)["id"] = NumberOf(id);
    } else {
      (*record)["id"] = id;
    }
  }

  // The pointer leads into the map, so it must not be used after that record is removed or stored
  // again.
  const std::string* Find(const std::string& scope, const std::string& id) const {
    auto scope_it = records_.find(scope);
    if (scope_it == records_.end()) return nullptr;
    auto it = scope_it->second.find(CanonicalId(id));
    return it == scope_it->second.end() ? nullptr : &it->second;
  }

  // Overwrites any record with the same id. Ids must arrive in canonical form, because only
  // lookups and deletes convert them.
  void Store(const std::string& scope, const std::string& id, std::string text) {
    auto scope_it = records_.find(scope);
    if (scope_it == records_.end()) {
      // The ordering is fixed when a scope's map is made; a default-made map would sort numeric
      // ids as text.
      scope_it =
          records_.emplace(scope, Records(IdOrder{d_.id_kind == Declaration::IdKind::kNumber}))
              .first;
    }
    scope_it->second[id] = std::move(text);
  }

  ApiResult Get(const std::string& scope, const std::string& id) const {
    const std::string* text = Find(scope, id);
    if (text == nullptr) return NotFound(id);
    return ApiResult::Ok(*text);
  }

  ApiResult Save(const std::string& scope, const Json& body) {
    if (!body.is_object()) {
      return ApiResult::Fail(400, "request body must be a JSON object");
    }
    auto record_it = body.find(d_.body_member);
    if (record_it == body.end() || !record_it->is_object()) {
      return ApiResult::Fail(400,
                             "member \"" + d_.body_member + "\" must be a " + d_.name + " object");
    }
    Json record = *record_it;
    const bool numeric = d_.id_kind == Declaration::IdKind::kNumber;
    // A missing id counts as 0 or empty text, which asks for a create.
    const Json id_value = MemberOr(record, "id", numeric ? Json(0) : Json(""));
    if (numeric ? !id_value.is_number_integer() : !id_value.is_string()) {
      return ApiResult::Fail(
          400, d_.name + " member \"id\" must be " + (numeric ? "an integer" : "a string"));
    }
    std::string id = IdText(id_value);
    const std::string now = Timestamp();
    const bool create = numeric ? id_value.get<int64_t>() == 0 : id.empty();
    int64_t number = 0;
    if (create) {
      // The checks come first, so a rejected body uses up no number. With the counter at 5, a
      // "cg-" kind gets "cg-5" and the counter moves to 6.
      number = next_number_++;
      id = (numeric ? "" : d_.id_prefix) + std::to_string(number);
      SetId(id, &record);
      if (d_.on_create) d_.on_create({scope, id, number, now}, &record);
    } else {
      const std::string* existing = Find(scope, id);
      // An unknown id is refused; callers cannot choose the id of a new record.
      if (existing == nullptr) return NotFound(id);
      number = NumberOf(id);
      // The stored text is our own encoding, so it parses.
      if (d_.on_replace) d_.on_replace({scope, id, number, now}, Json::parse(*existing), &record);
    }
    // Runs after the create or replace hook, so it sees and may override what they set.
    if (d_.on_every_save) d_.on_every_save({scope, id, number, now}, &record);
    std::string text = DumpJson(record);
    Store(scope, id, text);
    return ApiResult::Ok(std::move(text), true);
  }

  const Declaration d_;
  const Clock now_;
  std::regex path_;
  // The next number to hand out, shared by all scopes; it is only ever raised.
  int64_t next_number_ = 1;
  std::map<std::string, Records> records_;
};

}  // namespace

std::unique_ptr<Entity> MakeDeclaredEntity(EntityDeclaration declaration, Clock now) {
  return std::make_unique<DeclaredEntity>(std::move(declaration), std::move(now));
}

}  // namespace standin
