/*
 * Turns schema-checked names into plain C++ values. A BlockView getter finds the attribute's
 * schema, which throws if there is none, then the stored value, and passes both with the dotted
 * path to the typed_read function of the same name. That function compares the requested kind with
 * the schema, not with the stored value, so a wrong read throws even when nothing is stored.
 * Nested blocks come back as further views whose paths extend their parent's.
 */
#include "framework/sdk/block_view.h"

#include <utility>

namespace framework {
namespace typed_read {
namespace {

// Effective returns references, so its null must outlive the call.
const Value kNull;

const char* KindText(const Schema& schema) {
  // Tested first, because a list or set of blocks also has the type kList or kSet.
  if (schema.is_block())
    return schema.type == ValueType::kSet ? "a set of blocks" : "a list of blocks";
  switch (schema.type) {
    case ValueType::kString:
      return "a string";
    case ValueType::kInt:
      return "an integer";
    case ValueType::kBool:
      return "a boolean";
    case ValueType::kList:
      return "a list";
    case ValueType::kSet:
      return "a set";
    case ValueType::kMap:
      return "a map";
  }
  return "a value";
}

// Gives messages such as "filter.0.tag is a list of blocks, read as a string".
[[noreturn]] void WrongKind(const Schema& schema, std::string_view path, const char* asked) {
  throw SchemaMismatch(std::string(path) + " is " + KindText(schema) + ", read as " + asked);
}

// The value to read: the stored one when known, else the default, else null.
const Value& Effective(const Schema& schema, const Value* stored) {
  if (stored != nullptr && stored->is_known()) return *stored;
  // Only a missing or null value takes the default. An unknown one falls through to null, since
  // its real value may yet differ from the default.
  if (stored == nullptr || stored->is_null()) return schema.default_value;
  return kNull;
}

}  // namespace

// An empty prefix adds no dot, so top-level names stand alone: "" and "tag" give "tag", "filter.0"
// and "tag" give "filter.0.tag".
std::string JoinPath(std::string_view prefix, std::string_view name) {
  if (prefix.empty()) return std::string(name);
  std::string out(prefix);
  out += '.';
  out.append(name);
  return out;
}

// The path is joined only on failure, so a successful check builds no string.
const Schema& Check(const Schema* schema, std::string_view path_prefix, std::string_view name) {
  if (schema == nullptr) {
    throw SchemaMismatch(JoinPath(path_prefix, name) + ": no such attribute in the schema");
  }
  return *schema;
}

std::string String(const Schema& schema, const Value* stored, std::string_view path) {
  if (schema.type != ValueType::kString) WrongKind(schema, path, "a string");
  return Effective(schema, stored).string_value();
}

int64_t Int(const Schema& schema, const Value* stored, std::string_view path) {
  if (schema.type != ValueType::kInt) WrongKind(schema, path, "an integer");
  const Value& v = Effective(schema, stored);
  // Without a stored number or a default there is nothing to convert, and the result is 0.
  return v.kind() == Value::Kind::kNumber ? v.number_value().ToInt64() : 0;
}

bool Bool(const Schema& schema, const Value* stored, std::string_view path) {
  if (schema.type != ValueType::kBool) WrongKind(schema, path, "a boolean");
  return Effective(schema, stored).bool_value();
}

// Looks at the stored value alone. An attribute left to its default is therefore not set, even
// though Int or String returns that default.
bool IsSet(const Schema& schema, const Value* stored) {
  if (stored == nullptr || !stored->is_known()) return false;
  switch (schema.type) {
    case ValueType::kString:
      return !stored->string_value().empty();
    case ValueType::kInt:
      // A fraction such as 0.5 converts to 0 but is not an int64, so the second test still counts
      // it as set.
      return stored->number_value().ToInt64() != 0 || !stored->number_value().IsInt64();
    case ValueType::kBool:
      return stored->bool_value();
    case ValueType::kList:
    case ValueType::kSet:
      return !stored->elements().empty();
    case ValueType::kMap:
      return !stored->attributes().empty();
  }
  return false;
}

// Reads the stored value directly, so a default on a block attribute is not used. Each item is
// copied into its view, and its index joins the path: the second item of "filter" is "filter.1".
std::vector<BlockView> Blocks(const Schema& schema, const Value* stored, std::string_view path) {
  if (!schema.is_block()) WrongKind(schema, path, "blocks");
  std::vector<BlockView> out;
  if (stored == nullptr || !stored->is_known()) return out;
  out.reserve(stored->elements().size());
  size_t i = 0;
  for (const Value& item : stored->elements()) {
    out.push_back(
        BlockView::Nested(schema.element_block, item, JoinPath(path, std::to_string(i++))));
  }
  return out;
}

std::vector<std::string> Strings(const Schema& schema, const Value* stored, std::string_view path) {
  // Blocks are refused before element_type is consulted.
  if ((schema.type != ValueType::kList && schema.type != ValueType::kSet) || schema.is_block() ||
      schema.element_type != ValueType::kString) {
    WrongKind(schema, path, "strings");
  }
  std::vector<std::string> out;
  // Effective refers to the stored value, the schema's default or kNull, all of which outlive the
  // loop.
  for (const Value& item : Effective(schema, stored).elements()) out.push_back(item.string_value());
  return out;
}

std::map<std::string, std::string> StringMap(const Schema& schema, const Value* stored,
                                             std::string_view path) {
  if (schema.type != ValueType::kMap || schema.element_type != ValueType::kString) {
    WrongKind(schema, path, "a map of strings");
  }
  std::map<std::string, std::string> out;
  for (const auto& [key, item] : Effective(schema, stored).attributes()) {
    out.emplace(key, item.string_value());
  }
  return out;
}

}  // namespace typed_read

namespace {
// Raw returns a reference, so an unset attribute needs a null that lives on.
const Value kNullValue;
}  // namespace

// The empty owner makes schema_ point at the caller's block without counting or deleting it.
BlockView::BlockView(const Block& schema, Value object, std::string path)
    : schema_(std::shared_ptr<const Block>(), &schema),
      object_(std::move(object)),
      path_(std::move(path)) {}

BlockView::BlockView(std::shared_ptr<const Block> schema, Value object, std::string path)
    : schema_(std::move(schema)), object_(std::move(object)), path_(std::move(path)) {}

// Gives typed_read::Blocks, which is not a member, a way to the private constructor.
BlockView BlockView::Nested(std::shared_ptr<const Block> schema, Value object, std::string path) {
  return BlockView(std::move(schema), std::move(object), std::move(path));
}

// In an unknown object every attribute counts as missing, so the getters fall back to defaults and
// zero values.
const Value* BlockView::Stored(std::string_view name) const {
  return object_.is_known() ? object_.Find(name) : nullptr;
}

const Schema& BlockView::SchemaOf(std::string_view name) const {
  return typed_read::Check(schema_->Find(name), path_, name);
}

std::string BlockView::String(std::string_view name) const {
  return typed_read::String(SchemaOf(name), Stored(name), typed_read::JoinPath(path_, name));
}

int64_t BlockView::Int(std::string_view name) const {
  return typed_read::Int(SchemaOf(name), Stored(name), typed_read::JoinPath(path_, name));
}

bool BlockView::Bool(std::string_view name) const {
  return typed_read::Bool(SchemaOf(name), Stored(name), typed_read::JoinPath(path_, name));
}

bool BlockView::IsSet(std::string_view name) const {
  return typed_read::IsSet(SchemaOf(name), Stored(name));
}

// Items after the first are ignored without an error. The views of all items are built and the
// first is moved out.
std::optional<BlockView> BlockView::Single(std::string_view name) const {
  std::vector<BlockView> items = Blocks(name);
  if (items.empty()) return std::nullopt;
  return std::move(items.front());
}

std::vector<BlockView> BlockView::Blocks(std::string_view name) const {
  return typed_read::Blocks(SchemaOf(name), Stored(name), typed_read::JoinPath(path_, name));
}

std::vector<std::string> BlockView::Strings(std::string_view name) const {
  return typed_read::Strings(SchemaOf(name), Stored(name), typed_read::JoinPath(path_, name));
}

std::map<std::string, std::string> BlockView::StringMap(std::string_view name) const {
  return typed_read::StringMap(SchemaOf(name), Stored(name), typed_read::JoinPath(path_, name));
}

// Applies no default and returns an unknown value as it is. The reference may lead into this
// view's object, so it must not outlive the view.
const Value& BlockView::Raw(std::string_view name) const {
  // Called only for its exception on a name that the schema lacks.
  SchemaOf(name);
  const Value* v = Stored(name);
  return v != nullptr ? *v : kNullValue;
}

}  // namespace framework
