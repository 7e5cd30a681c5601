/*
 * Tests the JSON conversion and the resource data built from it, all against one sample block. The
 * conversion tests compare a whole value and the messages of refused inputs. The later tests
 * follow that value through create, update, read and data source use, where defaults, computed
 * attributes and the added id come into play.
 */
#include "framework/sdk/testing/resource_data.h"

#include <string>
#include <vector>

#include "framework/sdk/block_view.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace framework::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Mixes primitives, a set, a map, a computed attribute and a nested block. The defaults, 2 for
// size and 8 for size_gb, are what later tests look for to tell whether defaults were applied.
Block GroupBlock() {
  return Block{
      {"name", Schema::String().Required()},
      {"size", Schema::Int().Optional().Default(Value::Int(2))},
      {"spot", Schema::Bool().Optional()},
      {"zones", Schema::SetOf(ValueType::kString).Optional()},
      {"labels", Schema::MapOf(ValueType::kString).Optional()},
      {"arn", Schema::String().Computed()},
      {"disk", Schema::SingleBlock(Block{
                                       {"size_gb", Schema::Int().Optional().Default(Value::Int(8))},
                                       {"kind", Schema::String().Optional()},
                                   })
                   .Optional()},
  };
}

TEST(ObjectFromJsonTest, BuildsAValueOfTheSchemasType) {
  const Block schema = GroupBlock();
  // The zones are given as b, a and expected as a, b, so the comparison relies on sets ignoring
  // order. No default is applied at this stage: size_gb stays null although its schema default is
  // 8.
  Value v = ObjectFromJson(schema, R"({"name": "g", "size": 3, "zones": ["b", "a"],
      "labels": {"team": "ops"}, "disk": [{"kind": "ssd"}], "spot": null})");
  EXPECT_EQ(
      v, Value::Object({
             {"name", Value::String("g")},
             {"size", Value::Int(3)},
             {"spot", Value()},
             {"zones", Value::Set({Value::String("a"), Value::String("b")})},
             {"labels", Value::Map({{"team", Value::String("ops")}})},
             {"arn", Value()},
             {"disk",
              Value::List({Value::Object({{"size_gb", Value()}, {"kind", Value::String("ssd")}})})},
         }));
}

TEST(ObjectFromJsonTest, RefusesWhatTheSchemaDoesNotDescribe) {
  const Block schema = GroupBlock();
  struct Case {
    const char* json;
    const char* message;
  };
  // Each message starts with the path to the bad item, counting list items from 0. The string "3"
  // is refused for size rather than converted, and a single block still has to be written as an
  // array.
  const std::vector<Case> cases = {
      {R"({"nmae": "g"})", "nmae: no such attribute"},
      {R"({"disk": [{"sise_gb": 1}]})", "disk.0.sise_gb: no such attribute"},
      {R"({"size": "3"})", "size: expected a JSON number"},
      {R"({"disk": {"kind": "ssd"}})", "disk: expected a JSON array"},
      {R"({"zones": [1]})", "zones.0: expected a JSON string"},
      {R"([])", "expected a JSON object"},
      {R"({"name": )", "not valid JSON"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    try {
      ObjectFromJson(schema, c.json);
      // Reached only when nothing was thrown, which would otherwise let the case pass unnoticed.
      ADD_FAILURE() << "accepted";
    } catch (const SchemaMismatch& e) {
      EXPECT_THAT(e.what(), HasSubstr(c.message));
    }
  }
}

TEST(NewResourceDataTest, CreateIsPlannedWithDefaultsAndUnknownComputed) {
  const Block schema = GroupBlock();
  // The null prior makes this a create. The empty disk object has a null size_gb until planning
  // fills in 8.
  ResourceData d =
      NewResourceData(schema, ObjectFromJson(schema, R"({"name": "g", "disk": [{}]})"), Value());
  EXPECT_EQ(d.String("name"), "g");
  EXPECT_EQ(d.Int("size"), 2);
  EXPECT_EQ(d.Single("disk")->Int("size_gb"), 8);
  // Get shows the unknown arn as an empty string, while State below still exposes it as unknown.
  EXPECT_TRUE(d.Get("arn") == Value::String(""));
  EXPECT_TRUE(d.Id().empty());
  d.SetId("g-1");
  EXPECT_EQ(d.State().Find("id")->string_value(), "g-1");  // the framework's id is there
  EXPECT_TRUE(d.State().Find("arn")->is_unknown());        // as planned; the server nulls it
}

TEST(NewResourceDataTest, UpdateKeepsPriorComputedAndReadSeesTheState) {
  const Block schema = GroupBlock();
  const Value prior = ObjectFromJson(schema, R"({"name": "g", "size": 2, "arn": "arn:1"})");
  // The new configuration does not mention arn, so its value has to come from the prior state.
  ResourceData update = NewResourceData(schema, ObjectFromJson(schema, R"({"name": "h"})"), prior);
  EXPECT_EQ(update.String("name"), "h");
  EXPECT_EQ(update.String("arn"), "arn:1");

  Value state = prior;
  // The id is set by hand because ObjectFromJson would refuse it: GroupBlock has no such
  // attribute, and NewResourceData adds it only to its own copy of the schema.
  state.mutable_attributes()["id"] = Value::String("g-1");
  ResourceData read = NewResourceData(schema, Value(), state);
  EXPECT_EQ(read.Id(), "g-1");
  EXPECT_EQ(read.String("name"), "g");
}

TEST(NewResourceDataTest, SettingStateErrorsGoToTheGivenLog) {
  const Block schema = GroupBlock();
  CapturedLog log;
  ResourceData d = NewDataSourceData(schema, Value(), &log);
  // One wrong type and one unknown name: each returns an error and also logs one line, in call
  // order. The failed Set leaves size at its default of 2, as checked at the end.
  EXPECT_FALSE(d.Set("size", Value::String("big")).ok());
  EXPECT_FALSE(d.Set("nope", Value::String("x")).ok());
  EXPECT_THAT(log.lines(),
              ElementsAre("[ERROR] setting state: size: expected a number, got a string",
                          "[ERROR] setting state: nope: no such attribute"));
  EXPECT_EQ(d.Int("size"), 2);  // data source configuration: defaults applied
}

}  // namespace
}  // namespace framework::testing
