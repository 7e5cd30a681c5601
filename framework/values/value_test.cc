/*
 * Exercises value trees through their public interface: equality, how sets prune and order their
 * elements, knownness at depth, lookup, mutation and the printed form. Later tests compare results
 * with trees built by the same factories, so they lean on the operator== that the equality table
 * pins down. Nested and ListOf build trees purely by moving, and the deep tests use them to make
 * 100000 levels, where a destructor or printer that took a call frame per level could exhaust the
 * stack.
 */
#include "framework/values/value.h"

#include <gtest/gtest.h>

namespace framework {
namespace {

TEST(ValueTest, EqualityTable) {
  struct Case {
    const char* name;
    Value a;
    Value b;
    bool equal;
  };
  // Equality needs the same kind as well as the same contents, so list, set and tuple of "a" all
  // differ. Numbers compare by numeric value, not by how they were made. Unknowns in the same
  // place are equal structurally, even though they may turn out to differ.
  const Case cases[] = {
      {"null", Value::Null(), Value(), true},
      {"null vs unknown", Value::Null(), Value::Unknown(), false},
      {"null vs empty string", Value::Null(), Value::String(""), false},
      {"numbers across representations", Value::Int(3), Value::Double(3.0), true},
      {"numbers", Value::Int(3), Value::Int(4), false},
      {"list order matters", Value::List({Value::String("a"), Value::String("b")}),
       Value::List({Value::String("b"), Value::String("a")}), false},
      {"set order does not", Value::Set({Value::String("a"), Value::String("b")}),
       Value::Set({Value::String("b"), Value::String("a")}), true},
      {"set sizes", Value::Set({Value::String("a")}),
       Value::Set({Value::String("a"), Value::String("b")}), false},
      {"sets of objects",
       Value::Set({Value::Object({{"k", Value::Int(1)}}), Value::Object({{"k", Value::Int(2)}})}),
       Value::Set({Value::Object({{"k", Value::Int(2)}}), Value::Object({{"k", Value::Int(1)}})}),
       true},
      {"list vs set", Value::List({Value::String("a")}), Value::Set({Value::String("a")}), false},
      {"list vs tuple", Value::List({Value::String("a")}), Value::Tuple({Value::String("a")}),
       false},
      {"map vs object", Value::Map({{"a", Value::Int(1)}}), Value::Object({{"a", Value::Int(1)}}),
       false},
      {"object attribute value", Value::Object({{"a", Value::Int(1)}}),
       Value::Object({{"a", Value::Int(2)}}), false},
      {"object attribute null vs absent", Value::Object({{"a", Value::Null()}}), Value::Object({}),
       false},
      {"nested unknowns", Value::List({Value::Object({{"id", Value::Unknown()}})}),
       Value::List({Value::Object({{"id", Value::Unknown()}})}), true},
  };
  for (const Case& c : cases) {
    // Names the row in failures of the second check too, which prints no trees itself.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.a == c.b, c.equal) << c.a.DebugString() << " vs " << c.b.DebugString();
    // Swapped operands catch a one-sided comparison: asking only whether the elements of {a} occur
    // in {a, b} says yes, while the reverse says no.
    EXPECT_EQ(c.b == c.a, c.equal);
  }
}

TEST(ValueTest, SetsDropKnownDuplicatesButKeepUnknowns) {
  Value set =
      Value::Set({Value::String("b"), Value::String("a"), Value::String("b"), Value::String("a")});
  ASSERT_EQ(set.elements().size(), 2u);
  EXPECT_EQ(set, Value::Set({Value::String("a"), Value::String("b")}));

  // Elements holding unknowns may turn out to differ: none is dropped.
  Value pending =
      Value::Set({Value::Unknown(), Value::Unknown(), Value::Object({{"a", Value::Unknown()}}),
                  Value::Object({{"a", Value::Unknown()}})});
  // The two objects are equal under ==, as the nested unknowns row shows, yet both stay: dropping
  // duplicates has to weigh knownness as well as equality.
  EXPECT_EQ(pending.elements().size(), 4u);
}

TEST(ValueTest, SetsOfNumbersOrderNumerically) {
  Value set = Value::Set({Value::Int(10), Value::Double(2.5), Value::Int(-1), Value::Int(2)});
  // Stops the test on a wrong size, since the indexing below would otherwise run past the end.
  ASSERT_EQ(set.elements().size(), 4u);
  // Read by index because == on sets ignores order. Sorting as text would give -1, 10, 2, 2.5
  // instead.
  EXPECT_EQ(set.elements()[0], Value::Int(-1));
  EXPECT_EQ(set.elements()[1], Value::Int(2));
  EXPECT_EQ(set.elements()[2], Value::Double(2.5));
  EXPECT_EQ(set.elements()[3], Value::Int(10));
}

TEST(ValueTest, WhollyKnownLooksAtEveryDepth) {
  EXPECT_TRUE(Value::Null().IsWhollyKnown());
  EXPECT_FALSE(Value::Unknown().IsWhollyKnown());
  EXPECT_TRUE(Value::List({Value::Object({{"a", Value::Null()}})}).IsWhollyKnown());
  EXPECT_FALSE(Value::List({Value::Object({{"a", Value::Unknown()}})}).IsWhollyKnown());
  EXPECT_FALSE(Value::Map({{"k", Value::Set({Value::Unknown()})}}).IsWhollyKnown());
  EXPECT_FALSE(Value::Unknown().is_known());
  // is_known() looks at the outermost value alone, so a list with an unknown inside is known but
  // not wholly known.
  EXPECT_TRUE(Value::List({Value::Unknown()}).is_known());
}

TEST(ValueTest, FindAndMutation) {
  Value object = Value::Object({{"name", Value::String("r1")}});
  // Fatal on null because the next check dereferences the result.
  ASSERT_NE(object.Find("name"), nullptr);
  EXPECT_EQ(*object.Find("name"), Value::String("r1"));
  EXPECT_EQ(object.Find("missing"), nullptr);
  EXPECT_EQ(Value::String("x").Find("name"), nullptr);

  // The map's operator[] first inserts a null Value under the new key, then the string is assigned
  // over it.
  object.mutable_attributes()["id"] = Value::String("7");
  EXPECT_EQ(object, Value::Object({{"id", Value::String("7")}, {"name", Value::String("r1")}}));

  Value list = Value::List({});
  list.mutable_elements().push_back(Value::Bool(true));
  EXPECT_EQ(list, Value::List({Value::Bool(true)}));
}

TEST(ValueTest, DebugStringShowsStructure) {
  Value v = Value::Object({{"a", Value::String("x")},
                           {"n", Value::Int(1)},
                           {"l", Value::List({Value::String("b")})},
                           {"s", Value::Set({Value::Double(2.5)})},
                           {"u", Value::Unknown()},
                           {"z", Value::Null()}});
  // Attributes print in key order, so "l" precedes "n" although it was given later. Lists and
  // objects have bare brackets and braces; sets, tuples and maps carry a prefix.
  EXPECT_EQ(v.DebugString(),
            R"({"a": "x", "l": ["b"], "n": 1, "s": set[2.5], "u": <unknown>, "z": null})");
  // The raw literal expects escapes in the output: a backslash before the quote, and a backslash
  // with the letter n in place of the line break.
  EXPECT_EQ(Value::String("q\"\n").DebugString(), R"("q\"\n")");
  EXPECT_EQ(Value::Tuple({Value::Map({{"k", Value::Bool(true)}}), Value::List({})}).DebugString(),
            R"(tuple[map{"k": true}, []])");
}

// `depth` lists inside each other, alternating with single-attribute
// objects, built without recursion.
// (Initializer lists would copy, and copying recurses.)
Value Nested(int depth) {
  Value v = Value::String("leaf");
  for (int i = 0; i < depth; ++i) {
    // Even steps wrap in a list and odd ones in an object, so Nested(3) is [{"k": ["leaf"]}] and
    // the last step decides the outermost kind.
    if (i % 2 == 0) {
      Value::Elements items;
      items.push_back(std::move(v));
      v = Value::List(std::move(items));
    } else {
      Value::Attributes members;
      members.emplace("k", std::move(v));
      v = Value::Object(std::move(members));
    }
  }
  return v;
}

// Takes both by value and moves them on, so a deep temporary passed in is not copied on its way
// into the list.
Value ListOf(Value a, Value b) {
  Value::Elements items;
  items.push_back(std::move(a));
  items.push_back(std::move(b));
  return Value::List(std::move(items));
}

// Far deeper than any decoder lets through: freeing and printing must not
// depend on the stack for each level.
constexpr int kVeryDeep = 100000;

TEST(DeepValueTest, DestroyedWithoutRecursion) {
  { Value deep = Nested(kVeryDeep); }
  Value holder = ListOf(Nested(kVeryDeep), Nested(3));
  holder = Value::String("replaced");  // frees the deep tree by assignment
  EXPECT_EQ(holder, Value::String("replaced"));

  // Assigning a part of a value to the value itself keeps the part.
  Value outer = ListOf(Nested(kVeryDeep), Value::List({Value::Int(7)}));
  // Copied before the assignment takes the original away. Copying recurses, but this element is
  // only the shallow [7].
  Value inner_copy = outer.elements()[1];
  // The source lives inside the elements being replaced: freeing the old contents before taking
  // the part out would destroy it. The deep first element is freed here too.
  outer = std::move(outer.mutable_elements()[1]);
  EXPECT_EQ(outer, inner_copy);
}

TEST(DeepValueTest, PrintedWithoutRecursion) {
  const int depth = 100000;
  std::string text = Nested(depth).DebugString();
  std::string expected;
  // The last wrapper is the outermost, so openings count down and closings count up. For depth 2
  // this gives {"k": ["leaf"]}.
  for (int i = depth - 1; i >= 0; --i) expected += i % 2 == 0 ? "[" : R"({"k": )";
  expected += R"("leaf")";
  for (int i = 0; i < depth; ++i) expected += i % 2 == 0 ? "]" : "}";
  EXPECT_EQ(text, expected);
}

}  // namespace
}  // namespace framework
