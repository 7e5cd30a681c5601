// The harness's parts that need no Terraform: reading the state and plan
// documents that `terraform show -json` prints, request patterns, output
// tails and finding the executable.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "pkg/tf/acceptance/plan_changes.h"
#include "pkg/tf/acceptance/provider_test.h"
#include "pkg/tf/acceptance/state.h"
#include "pkg/tf/acceptance/terraform_workdir.h"

namespace tf::acceptance {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Shaped as Terraform 1.11 prints a state: a data source and a counted
// resource at the root, one resource in a module.
constexpr char kStateJson[] = R"({
  "format_version": "1.0", "terraform_version": "1.11.4",
  "values": {
    "outputs": {"names": {"sensitive": false, "value": ["a", "b"]},
                "count": {"sensitive": false, "value": 2},
                "gone": {"sensitive": false, "value": null}},
    "root_module": {
      "resources": [
        {"address": "data.qz_gateway.all", "mode": "data", "type": "qz_gateway", "name": "all",
         "values": {"id": "17", "gateways": [{"name": "web", "idle_time_mins": 30,
                                               "custom_domains": ["a.example", "b.example"],
                                               "disabled": false, "kind": null}]}},
        {"address": "qz_compute_group.g[0]", "mode": "managed", "type": "qz_compute_group",
         "name": "g", "index": 0,
         "values": {"id": "cg-1", "tags": {"env": "prod", "team": "web"}, "spot": 0.5,
                    "description": null, "ports": [], "settings": [{"min": 1, "max": 3}]}}
      ],
      "child_modules": [
        {"address": "module.m", "resources": [
          {"address": "module.m.qz_compute_group.inner", "mode": "managed",
           "type": "qz_compute_group", "name": "inner", "values": {"id": "cg-2"}}]}
      ]
    }
  }
})";

// Instances are listed module by module: the root module's resources in document order, then those
// of its child module.
TEST(StateTest, ListsInstancesOfEveryModule) {
  auto state = State::Parse(kStateJson);
  ASSERT_TRUE(state.ok()) << state.status().message();
  // ElementsAre fixes the order as well as the members. The count index belongs to the address, so
  // the counted group is `g[0]`, and a lookup of plain `g` finds nothing.
  EXPECT_THAT(state->Addresses(), ElementsAre("data.qz_gateway.all", "qz_compute_group.g[0]",
                                              "module.m.qz_compute_group.inner"));
  // The entry whose mode is "data" drops out and the two managed ones keep their relative order.
  // The import steps rely on this list to tell whether a resource is still held.
  EXPECT_THAT(state->ManagedAddresses(),
              ElementsAre("qz_compute_group.g[0]", "module.m.qz_compute_group.inner"));
}

// A state without "values" is valid and empty, which must stay distinct from text that is no state
// at all.
TEST(StateTest, EmptyStateHasNothing) {
  // `terraform show -json` of an empty state prints no "values".
  auto state = State::Parse(R"({"format_version": "1.0"})");
  // Parsing has to succeed here, since a workdir where nothing was applied yet is an ordinary case
  // and not an error.
  ASSERT_TRUE(state.ok());
  EXPECT_TRUE(state->Addresses().empty());
  // An unknown address gives nullopt, not an empty map, so that callers can tell a missing
  // instance from one without attributes. The same holds for an unknown output on the next line.
  EXPECT_EQ(state->Attributes("qz_compute_group.g"), std::nullopt);
  EXPECT_EQ(state->Output("names"), std::nullopt);
  // Text that is not JSON is an error, so the output of a failed command cannot pass for an empty
  // state.
  EXPECT_FALSE(State::Parse("Error: no state").ok());
}

// Nested values become one flat map from path to text. A list adds its length under `.#` and its
// items under their index, and a map adds its size under `.%`. The one gateway thus gives
// `gateways.#` = "1" and `gateways.0.name` = "web", and its two domains give
// `gateways.0.custom_domains.#` = "2".
TEST(StateTest, FlattensAttributesAsTheSdkNamesThem) {
  auto state = State::Parse(kStateJson);
  ASSERT_TRUE(state.ok());
  struct Case {
    std::string address, path;
    // nullopt means that the path must be missing from the map, which is not the same as being
    // there with an empty text.
    std::optional<std::string> want;
  } cases[] = {
      {"data.qz_gateway.all", "id", "17"},
      {"data.qz_gateway.all", "gateways.#", "1"},
      {"data.qz_gateway.all", "gateways.0.name", "web"},
      {"data.qz_gateway.all", "gateways.0.idle_time_mins", "30"},
      {"data.qz_gateway.all", "gateways.0.custom_domains.#", "2"},
      {"data.qz_gateway.all", "gateways.0.custom_domains.1", "b.example"},
      {"data.qz_gateway.all", "gateways.0.disabled", "false"},
      {"data.qz_gateway.all", "gateways.0.kind", std::nullopt},  // null: absent
      {"data.qz_gateway.all", "gateways.0.%", std::nullopt},     // list items are no maps
      {"qz_compute_group.g[0]", "tags.%", "2"},
      {"qz_compute_group.g[0]", "tags.team", "web"},
      {"qz_compute_group.g[0]", "spot", "0.5"},
      {"qz_compute_group.g[0]", "description", std::nullopt},
      {"qz_compute_group.g[0]", "ports.#", "0"},  // empty, not null
      {"qz_compute_group.g[0]", "settings.0.max", "3"},
      {"module.m.qz_compute_group.inner", "id", "cg-2"},
  };
  for (const Case& c : cases) {
    auto attributes = state->Attributes(c.address);
    // The instance must exist before a path in it is looked up, because the next line dereferences
    // the optional. A mistyped address in the table stops the test here and is named in the
    // message.
    ASSERT_TRUE(attributes.has_value()) << c.address;
    auto it = attributes->find(c.path);
    // `got` stays nullopt when the path is missing, so the one comparison below covers present,
    // absent and empty values alike.
    std::optional<std::string> got;
    if (it != attributes->end()) got = it->second;
    EXPECT_EQ(got, c.want) << c.address << " " << c.path;
  }
}

// The exact messages are part of the contract: a failed acceptance step shows little else, so they
// must name the instance, the path, and both the expected and the actual value. An absent
// attribute is not equal to an expected "", and an unknown address lists the addresses the state
// does have.
TEST(StateTest, ChecksPassAndFailWithMessages) {
  auto state = State::Parse(kStateJson);
  ASSERT_TRUE(state.ok());
  struct Case {
    StateCheck check;
    // The message is compared whole, not searched for a part, so rewording a check's message means
    // changing this table too.
    std::string error;  // empty: must pass
  } cases[] = {
      {CheckAttr("qz_compute_group.g[0]", "tags.env", "prod"), ""},
      {CheckAttr("qz_compute_group.g[0]", "tags.env", "dev"),
       "qz_compute_group.g[0] tags.env: expected \"dev\", got \"prod\""},
      {CheckAttr("qz_compute_group.g[0]", "description", ""),
       "qz_compute_group.g[0] description: expected \"\", got absent"},
      {CheckAttr("qz_compute_group.g", "id", "cg-1"),
       "the state has no qz_compute_group.g (it has: data.qz_gateway.all, "
       "qz_compute_group.g[0], module.m.qz_compute_group.inner)"},
      {CheckAttrSet("qz_compute_group.g[0]", "id"), ""},
      {CheckAttrSet("qz_compute_group.g[0]", "description"),
       "qz_compute_group.g[0] description: expected a value, got none"},
      {CheckNoAttr("qz_compute_group.g[0]", "description"), ""},
      {CheckNoAttr("qz_compute_group.g[0]", "id"),
       "qz_compute_group.g[0] id: expected none, got \"cg-1\""},
      {CheckAttrMatches("qz_compute_group.g[0]", "id", "cg-\\d+"), ""},
      {CheckAttrMatches("qz_compute_group.g[0]", "id", "cg"),  // whole text only
       "qz_compute_group.g[0] id: expected a match of /cg/, got \"cg-1\""},
      {CheckOutput("names", R"(["a","b"])"), ""},
      {CheckOutput("count", "2"), ""},
      {CheckOutput("gone", ""), "output gone: expected \"\", got absent"},
  };
  for (const Case& c : cases) {
    // Each check is a function of the state and can be built before any state exists; the table
    // builds them all first and applies them here.
    base::Status status = c.check(*state);
    // A passing check has an empty message, so comparing the text tests the verdict and the
    // wording at once.
    EXPECT_EQ(status.message(), c.error);
  }
}

// The expected text fixes the order of the report. First come the differing paths that the first
// instance holds, then those wrongly or additionally held by the second, each group sorted by
// path. Hence `rule.#` and `tags.a` precede `kept`, `more` and `rule.1.port`.
TEST(StateTest, SameAttributesComparesTwoInstancesPathByPath) {
  auto state = State::Parse(R"({"values": {"root_module": {"resources": [
      {"address": "qz_x.r", "mode": "managed",
       "values": {"id": "7", "kept": "k", "tags": {"a": "1"}, "rule": [{"port": 80}]}},
      {"address": "data.qz_x.same", "mode": "data",
       "values": {"id": 7, "tags": {"a": "1"}, "rule": [{"port": 80}], "extra": null}},
      {"address": "data.qz_x.other", "mode": "data",
       "values": {"id": "7", "kept": "k", "tags": {"a": "2"}, "rule": [{"port": 80}, {"port": 81}],
                  "more": "m"}}]}}})");
  ASSERT_TRUE(state.ok()) << state.status().message();
  struct Case {
    // The optional third argument lists paths that the second instance must lack. With {"kept"}
    // the first case passes, since only `qz_x.r` holds it; without it, the same pair differs in
    // `kept`; and in the third case `kept` is reported because the second instance holds it too.
    StateCheck check;
    std::string error;  // empty: must pass
  } cases[] = {
      // A number and its text flatten alike; null attributes are absent.
      {CheckSameAttributes("qz_x.r", "data.qz_x.same", {"kept"}), ""},
      {CheckSameAttributes("qz_x.r", "data.qz_x.same"),
       "qz_x.r and data.qz_x.same differ:\n  kept: \"k\" in qz_x.r, absent in data.qz_x.same"},
      {CheckSameAttributes("qz_x.r", "data.qz_x.other", {"kept"}),
       "qz_x.r and data.qz_x.other differ:"
       "\n  rule.#: \"1\" in qz_x.r, \"2\" in data.qz_x.other"
       "\n  tags.a: \"1\" in qz_x.r, \"2\" in data.qz_x.other"
       "\n  kept: \"k\" in data.qz_x.other, which must not hold it"
       "\n  more: absent in qz_x.r, \"m\" in data.qz_x.other"
       "\n  rule.1.port: absent in qz_x.r, \"81\" in data.qz_x.other"},
      {CheckSameAttributes("qz_x.r", "data.qz_x.gone"),
       "the state has no data.qz_x.gone (it has: qz_x.r, data.qz_x.same, data.qz_x.other)"},
  };
  for (const Case& c : cases) {
    // The state is the same for the whole table, so each case differs only in the pair compared
    // and the paths excepted.
    base::Status status = c.check(*state);
    EXPECT_EQ(status.message(), c.error);
  }
}

// One resource per kind of change. `qz_x.edit` covers the three ways an attribute can be judged:
// `name` and `tags` differ in value, `rule` is equal on both sides but holds an unknown `q`, and
// `same` has only a false marker in "after_unknown" and so counts as unchanged.
TEST(PlannedChangesTest, NamesActionsAttributesAndOutputs) {
  // Shaped as `terraform show -json PLANFILE` prints a plan.
  constexpr char kPlan[] = R"({
    "resource_changes": [
      {"address": "qz_x.same", "change": {"actions": ["no-op"], "before": {"a": 1}, "after": {"a": 1}}},
      {"address": "qz_x.new", "change": {"actions": ["create"], "before": null, "after": {"a": 1}}},
      {"address": "qz_x.old", "change": {"actions": ["delete"], "before": {"a": 1}, "after": null}},
      {"address": "qz_x.edit", "change": {"actions": ["update"],
        "before": {"id": "1", "name": "a", "tags": {"k": "v"}, "rule": [{"p": 1}], "same": [1]},
        "after": {"id": "1", "name": "b", "tags": {"k": "w"}, "rule": [{"p": 1}], "same": [1]},
        "after_unknown": {"rule": [{"q": true}], "same": [false]}}},
      {"address": "qz_x.swap", "change": {"actions": ["delete", "create"],
        "before": {"id": "1", "region": "a"}, "after": {"region": "b"},
        "after_unknown": {"id": true}}},
      {"address": "qz_x.quiet", "change": {"actions": ["update"],
        "before": {"secret": "s"}, "after": {"secret": "s"}, "after_unknown": {}}},
      {"address": "data.qz_gateway.later", "change": {"actions": ["read"]}}
    ],
    "output_changes": {
      "kept": {"actions": ["no-op"]},
      "names": {"actions": ["update"]}
    }
  })";
  auto changes = PlannedChanges(kPlan);
  ASSERT_TRUE(changes.ok()) << changes.status().message();
  // The result is sorted as plain text. Since '.' sorts before ':', `qz_x.swap.id` and
  // `qz_x.swap.region` come ahead of `qz_x.swap: replace`. The no-op resource and the no-op output
  // `kept` leave no trace, while `qz_x.quiet` is still named although none of its values differ.
  EXPECT_THAT(*changes, ElementsAre("data.qz_gateway.later: read", "output.names", "qz_x.edit.name",
                                    "qz_x.edit.rule", "qz_x.edit.tags", "qz_x.new: create",
                                    "qz_x.old: delete", "qz_x.quiet: update", "qz_x.swap.id",
                                    "qz_x.swap.region", "qz_x.swap: replace"));
}

// A plan that lists neither resource nor output changes is a success with an empty list; only text
// that is not a JSON object is an error.
TEST(PlannedChangesTest, EmptyPlanAndGarbage) {
  auto changes = PlannedChanges(R"({"format_version": "1.2"})");
  ASSERT_TRUE(changes.ok());
  EXPECT_TRUE(changes->empty());
  EXPECT_FALSE(PlannedChanges("not json").ok());
}

// Each member that a pattern sets narrows the match, and an empty pattern accepts the request. The
// path must match as a whole while the query needs only a matching part, which is why
// "/accounts/acct-1" fails and "accountIdentifier=acct-1" passes.
TEST(RequestPatternTest, MatchesEachMember) {
  standin::Server::RecordedRequest request;
  request.method = "POST";
  request.path = "/accounts/acct-1/slumberwatch/rules";
  request.query = "accountIdentifier=acct-1&x=1";
  request.headers.emplace("X-Api-Key", "k");
  request.body = R"({"service": {"id": 0, "name": "web", "ports": [80]}, "apply_now": false})";
  // Members left out of an initialiser keep their defaults and set no condition. The body cases
  // show that objects match by subset at each depth, while an array such as [80] must be equal.
  struct Case {
    RequestPattern pattern;
    bool want;
  } cases[] = {
      {{}, true},
      {{.method = "POST"}, true},
      {{.method = "GET"}, false},
      {{.path = "/accounts/[^/]+/slumberwatch/rules"}, true},
      {{.path = "/accounts/acct-1"}, false},  // the whole path
      {{.query = "accountIdentifier=acct-1"}, true},
      {{.query = "y="}, false},
      {{.api_key = "k"}, true},
      {{.api_key = ""}, false},
      {{.body = R"({"service": {"name": "web"}})"}, true},
      {{.body = R"({"apply_now": false})"}, true},
      {{.body = R"({"service": {"name": "api"}})"}, false},
      {{.body = R"({"service": {"ports": [80, 443]}})"}, false},  // arrays exactly
      {{.body = R"({"service": {"missing": null}})"}, false},
      {{.body = "{not json"}, false},
  };
  for (const Case& c : cases) {
    // The pattern's texts are printed because the table has no case names, and a failure would
    // otherwise not say which row it came from.
    EXPECT_EQ(RequestMatches(request, c.pattern), c.want)
        << c.pattern.method << " " << c.pattern.path << " " << c.pattern.query << " "
        << c.pattern.body;
  }
  // A request without the key header counts as having sent an empty key. A pattern with api_key ""
  // therefore asks for a request without a key, which differs from leaving api_key unset.
  standin::Server::RecordedRequest keyless;
  keyless.method = "GET";
  EXPECT_TRUE(RequestMatches(keyless, {.api_key = ""}));
  EXPECT_FALSE(RequestMatches(keyless, {.api_key = "k"}));
}

// The limit counts lines, and a text within it is kept whole. Five lines with a limit of 2 leave
// "d" and "e" under a note that 3 were dropped.
TEST(TailLinesTest, KeepsTheLastLinesAndSaysHowManyWentMissing) {
  // Empty text stays empty and gets no line break, unlike the next case, where the unfinished last
  // line "b" is completed with one so that whatever is appended starts on a new line.
  EXPECT_EQ(TailLines("", 3), "");
  EXPECT_EQ(TailLines("a\nb", 3), "a\nb\n");
  EXPECT_EQ(TailLines("a\nb\nc\n", 3), "a\nb\nc\n");
  EXPECT_EQ(TailLines("a\nb\nc\nd\ne\n", 2), "[3 earlier lines left out]\nd\ne\n");
}

// The variable may hold a path or a bare name, and the error must repeat what it held so that the
// user sees which setting to correct.
TEST(FindTerraformTest, HonoursTheVariableAndNamesWhatIsMissing) {
  const char* saved = std::getenv("TF_ACC_TERRAFORM");
  // The value is copied before the first setenv, because a pointer from getenv may no longer be
  // valid once the variable has been changed.
  std::optional<std::string> restore = saved ? std::optional<std::string>(saved) : std::nullopt;

  // The last argument, 1, makes setenv overwrite a value that is already there; with 0 a
  // developer's own setting would stay and the test would look at that one.
  setenv("TF_ACC_TERRAFORM", "/nonexistent/terraform", 1);
  auto found = FindTerraform();
  ASSERT_FALSE(found.ok());
  EXPECT_THAT(found.status().message(), HasSubstr("/nonexistent/terraform"));

  // Without a slash the value is a command name to be searched for on the PATH, and the message
  // says so.
  setenv("TF_ACC_TERRAFORM", "no-such-terraform-here", 1);
  found = FindTerraform();
  ASSERT_FALSE(found.ok());
  EXPECT_THAT(found.status().message(),
              HasSubstr("no `no-such-terraform-here` executable on the PATH"));

  setenv("TF_ACC_TERRAFORM", "/bin/sh", 1);  // any executable will do here
  found = FindTerraform();
  ASSERT_TRUE(found.ok()) << found.status().message();
  // An absolute path to an executable comes back unchanged.
  EXPECT_EQ(*found, "/bin/sh");

  // A variable that was not set is removed again rather than set to "", since other tests in this
  // process read the same environment.
  if (restore) {
    setenv("TF_ACC_TERRAFORM", restore->c_str(), 1);
  } else {
    unsetenv("TF_ACC_TERRAFORM");
  }
}

}  // namespace
}  // namespace tf::acceptance
