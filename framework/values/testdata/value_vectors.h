// Test helper: reads msgpack_vectors.json, Terraform's own encodings of
// sample values, into (type, value, bytes, json) cases.
#ifndef FRAMEWORK_VALUES_TESTDATA_VALUE_VECTORS_H_
#define FRAMEWORK_VALUES_TESTDATA_VALUE_VECTORS_H_

#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "framework/values/type.h"
#include "framework/values/value.h"

namespace framework::testing {

// One test case. `type` is stored beside `value` because a value alone can't always tell its type:
// a null or an empty list says nothing about what it was declared as.
struct ValueVector {
  std::string name;
  Type type;
  Value value;
  std::string msgpack;              // raw bytes
  std::optional<std::string> json;  // present for wholly known values
};

// Builds a value from the vectors' tagged form: {"string": "x"},
// {"number": "12.9"}, {"list": [...]}, {"object": {...}}, {"null": true}...
inline Value TaggedValue(const nlohmann::json& tagged) {
  // Only the first entry of the object is read, so a tagged form needs exactly one key. The body
  // of "null" and "unknown" is ignored.
  const auto entry = tagged.begin();
  const std::string& tag = entry.key();
  const nlohmann::json& body = entry.value();
  if (tag == "null") return Value::Null();
  if (tag == "unknown") return Value::Unknown();
  if (tag == "string") return Value::String(body.get<std::string>());
  if (tag == "bool") return Value::Bool(body.get<bool>());
  // The number travels as a JSON string so that the JSON parser doesn't round it to a double;
  // 12.9, for one, has no exact double. The result is dereferenced unchecked, so the vectors must
  // hold parseable numbers.
  if (tag == "number") return Value::Num(*Number::Parse(body.get<std::string>()));
  if (tag == "list" || tag == "set" || tag == "tuple") {
    Value::Elements elements;
    for (const auto& e : body) elements.push_back(TaggedValue(e));
    if (tag == "list") return Value::List(std::move(elements));
    if (tag == "set") return Value::Set(std::move(elements));
    return Value::Tuple(std::move(elements));
  }
  Value::Attributes attributes;
  for (const auto& [key, e] : body.items()) attributes.emplace(key, TaggedValue(e));
  if (tag == "map") return Value::Map(std::move(attributes));
  return Value::Object(std::move(attributes));
}

inline std::string HexToBytes(const std::string& hex) {
  std::string out;
  // Takes two digits per byte: "c3a9" gives 0xc3, then 0xa9.
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return out;
}

inline std::string BytesToHex(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  // The loop variable is unsigned so that bytes from 0x80 up shift to an index of 0 to 15: 0xc3
  // gives 12 and 3, hence "c3".
  for (unsigned char c : bytes) {
    out.push_back(kHex[c >> 4]);
    out.push_back(kHex[c & 0xf]);
  }
  return out;
}

inline std::vector<ValueVector> LoadValueVectors(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  std::vector<ValueVector> vectors;
  // A path that can't be opened leaves `text` empty, and parse() throws on empty input, so a
  // missing file fails the test instead of yielding zero cases.
  for (const auto& entry : nlohmann::json::parse(text.str())) {
    ValueVector v;
    v.name = entry.at("name").get<std::string>();
    // FromJson takes text, so the already parsed constraint is dumped back to JSON first.
    v.type = *Type::FromJson(entry.at("type").dump());
    v.value = TaggedValue(entry.at("value"));
    v.msgpack = HexToBytes(entry.at("msgpack_hex").get<std::string>());
    if (entry.contains("json")) v.json = entry.at("json").get<std::string>();
    vectors.push_back(std::move(v));
  }
  return vectors;
}

}  // namespace framework::testing

#endif  // FRAMEWORK_VALUES_TESTDATA_VALUE_VECTORS_H_
