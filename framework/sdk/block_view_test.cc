/*
 * Exercises typed reads of a block's values by attribute name, both through BlockView and through
 * ResourceData. The tests share one schema and one fully filled object, then vary the object:
 * every attribute filled, null or empty or unknown, one attribute at a time, or planned values
 * layered over a prior state. Nested blocks are reached by stepping from a view to the views of
 * its blocks, which carry their path for error messages. Wrong names and wrong kinds are expected
 * to throw SchemaMismatch instead of reading as zero.
 */
#include "framework/sdk/block_view.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "framework/sdk/resource_data.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace framework {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Pair;

// The schema covers strings, an integer, a boolean, a list, a set, a map and blocks. Only
// idle_time_mins has a default, so it is the one attribute that can tell null from unknown. A list
// of blocks sits inside the single block so that paths two levels deep can be checked.
Block RuleBlock() {
  return Block{
      {"name", Schema::String().Required()},
      {"idle_time_mins", Schema::Int().Optional().Default(Value::Int(15))},
      {"disabled", Schema::Bool().Optional()},
      {"domains", Schema::ListOf(ValueType::kString).Optional()},
      {"zones", Schema::SetOf(ValueType::kString).Optional()},
      {"labels", Schema::MapOf(ValueType::kString).Optional()},
      {"filter", Schema::SingleBlock(
                     Block{
                         {"resource_id", Schema::String().Optional()},
                         {"tag", Schema::ListOfBlocks(Block{
                                                          {"key", Schema::String().Required()},
                                                          {"value", Schema::String().Optional()},
                                                      })
                                     .Optional()},
                     })
                     .Optional()},
  };
}

// Passing "" gives a known empty string, not a null; the IsSet check on the second tag depends on
// this.
Value Tag(const char* key, const char* value) {
  return Value::Object({{"key", Value::String(key)}, {"value", Value::String(value)}});
}

// The values are chosen to show conversions and order: 30.9 for an integer attribute, domains out
// of alphabetical order, and the single filter block held as a list of one object.
Value FilledRule() {
  return Value::Object({
      {"name", Value::String("web")},
      {"idle_time_mins", Value::Double(30.9)},
      {"disabled", Value::Bool(true)},
      {"domains", Value::List({Value::String("b.example"), Value::String("a.example")})},
      {"zones", Value::Set({Value::String("z1"), Value::String("z2")})},
      {"labels", Value::Map({{"team", Value::String("ops")}})},
      {"filter", Value::List({Value::Object({
                     {"resource_id", Value::String("i-1")},
                     {"tag", Value::List({Tag("env", "prod"), Tag("app", "")})},
                 })})},
  });
}

TEST(BlockViewTest, ReadsEveryKindByName) {
  const Block schema = RuleBlock();
  BlockView rule(schema, FilledRule());
  EXPECT_EQ(rule.String("name"), "web");
  EXPECT_EQ(rule.Int("idle_time_mins"), 30);  // the fraction is dropped
  EXPECT_TRUE(rule.Bool("disabled"));
  // ElementsAre compares position by position, so a read that sorted the list would fail here.
  EXPECT_THAT(rule.Strings("domains"), ElementsAre("b.example", "a.example"));
  EXPECT_THAT(rule.Strings("zones"), ElementsAre("z1", "z2"));
  EXPECT_THAT(rule.StringMap("labels"), ElementsAre(Pair("team", "ops")));

  // The has_value assertion must come before the dereferences below, because an absent block
  // yields an empty optional.
  std::optional<BlockView> filter = rule.Single("filter");
  ASSERT_TRUE(filter.has_value());
  EXPECT_EQ(filter->String("resource_id"), "i-1");
  std::vector<BlockView> tags = filter->Blocks("tag");
  ASSERT_EQ(tags.size(), 2u);
  EXPECT_EQ(tags[0].String("key"), "env");
  EXPECT_EQ(tags[1].String("key"), "app");
  // The value of this tag is "", which is known but zero, so it counts as not set.
  EXPECT_FALSE(tags[1].IsSet("value"));
  // A single block still takes an index step: filter is element 0 of its list, and the second tag
  // is element 1, giving filter.0.tag.1.
  EXPECT_EQ(tags[1].path(), "filter.0.tag.1");
  EXPECT_EQ(rule.Raw("labels"), Value::Map({{"team", Value::String("ops")}}));
}

TEST(BlockViewTest, UnsetAndUnknownReadAsZeroOrDefault) {
  const Block schema = RuleBlock();
  // Only these three attributes are unknown; the others are absent, so this object also covers a
  // mix of unknown and missing values.
  const Value unknowns = Value::Object({
      {"name", Value::Unknown()},
      {"idle_time_mins", Value::Unknown()},
      {"filter", Value::Unknown()},
  });
  // The three objects are a null one, one without attributes and the one with unknowns. The trace
  // names the object in a failure, since the expectations are shared.
  for (const Value& object : {Value(), Value::Object({}), unknowns}) {
    SCOPED_TRACE(object.DebugString());
    BlockView rule(schema, object);
    EXPECT_EQ(rule.String("name"), "");
    EXPECT_FALSE(rule.IsSet("name"));
    // The default stands in for a null or absent value but not for an unknown one: the first two
    // objects read 15, the third reads 0.
    EXPECT_EQ(rule.Int("idle_time_mins"), object == unknowns ? 0 : 15);
    // IsSet looks at the value held, not at the default, so it is false even where Int returns 15.
    EXPECT_FALSE(rule.IsSet("idle_time_mins"));
    EXPECT_FALSE(rule.Bool("disabled"));
    EXPECT_TRUE(rule.Strings("domains").empty());
    EXPECT_TRUE(rule.StringMap("labels").empty());
    EXPECT_FALSE(rule.Single("filter").has_value());
    EXPECT_TRUE(rule.Raw("disabled").is_null());
  }
}

TEST(BlockViewTest, IsSetMeansKnownAndNotZero) {
  const Block schema = RuleBlock();
  struct Case {
    const char* name;
    Value value;
    bool want;
  };
  // For collections the element count decides, not what the elements hold: a list with one empty
  // string is set, and so is a filter list with one null block, while an empty list or map is not.
  const std::vector<Case> cases = {
      {"name", Value::String(""), false},       {"name", Value::String("x"), true},
      {"idle_time_mins", Value::Int(0), false}, {"idle_time_mins", Value::Int(5), true},
      {"disabled", Value::Bool(false), false},  {"disabled", Value::Bool(true), true},
      {"domains", Value::List({}), false},      {"domains", Value::List({Value::String("")}), true},
      {"labels", Value::Map({}), false},        {"filter", Value::List({Value()}), true},
      {"name", Value::Unknown(), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " = " + c.value.DebugString());
    // Each object holds only the attribute under test, so no other value can influence the result.
    EXPECT_EQ(BlockView(schema, Value::Object({{c.name, c.value}})).IsSet(c.name), c.want);
  }
}

TEST(BlockViewTest, MisspeltNameOrWrongKindThrowsWithThePath) {
  const Block schema = RuleBlock();
  BlockView rule(schema, FilledRule());
  // This view starts at the first tag, so errors raised through it must carry the prefix
  // filter.0.tag.0 before the attribute name.
  BlockView tag = rule.Single("filter")->Blocks("tag")[0];
  struct Case {
    // The read is stored as a callable so that it runs inside the try block below and not while
    // the table is built.
    std::function<void()> read;
    const char* message;
  };
  // The lambdas capture rule and tag by reference; both are declared earlier and so outlive the
  // table.
  const std::vector<Case> cases = {
      {[&] { rule.String("nmae"); }, "nmae: no such attribute"},
      {[&] { rule.IsSet("nmae"); }, "nmae: no such attribute"},
      {[&] { rule.Raw("nmae"); }, "nmae: no such attribute"},
      {[&] { tag.String("kye"); }, "filter.0.tag.0.kye: no such attribute"},
      {[&] { rule.Int("name"); }, "name is a string, read as an integer"},
      {[&] { rule.String("idle_time_mins"); }, "idle_time_mins is an integer, read as a string"},
      {[&] { rule.Bool("domains"); }, "domains is a list, read as a boolean"},
      {[&] { rule.Blocks("domains"); }, "domains is a list, read as blocks"},
      {[&] { rule.Single("labels"); }, "labels is a map, read as blocks"},
      {[&] { rule.Strings("filter"); }, "filter is a list of blocks, read as strings"},
      {[&] { rule.StringMap("zones"); }, "zones is a set, read as a map of strings"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    // Catching by hand gives access to the message, which is matched as a substring so that text
    // around it may vary. A read that returns normally reaches ADD_FAILURE.
    try {
      c.read();
      ADD_FAILURE() << "no SchemaMismatch";
    } catch (const SchemaMismatch& e) {
      EXPECT_THAT(e.what(), HasSubstr(c.message));
    }
  }
}

TEST(BlockViewTest, NestedViewsOutliveTheirSchemaAndData) {
  // Declared outside the inner scope so that the views survive the schema and the ResourceData
  // they came from.
  std::vector<BlockView> tags;
  {
    // The schema is destroyed together with d at the closing brace, so the reads after it succeed
    // only if the views keep what they need alive.
    auto schema = std::make_unique<Block>(RuleBlock());
    ResourceData d(*schema, FilledRule(), Value());
    tags = d.Single("filter")->Blocks("tag");
  }
  ASSERT_EQ(tags.size(), 2u);
  EXPECT_EQ(tags[0].String("value"), "prod");
}

TEST(ResourceDataTypedTest, ReadsWithGetPrecedenceAndChecksNames) {
  const Block schema = RuleBlock();
  const Value prior = FilledRule();
  // The planned object differs from the prior one in three ways: name is changed, idle_time_mins
  // is explicitly null, and disabled, true in the prior state, is missing.
  const Value planned =
      Value::Object({{"name", Value::String("api")}, {"idle_time_mins", Value()}});
  ResourceData d(schema, planned, prior);
  EXPECT_EQ(d.String("name"), "api");      // planned over prior
  EXPECT_EQ(d.Int("idle_time_mins"), 15);  // planned null: default, not prior
  EXPECT_FALSE(d.Bool("disabled"));        // absent from planned values
  // A failed write would make the next expectation misleading, hence the assertion on the status.
  ASSERT_TRUE(d.Set("name", Value::String("written")).ok());
  EXPECT_EQ(d.String("name"), "written");  // written over planned

  ResourceData read(schema, Value(), prior);  // a read: the prior state
  EXPECT_EQ(read.String("name"), "web");
  EXPECT_EQ(read.Single("filter")->Blocks("tag").size(), 2u);
  // The name check applies here too: the misspelt "filters" throws instead of returning no blocks.
  EXPECT_THROW(read.Blocks("filters"), SchemaMismatch);
}

}  // namespace
}  // namespace framework
