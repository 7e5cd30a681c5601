/*
 * Checks how ResourceData reads, converts and stores values against a Block, and how Schema and
 * Block behave as declarations. A ResourceData is built from a block, the current (planned) values
 * and the prior state, with a null Value where one of these is absent. The tests then compare what
 * its reads return before and after Set and SetId. Most ResourceData tests share TestBlock, so an
 * attribute added to its nested blocks also changes the zero-filled shapes they expect. The
 * SchemaTest cases declare blocks of their own, since they look at the declarations and not at
 * stored values.
 */
#include "framework/sdk/resource_data.h"

#include <string>
#include <vector>

#include "framework/sdk/testing/resource_data.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace framework {
namespace {

// Offers one attribute for each shape the tests need: the three primitives, a list, set and map of
// strings, a single block, a list of blocks and a set of blocks. `id` is a string here, which the
// tests of Id and State depend on; a numeric `id` behaves differently and gets its own block
// further down.
Block TestBlock() {
  return Block{
      {"id", Schema::String().Optional().Computed()},
      {"name", Schema::String().Optional()},
      {"size", Schema::Int().Optional()},
      {"enabled", Schema::Bool().Optional()},
      {"labels", Schema::ListOf(ValueType::kString).Optional()},
      {"zones", Schema::SetOf(ValueType::kString).Optional()},
      {"tags", Schema::MapOf(ValueType::kString).Optional()},
      {"filter", Schema::SingleBlock(Block{
                                         {"resource_id", Schema::String().Optional()},
                                         {"tag", Schema::ListOfBlocks(Block{
                                                     {"key", Schema::String().Required()},
                                                     {"value", Schema::String().Required()},
                                                 })},
                                     })
                     .Optional()},
      {"items", Schema::ListOfBlocks(Block{
                                         {"id", Schema::Int()},
                                         {"name", Schema::String()},
                                         {"domains", Schema::ListOf(ValueType::kString)},
                                         {"disabled", Schema::Bool()},
                                     })
                    .Computed()},
      {"volumes", Schema::SetOfBlocks(Block{
                                          {"device", Schema::String().Optional()},
                                          {"size", Schema::Int().Optional()},
                                      })
                      .Optional()},
  };
}

// An attribute left out of `attrs` is absent from the object, which is a different input from one
// that is present with a null Value().
Value Obj(Value::Attributes attrs) { return Value::Object(std::move(attrs)); }
Value Str(const char* s) { return Value::String(s); }
// Returns a list, never a set, so passing the result to Set for `zones` also exercises the
// conversion from list to set.
Value Strings(std::vector<std::string> items) {
  Value::Elements out;
  for (auto& s : items) out.push_back(Value::String(s));
  return Value::List(std::move(out));
}

// Each row stores one value as the current value and reads it back. Null, unknown and zero values
// all come back as the schema's zero value with a false flag: a size of -4 gives (-4, true), while
// 0 and unknown both give (0, false).
TEST(ResourceDataTest, GetOkFlagsValuesThatAreKnownAndNotZero) {
  struct Case {
    const char* attr;
    Value stored;
    Value want;
    // False does not mean "absent": a stored 0 or false gives the same flag as a null, so callers
    // cannot tell these apart through GetOk.
    bool want_set;
  };
  // Stored with `id` alone. The read is expected to fill in the other three attributes declared
  // for `items`, which gives item_shaped.
  const Value item = Obj({{"id", Value::Int(1)}});
  const Value item_shaped = Obj({{"id", Value::Int(1)},
                                 {"name", Str("")},
                                 {"domains", Value::List({})},
                                 {"disabled", Value::Bool(false)}});
  const std::vector<Case> cases = {
      {"name", Str(""), Str(""), false},
      {"name", Str("x"), Str("x"), true},
      {"name", Value(), Str(""), false},
      {"name", Value::Unknown(), Str(""), false},
      {"size", Value::Int(0), Value::Int(0), false},
      {"size", Value::Int(-4), Value::Int(-4), true},
      {"size", Value::Unknown(), Value::Int(0), false},
      {"enabled", Value::Bool(false), Value::Bool(false), false},
      {"enabled", Value::Bool(true), Value::Bool(true), true},
      {"enabled", Value(), Value::Bool(false), false},
      {"labels", Value::List({}), Value::List({}), false},
      {"labels", Strings({"a"}), Strings({"a"}), true},
      {"labels", Value(), Value::List({}), false},
      {"zones", Value::Set({}), Value::Set({}), false},
      {"zones", Value::Set({Str("a")}), Value::Set({Str("a")}), true},
      {"tags", Value::Map({}), Value::Map({}), false},
      {"tags", Value::Map({{"k", Str("v")}}), Value::Map({{"k", Str("v")}}), true},
      {"tags", Value(), Value::Map({}), false},
      {"items", Value::List({}), Value::List({}), false},
      {"items", Value::List({item}), Value::List({item_shaped}), true},
      {"items", Value::Unknown(), Value::List({}), false},
  };
  const Block block = TestBlock();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.attr) + " = " + c.stored.DebugString());
    // The prior state is null, so a zero value in the result can only come from the schema and not
    // from a fallback.
    ResourceData data(block, Obj({{c.attr, c.stored}}), Value());
    auto [value, set] = data.GetOk(c.attr);
    EXPECT_EQ(value, c.want) << value.DebugString();
    EXPECT_EQ(set, c.want_set);
    // Get has to agree with the first half of GetOk, also in the rows where the flag is false.
    EXPECT_EQ(data.Get(c.attr), c.want);
  }
}

TEST(ResourceDataTest, ReadsWrittenThenCurrentThenPriorThenZero) {
  const Block block = TestBlock();
  // Holds `size` as well as `name`, so that a wrong fallback would show: with current values that
  // lack `size`, the read must give 0 and not this 3.
  const Value prior = Obj({{"name", Str("prior")}, {"size", Value::Int(3)}});

  ResourceData with_current(block, Obj({{"name", Str("current")}}), prior);
  EXPECT_EQ(with_current.Get("name"), Str("current"));
  // Current values are authoritative: an attribute they leave null does not
  // fall back to the prior state.
  EXPECT_EQ(with_current.Get("size"), Value::Int(0));
  ASSERT_TRUE(with_current.Set("name", Str("written")).ok());
  EXPECT_EQ(with_current.Get("name"), Str("written"));

  // With no current values at all, reads do reach the prior state. The same `size` that read as 0
  // above is 3 here.
  ResourceData prior_only(block, Value(), prior);
  EXPECT_EQ(prior_only.Get("name"), Str("prior"));
  EXPECT_EQ(prior_only.Get("size"), Value::Int(3));

  ResourceData empty(block, Value(), Value());
  EXPECT_EQ(empty.GetOk("name"), std::make_pair(Str(""), false));
  // A name outside the block has no schema to take a zero value from, so the result is null and
  // not an error.
  EXPECT_EQ(empty.Get("no_such_attribute"), Value());
}

// Nulls and unknowns are replaced at each level of nesting and not just at the top: here one sits
// directly in `filter` and one a level deeper, in `tag`.
TEST(ResourceDataTest, NestedBlocksReadAsTablesWithEveryAttribute) {
  const Block block = TestBlock();
  // A single block is still stored as a list, here with one element, because SingleBlock is a list
  // with max_items 1.
  Value filter = Value::List({Obj({
      {"resource_id", Value()},
      {"tag", Value::List({Obj({{"key", Str("env")}, {"value", Value::Unknown()}})})},
  })});
  ResourceData data(block, Obj({{"filter", filter}}), Value());
  Value want = Value::List({Obj({
      {"resource_id", Str("")},
      {"tag", Value::List({Obj({{"key", Str("env")}, {"value", Str("")}})})},
  })});
  EXPECT_EQ(data.Get("filter"), want) << data.Get("filter").DebugString();
}

// A stable order makes two equal sets compare equal element by element, whichever way round they
// were written.
TEST(ResourceDataTest, SetsReadInTheSameOrderWhateverTheWriteOrder) {
  const Block block = TestBlock();
  ResourceData a(block, Value(), Value());
  ResourceData b(block, Value(), Value());
  // Written as a list of four with "a" twice, while `b` gets a real set of three in another order.
  // Both must end up with the same three elements.
  ASSERT_TRUE(a.Set("zones", Strings({"b", "a", "c", "a"})).ok());
  ASSERT_TRUE(b.Set("zones", Value::Set({Str("c"), Str("a"), Str("b")})).ok());
  const Value za = a.Get("zones");
  const Value zb = b.Get("zones");
  ASSERT_EQ(za.elements().size(), 3u);  // the duplicate "a" is dropped
  EXPECT_EQ(za.elements(), zb.elements());

  // Each element sets just the attribute that the other one leaves out, and `b` gets them in
  // reverse. The ordering therefore has to cope with objects that do not share a filled-in
  // attribute.
  ASSERT_TRUE(
      a.Set("volumes", Value::List({Obj({{"device", Str("x")}}), Obj({{"size", Value::Int(2)}})}))
          .ok());
  ASSERT_TRUE(
      b.Set("volumes", Value::List({Obj({{"size", Value::Int(2)}}), Obj({{"device", Str("x")}})}))
          .ok());
  EXPECT_EQ(a.Get("volumes").elements(), b.Get("volumes").elements());
  EXPECT_EQ(a.Get("volumes").elements().size(), 2u);
}

// Lists the conversions that Set makes without an error: tuple to list, object to map, map to
// nested block, and fractional number to integer. They apply inside blocks too, where an `id` of
// 7.5 becomes 7.
TEST(ResourceDataTest, SetConvertsIntoTheAttributeType) {
  struct Case {
    const char* attr;
    Value in;
    Value want;
  };
  // Fractions are cut off toward zero: 12.9 becomes 12 and -3.7 becomes -3, where rounding down
  // would give -4. The large integer is 2^53 + 1, which a double cannot hold, so it would come
  // back changed if integers passed through floating point.
  const std::vector<Case> cases = {
      {"size", Value::Double(12.9), Value::Int(12)},
      {"size", Value::Double(-3.7), Value::Int(-3)},
      {"size", Value::Int(9007199254740993), Value::Int(9007199254740993)},
      {"name", Str("n"), Str("n")},
      {"enabled", Value::Bool(true), Value::Bool(true)},
      {"labels", Value::Tuple({Str("x"), Str("y")}), Strings({"x", "y"})},
      {"tags", Obj({{"k", Str("v")}}), Value::Map({{"k", Str("v")}})},
      {"items",
       Value::List(
           {Value::Map({{"id", Value::Double(7.5)}, {"domains", Value::Tuple({Str("d")})}})}),
       Value::List({Obj({{"id", Value::Int(7)},
                         {"name", Str("")},
                         {"domains", Strings({"d"})},
                         {"disabled", Value::Bool(false)}})})},
      {"items", Value(), Value::List({})},
  };
  const Block block = TestBlock();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.attr) + " <- " + c.in.DebugString());
    // Writes the value once from a const reference and once from a temporary, since the two may
    // take different paths and must store the same. Value(c.in) is a fresh copy, so the row stays
    // intact for other uses.
    for (bool moved : {false, true}) {
      ResourceData data(block, Obj({{"name", Str("before")}}), Value());
      Status s = moved ? data.Set(c.attr, Value(c.in)) : data.Set(c.attr, c.in);
      ASSERT_TRUE(s.ok()) << s.message();
      EXPECT_EQ(data.Get(c.attr), c.want) << data.Get(c.attr).DebugString();
    }
  }
}

// Writing null counts as a write: the read gives the zero value and does not fall back to the
// current "x".
TEST(ResourceDataTest, NullClearsAnAttribute) {
  const Block block = TestBlock();
  ResourceData data(block, Obj({{"name", Str("x")}}), Value());
  ASSERT_TRUE(data.Set("name", Value()).ok());
  EXPECT_EQ(data.GetOk("name"), std::make_pair(Str(""), false));
  // State keeps the null that was written, where Get and GetOk show the zero value in its place.
  EXPECT_TRUE(data.State().Find("name")->is_null());
}

// A failed write has to report the same text twice, as the returned status and as a log line, and
// must leave the attribute in a defined condition. The path in the message is dotted, with list
// positions and map keys as its parts.
TEST(ResourceDataTest, SetFailuresNameThePathAndAreLogged) {
  struct Case {
    const char* attr;
    Value in;
    std::string want_error;
    Value want_after;  // what Get returns after the failed write
  };
  // Placed ahead of a faulty element in one row, to show that it survives the failure and reads
  // back zero-filled.
  const Value good_item = Obj({{"id", Value::Int(1)}});
  const Value good_item_shaped = Obj({{"id", Value::Int(1)},
                                      {"name", Str("")},
                                      {"domains", Value::List({})},
                                      {"disabled", Value::Bool(false)}});
  // Positions count from 0, so `items.1.name` is the second element. An element that holds the
  // fault itself is dropped whole: a bad value at `items.0.domains.0` leaves `items` empty, not
  // with a half-filled first item. For `labels`, the list "a", 1 stores "a" and so replaces "old",
  // whereas a plain string leaves "old" in place.
  const std::vector<Case> cases = {
      {"name", Value::Int(3), "name: expected a string, got a number", Str("before")},
      {"size", Str("12"), "size: expected a number, got a string", Value::Int(0)},
      {"enabled", Str("true"), "enabled: expected a bool, got a string", Value::Bool(false)},
      // The wrong overall shape changes nothing.
      {"labels", Str("x"), "labels: expected a list, got a string", Strings({"old"})},
      {"items", Value::Map({}), "items: expected a list, got a map", Value::List({})},
      // A fault inside a list keeps what was written before it.
      {"labels", Value::List({Str("a"), Value::Int(1)}),
       "labels.1: expected a string, got a number", Strings({"a"})},
      {"items", Value::List({good_item, Obj({{"name", Value::Int(5)}})}),
       "items.1.name: expected a string, got a number", Value::List({good_item_shaped})},
      {"items", Value::List({Obj({{"cloud_account_id", Str("x")}})}),
       "items.0.cloud_account_id: no such attribute", Value::List({})},
      {"items", Value::List({Str("x")}), "items.0: expected a table, got a string",
       Value::List({})},
      {"items", Value::List({Obj({{"domains", Value::List({Value::Bool(true)})}})}),
       "items.0.domains.0: expected a string, got a bool", Value::List({})},
      {"tags", Value::Map({{"k", Value::Int(1)}}), "tags.k: expected a string, got a number",
       Value::Map({})},
      {"missing", Str("x"), "missing: no such attribute", Value()},
  };
  const Block block = TestBlock();
  for (const Case& c : cases) {
    for (bool moved : {false, true}) {
      SCOPED_TRACE(std::string(c.attr) + " <- " + c.in.DebugString() + (moved ? " (moved)" : ""));
      // Declared before `data`, which is given its address, so that the log is destroyed after the
      // object that points to it.
      testing::CapturedLog log;
      // The values stored beforehand tell the two kinds of failure apart: `labels` reads "old" if
      // the write changed nothing, and something else if part of it was stored.
      ResourceData data(block, Obj({{"name", Str("before")}, {"labels", Strings({"old"})}}),
                        Value(), &log);
      Status s = moved ? data.Set(c.attr, Value(c.in)) : data.Set(c.attr, c.in);
      ASSERT_FALSE(s.ok());
      EXPECT_EQ(s.message(), c.want_error);
      // ElementsAre with one argument also demands that there is exactly one line, so an error
      // logged at two levels of nesting would fail here.
      EXPECT_THAT(log.lines(), ::testing::ElementsAre("[ERROR] setting state: " + c.want_error));
      EXPECT_EQ(data.Get(c.attr), c.want_after) << data.Get(c.attr).DebugString();
    }
  }
}

TEST(ResourceDataTest, IdComesFromSetIdElsePriorStateAndIsMirroredIntoState) {
  const Block block = TestBlock();
  // An unknown `id` in the plan, as for an object not yet created, counts as no id.
  ResourceData fresh(block, Obj({{"id", Value::Unknown()}}), Value());
  EXPECT_EQ(fresh.Id(), "");
  EXPECT_FALSE(fresh.IdWasSet());

  ResourceData existing(block, Value(), Obj({{"id", Str("42")}, {"name", Str("n")}}));
  EXPECT_EQ(existing.Id(), "42");
  existing.SetId("43");
  EXPECT_TRUE(existing.IdWasSet());
  EXPECT_EQ(existing.Id(), "43");
  // With null current values, a single Set must not hide the rest of the prior state: the state
  // below combines `size` from this write, `name` from the prior state and the id from SetId.
  ASSERT_TRUE(existing.Set("size", Value::Int(2)).ok());
  Value state = existing.State();
  EXPECT_EQ(*state.Find("id"), Str("43"));
  EXPECT_EQ(*state.Find("name"), Str("n"));
  EXPECT_EQ(*state.Find("size"), Value::Int(2));
  // An attribute that was neither written nor in the prior state is present in the state as null,
  // not missing and not an empty list.
  EXPECT_TRUE(state.Find("labels")->is_null());
  // `state` was read before this call and serves as the yardstick for what TakeState hands over.
  EXPECT_EQ(existing.TakeState(), state);

  existing.SetId("");
  EXPECT_EQ(existing.Id(), "");
}

// The id is mirrored only into an attribute that the block declares. SetId must not add an `id`
// that the block's type does not have.
TEST(ResourceDataTest, StateWithoutIdAttributeHasNoId) {
  Block block{{"token", Schema::String().Required()}};
  ResourceData data(block, Obj({{"token", Str("t")}}), Value());
  data.SetId("x");
  Value state = data.State();
  EXPECT_EQ(state.Find("id"), nullptr);
  EXPECT_EQ(*state.Find("token"), Str("t"));
}

// A block whose `id` is a number keeps it as the type's own attribute.
TEST(ResourceDataTest, NumericIdAttributeIsNotTheIdsMirror) {
  Block block{{"id", Schema::Int().Optional().Computed()}, {"name", Schema::String().Optional()}};
  ResourceData data(block, Obj({{"id", Value::Int(7)}}), Value());
  data.SetId("-");
  EXPECT_EQ(*data.State().Find("id"), Value::Int(7));
  ASSERT_TRUE(data.Set("id", Value::Int(8)).ok());
  EXPECT_EQ(*data.State().Find("id"), Value::Int(8));
  // The two are independent in both directions: SetId left the number 7 alone, and writing 8
  // through Set has not changed the id.
  EXPECT_EQ(data.Id(), "-");
}

// A Block takes a temporary Schema over whole, and copies a named one: the
// same declaration may go into several entries, and a chain of modifiers on
// a named Schema changes it but must not leave it empty.
TEST(SchemaTest, BlockEntriesCopyNamedSchemasAndTakeTemporariesWhole) {
  const Schema shared = Schema::String().Optional().Description("shared text");
  // Named and not const on purpose: base.Optional() in the list below picks the overload for named
  // objects, which changes `base` itself and returns a reference to it. Entries are evaluated in
  // order, so "c" copies `base` after that change.
  Schema base = Schema::Int().Description("base text");
  ReconcileFunc keep_prior = [](const Value& prior, Value) { return prior; };
  const Block block{
      {"a", shared},
      {"b", base.Optional()},
      {"c", base},
      {"d", Schema::SetOfBlocks(Block{{"x", Schema::Bool().Required()}})
                .Optional()
                .MinItems(1)
                .MaxItems(3)
                .AtLeastOneOf({"d.0.x", "c"})
                .Sensitive()
                .Reconcile(keep_prior)
                .Description("nested")},
      {"e", Schema::Int().Optional().Computed().Default(Value::Int(7)).Description("e text")},
      {"a", Schema::Bool().Description("a second a")},
  };
  // Had an entry moved from a named Schema instead of copying it, the description here would no
  // longer be intact.
  EXPECT_EQ(shared.description, "shared text");
  EXPECT_EQ(base.description, "base text");
  EXPECT_TRUE(base.optional);
  // Six entries go in, two of them named "a", which leaves five.
  ASSERT_EQ(block.attributes().size(), 5u);

  // Of two entries with the same name, the first counts.
  EXPECT_EQ(block.Find("a")->type, ValueType::kString);
  EXPECT_EQ(block.Find("a")->description, "shared text");
  EXPECT_TRUE(block.Find("b")->optional);
  EXPECT_EQ(block.Find("b")->description, "base text");
  EXPECT_EQ(block.Find("c")->description, "base text");

  const Schema& d = *block.Find("d");
  EXPECT_EQ(d.type, ValueType::kSet);
  ASSERT_TRUE(d.is_block());
  ASSERT_NE(d.element_block->Find("x"), nullptr);
  EXPECT_TRUE(d.element_block->Find("x")->required);
  EXPECT_TRUE(d.optional && d.sensitive);
  EXPECT_EQ(d.min_items, 1);
  EXPECT_EQ(d.max_items, 3);
  EXPECT_EQ(d.at_least_one_of, (std::vector<std::string>{"d.0.x", "c"}));
  // Asserted before the call below, since a hook lost along the chain would leave nothing to call.
  ASSERT_TRUE(d.reconcile);
  EXPECT_EQ(d.reconcile(Str("prior"), Str("next")), Str("prior"));
  EXPECT_EQ(d.description, "nested");

  const Schema& e = *block.Find("e");
  EXPECT_TRUE(e.optional && e.computed);
  EXPECT_EQ(e.default_value, Value::Int(7));
  EXPECT_EQ(e.description, "e text");
}

TEST(SchemaTest, RemoveDropsTheNamedAttributeOnly) {
  Block block{{"a", Schema::String()}, {"b", Schema::Int()}};
  block.Remove("a");
  // Removing a name that the block does not have is allowed and changes nothing.
  block.Remove("missing");
  EXPECT_EQ(block.Find("a"), nullptr);
  ASSERT_NE(block.Find("b"), nullptr);
  EXPECT_EQ(block.attributes().size(), 1u);
}

TEST(SchemaTest, ComputedOnlyKeepsShapesAndDropsWhatConfigurationsSet) {
  // Nested two levels down inside `filter`, so its flags, default and replace marker are cleared
  // only if the derivation goes all the way down.
  Block tag{{"key", Schema::String().Required().Description("k").RequiresReplace()},
            {"value", Schema::String().Optional().Default(Str("v"))}};
  Block block{
      {"name", Schema::String().Required().Description("the name").RequiresReplace()},
      {"size",
       Schema::Int().Optional().Default(Value::Int(15)).Reconcile([](const Value& prior, Value) {
         return prior;
       })},
      {"secret", Schema::String().Optional().Sensitive()},
      {"zones", Schema::SetOf(ValueType::kInt).Optional()},
      {"filter",
       Schema::SingleBlock(
           Block{{"tag", Schema::ListOfBlocks(tag).Optional().AtLeastOneOf({"filter.0.tag"})}})
           .Required()
           .MinItems(1)},
  };
  const Block computed = ComputedOnly(block);
  // The implied type depends on types and nesting alone, so dropping flags, defaults and limits
  // must not change it.
  EXPECT_EQ(computed.ImpliedType(), block.ImpliedType());
  EXPECT_EQ(computed.Find("name")->description, "the name");
  EXPECT_TRUE(computed.Find("secret")->sensitive);
  EXPECT_EQ(computed.Find("zones")->element_type, ValueType::kInt);
  // Checked at every depth: a flag left anywhere would make Terraform
  // accept (or demand) the attribute in a data source's configuration.
  std::vector<std::pair<std::string, const Schema*>> pending;
  // The list holds pointers into `computed`, which outlives the loop, so they stay valid while
  // nested attributes are added.
  for (const auto& [name, schema] : computed.attributes()) pending.emplace_back(name, &schema);
  int seen = 0;
  while (!pending.empty()) {
    // Copies the pair out before pop_back. Binding by reference would leave `path` and `schema`
    // dangling after the next line.
    auto [path, schema] = pending.back();
    pending.pop_back();
    ++seen;
    SCOPED_TRACE(path);
    EXPECT_TRUE(schema->computed);
    EXPECT_FALSE(schema->required || schema->optional);
    EXPECT_TRUE(schema->default_value.is_null());
    EXPECT_TRUE(schema->at_least_one_of.empty());
    EXPECT_EQ(schema->min_items, 0);
    EXPECT_EQ(schema->max_items, 0);
    EXPECT_FALSE(schema->reconcile);
    EXPECT_FALSE(schema->requires_replace);
    if (schema->element_block) {
      for (const auto& [name, nested] : schema->element_block->attributes()) {
        pending.emplace_back(path + "." + name, &nested);
      }
    }
  }
  // Five attributes at the top, `filter.tag`, and its `key` and `value` make eight. Without this
  // count, a walk that missed the nested blocks would pass unnoticed.
  EXPECT_EQ(seen, 8);
  EXPECT_TRUE(computed.Find("filter")->is_computed_block_list());
}

// An update compares what it is asked to write with what it replaces: the
// prior state stays readable after Set has overwritten the attribute.
TEST(ResourceDataTest, PriorReadsThePriorStateWhateverWasPlannedOrWritten) {
  const Block block = TestBlock();
  // The planned values and the prior state differ in `name` and `filter`, and `size` is only in
  // the plan, so a read from the wrong source gives a visibly different answer.
  ResourceData d(block,
                 Obj({{"id", Str("t-1")},
                      {"name", Str("planned")},
                      {"size", Value::Int(2)},
                      {"filter", Value::List({Obj({{"resource_id", Str("r-new")}})})}}),
                 Obj({{"id", Str("t-1")},
                      {"name", Str("before")},
                      {"filter", Value::List({Obj({{"resource_id", Str("r-old")}})})}}));
  ASSERT_TRUE(d.Set("name", Str("written")).ok());
  std::optional<BlockView> prior = d.Prior();
  ASSERT_TRUE(prior.has_value());
  EXPECT_EQ(prior->String("name"), "before");
  EXPECT_EQ(d.String("name"), "written");
  // Left out of the prior state: its zero value, though the plan sets it.
  EXPECT_EQ(prior->Int("size"), 0);
  EXPECT_TRUE(prior->Raw("size").is_null());
  ASSERT_TRUE(prior->Single("filter").has_value());
  EXPECT_EQ(prior->Single("filter")->String("resource_id"), "r-old");
  // Checked like every other read.
  EXPECT_THROW(prior->String("nmae"), SchemaMismatch);
  // `size` is declared as an integer, so asking for a string throws even though the prior state
  // holds no value for it. The check goes by the schema, not by the stored value.
  EXPECT_THROW(prior->String("size"), SchemaMismatch);
}

TEST(ResourceDataTest, PriorIsAbsentWithoutAPriorState) {
  const Block block = TestBlock();
  EXPECT_FALSE(ResourceData(block, Obj({{"name", Str("new")}}), Value()).Prior().has_value());
  // SetId gives the object an id but no prior state, so an id alone must not make Prior return a
  // view.
  ResourceData imported(block, Value(), Value());
  imported.SetId("t-9");
  EXPECT_FALSE(imported.Prior().has_value());
}

}  // namespace
}  // namespace framework
