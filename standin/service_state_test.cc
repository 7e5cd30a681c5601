// Seeding and persistence of the stand-in's state, without sockets.

#include "standin/service_state.h"

#include <gtest/gtest.h>

#include <string>

namespace standin {
namespace {

ServiceState MakeState() {
  return ServiceState([] { return int64_t{1700000000}; });
}

TEST(ServiceStateTest, RefusesBadSeedsWithoutChangingAnything) {
  struct Case {
    std::string name;
    std::string seed;
    std::string error_part;
  };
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
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ServiceState state = MakeState();
    std::string error;
    ASSERT_GE(
        state.AddRule("acct", Json{{"id", 1}, {"name", "first"}}, 1, nullptr, nullptr, &error), 0)
        << error;
    const std::string before = state.ToJson().dump();
    EXPECT_FALSE(state.ApplySeed(Json::parse(c.seed), &error));
    EXPECT_NE(error.find(c.error_part), std::string::npos) << error;
    EXPECT_EQ(state.ToJson().dump(), before);
  }
}

TEST(ServiceStateTest, RoundTripsThroughItsPersistedForm) {
  ServiceState state = MakeState();
  std::string error;
  ASSERT_TRUE(state.ApplySeed(Json::parse(R"({"orgs": [{"id": 4, "name": "o"}],
                      "access_points": [{"id": "ap-1"}],
                      "rules": [{"account": "a", "org_id": 4, "service": {"id": 30, "name": "r"},
                                 "deps": [{"dep_id": 2}], "resources": [{"id": "i-1"}]}],
                      "compute_groups": [{"name": "g", "org_id": 4}],
                      "generate_rules": 3, "account": "b"})"),
                              &error))
      << error;
  ASSERT_TRUE(state.DeleteRule("b", 32).success);

  ServiceState loaded = MakeState();
  ASSERT_TRUE(loaded.LoadJson(Json::parse(state.ToJson().dump()), &error)) << error;
  EXPECT_EQ(loaded.ToJson(), state.ToJson());
  EXPECT_EQ(loaded.ListRules("a").response_text(), state.ListRules("a").response_text());
  EXPECT_EQ(loaded.ListRules("b").response_text(), state.ListRules("b").response_text());
  EXPECT_EQ(loaded.RuleResources("a", 30).response_text(), R"([{"id":"i-1"}])");
  // The deleted rule's id stays used.
  Json saved = Json::parse(
      loaded.SaveRule("b", Json{{"service", {{"id", 0}, {"name", "new"}}}}).response_text());
  EXPECT_EQ(saved["id"], 34);
}

TEST(ServiceStateTest, RefusesMalformedStates) {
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
    ASSERT_TRUE(state.SaveRule("a", Json{{"service", {{"name", "kept"}}}}).success);
    EXPECT_FALSE(state.LoadJson(Json::parse(text), &error));
    EXPECT_EQ(error.rfind("state: ", 0), 0u) << error;
    EXPECT_EQ(Json::parse(state.RuleText("a", 1))["name"], "kept");
  }
}

// A state file written before a store or a member existed loads, the
// missing member as a fresh store has it, and everything else as written.
TEST(ServiceStateTest, LoadsStateFilesThatLackAMember) {
  ServiceState written = MakeState();
  std::string error;
  ASSERT_TRUE(written.ApplySeed(Json::parse(R"({"orgs": [{"id": 4, "name": "o"}],
                      "access_points": [{"id": "ap-1"}],
                      "rules": [{"account": "a", "service": {"id": 30, "name": "r"}}],
                      "compute_groups": [{"name": "g"}]})"),
                                &error))
      << error;
  const Json full = written.ToJson();
  const Json fresh = MakeState().ToJson();
  // The newest first: compute groups and organisations came after rules.
  for (const char* missing :
       {"compute_groups", "orgs", "next_group_number", "rules", "access_points", "next_rule_id"}) {
    SCOPED_TRACE(missing);
    ASSERT_TRUE(full.contains(missing));
    Json older = full;
    older.erase(missing);
    ServiceState loaded = MakeState();
    ASSERT_TRUE(loaded.LoadJson(older, &error)) << error;
    Json expected = full;
    expected[missing] = fresh[missing];
    if (std::string(missing) == "next_rule_id") {
      // Ids go on after the loaded rules even without the counter.
      expected[missing] = 31;
    }
    EXPECT_EQ(loaded.ToJson(), expected);
  }
  // Every member of the state file is in the table above.
  EXPECT_EQ(full.size(), 6u) << full.dump();
}

}  // namespace
}  // namespace standin
