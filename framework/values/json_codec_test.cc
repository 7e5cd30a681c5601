/*
 * Tests DecodeJson and EncodeJson through their public signatures, mostly with tables of JSON
 * text, type and expected result. The accepting tests cover number precision, stored state that
 * differs from the schema, and conversions between primitives. The refusing tests look for a
 * fragment of the message rather than the whole, so wording around it may change. SCOPED_TRACE
 * names the row in the table loops, and an ASSERT on ok() stands before each use of a decoded
 * value.
 */
#include "framework/values/json_codec.h"

#include <gtest/gtest.h>

namespace framework {
namespace {

TEST(JsonCodecTest, NumbersKeepFullPrecision) {
  struct Case {
    const char* json;
    const char* canonical;
    bool is_int64;
  };
  // The rows sit around the int64 limits: both extremes must still be integers, while 2^64 is kept
  // exactly but is not one. 1.5E2 shows that an exponent or a point in the text does not stop a
  // number from being an integer, as its value is 150. The 30-digit row has 19 significant digits,
  // more than a double can hold.
  const Case cases[] = {
      {"9223372036854775807", "9223372036854775807", true},
      {"-9223372036854775808", "-9223372036854775808", true},
      {"18446744073709551616", "18446744073709551616", false},
      {"123456789012345678900000000000", "1.234567890123456789e+29", false},
      {"12.9", "12.9", false},
      {"1.5E2", "150", true},
      {"-0.0", "0", true},
      {"\"42\"", "42", true},  // a string holding a number
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    StatusOr<Value> v = DecodeJson(c.json, Type::Number());
    ASSERT_TRUE(v.ok()) << v.status().message();
    ASSERT_EQ(v->kind(), Value::Kind::kNumber);
    EXPECT_EQ(v->number_value().ToString(), c.canonical);
    EXPECT_EQ(v->number_value().IsInt64(), c.is_int64);
  }
  // Encoding writes the plain decimal text, never a rounded double.
  std::string out;
  // The number is beyond int64, so this takes the ToPlainString branch: 19 significant digits
  // followed by eleven zeros.
  ASSERT_TRUE(
      EncodeJson(Value::Num(*Number::Parse("1.234567890123456789e+29")), Type::Number(), &out)
          .ok());
  EXPECT_EQ(out, "123456789012345678900000000000");
}

TEST(JsonCodecTest, StoredStateOfAnOlderSchemaDecodes) {
  // Extra members appear both at the top level and inside a list element, so skipping must also
  // work below the root. One of them is nested and holds an escape, which makes Skip handle more
  // than plain scalars.
  const Type type = Type::Object({{"id", Type::String()},
                                  {"name", Type::String()},
                                  {"rules", Type::List(Type::Object({{"port", Type::Number()}}))}});
  // "retired" and "legacy" belong to an older schema; "name" is missing.
  const char* state = R"({
    "id": "7",
    "retired": {"deep": [1, {"x": null}], "s": "\u00e9"},
    "rules": [{"port": 80, "legacy": true}, {"port": null}],
    "legacy": false
  })";
  StatusOr<Value> v = DecodeJson(state, type);
  ASSERT_TRUE(v.ok()) << v.status().message();
  // The missing "name" and the explicit null of the second port must both compare equal to
  // Value::Null().
  EXPECT_EQ(*v, Value::Object({{"id", Value::String("7")},
                               {"name", Value::Null()},
                               {"rules", Value::List({Value::Object({{"port", Value::Int(80)}}),
                                                      Value::Object({{"port", Value::Null()}})})}}))
      << v->DebugString();
}

TEST(JsonCodecTest, PrimitivesConvertAsTerraformDoes) {
  struct Case {
    const char* json;
    Type type;
    Value expected;
  };
  const Case cases[] = {
      {"12", Type::String(), Value::String("12")},
      {"-1.50", Type::String(), Value::String("-1.50")},
      {"true", Type::String(), Value::String("true")},
      {"\"false\"", Type::Bool(), Value::Bool(false)},
      {"\"true\"", Type::Bool(), Value::Bool(true)},
      {R"("a\"b\\c\/\b\f\n\r\t\u0041\u00e9\u2713\ud83d\ude00")", Type::String(),
       Value::String("a\"b\\c/\b\f\n\r\tA\xc3\xa9\xe2\x9c\x93\xf0\x9f\x98\x80")},
      {R"("\ud800x")", Type::String(), Value::String("\xef\xbf\xbdx")},  // lone surrogate
      {" null ", Type::List(Type::String()), Value::Null()},
      {R"(["b","a","b"])", Type::Set(Type::String()),
       Value::Set({Value::String("a"), Value::String("b")})},
      {R"(["x", 1])", Type::Tuple({Type::String(), Type::Number()}),
       Value::Tuple({Value::String("x"), Value::Int(1)})},
      {R"({"type":"number","value":3})", Type::Dynamic(), Value::Int(3)},
      {R"({"value":{"a":[true]},"type":["map",["list","bool"]]})", Type::Dynamic(),
       Value::Map({{"a", Value::List({Value::Bool(true)})}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    StatusOr<Value> v = DecodeJson(c.json, c.type);
    ASSERT_TRUE(v.ok()) << v.status().message();
    EXPECT_EQ(*v, c.expected) << v->DebugString();
  }
}

TEST(JsonCodecTest, EncodingEscapesAndRefusesUnknowns) {
  std::string out;
  ASSERT_TRUE(EncodeJson(Value::String("q\"\\\n\x01\xc3\xa9"), Type::String(), &out).ok());
  EXPECT_EQ(out, "\"q\\\"\\\\\\n\\u0001\xc3\xa9\"");

  const Type type = Type::Object({{"a", Type::List(Type::String())}});
  out.clear();
  Status s = EncodeJson(Value::Object({{"a", Value::List({Value::Unknown()})}}), type, &out);
  ASSERT_FALSE(s.ok());
  // The index is added to the trail first and the attribute second, so this also checks that
  // Describe reverses them.
  EXPECT_NE(s.message().find("at a.0: unknown values have no JSON form"), std::string::npos)
      << s.message();

  // EncodeJson appends, and the failed call above may have left partial text behind.
  out.clear();
  // "b" sorts after the only schema name, "a", so this reaches the check after the loop in
  // EncodeValue and not the one inside it.
  s = EncodeJson(Value::Object({{"b", Value::Null()}}), type, &out);
  ASSERT_FALSE(s.ok());
  EXPECT_NE(s.message().find("unexpected attribute \"b\""), std::string::npos) << s.message();
}

TEST(JsonCodecTest, MalformedInputIsOneClearError) {
  // Closed properly, so nothing but the depth limit can refuse it.
  std::string deep(300, '[');
  deep += std::string(300, ']');
  std::string deep_ignored = R"({"old":)" + deep + "}";
  const Type list = Type::List(Type::String());
  const Type object = Type::Object({{"a", Type::Number()}});
  struct Case {
    const char* name;
    // Owns its text because some rows are built by concatenation, and DecodeJson takes only a
    // view.
    std::string json;
    Type type;
    const char* message_part;
  };
  // Some messages follow from how the parser stops. "01" is a valid 0 with text left over. After a
  // trailing comma the ']' is taken for the next value, hence "expected string". In the malformed
  // ignored member the '}' falls to the number reader. The two deep rows go through Skip, not
  // through typed decoding. The short tuple is empty, the case where no element callback runs.
  const Case cases[] = {
      {"empty", "", Type::String(), "unexpected end"},
      {"only whitespace", "  \n", Type::String(), "unexpected end"},
      {"unterminated string", R"("abc)", Type::String(), "unexpected end"},
      {"raw control character", "\"a\nb\"", Type::String(), "control character"},
      {"bad escape", R"("\q")", Type::String(), "invalid escape"},
      {"bad unicode escape", R"("\u12x4")", Type::String(), "invalid \\u escape"},
      {"bare word", "nul", Type::String(), "invalid JSON literal"},
      {"number syntax", "01", Type::Number(), "unexpected text after the value"},
      {"number without digits", "-", Type::Number(), "invalid JSON number"},
      {"fraction without digits", "1.", Type::Number(), "invalid JSON number"},
      {"huge exponent", "1e999999", Type::Number(), "out of range"},
      {"non-numeric string", R"("ten")", Type::Number(), "invalid number"},
      {"other string for bool", R"("yes")", Type::Bool(), "expected bool"},
      {"object for string", "{}", Type::String(), "expected string, found JSON object"},
      {"string for list", R"("a")", list, "expected list"},
      {"missing comma", R"(["a" "b"])", list, "expected ',' or ']'"},
      {"trailing comma", R"(["a",])", list, "expected string"},
      {"unterminated array", R"(["a")", list, "unexpected end"},
      {"unquoted key", R"({a:1})", object, "string key"},
      {"missing colon", R"({"a" 1})", object, "expected ':'"},
      {"duplicate key", R"({"a":1,"a":2})", object, "duplicate key"},
      {"wrong attribute type", R"({"a":[]})", object, "at a: expected number"},
      {"trailing text", R"("a" "b")", Type::String(), "unexpected text after the value"},
      {"deep nesting in a dynamic value", R"({"type":"string","value":)" + deep + "}",
       Type::Dynamic(), "nested too deeply"},
      {"deep nesting in an ignored member", deep_ignored, object, "nested too deeply"},
      {"malformed ignored member", R"({"old":[1,}, "a":1})", object, "invalid JSON number"},
      {"dynamic without type", R"({"value":1})", Type::Dynamic(), "\"value\" and \"type\""},
      {"dynamic with bad type", R"({"value":1,"type":"numeral"})", Type::Dynamic(),
       "invalid type constraint"},
      {"tuple too long", R"(["a","b"])", Type::Tuple({Type::String()}), "tuple needs 1"},
      {"tuple too short", R"([])", Type::Tuple({Type::String()}), "tuple needs 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StatusOr<Value> v = DecodeJson(c.json, c.type);
    ASSERT_FALSE(v.ok()) << v->DebugString();
    EXPECT_NE(v.status().message().find(c.message_part), std::string::npos) << v.status().message();
  }
}

// No strict prefix of an array, object or string document is a value.
TEST(JsonCodecTest, EveryTruncationFailsCleanly) {
  const Type type = Type::Object({{"a", Type::List(Type::String())},
                                  {"n", Type::Number()},
                                  {"d", Type::Dynamic()},
                                  {"m", Type::Map(Type::Bool())}});
  // Puts an escape, an exponent, an ignored member, a dynamic value and a map into one document,
  // so that the cuts fall inside each kind of token.
  const std::string document =
      R"({"a": ["x", "\u00e9\"q"], "n": -12.5e3, "old": [1, {"z": null}],)"
      R"( "d": {"value": [1, 2], "type": ["list", "number"]}, "m": {"k": true}})";
  // Without this, a document that is broken anyway would make every prefix fail and the loop would
  // prove nothing.
  ASSERT_TRUE(DecodeJson(document, type).ok());
  // Starts at the empty prefix and stops one byte short of the whole, where just the final brace
  // is missing.
  for (size_t length = 0; length < document.size(); ++length) {
    StatusOr<Value> v = DecodeJson(std::string_view(document).substr(0, length), type);
    ASSERT_FALSE(v.ok()) << "prefix of " << length << " bytes decoded as " << v->DebugString();
    // rfind with position 0 can match only at the start, so this tests for the prefix that
    // DecodeJson puts before the message.
    EXPECT_EQ(v.status().message().rfind("invalid JSON value: ", 0), 0u) << v.status().message();
  }
}

TEST(JsonCodecTest, DeeplyNestedTypedValueIsRefused) {
  Type type = Type::String();
  // Type and text are nested equally deep, so they agree and the limit alone can fail. The
  // outermost list has depth 0, which puts the refusal at the 130th bracket, depth 129, well short
  // of 200.
  for (int i = 0; i < 200; ++i) type = Type::List(type);
  std::string json(200, '[');
  json += R"("x")";
  json += std::string(200, ']');
  StatusOr<Value> v = DecodeJson(json, type);
  ASSERT_FALSE(v.ok());
  EXPECT_NE(v.status().message().find("nested too deeply"), std::string::npos)
      << v.status().message();
}

}  // namespace
}  // namespace framework
