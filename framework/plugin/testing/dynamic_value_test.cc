/*
 * Checks the conversions in both directions against one object type: a value must survive encoding
 * and decoding unchanged, JSON must be read when it is the only field set, and bad input must come
 * back as an error instead of a value.
 */
#include "framework/plugin/testing/dynamic_value.h"

#include "gtest/gtest.h"

namespace framework::plugin::testing {
namespace {

// Mixes a string, a number and a nested list, so one round trip covers primitives and a
// collection.
Type BlockType() {
  return Type::Object(
      {{"name", Type::String()}, {"count", Type::Number()}, {"tags", Type::List(Type::String())}});
}

TEST(DynamicValueTest, MessagePackRoundTripAndJsonFallback) {
  Value block = Value::Object({{"name", Value::String("a")},
                               {"count", Value::Int(3)},
                               {"tags", Value::List({Value::String("x")})}});
  StatusOr<tfplugin5::DynamicValue> dynamic = ToDynamicValue(block, BlockType());
  ASSERT_TRUE(dynamic.ok()) << dynamic.status().message();
  EXPECT_FALSE(dynamic->msgpack().empty());
  EXPECT_TRUE(dynamic->json().empty());
  StatusOr<Value> back = FromDynamicValue(*dynamic, BlockType());
  ASSERT_TRUE(back.ok()) << back.status().message();
  EXPECT_TRUE(*back == block);

  tfplugin5::DynamicValue json;
  // The MessagePack field stays unset, which selects the JSON branch; the null also shows that a
  // typed list may be null.
  json.set_json(R"({"name":"j","count":1,"tags":null})");
  StatusOr<Value> from_json = FromDynamicValue(json, BlockType());
  ASSERT_TRUE(from_json.ok()) << from_json.status().message();
  EXPECT_EQ(from_json->attributes().at("name").string_value(), "j");
  EXPECT_TRUE(from_json->attributes().at("tags").is_null());
}

TEST(DynamicValueTest, ReportsValuesThatDoNotFitTheType) {
  EXPECT_FALSE(ToDynamicValue(Value::Bool(true), BlockType()).ok());
  tfplugin5::DynamicValue garbage;
  // MessagePack reserves the byte 0xc1 and never assigns it, so no decoder can accept it.
  garbage.set_msgpack("\xc1");
  EXPECT_FALSE(FromDynamicValue(garbage, BlockType()).ok());
}

}  // namespace
}  // namespace framework::plugin::testing
