// Seeding and persistence of the stand-in's state, without sockets.

#include "standin/service_state.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "standin/entities/rule_store.h"

namespace standin {
namespace {

// The clock stands still, so timestamps cannot make the texts of two states differ.
ServiceState MakeState() {
  return ServiceState([] { return int64_t{1700000000}; });
}

TEST(ServiceStateTest, RefusesBadSeedsWithoutChangingAnything) {
  struct Case {
    std::string name;
    std::string seed;
    std::string error_part;
  };
  // Several cases pair the bad member with a good one, often a rule named "x" or an empty "orgs"
  // list. If a part applied its members before another part's check had failed, the good one would
  // show up in the state. The two items with id 9 clash with each other, not with a stored rule,
  // so the check has to compare ids within the seed too.
  const Case cases[] = {
      {"not an object", "[]", "must be a JSON object"},
      {"rules not a list", R"({"rules": {}})", "\"rules\" must be a list"},
      {"rule item not an object", R"({"rules": [3]})", "must be objects"},
      {"rule member of wrong type",
       R"({"rules": [{"service": {"name": "ok"}}, {"service": {"idle_time_mins": "5"}}]})",
       "\"idle_time_mins\" must be an integer"},
      {"duplicate ids in the seed",
       R"({"rules": [{"service": {"id": 9, "name": "a"}}, {"service": {"id": 9, "name": "b"}}]})",
       "id 9 exists already"},
      {"id already stored", R"({"rules": [{"service": {"id": 1, "name": "again"}}]})",
       "id 1 exists already"},
      {"deps not a list", R"({"rules": [{"service": {"name": "a"}, "deps": {}}]})",
       "\"deps\" must be a list"},
      {"negative generation", R"({"generate_rules": -1, "orgs": []})", "non-negative"},
      {"account not text", R"({"generate_rules": 2, "account": 5})",
       "\"account\" must be a string"},
      {"access point not an object", R"({"access_points": ["ap"], "rules": [{"name": "x"}]})",
       "must be objects"},
      {"organisations not a list", R"({"orgs": 1, "rules": [{"name": "x"}]})",
       "\"orgs\" must be a list"},
      {"compute groups not a list", R"({"compute_groups": {}, "rules": [{"name": "x"}]})",
       "\"compute_groups\" must be a list"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ServiceState state = MakeState();
    std::string error;
    // Stores the rule that the "id already stored" case collides with. Each case gets its own
    // state, so nothing carries over from the one before.
    ASSERT_GE(
        state.rules().Add("acct", Json{{"id", 1}, {"name", "first"}}, 1, nullptr, nullptr, &error),
        0)
        << error;
    // The whole state is compared as text, so a change in any written member is noticed, id
    // counters included.
    const std::string before = state.ToJson().dump();
    EXPECT_FALSE(state.ApplySeed(Json::parse(c.seed), &error));
    EXPECT_NE(error.find(c.error_part), std::string::npos) << error;
    EXPECT_EQ(state.ToJson().dump(), before);
  }
}

TEST(ServiceStateTest, RoundTripsThroughItsPersistedForm) {
  ServiceState state = MakeState();
  std::string error;
  // The seeded rule takes id 30 in account "a", and the three generated ones follow as 31, 32 and
  // 33 in account "b".
  ASSERT_TRUE(state.ApplySeed(Json::parse(R"({"orgs": [{"id": 4, "name": "o"}],
                      "access_points": [{"id": "ap-1"}],
                      "rules": [{"account": "a", "org_id": 4, "service": {"id": 30, "name": "r"},
                                 "deps": [{"dep_id": 2}], "resources": [{"id": "i-1"}]}],
                      "compute_groups": [{"name": "g", "org_id": 4}],
                      "generate_rules": 3, "account": "b"})"),
                              &error))
      << error;
  // Deleting the middle generated rule leaves a gap between 31 and 33, which the state file has to
  // carry over.
  ASSERT_TRUE(state.rules().Delete("b", 32).success);

  ServiceState loaded = MakeState();
  // Dumping and parsing again sends the state through real text, as a file would.
  ASSERT_TRUE(loaded.LoadJson(Json::parse(state.ToJson().dump()), &error)) << error;
  EXPECT_EQ(loaded.ToJson(), state.ToJson());
  // The listings are compared as answer texts, because an equal state document alone does not show
  // that the loaded store answers alike.
  EXPECT_EQ(loaded.rules().List("a").response_text(), state.rules().List("a").response_text());
  EXPECT_EQ(loaded.rules().List("b").response_text(), state.rules().List("b").response_text());
  EXPECT_EQ(loaded.rules().Resources("a", 30).response_text(), R"([{"id":"i-1"}])");
  // The deleted rule's id stays used.
  Json saved = Json::parse(
      loaded.rules().Save("b", Json{{"service", {{"id", 0}, {"name", "new"}}}}, 1).response_text());
  // 33 was the highest id handed out, so the next is 34; the gap at 32 is not filled.
  EXPECT_EQ(saved["id"], 34);
}

TEST(ServiceStateTest, RefusesMalformedStates) {
  // After the document that is no object at all, each case spoils one member and keeps the other
  // lists well formed: "orgs", an access point, a rule's account, a group's organisation and the
  // rule id counter.
  const std::string cases[] = {
      R"([])",
      R"({"rules": [], "compute_groups": [], "access_points": [], "orgs": {}})",
      R"({"rules": [], "compute_groups": [], "access_points": [7], "orgs": []})",
      R"({"rules": [{"account": 1, "org_id": 1, "service": {}}], "compute_groups": [],
          "access_points": [], "orgs": []})",
      R"({"rules": [], "compute_groups": [{"org": "1", "group": {"id": 5}}],
          "access_points": [], "orgs": []})",
      R"({"rules": [], "compute_groups": [], "access_points": [], "orgs": [],
          "next_rule_id": "x"})",
  };
  for (const std::string& text : cases) {
    SCOPED_TRACE(text);
    ServiceState state = MakeState();
    std::string error;
    // The rule has no id, so it is created as the first of a fresh store and gets id 1, which the
    // last check of the loop looks up.
    ASSERT_TRUE(state.rules().Save("a", Json{{"service", {{"name", "kept"}}}}, 1).success);
    EXPECT_FALSE(state.LoadJson(Json::parse(text), &error));
    // Searching backwards from position 0 can match only at the start, so this tests for the
    // prefix "state: ".
    EXPECT_EQ(error.rfind("state: ", 0), 0u) << error;
    EXPECT_EQ(Json::parse(state.rules().RuleText("a", 1))["name"], "kept");
  }
}

// A state with one record of every registered kind, through each kind's own
// sample seed: a new kind is covered without naming it here.
ServiceState StateWithEveryKind() {
  ServiceState state = MakeState();
  std::string error;
  // EXPECT is used throughout this helper because ASSERT needs a function that returns void.
  EXPECT_TRUE(state.ApplySeed(Json::parse(R"({"orgs": [{"id": 4, "name": "o"}]})"), &error))
      << error;
  // Each sample seed is applied on top of the ones before it, so the samples of different kinds
  // must not conflict with each other. Organisation 4 is in place before any of them.
  for (const auto& entity : state.entities()) {
    EXPECT_TRUE(state.ApplySeed(entity->SampleSeed(), &error)) << entity->name() << ": " << error;
    EXPECT_FALSE(entity->Objects().empty()) << entity->name() << "'s sample seed added nothing";
  }
  return state;
}

// What a state holds of each kind: its objects and their records.
std::vector<std::string> Contents(const ServiceState& state) {
  std::vector<std::string> contents;
  for (const auto& entity : state.entities()) {
    for (const ObjectRef& object : entity->Objects()) {
      // One line per record: kind, scope, id and the full record text. Comparing two such lists
      // finds lost, added, changed and reordered records.
      contents.push_back(entity->name() + " " + object.scope + "/" + object.id + " " +
                         entity->RecordText(object.scope, object.id));
    }
  }
  return contents;
}

// Every text in a JSON value, members' and items' included.
void CollectTexts(const Json& value, std::vector<std::string>* texts) {
  // Iterating a JSON object yields its values, so member names are not collected, only the texts
  // stored under them.
  if (value.is_string()) texts->push_back(value.get<std::string>());
  if (value.is_structured()) {
    for (const Json& inner : value) CollectTexts(inner, texts);
  }
}

TEST(ServiceStateTest, EveryKindKeepsItsRecordsThroughTheStateFile) {
  const ServiceState written = StateWithEveryKind();
  const std::vector<std::string> contents = Contents(written);
  // A lower bound that keeps the comparisons from passing on empty lists: at least as many records
  // as there are kinds.
  ASSERT_GE(contents.size(), written.entities().size());
  // What the samples seeded, the state file holds: a member that a kind
  // forgets to write is lost to the comparisons below as well.
  const std::string text = written.ToText();
  for (const auto& entity : written.entities()) {
    std::vector<std::string> seeded;
    CollectTexts(entity->SampleSeed(), &seeded);
    for (const std::string& value : seeded) {
      // The value is searched for in its JSON form, with quotes and escapes. A seeded a is looked
      // up as "a" with its quotes, so it does not match in the middle of a longer text.
      EXPECT_NE(text.find(DumpJson(Json(value))), std::string::npos)
          << entity->name() << ": " << value << " is not in " << text;
    }
  }

  ServiceState loaded = MakeState();
  std::string error;
  ASSERT_TRUE(loaded.LoadJson(Json::parse(written.ToText()), &error)) << error;
  EXPECT_EQ(Contents(loaded), contents);
  EXPECT_EQ(loaded.ToText(), written.ToText());
  // Organisation 4 comes from the helper's seed and is the first in the list, so this shows that
  // the organisations were loaded as well.
  EXPECT_EQ(loaded.DefaultOrgId(), 4);

  // With every record deleted, only the id counters remember them, and
  // must: a later create takes none of their ids.
  ServiceState emptied = StateWithEveryKind();
  for (const auto& entity : emptied.entities()) {
    for (const ObjectRef& object : entity->Objects()) {
      ASSERT_TRUE(emptied.Find(entity->name())->Remove(object.scope, object.id).success);
    }
  }
  ASSERT_TRUE(Contents(emptied).empty());
  ServiceState reloaded = MakeState();
  ASSERT_TRUE(reloaded.LoadJson(Json::parse(emptied.ToText()), &error)) << error;
  // Without records, a counter that was not saved or not loaded would fall back to its starting
  // value and show up as a difference here.
  EXPECT_EQ(reloaded.ToText(), emptied.ToText());
  // So that the comparison above covers them, every counter has moved.
  const Json fresh = MakeState().ToJson();
  const Json counted = emptied.ToJson();
  for (const auto& [member, value] : counted.items()) {
    // Integers at the top level of the state document are the id counters. The rule counter starts
    // at 1, for example, so it must be above 1 after a rule was added, even though that rule is
    // deleted again.
    if (value.is_number_integer()) {
      EXPECT_GT(value, fresh[member]) << member;
    }
  }
}

// A state file written before a kind or a member existed loads, the
// missing member as a fresh state has it, and everything else as written.
TEST(ServiceStateTest, LoadsStateFilesThatLackAMember) {
  const ServiceState written = StateWithEveryKind();
  const Json full = written.ToJson();
  const Json fresh = MakeState().ToJson();
  // Every member a fresh state writes is in a full one, so none is skipped
  // below.
  for (const auto& [member, value] : fresh.items()) EXPECT_TRUE(full.contains(member)) << member;
  // Each round removes one top-level member from a complete document, so a newly registered kind
  // is covered without a change here.
  for (const auto& [missing, value] : full.items()) {
    SCOPED_TRACE(missing);
    Json older = full;
    older.erase(missing);
    ServiceState loaded = MakeState();
    std::string error;
    ASSERT_TRUE(loaded.LoadJson(older, &error)) << error;
    Json expected = full;
    // Id counters are the integers: without one, ids go on after the loaded
    // records (the samples delete nothing, so that is where they stood).
    expected[missing] = value.is_number_integer() ? value : fresh[missing];
    // Comparing whole documents also shows that the loss stays local: without "rules" the rule
    // list is empty, while "next_rule_id" keeps its written value.
    EXPECT_EQ(loaded.ToJson(), expected);
  }
}

// A kind's not-found answer, id check and record listing come from its
// declaration; the compute group's are the service's own words.
TEST(ServiceStateTest, DeclaredKindsAnswerAsDeclared) {
  ServiceState state = MakeState();
  // Calls Route directly, without a server. The path goes into both `path` and `raw_path`; the
  // latter is the one that the "no such endpoint" message repeats.
  auto request = [&](std::string method, std::string path, std::string body = "") {
    ApiRequest r;
    r.method = std::move(method);
    r.path = r.raw_path = std::move(path);
    r.body = std::move(body);
    return state.Route(r);
  };
  // The one successful create. The cases below rely on cg-1 existing in organisation 3 and on no
  // other group existing.
  ApiResult created = request("POST", "/orgs/3/spotgroups", R"({"spot_group": {"name": "a"}})");
  ASSERT_TRUE(created.success) << created.error;
  EXPECT_EQ(Json::parse(created.response_text())["id"], "cg-1");
  struct Case {
    std::string name;
    std::string method;
    std::string path;
    std::string body;
    int status;
    std::string error;
  };
  // An unknown id answers 400, not 404, which is left for paths or methods that are not served.
  // Fetching cg-1 under organisation 4 fails like an unknown id, so a group is found only within
  // its own scope.
  const Case cases[] = {
      {"fetch of an unknown id", "GET", "/orgs/3/spotgroups/cg-2", "", 400,
       "Invalid ComputeGroup id: cg-2"},
      {"fetch in another scope", "GET", "/orgs/4/spotgroups/cg-1", "", 400,
       "Invalid ComputeGroup id: cg-1"},
      {"delete of an unknown id", "DELETE", "/orgs/3/spotgroups/cg-7", "", 400,
       "Invalid ComputeGroup id: cg-7"},
      {"replace of an unknown id", "POST", "/orgs/3/spotgroups",
       R"({"spot_group": {"id": "cg-9"}})", 400, "Invalid ComputeGroup id: cg-9"},
      {"id of the wrong type", "POST", "/orgs/3/spotgroups", R"({"spot_group": {"id": 1}})", 400,
       "compute group member \"id\" must be a string"},
      {"no record member", "POST", "/orgs/3/spotgroups", R"({"group": {}})", 400,
       "member \"spot_group\" must be a compute group object"},
      {"body not JSON", "POST", "/orgs/3/spotgroups", "{", 400, "request body is not valid JSON"},
      {"method the collection does not serve", "GET", "/orgs/3/spotgroups", "", 404,
       "no such endpoint: GET /orgs/3/spotgroups"},
      {"method the item does not serve", "PUT", "/orgs/3/spotgroups/cg-1", "", 404,
       "no such endpoint: PUT /orgs/3/spotgroups/cg-1"},
  };
  // The cases share one state, so a case that changed something by mistake would affect later ones
  // or the final checks.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ApiResult result = request(c.method, c.path, c.body);
    EXPECT_FALSE(result.success);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.error, c.error);
  }
  const Entity* groups = state.Find("compute group");
  ASSERT_NE(groups, nullptr);
  // Still one group after all the refused requests: neither the replace of cg-9 nor the bodies
  // that were turned down left a record behind.
  ASSERT_EQ(groups->Objects().size(), 1u);
  EXPECT_EQ(groups->Objects()[0].scope, "3");
  EXPECT_EQ(groups->Objects()[0].id, "cg-1");
  // The create answer and the stored record are the same text, byte for byte.
  EXPECT_EQ(groups->RecordText("3", "cg-1"), created.response_text());
}

}  // namespace
}  // namespace standin
