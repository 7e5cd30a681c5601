/*
 * Tests the reconcile hooks at two levels: called directly with a prior and a next value, and
 * through ResourceData::Set on a block that nests a hooked list inside a single block. The Set
 * tests contrast an object that has a prior state, where hooks choose the stored form, with one
 * that has none, where the written value is stored as it is.
 */
#include "framework/sdk/reconcile.h"

#include <string>
#include <vector>

#include "framework/sdk/resource_data.h"
#include "framework/sdk/schema.h"
#include "gtest/gtest.h"

namespace framework {
namespace {

Value Tag(const char* key, const char* value = "v") {
  return Value::Object({{"key", Value::String(key)}, {"value", Value::String(value)}});
}

Value Tags(std::vector<Value> items) { return Value::List(std::move(items)); }

TEST(KeepPriorOrderTest, PriorOrderThenNewKeysInByteOrder) {
  struct Case {
    const char* name;
    Value prior;
    Value next;
    Value want;
  };
  const std::vector<Case> cases = {
      {"service sorted, prior not", Tags({Tag("b"), Tag("a")}), Tags({Tag("a"), Tag("b")}),
       Tags({Tag("b"), Tag("a")})},
      {"new keys after, sorted", Tags({Tag("m")}), Tags({Tag("z"), Tag("m"), Tag("c")}),
       Tags({Tag("m"), Tag("c"), Tag("z")})},
      {"vanished keys go", Tags({Tag("b"), Tag("x"), Tag("a")}), Tags({Tag("a"), Tag("b")}),
       Tags({Tag("b"), Tag("a")})},
      {"changed value kept in its place", Tags({Tag("b"), Tag("a")}),
       Tags({Tag("a", "new"), Tag("b")}), Tags({Tag("b"), Tag("a", "new")})},
      {"no prior: byte order", Value(), Tags({Tag("b"), Tag("B"), Tag("a")}),
       Tags({Tag("B"), Tag("a"), Tag("b")})},
      {"null stays null", Tags({Tag("a")}), Value(), Value()},
  };
  // One hook serves all the cases, so they also rely on it keeping nothing between calls.
  ReconcileFunc hook = KeepPriorOrder("key");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(hook(c.prior, c.next), c.want);
  }
}

TEST(KeepPriorWhenTest, KeepsPriorOnlyWhenEquivalent) {
  ReconcileFunc same_ignoring_trailing_space = KeepPriorWhen([](const Value& p, const Value& n) {
    std::string a = p.string_value(), b = n.string_value();
    while (!a.empty() && a.back() == ' ') a.pop_back();
    while (!b.empty() && b.back() == ' ') b.pop_back();
    // The kinds must match too, so that a null prior is not taken for an empty string; the last
    // expectation below covers that.
    return p.kind() == n.kind() && a == b;
  });
  EXPECT_EQ(same_ignoring_trailing_space(Value::String("x  "), Value::String("x")),
            Value::String("x  "));
  EXPECT_EQ(same_ignoring_trailing_space(Value::String("x"), Value::String("y")),
            Value::String("y"));
  EXPECT_EQ(same_ignoring_trailing_space(Value(), Value::String("")), Value::String(""));
}

// A rule whose service answers put tags in key order and write the default
// idle time back even when the configuration left it out.
Block RuleBlock() {
  auto default_when_unset = KeepPriorWhen([](const Value& prior, const Value& next) {
    // The prior must be null: 15 written over a prior 20 is a real change and is stored.
    return prior.is_null() && next == Value::Int(15);
  });
  Block tag{{"key", Schema::String().Required()},
            {"value", Schema::String().Optional().Reconcile(
                          KeepPriorWhen([](const Value& p, const Value& n) {
                            // Keeps a prior "" when the service leaves the value out; a null after
                            // "v" is still stored as null.
                            return p == Value::String("") && n.is_null();
                          }))}};
  return Block{
      {"id", Schema::String().Optional().Computed()},
      {"idle", Schema::Int().Optional().Reconcile(default_when_unset)},
      {"filter", Schema::SingleBlock(Block{
                                         {"tag", Schema::ListOfBlocks(tag).Optional().Reconcile(
                                                     KeepPriorOrder("key"))},
                                     })
                     .Optional()},
  };
}

Value Rule(Value idle, Value tags) {
  // A single nested block is stored as a list of one object, hence the list around the filter.
  return Value::Object({{"id", Value::String("1")},
                        {"idle", std::move(idle)},
                        {"filter", Value::List({Value::Object({{"tag", std::move(tags)}})})}});
}

TEST(ReconcileSetTest, HooksRunAtEveryDepthAgainstThePriorState) {
  // This constructor borrows the block, so the schema must outlive d.
  const Block schema = RuleBlock();
  const Value prior = Rule(Value(), Tags({Tag("b", ""), Tag("a")}));
  ResourceData d(schema, Value(), prior);
  ASSERT_TRUE(d.Set("idle", Value::Int(15)).ok());
  // The service gives a before b, and b has no value. Conversion fills that value with null, the
  // list hook restores the order b, a, and the item hook then compares b's null with the prior ""
  // and keeps "".
  Value service_tags = Tags({Tag("a"), Value::Object({{"key", Value::String("b")}})});
  ASSERT_TRUE(d.Set("filter", Value::List({Value::Object({{"tag", service_tags}})})).ok());
  // Reordered by the list's hook first, then the item hooks align b with b.
  EXPECT_EQ(d.State(), Rule(Value(), Tags({Tag("b", ""), Tag("a")})));
}

TEST(ReconcileSetTest, RealChangesAndCreatesStoreTheWrittenValue) {
  const Block schema = RuleBlock();
  ResourceData update(schema, Value(), Rule(Value(), Tags({Tag("a")})));
  ASSERT_TRUE(update.Set("idle", Value::Int(20)).ok());
  EXPECT_EQ(update.Get("idle"), Value::Int(20));

  // Without a prior state no hook runs at all. The tags stay b, a, although KeepPriorOrder called
  // with a null prior would sort them to a, b.
  ResourceData create(schema, Rule(Value(), Tags({})), Value());
  ASSERT_TRUE(create.Set("idle", Value::Int(15)).ok());
  ASSERT_TRUE(
      create.Set("filter", Value::List({Value::Object({{"tag", Tags({Tag("b"), Tag("a")})}})}))
          .ok());
  // The state's `id` is taken from the ID, which starts empty without a prior state.
  create.SetId("1");
  EXPECT_EQ(create.State(), Rule(Value::Int(15), Tags({Tag("b"), Tag("a")})));
}

}  // namespace
}  // namespace framework
