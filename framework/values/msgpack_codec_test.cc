/*
 * Checks the MessagePack codec against recorded vectors, hand-written byte strings and values
 * built in code. Most tests are tables of cases that run through one loop, with SCOPED_TRACE
 * naming the case that failed. Successful paths encode, decode and compare both the value and the
 * bytes, while failing paths look for a fragment of the error message. Encoded and NestedType are
 * shared between tests, and the vectors are also reused as raw material for truncation and
 * corruption.
 */
#include "framework/values/msgpack_codec.h"

#include <gtest/gtest.h>

#include "framework/values/json_codec.h"
#include "framework/values/testdata/value_vectors.h"

namespace framework {
namespace {

using testing::BytesToHex;
using testing::HexToBytes;

// Uses EXPECT because ASSERT can't be used in a function that returns a value. After a failed
// encoding it therefore still returns whatever was appended, and the test goes on.
std::string Encoded(const Value& value, const Type& type) {
  std::string out;
  Status s = EncodeMsgpack(value, type, &out);
  EXPECT_TRUE(s.ok()) << s.message();
  return out;
}

TEST(MsgpackVectorsTest, TerraformEncodingsDecodeAndReEncode) {
  const auto vectors = testing::LoadValueVectors(VALUES_TESTDATA_DIR "/msgpack_vectors.json");
  // Guards against a vector file that loads empty or short, with which the loop below would pass
  // while checking little or nothing.
  ASSERT_GE(vectors.size(), 29u);
  for (const auto& v : vectors) {
    SCOPED_TRACE(v.name);
    StatusOr<Value> decoded = DecodeMsgpack(v.msgpack, v.type);
    ASSERT_TRUE(decoded.ok()) << decoded.status().message();
    EXPECT_EQ(*decoded, v.value) << decoded->DebugString() << " vs " << v.value.DebugString();

    // What Terraform sent goes back byte for byte.
    EXPECT_EQ(BytesToHex(Encoded(*decoded, v.type)), BytesToHex(v.msgpack));
    // The value built from its text form encodes to bytes that mean the
    // same value (the same bytes, except where the text has no exact
    // double: "12.9" then travels as text, as Terraform sends a literal).
    const std::string ours = Encoded(v.value, v.type);
    // Only a vector that is itself a number can be exempt, since its first byte must be the
    // float64 tag cb. The exemption covers the comparison of bytes alone; the bytes must still
    // decode to the expected value below.
    const bool float_for_inexact_text = v.value.kind() == Value::Kind::kNumber &&
                                        !v.value.number_value().IsExactDouble() &&
                                        static_cast<uint8_t>(v.msgpack[0]) == 0xcb;
    if (!float_for_inexact_text) {
      EXPECT_EQ(BytesToHex(ours), BytesToHex(v.msgpack));
    }
    StatusOr<Value> back = DecodeMsgpack(ours, v.type);
    ASSERT_TRUE(back.ok()) << back.status().message();
    EXPECT_EQ(*back, v.value);

    // The JSON text is optional in a vector. Where it exists it must decode to the same value, and
    // encoding that value must reproduce the text exactly.
    if (v.json) {
      StatusOr<Value> from_json = DecodeJson(*v.json, v.type);
      ASSERT_TRUE(from_json.ok()) << from_json.status().message();
      EXPECT_EQ(*from_json, v.value) << from_json->DebugString();
      std::string json;
      ASSERT_TRUE(EncodeJson(v.value, v.type, &json).ok());
      EXPECT_EQ(json, *v.json);
    }
  }
}

// A resource-like object type with nested blocks of every nesting kind.
Type NestedType() {
  // The types are built from the inside out, so the object returned below combines set, list, map
  // and tuple, with objects as elements of the first two.
  Type tag = Type::Object({{"key", Type::String()}, {"value", Type::String()}});
  Type rule = Type::Object({{"port", Type::Number()},
                            {"hosts", Type::List(Type::String())},
                            {"meta", Type::Map(Type::String())},
                            {"extra", Type::Dynamic()}});
  // A dynamic attribute occurs at the top and another inside each rule, so type constraints are
  // written at different depths of the same encoding.
  return Type::Object({{"id", Type::String()},
                       {"tags", Type::Set(tag)},
                       {"rules", Type::List(rule)},
                       {"single", Type::List(rule)},
                       {"labels", Type::Map(Type::List(Type::Number()))},
                       {"pair", Type::Tuple({Type::String(), Type::Bool()})},
                       {"anything", Type::Dynamic()}});
}

// One type serves all the cases, which shows that null and unknown are accepted in place of the
// whole object, of its attributes and of elements deep inside.
TEST(MsgpackCodecTest, NestedNullsAndUnknownsRoundTrip) {
  const Type type = NestedType();
  // Puts unknowns where a number, a list element and a dynamic value are expected, and a null
  // inside a map.
  const Value rule_with_unknowns =
      Value::Object({{"port", Value::Unknown()},
                     {"hosts", Value::List({Value::String("a"), Value::Unknown()})},
                     {"meta", Value::Map({{"k", Value::Null()}})},
                     {"extra", Value::Unknown()}});
  // The dynamic list mixes 1 with null, so a type constraint has to be found for elements that are
  // not all of one kind.
  const Value rule_known = Value::Object({{"port", Value::Int(443)},
                                          {"hosts", Value::Null()},
                                          {"meta", Value::Map({})},
                                          {"extra", Value::List({Value::Int(1), Value::Null()})}});
  // The objects list all seven attributes of the type, because decoding fills absent ones with
  // null and the result would otherwise have more attributes than the original.
  const struct {
    const char* name;
    Value value;
  } cases[] = {
      {"null object", Value::Null()},
      {"unknown object", Value::Unknown()},
      {"every attribute null", Value::Object({{"id", Value::Null()},
                                              {"tags", Value::Null()},
                                              {"rules", Value::Null()},
                                              {"single", Value::Null()},
                                              {"labels", Value::Null()},
                                              {"pair", Value::Null()},
                                              {"anything", Value::Null()}})},
      {"unknowns at depth",
       Value::Object(
           {{"id", Value::Unknown()},
            {"tags", Value::Set({Value::Object(
                                     {{"key", Value::String("env")}, {"value", Value::Unknown()}}),
                                 Value::Unknown()})},
            {"rules", Value::List({rule_with_unknowns, rule_known, Value::Null()})},
            {"single", Value::Unknown()},
            {"labels", Value::Map({{"a", Value::List({Value::Int(1), Value::Unknown()})},
                                   {"b", Value::Unknown()}})},
            {"pair", Value::Tuple({Value::Unknown(), Value::Bool(false)})},
            {"anything", Value::Object({{"deep", Value::Map({{"x", Value::Int(-5)}})}})}})},
      {"wholly known",
       Value::Object(
           {{"id", Value::String("42")},
            {"tags",
             Value::Set(
                 {Value::Object({{"key", Value::String("b")}, {"value", Value::String("2")}}),
                  Value::Object({{"key", Value::String("a")}, {"value", Value::String("1")}})})},
            {"rules", Value::List({rule_known})},
            {"single", Value::List({})},
            {"labels", Value::Map({{"z", Value::List({Value::Double(0.5)})}})},
            {"pair", Value::Tuple({Value::String(""), Value::Bool(true)})},
            {"anything", Value::String("free")}})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string bytes = Encoded(c.value, type);
    StatusOr<Value> back = DecodeMsgpack(bytes, type);
    ASSERT_TRUE(back.ok()) << back.status().message();
    EXPECT_EQ(*back, c.value) << back->DebugString() << "\nvs\n" << c.value.DebugString();
    // Encoding is deterministic: the decoded value encodes to the same bytes.
    EXPECT_EQ(BytesToHex(Encoded(*back, type)), BytesToHex(bytes));
    // Cases that contain an unknown skip the JSON round trip. For the others both formats must
    // lead back to the same value.
    if (c.value.IsWhollyKnown()) {
      std::string json;
      ASSERT_TRUE(EncodeJson(c.value, type, &json).ok());
      StatusOr<Value> from_json = DecodeJson(json, type);
      ASSERT_TRUE(from_json.ok()) << from_json.status().message();
      EXPECT_EQ(*from_json, c.value) << json;
    }
  }
}

// Pins down the exact bytes, so a change that still round-trips but picks a longer form fails
// here.
TEST(MsgpackCodecTest, NumbersUseTheSmallestFaithfulForm) {
  struct Case {
    Number number;
    const char* hex;
  };
  // Most cases sit where the form changes: 127 fits in one byte and 128 does not, -32 is a single
  // byte and -33 needs a tag. -129 no longer fits int8 and becomes d1 ff 7f. For the text forms
  // the tag holds the length: "12.9" has 4 characters and starts with a4, while the 20-digit
  // number starts with b4, which is a0 plus 20.
  const Case cases[] = {
      {Number::FromInt(0), "00"},
      {Number::FromInt(127), "7f"},
      {Number::FromInt(128), "cc80"},
      {Number::FromInt(255), "ccff"},
      {Number::FromInt(256), "cd0100"},
      {Number::FromInt(65536), "ce00010000"},
      {Number::FromInt(4294967296), "cf0000000100000000"},
      {Number::FromInt(-1), "ff"},
      {Number::FromInt(-32), "e0"},
      {Number::FromInt(-33), "d0df"},
      {Number::FromInt(-129), "d1ff7f"},
      {Number::FromInt(-32769), "d2ffff7fff"},
      {Number::FromInt(-2147483649), "d3ffffffff7fffffff"},
      {Number::FromDouble(0.5), "cb3fe0000000000000"},
      {Number::FromDouble(-2.5), "cbc004000000000000"},
      // No double holds these: the decimal text travels as a string.
      {*Number::Parse("12.9"), "a431322e39"},
      {*Number::Parse("18446744073709551617"), "b43138343436373434303733373039353531363137"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.number.ToString());
    const std::string bytes = Encoded(Value::Num(c.number), Type::Number());
    EXPECT_EQ(BytesToHex(bytes), c.hex);
    StatusOr<Value> back = DecodeMsgpack(bytes, Type::Number());
    ASSERT_TRUE(back.ok()) << back.status().message();
    // Comparing the value as well makes sure that the short form has lost nothing.
    EXPECT_EQ(*back, Value::Num(c.number));
  }
}

// Covers forms the encoder never chooses for these values, such as 5 spread over eight bytes,
// which other writers may send.
TEST(MsgpackCodecTest, DecodesEveryNumberAndUnknownForm) {
  struct Case {
    const char* hex;
    Value expected;
  };
  // The first rows give 5 and -5 in each integer width. a2 2d 35 is the text "-5", and the float64
  // for 5 must compare equal to the integer 5. The tags d4 to d8 carry payloads of 1, 2, 4, 8 and
  // 16 bytes, while c7, c8 and c9 state their length, which may be 0. The refined unknown has
  // length 3 and type 0c, which is 12.
  const Case cases[] = {
      {"cc05", Value::Int(5)},
      {"cd0005", Value::Int(5)},
      {"ce00000005", Value::Int(5)},
      {"cf0000000000000005", Value::Int(5)},
      {"d0fb", Value::Int(-5)},
      {"d1fffb", Value::Int(-5)},
      {"d2fffffffb", Value::Int(-5)},
      {"d3fffffffffffffffb", Value::Int(-5)},
      {"cfffffffffffffffff", Value::Num(*Number::Parse("18446744073709551615"))},
      {"ca3fc00000", Value::Double(1.5)},
      {"cb4014000000000000", Value::Int(5)},
      {"a22d35", Value::Int(-5)},
      {"d9022d35", Value::Int(-5)},
      {"d40000", Value::Unknown()},
      {"d5000000", Value::Unknown()},
      {"d600aabbccdd", Value::Unknown()},
      {"d7000000000000000000", Value::Unknown()},
      {"d80000000000000000000000000000000000", Value::Unknown()},
      {"c70000", Value::Unknown()},
      {"c70200aabb", Value::Unknown()},
      {"c8000100ff", Value::Unknown()},
      {"c90000000000", Value::Unknown()},
      {"c7030c8101c3", Value::Unknown()},  // refined unknown
      {"c0", Value::Null()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hex);
    // Number is used for the nil and extension rows too, since Decode handles both before it looks
    // at the type.
    StatusOr<Value> v = DecodeMsgpack(HexToBytes(c.hex), Type::Number());
    ASSERT_TRUE(v.ok()) << v.status().message();
    EXPECT_EQ(*v, c.expected) << v->DebugString();
  }
}

TEST(MsgpackCodecTest, ObjectsToleratesMissingAttributesOnly) {
  const Type type = Type::Object({{"a", Type::String()}, {"b", Type::Number()}});
  // {"b": 1}
  StatusOr<Value> partial = DecodeMsgpack(HexToBytes("81a16201"), type);
  ASSERT_TRUE(partial.ok()) << partial.status().message();
  // The attribute a was not in the input, so it must come back as an explicit null rather than be
  // left out.
  EXPECT_EQ(*partial, Value::Object({{"a", Value::Null()}, {"b", Value::Int(1)}}));

  // An attribute the type lacks is refused and named.
  StatusOr<Value> extra = DecodeMsgpack(HexToBytes("82a16201a163c0"), type);
  // The bytes hold b = 1 and c = nil. Even a nil value does not excuse the unknown name, because
  // the name is looked up before its value is read.
  ASSERT_FALSE(extra.ok());
  EXPECT_NE(extra.status().message().find("\"c\""), std::string::npos) << extra.status().message();

  // Encoding writes every attribute, nil where the value lacks one.
  EXPECT_EQ(BytesToHex(Encoded(Value::Object({{"b", Value::Int(1)}}), type)), "82a161c0a16201");
}

TEST(MsgpackCodecTest, MalformedInputIsOneClearError) {
  const Type object =
      Type::Object({{"name", Type::String()}, {"tags", Type::List(Type::String())}});
  // Just a fragment of the message is compared, so the offset and the surrounding words may change
  // without breaking a case.
  struct Case {
    const char* name;
    std::string bytes;
    Type type;
    const char* message_part;
  };
  // In the first truncated string, a5 promises five bytes and three follow. The absurd lengths
  // claim 4294967295 items and must be refused from the header alone. c7 05 ends before the type
  // byte, while c7 05 00 aa has one payload byte where five are due. The deep case is an object
  // with name "x" and a tags list holding a bool: the list adds 0 and the object adds tags, which
  // reads as tags.0. In the last dynamic case the constraint says string and the value is the bool
  // c3.
  const Case cases[] = {
      {"empty input", "", Type::String(), "unexpected end of input"},
      {"truncated string", HexToBytes("a568656c"), Type::String(), "exceeds the input"},
      {"truncated str8 length", HexToBytes("d9"), Type::String(), "unexpected end"},
      {"absurd str32 length", HexToBytes("dbffffffff41"), Type::String(), "exceeds the input"},
      {"absurd array32 length", HexToBytes("ddffffffff"), Type::List(Type::String()),
       "exceeds the input"},
      {"absurd map32 length", HexToBytes("dfffffffff"), Type::Map(Type::String()),
       "exceeds the input"},
      {"truncated array", HexToBytes("92a161"), Type::List(Type::String()), "unexpected end"},
      {"truncated int", HexToBytes("cd01"), Type::Number(), "unexpected end"},
      {"truncated float", HexToBytes("cb4029"), Type::Number(), "unexpected end"},
      {"truncated extension", HexToBytes("c705"), Type::String(), "unexpected end"},
      {"extension payload past the end", HexToBytes("c70500aa"), Type::String(), "unexpected end"},
      {"other extension type", HexToBytes("d40100"), Type::String(), "extension type 1"},
      {"string where number", HexToBytes("a161"), Type::Number(), "invalid number"},
      {"bool where string", HexToBytes("c3"), Type::String(), "expected string, found bool"},
      {"int where bool", HexToBytes("01"), Type::Bool(), "expected bool, found integer"},
      {"map where list", HexToBytes("80"), Type::List(Type::String()), "expected list"},
      {"array where object", HexToBytes("90"), object, "expected object"},
      {"binary where string", HexToBytes("c40161"), Type::String(), "found binary"},
      {"reserved byte", HexToBytes("c1"), Type::Number(), "expected number"},
      {"NaN", HexToBytes("cb7ff8000000000000"), Type::Number(), "not finite"},
      {"infinity", HexToBytes("ca7f800000"), Type::Number(), "not finite"},
      {"non-string key", HexToBytes("8101a161"), Type::Map(Type::String()), "string key"},
      {"duplicate key", HexToBytes("82a161a178a161a179"), Type::Map(Type::String()),
       "duplicate key"},
      {"trailing bytes", HexToBytes("a161c0"), Type::String(), "unexpected bytes after the value"},
      {"wrong element deep inside", HexToBytes("82a46e616d65a178a47461677391c3"), object,
       "at tags.0: expected string"},
      {"tuple length", HexToBytes("91a161"), Type::Tuple({Type::String(), Type::String()}),
       "tuple needs 2"},
      {"dynamic not a pair", HexToBytes("91c0"), Type::Dynamic(), "[type, value]"},
      {"dynamic with a bad type", HexToBytes("92c403626164c0"), Type::Dynamic(),
       "invalid type constraint"},
      {"dynamic value of the wrong type", HexToBytes("92c40822737472696e6722c3"), Type::Dynamic(),
       "expected string"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StatusOr<Value> v = DecodeMsgpack(c.bytes, c.type);
    // If a case decodes after all, the value it produced is printed.
    ASSERT_FALSE(v.ok()) << v->DebugString();
    EXPECT_NE(v.status().message().find(c.message_part), std::string::npos) << v.status().message();
  }
}

// Msgpack is prefix-free: no strict prefix of an encoding is a value. Every
// truncation must fail cleanly, and no single corrupted byte may crash.
TEST(MsgpackCodecTest, TruncatedAndCorruptedEncodingsFailCleanly) {
  // Pairs of encoded bytes and the type to decode them with; both loops below run over the same
  // samples.
  std::vector<std::pair<std::string, Type>> samples;
  for (const auto& v : testing::LoadValueVectors(VALUES_TESTDATA_DIR "/msgpack_vectors.json")) {
    samples.emplace_back(v.msgpack, v.type);
  }
  // Leaves out tags, single, labels and pair, which are therefore encoded as nil. The numbers are
  // chosen for different forms: 70000 takes a 32-bit integer, 1.5 a float64, and 1e40, which no
  // double holds exactly, goes as text.
  const Value nested = Value::Object(
      {{"id", Value::String("42")},
       {"rules", Value::List({Value::Object({{"port", Value::Int(70000)},
                                             {"hosts", Value::List({Value::String("h")})},
                                             {"meta", Value::Map({{"k", Value::Unknown()}})},
                                             {"extra", Value::Tuple({Value::Double(1.5)})}})})},
       {"anything", Value::Map({{"x", Value::Num(*Number::Parse("1e40"))}})}});
  samples.emplace_back(Encoded(nested, NestedType()), NestedType());

  for (const auto& [bytes, type] : samples) {
    SCOPED_TRACE(BytesToHex(bytes));
    // Starts with the empty input and stops one byte short of the full encoding, which is the one
    // length that must decode.
    for (size_t length = 0; length < bytes.size(); ++length) {
      StatusOr<Value> v = DecodeMsgpack(std::string_view(bytes).substr(0, length), type);
      ASSERT_FALSE(v.ok()) << "prefix of " << length << " bytes decoded as " << v->DebugString();
      // rfind with position 0 can match only at the start, so this tests that the message begins
      // with the prefix.
      EXPECT_EQ(v.status().message().rfind("invalid msgpack value: ", 0), 0u);
    }
    for (size_t i = 0; i < bytes.size(); ++i) {
      // Besides plain integers the replacements include empty containers, nil, the reserved byte
      // c1 and tags that announce a length or payload. db, dd and df turn the next four bytes into
      // a length, which is often far beyond the input.
      for (int replacement :
           {0x00, 0x7f, 0x80, 0x90, 0xa0, 0xc0, 0xc1, 0xc4, 0xcb, 0xd4, 0xdb, 0xdd, 0xdf, 0xff}) {
        std::string corrupted = bytes;
        corrupted[i] = static_cast<char>(replacement);
        StatusOr<Value> v = DecodeMsgpack(corrupted, type);
        // A changed byte may still give a valid value, for example another digit or letter, so
        // success is allowed. A refusal must come with a message.
        if (!v.ok()) {
          EXPECT_FALSE(v.status().message().empty());
        }
      }
    }
  }
}

// Each block adds 61 to the depth: one for the dynamic value and 60 for its lists. The dynamic
// values therefore sit at depths 0, 61 and 122, and the lists of the third block pass the limit of
// 128 after six levels. No single type is too deep on its own; the sum over the blocks is.
TEST(MsgpackCodecTest, DeepNestingIsRefusedNotOverflowed) {
  // A dynamic value whose type nests lists far deeper than any schema.
  std::string type_json;
  for (int i = 0; i < 60; ++i) type_json += R"(["list",)";
  type_json += R"("dynamic")";
  for (int i = 0; i < 60; ++i) type_json += "]";
  std::string bytes = HexToBytes("92c5");  // [bin16 type, value]
  // The text has 60 * 8 + 9 + 60 = 549 characters, too many for a one-byte length. The 16-bit
  // length is written high byte first, as 02 25.
  bytes.push_back(static_cast<char>(type_json.size() >> 8));
  bytes.push_back(static_cast<char>(type_json.size() & 0xff));
  bytes += type_json;
  // Each 91 is an array of one element, one for each list in the type.
  for (int i = 0; i < 60; ++i) bytes += HexToBytes("91");
  // ...whose innermost value is again a dynamic of the same shape, and so on.
  std::string nested;
  // Each copy stands where the innermost dynamic value of the copy before it is expected. Five
  // copies would reach a depth of 305, so the limit is passed well before the closing nil.
  for (int level = 0; level < 5; ++level) nested += bytes;
  nested += HexToBytes("c0");
  StatusOr<Value> v = DecodeMsgpack(nested, Type::Dynamic());
  ASSERT_FALSE(v.ok());
  EXPECT_NE(v.status().message().find("nested too deeply"), std::string::npos)
      << v.status().message();
}

// Conversions between kinds are not attempted: the string "1" is refused for a number, and the
// number 1 for a string.
TEST(MsgpackCodecTest, EncodingRefusesValuesThatDoNotConform) {
  const Type object = Type::Object(
      {{"name", Type::String()}, {"rules", Type::List(Type::Object({{"port", Type::Number()}}))}});
  struct Case {
    const char* name;
    Value value;
    Type type;
    const char* message_part;
  };
  // The two unexpected attributes take different paths through the side-by-side walk. "aaa" sorts
  // before name and is caught inside the loop, while "zzz" sorts after rules and is found left
  // over at the end. In the deep case the first rule is valid, so the path must name index 1. The
  // mixed list fails because no single element type can be derived for its number and string.
  const Case cases[] = {
      {"number for string", Value::Int(1), Type::String(), "expected string, got number"},
      {"string for number", Value::String("1"), Type::Number(), "expected number, got string"},
      {"list for map", Value::List({}), Type::Map(Type::String()), "expected map, got list"},
      {"unexpected attribute", Value::Object({{"zzz", Value::Null()}}), object,
       "unexpected attribute \"zzz\""},
      {"unexpected attribute first", Value::Object({{"aaa", Value::Null()}}), object,
       "unexpected attribute \"aaa\""},
      {"deep mismatch",
       Value::Object({{"rules", Value::List({Value::Object({{"port", Value::Int(1)}}),
                                             Value::Object({{"port", Value::Bool(true)}})})}}),
       object, "at rules.1.port: expected number, got bool"},
      {"tuple size", Value::Tuple({}), Type::Tuple({Type::String()}), "tuple needs 1"},
      {"mixed dynamic list", Value::List({Value::Int(1), Value::String("x")}), Type::Dynamic(),
       "different types"},
      {"NaN", Value::Double(std::nan("")), Type::Number(), "not finite"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The content is not examined after a failure, since a partial encoding may have been
    // appended.
    std::string out;
    Status s = EncodeMsgpack(c.value, c.type, &out);
    ASSERT_FALSE(s.ok());
    EXPECT_NE(s.message().find(c.message_part), std::string::npos) << s.message();
  }
}

// Sizes are picked to cross the limits of the short headers, so array, map and string each have to
// use a wider one.
TEST(MsgpackCodecTest, LongCollectionsUseWideHeaders) {
  const Type type = Type::Map(Type::List(Type::String()));
  Value::Attributes entries;
  // 70000 is above 65535, so the count needs the 32-bit header dd.
  entries.emplace("long list", Value::List(Value::Elements(70000, Value::String("x"))));
  entries.emplace("long strings", Value::List({Value::String(std::string(40, 'a')),
                                               Value::String(std::string(300, 'b')),
                                               Value::String(std::string(70000, 'c'))}));
  // Together with the two long entries this makes 20, more than the 15 that fit into a one-byte
  // map header.
  for (int i = 0; i < 18; ++i) entries.emplace("k" + std::to_string(i), Value::List({}));
  const Value value = Value::Map(std::move(entries));
  const std::string bytes = Encoded(value, type);
  // The map header comes first, so its place is fixed. The other headers are searched for, because
  // their positions depend on the key order and on the sizes of earlier entries.
  EXPECT_EQ(BytesToHex(bytes.substr(0, 3)), "de0014");                 // map16 of 20 entries
  EXPECT_NE(bytes.find(HexToBytes("dd00011170")), std::string::npos);  // array32 of 70000
  EXPECT_NE(bytes.find(HexToBytes("d928")), std::string::npos);        // str8 of 40
  EXPECT_NE(bytes.find(HexToBytes("da012c")), std::string::npos);      // str16 of 300
  EXPECT_NE(bytes.find(HexToBytes("db00011170")), std::string::npos);  // str32 of 70000
  // Finding the headers does not show that the lengths match the data behind them; decoding
  // everything again does.
  StatusOr<Value> back = DecodeMsgpack(bytes, type);
  ASSERT_TRUE(back.ok()) << back.status().message();
  EXPECT_EQ(*back, value);
}

}  // namespace
}  // namespace framework
