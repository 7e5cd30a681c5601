/*
 * Builds Schema and Block declarations and derives Terraform types, zero values and changed copies
 * of blocks from them. A factory fixes the value type, and the modifiers then set fields in place;
 * the overloads for temporaries forward to the ones defined here. Schema::ImpliedType and
 * Block::ImpliedType call each other through element_block until they reach primitives, and
 * ComputedOnly descends the same way.
 */
#include "framework/sdk/schema.h"

#include <utility>

namespace framework {
namespace {

Schema Make(ValueType type) {
  Schema s;
  s.type = type;
  return s;
}

// The nested block is held through a shared pointer to const, so copies of the Schema share one
// Block instead of duplicating the whole tree.
Schema MakeBlockList(ValueType type, Block block) {
  Schema s = Make(type);
  s.element_block = std::make_shared<const Block>(std::move(block));
  return s;
}

// Anything other than kInt and kBool comes out as a string type, so callers must handle
// collections before they get here.
Type PrimitiveType(ValueType type) {
  switch (type) {
    case ValueType::kInt:
      return Type::Number();
    case ValueType::kBool:
      return Type::Bool();
    default:
      return Type::String();
  }
}

}  // namespace

Schema Schema::String() { return Make(ValueType::kString); }
Schema Schema::Int() { return Make(ValueType::kInt); }
Schema Schema::Bool() { return Make(ValueType::kBool); }

Schema Schema::ListOf(ValueType element) {
  Schema s = Make(ValueType::kList);
  s.element_type = element;
  return s;
}

Schema Schema::SetOf(ValueType element) {
  Schema s = Make(ValueType::kSet);
  s.element_type = element;
  return s;
}

Schema Schema::MapOf(ValueType element) {
  Schema s = Make(ValueType::kMap);
  s.element_type = element;
  return s;
}

Schema Schema::ListOfBlocks(Block block) {
  return MakeBlockList(ValueType::kList, std::move(block));
}
Schema Schema::SetOfBlocks(Block block) { return MakeBlockList(ValueType::kSet, std::move(block)); }

Schema Schema::SingleBlock(Block block) {
  Schema s = MakeBlockList(ValueType::kList, std::move(block));
  s.max_items = 1;
  return s;
}

// Required and Optional clear each other, so the last call in a chain wins: Optional().Required()
// is just required.
Schema& Schema::Required() & {
  required = true;
  optional = false;
  return *this;
}

Schema& Schema::Optional() & {
  optional = true;
  required = false;
  return *this;
}

// Leaves required and optional alone, which is what allows Optional().Computed().
Schema& Schema::Computed() & {
  computed = true;
  return *this;
}

Schema& Schema::Default(Value value) & {
  default_value = std::move(value);
  return *this;
}

Schema& Schema::Description(std::string text) & {
  description = std::move(text);
  return *this;
}

Schema& Schema::Sensitive() & {
  sensitive = true;
  return *this;
}

Schema& Schema::AtLeastOneOf(std::vector<std::string> paths) & {
  at_least_one_of = std::move(paths);
  return *this;
}

Schema& Schema::MinItems(int64_t n) & {
  min_items = n;
  return *this;
}

Schema& Schema::MaxItems(int64_t n) & {
  max_items = n;
  return *this;
}

Schema& Schema::Reconcile(ReconcileFunc hook) & {
  reconcile = std::move(hook);
  return *this;
}

Schema& Schema::RequiresReplace() & {
  requires_replace = true;
  return *this;
}

Type Schema::ImpliedType() const {
  switch (type) {
    case ValueType::kString:
    case ValueType::kInt:
    case ValueType::kBool:
      return PrimitiveType(type);
    case ValueType::kList:
      // A list of blocks keeps the default element_type, kString, so is_block() has to be asked
      // first or the type would come out as a list of strings.
      return Type::List(is_block() ? element_block->ImpliedType() : PrimitiveType(element_type));
    case ValueType::kSet:
      return Type::Set(is_block() ? element_block->ImpliedType() : PrimitiveType(element_type));
    case ValueType::kMap:
      return Type::Map(PrimitiveType(element_type));
  }
  return Type::String();
}

Block::Block(std::initializer_list<Entry> attributes) {
  for (const Entry& entry : attributes) {
    // The members of Entry are mutable, so these moves work through a const reference. emplace
    // ignores a name already present, unlike Add, which overwrites.
    attributes_.emplace(std::move(entry.name), std::move(entry.schema));
  }
}

// The pointer refers to the entry inside this block's map, so it must not be used after that
// attribute is removed or the block is destroyed.
const Schema* Block::Find(std::string_view name) const {
  auto it = attributes_.find(name);
  return it == attributes_.end() ? nullptr : &it->second;
}

void Block::Add(std::string name, Schema schema) {
  attributes_.insert_or_assign(std::move(name), std::move(schema));
}

void Block::Remove(std::string_view name) {
  auto it = attributes_.find(name);
  if (it != attributes_.end()) attributes_.erase(it);
}

Type Block::ImpliedType() const {
  Type::AttributeTypes types;
  for (const auto& [name, schema] : attributes_) types.emplace(name, schema.ImpliedType());
  return Type::Object(std::move(types));
}

// Works on a copy, and an `id` of whatever type that the block already has is left as declared.
Block WithIdAttribute(const Block& block) {
  Block out = block;
  if (out.Find("id") == nullptr) {
    out.Add("id", Schema::String().Optional().Computed().Description(
                      "The identifier that the provider sets for this object."));
  }
  return out;
}

// Starts each attribute from a default Schema and copies over the fields to keep. A field newly
// added to Schema is therefore dropped unless it is copied here as well.
Block ComputedOnly(const Block& block) {
  Block::Attributes out;
  for (const auto& [name, schema] : block.attributes()) {
    // In name order, as they come: each goes in at the end, made in place.
    Schema& copy = out.emplace_hint(out.end(), name, Schema())->second;
    copy.type = schema.type;
    copy.computed = true;
    copy.description = schema.description;
    copy.sensitive = schema.sensitive;
    copy.element_type = schema.element_type;
    if (schema.element_block) {
      // Makes a new nested block, because the original is const and may be shared with other
      // schemas.
      copy.element_block = std::make_shared<const Block>(ComputedOnly(*schema.element_block));
    }
  }
  return Block(std::move(out));
}

// Looks at the type alone: default_value and min_items play no part, so a block list with
// MinItems(1) still yields an empty list.
Value ZeroValue(const Schema& schema) {
  switch (schema.type) {
    case ValueType::kString:
      return Value::String("");
    case ValueType::kInt:
      return Value::Int(0);
    case ValueType::kBool:
      return Value::Bool(false);
    case ValueType::kList:
      return Value::List({});
    case ValueType::kSet:
      return Value::Set({});
    case ValueType::kMap:
      return Value::Map({});
  }
  return Value();
}

}  // namespace framework
