/*
 * Checks the text form of types, their equality, and the inference of a type from a value. Most
 * tests run a table of cases under SCOPED_TRACE, which names the failing row. Conversions are
 * checked in both directions, and refused input is checked by the start of its error message.
 */
#include "framework/values/type.h"

#include <gtest/gtest.h>

#include "framework/values/value.h"

namespace framework {
namespace {

TEST(TypeTest, JsonConstraintsRoundTrip) {
  struct Case {
    Type type;
    const char* json;
  };
  // The JSON column must match ToJson's output exactly: no spaces, and attributes in key order.
  // The object given as "b", "a" is therefore expected as "a", "b".
  const Case cases[] = {
      {Type::String(), R"("string")"},
      {Type::Number(), R"("number")"},
      {Type::Bool(), R"("bool")"},
      {Type::Dynamic(), R"("dynamic")"},
      {Type(), R"("dynamic")"},
      {Type::List(Type::String()), R"(["list","string"])"},
      {Type::Set(Type::Number()), R"(["set","number"])"},
      {Type::Map(Type::Bool()), R"(["map","bool"])"},
      {Type::Object({}), R"(["object",{}])"},
      {Type::Object({{"b", Type::Number()}, {"a", Type::List(Type::String())}}),
       R"(["object",{"a":["list","string"],"b":"number"}])"},
      {Type::Tuple({Type::String(), Type::Dynamic()}), R"(["tuple",["string","dynamic"]])"},
      {Type::List(Type::Object({{"key", Type::String()}, {"value", Type::String()}})),
       R"(["list",["object",{"key":"string","value":"string"}]])"},
      {Type::Object({{"quote\"d", Type::String()}}), R"(["object",{"quote\"d":"string"}])"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(c.type.ToJson(), c.json);
    StatusOr<Type> parsed = Type::FromJson(c.json);
    ASSERT_TRUE(parsed.ok()) << parsed.status().message();
    EXPECT_EQ(*parsed, c.type);
  }
}

TEST(TypeTest, FromJsonAcceptsWhitespaceAndOptionalAttributeLists) {
  // The third element names optional attributes. It is accepted but not kept, so the result equals
  // an object type written without it.
  StatusOr<Type> t = Type::FromJson(R"( [ "object" , { "a" : "string" } , ["a"] ] )");
  ASSERT_TRUE(t.ok()) << t.status().message();
  EXPECT_EQ(*t, Type::Object({{"a", Type::String()}}));
}

TEST(TypeTest, FromJsonRefusesMalformedConstraints) {
  std::string deep;
  // 200 open arrays exceed the 130 brackets that FromJson allows, so this text is refused before
  // the JSON parser sees it.
  for (int i = 0; i < 200; ++i) deep += R"(["list",)";
  deep += R"("string")";
  for (int i = 0; i < 200; ++i) deep += "]";
  // Mixes text that isn't JSON, such as an empty string or a missing bracket, with valid JSON that
  // isn't a type constraint. Both must end in an error status, not an exception.
  const std::string cases[] = {
      "",
      "string",
      R"("text")",
      R"(["list"])",
      R"(["list","string","extra"])",
      R"(["map",["set"]])",
      R"(["object",["a","string"]])",
      R"(["object",{"a":"strin"}])",
      R"(["tuple",{}])",
      R"(["frobnicate","string"])",
      R"([])",
      R"(42)",
      R"({"list":"string"})",
      R"(["list","string")",
      deep,
  };
  for (const std::string& json : cases) {
    SCOPED_TRACE(json.substr(0, 60));
    StatusOr<Type> t = Type::FromJson(json);
    ASSERT_FALSE(t.ok());
    // rfind with position 0 can match only at the start, so this tests for a prefix.
    EXPECT_EQ(t.status().message().rfind("invalid type constraint", 0), 0u) << t.status().message();
  }
}

TEST(TypeTest, EqualityIsStructural) {
  // The two lists come from separate calls and have separate Reps, so their equality can't come
  // from the shared-pointer shortcut.
  EXPECT_EQ(Type::List(Type::String()), Type::List(Type::String()));
  EXPECT_FALSE(Type::List(Type::String()) == Type::Set(Type::String()));
  EXPECT_FALSE(Type::List(Type::String()) == Type::List(Type::Number()));
  EXPECT_FALSE(Type::Object({{"a", Type::String()}}) == Type::Object({{"b", Type::String()}}));
  EXPECT_FALSE(Type::Tuple({Type::String()}) == Type::Tuple({Type::String(), Type::String()}));
}

TEST(TypeTest, TypeOfValueInfersTheTypeDynamicValuesTravelWith) {
  struct Case {
    const char* name;
    Value value;
    const char* type_json;  // nullptr: no type can be inferred
  };
  // Nulls inside an object become dynamic, while a bare null has no type. A list mixing a number
  // and a string fails because neither side is dynamic.
  const Case cases[] = {
      {"string", Value::String("x"), R"("string")"},
      {"number", Value::Int(1), R"("number")"},
      {"list", Value::List({Value::Int(1), Value::Int(2)}), R"(["list","number"])"},
      {"empty list", Value::List({}), R"(["list","dynamic"])"},
      {"set", Value::Set({Value::String("a")}), R"(["set","string"])"},
      {"map", Value::Map({{"k", Value::Bool(true)}}), R"(["map","bool"])"},
      {"object", Value::Object({{"a", Value::String("x")}, {"b", Value::Null()}}),
       R"(["object",{"a":"string","b":"dynamic"}])"},
      {"tuple", Value::Tuple({Value::String("x"), Value::Int(1)}),
       R"(["tuple",["string","number"]])"},
      // A null inside one element is filled in from the others.
      {"list of objects with a null",
       Value::List({Value::Object({{"a", Value::Null()}}), Value::Object({{"a", Value::Int(1)}})}),
       R"(["list",["object",{"a":"number"}]])"},
      {"mixed list", Value::List({Value::Int(1), Value::String("x")}), nullptr},
      {"null", Value::Null(), nullptr},
      {"unknown", Value::Unknown(), nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StatusOr<Type> t = TypeOfValue(c.value);
    if (c.type_json == nullptr) {
      EXPECT_FALSE(t.ok());
    } else {
      // ASSERT leaves the test here on failure, as the next line dereferences the result.
      ASSERT_TRUE(t.ok()) << t.status().message();
      EXPECT_EQ(t->ToJson(), c.type_json);
    }
  }
}

}  // namespace
}  // namespace framework
