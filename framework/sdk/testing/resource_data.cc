/*
 * Builds resource data for tests by turning JSON text into framework values and passing those
 * through the framework's own planning and default steps. ObjectFromJson parses the text, then
 * BlockFromJson and FromJson call each other down through nested blocks until PrimitiveFromJson
 * ends the descent; a dotted path travels along so that a mismatch can name its place.
 * NewResourceData and NewDataSourceData both extend the schema first and conform the values to it
 * next, because planning and defaults work on that extended block.
 */
#include "framework/sdk/testing/resource_data.h"

#include <memory>
#include <utility>

#include "framework/sdk/block_view.h"
#include "framework/sdk/plan.h"
#include "nlohmann/json.hpp"

namespace framework::testing {
namespace {

using Json = nlohmann::json;

// An empty path stands for the whole document and is shown as "(top)". Since this does not return,
// callers need no return statement after it.
[[noreturn]] void Mismatch(const std::string& path, const std::string& what) {
  throw SchemaMismatch((path.empty() ? std::string("(top)") : path) + ": " + what);
}

Value FromJson(const Json& j, const Schema& schema, const std::string& path);

Value PrimitiveFromJson(const Json& j, ValueType type, const std::string& path) {
  if (j.is_null()) return Value();
  switch (type) {
    case ValueType::kString:
      if (!j.is_string()) Mismatch(path, "expected a JSON string");
      return Value::String(j.get<std::string>());
    case ValueType::kInt:
      // Whole numbers stay integers and others become doubles: 3 gives Int(3), while 2.5 gives
      // Double(2.5).
      if (j.is_number_integer()) return Value::Int(j.get<int64_t>());
      if (!j.is_number()) Mismatch(path, "expected a JSON number");
      return Value::Double(j.get<double>());
    case ValueType::kBool:
      if (!j.is_boolean()) Mismatch(path, "expected a JSON boolean");
      return Value::Bool(j.get<bool>());
    default:
      Mismatch(path, "not a primitive attribute");
  }
}

Value BlockFromJson(const Json& j, const Block& block, const std::string& path) {
  // A null block item is refused here, whereas a null primitive item becomes a null value.
  if (!j.is_object()) Mismatch(path, "expected a JSON object");
  Value::Attributes attrs;
  // Every schema attribute starts as null, so names absent from the JSON are still present in the
  // object.
  for (const auto& [name, schema] : block.attributes()) attrs.emplace(name, Value());
  for (const auto& [name, item] : j.items()) {
    // Paths grow on the way down, for example "disk", then "disk.0", then "disk.0.size_gb".
    const std::string item_path = path.empty() ? name : path + "." + name;
    const Schema* schema = block.Find(name);
    if (schema == nullptr) Mismatch(item_path, "no such attribute in the schema");
    attrs[name] = FromJson(item, *schema, item_path);
  }
  return Value::Object(std::move(attrs));
}

Value FromJson(const Json& j, const Schema& schema, const std::string& path) {
  if (j.is_null()) return Value();
  switch (schema.type) {
    case ValueType::kString:
    case ValueType::kInt:
    case ValueType::kBool:
      return PrimitiveFromJson(j, schema.type, path);
    case ValueType::kList:
    case ValueType::kSet: {
      if (!j.is_array()) Mismatch(path, "expected a JSON array");
      Value::Elements items;
      for (size_t i = 0; i < j.size(); ++i) {
        const std::string item_path = path + "." + std::to_string(i);
        items.push_back(schema.is_block()
                            ? BlockFromJson(j[i], *schema.element_block, item_path)
                            : PrimitiveFromJson(j[i], schema.element_type, item_path));
      }
      return schema.type == ValueType::kList ? Value::List(std::move(items))
                                             : Value::Set(std::move(items));
    }
    case ValueType::kMap: {
      if (!j.is_object()) Mismatch(path, "expected a JSON object");
      Value::Attributes entries;
      for (const auto& [key, item] : j.items()) {
        // Map keys are free text and are not looked up in the schema; only their values are
        // checked.
        entries.emplace(key, PrimitiveFromJson(item, schema.element_type, path + "." + key));
      }
      return Value::Map(std::move(entries));
    }
  }
  return Value();
}

// `value` as an object of `block`'s type: attributes the block has and the
// value lacks (the framework's `id`) are added as null.
Value Conform(const Value& value, const Block& block) {
  if (!value.is_known()) return value;
  Value out = value;
  // try_emplace leaves existing entries alone, so a state that already carries an id keeps it.
  for (const auto& [name, unused] : block.attributes()) out.mutable_attributes().try_emplace(name);
  return out;
}

}  // namespace

Value ObjectFromJson(const Block& schema, std::string_view json) {
  // With exceptions off, bad text yields a discarded value, so it too is reported as a
  // SchemaMismatch.
  Json parsed = Json::parse(json, nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded()) Mismatch("", "not valid JSON: " + std::string(json));
  return BlockFromJson(parsed, schema, "");
}

ResourceData NewResourceData(const Block& schema, const Value& config, const Value& prior,
                             LogSink* log) {
  auto block = std::make_shared<const Block>(WithIdAttribute(schema));
  Value prior_state = Conform(prior, *block);
  Value current;
  // A null configuration skips planning and leaves the current value null; the prior state is
  // still handed over.
  if (!config.is_null()) {
    Value conformed = Conform(config, *block);
    current = PlanChange(*block, prior_state, conformed, conformed);
    // Unknowns are kept, so a computed attribute without a value is still unknown in the state
    // after a create is planned.
    FinishState(&current, *block, /*null_unknowns=*/false);
  }
  return ResourceData(std::move(block), std::move(current), std::move(prior_state), log);
}

ResourceData NewDataSourceData(const Block& schema, const Value& config, LogSink* log) {
  auto block = std::make_shared<const Block>(WithIdAttribute(schema));
  // An empty object replaces a null configuration, giving Conform something to fill with nulls and
  // ApplyDefaults something to complete.
  Value current =
      ApplyDefaults(Conform(config.is_null() ? Value::Object({}) : config, *block), *block);
  return ResourceData(std::move(block), std::move(current), Value(), log);
}

void CapturedLog::Write(std::string_view line) {
  std::lock_guard<std::mutex> lock(mu_);
  lines_.emplace_back(line);
}

std::vector<std::string> CapturedLog::lines() const {
  // The lines are copied under the lock, so the caller can read them while other threads go on
  // writing.
  std::lock_guard<std::mutex> lock(mu_);
  return lines_;
}

}  // namespace framework::testing
