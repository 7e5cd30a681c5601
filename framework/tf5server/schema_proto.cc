/*
 * Turns a Block into tfplugin5 schema messages in one recursive walk. BlockToProtoWith sends each
 * attribute either to the nested block types, where it calls itself on the element block, or to
 * the plain attributes, whose type is written out as a JSON string. The public functions wrap that
 * walk and differ in whether an id attribute is merged in and whether the outer block gets a
 * description.
 */
#include "framework/tf5server/schema_proto.h"

#include <algorithm>
#include <string>
#include <utility>

#include "framework/values/json_codec.h"

namespace framework {

// A template because attributes and blocks are separate message types with the same two setters.
// The kind is set even when the description is empty.
template <typename Message>
void SetDescription(const std::string& description, Message* out) {
  out->set_description(description);
  out->set_description_kind(tfplugin5::MARKDOWN);
}

namespace {

// Types without a case here, not just strings, come out as "string".
void AppendPrimitiveTypeJson(ValueType type, std::string* out) {
  switch (type) {
    case ValueType::kInt:
      out->append("\"number\"");
      return;
    case ValueType::kBool:
      out->append("\"bool\"");
      return;
    default:
      out->append("\"string\"");
      return;
  }
}

void AppendObjectTypeJson(const Block& block, std::string* out);

// What schema.ImpliedType().ToJson() gives, written straight from the
// schema: building the Type first costs an allocation for every nested
// attribute of a computed block list, and every data source has some.
void AppendTypeJson(const Schema& schema, std::string* out) {
  switch (schema.type) {
    case ValueType::kList:
      out->append("[\"list\",");
      break;
    case ValueType::kSet:
      out->append("[\"set\",");
      break;
    // A map closes its own bracket and returns, since its elements are always written as
    // primitives; lists and sets go on to the shared tail.
    case ValueType::kMap:
      out->append("[\"map\",");
      AppendPrimitiveTypeJson(schema.element_type, out);
      out->push_back(']');
      return;
    default:
      AppendPrimitiveTypeJson(schema.type, out);
      return;
  }
  // A list of blocks with a string `a` and an int `b` gives
  // ["list",["object",{"a":"string","b":"number"}]].
  if (schema.is_block()) {
    AppendObjectTypeJson(*schema.element_block, out);
  } else {
    AppendPrimitiveTypeJson(schema.element_type, out);
  }
  out->push_back(']');
}

void AppendObjectTypeJson(const Block& block, std::string* out) {
  out->append("[\"object\",{");
  bool first = true;
  for (const auto& [name, schema] : block.attributes()) {
    if (!first) out->push_back(',');
    first = false;
    AppendJsonQuoted(name, out);
    out->push_back(':');
    AppendTypeJson(schema, out);
  }
  out->append("}]");
}

void AttributeToProto(const std::string& name, const Schema& schema,
                      tfplugin5::Schema::Block* out) {
  tfplugin5::Schema::Attribute* attribute = out->add_attributes();
  attribute->set_name(name);
  std::string type;
  AppendTypeJson(schema, &type);
  attribute->set_type(std::move(type));
  SetDescription(schema.description, attribute);
  attribute->set_sensitive(schema.sensitive);
  attribute->set_required(schema.required);
  attribute->set_optional(schema.optional);
  attribute->set_computed(schema.computed);
}

// `id_attribute`, when set, goes in among the attributes where the block's
// own would stand in name order, if the block has none of that name.
void BlockToProtoWith(const Block& block, const Schema* id_attribute,
                      tfplugin5::Schema::Block* out) {
  static const std::string kId = "id";
  // The block's own id wins: with the pointer cleared, neither the count nor the merge below sees
  // the extra one.
  if (id_attribute != nullptr && block.Find(kId) != nullptr) id_attribute = nullptr;
  // Sized up front: grown one by one, the lists of a large block would be
  // reallocated several times.
  int attributes = id_attribute != nullptr ? 1 : 0;
  int block_types = 0;
  for (const auto& [name, schema] : block.attributes()) {
    // Must stay the same test as in the second loop, or the reserved sizes no longer match what is
    // added.
    if (schema.is_block() && !schema.is_computed_block_list()) {
      ++block_types;
    } else {
      ++attributes;
    }
  }
  out->mutable_attributes()->Reserve(attributes);
  out->mutable_block_types()->Reserve(block_types);
  for (const auto& [name, schema] : block.attributes()) {
    // Relies on attributes() iterating in name order. With `arn` and `name`, `arn` is added first,
    // then `name` sorts after "id" and lets the id in ahead of it. Clearing the pointer keeps it
    // from being added twice.
    if (id_attribute != nullptr && kId < name) {
      AttributeToProto(kId, *id_attribute, out);
      id_attribute = nullptr;
    }
    if (schema.is_block() && !schema.is_computed_block_list()) {
      tfplugin5::Schema::NestedBlock* nested = out->add_block_types();
      nested->set_type_name(name);
      nested->set_nesting(schema.type == ValueType::kSet ? tfplugin5::Schema::NestedBlock::SET
                                                         : tfplugin5::Schema::NestedBlock::LIST);
      // Required with min_items 0 gives 1, required with 3 stays 3, and optional with 0 stays 0.
      nested->set_min_items(std::max<int64_t>(schema.min_items, schema.required ? 1 : 0));
      nested->set_max_items(schema.max_items);
      // No id is passed down: it belongs to the outermost block.
      BlockToProtoWith(*schema.element_block, nullptr, nested->mutable_block());
      SetDescription(schema.description, nested->mutable_block());
      continue;
    }
    AttributeToProto(name, schema, out);
  }
  // Still set when no name sorts after "id", as in an empty block.
  if (id_attribute != nullptr) AttributeToProto(kId, *id_attribute, out);
}

}  // namespace

void BlockToProto(const Block& block, tfplugin5::Schema::Block* out) {
  BlockToProtoWith(block, nullptr, out);
}

void DescribedBlockToProto(const Block& block, const std::string& description,
                           tfplugin5::Schema::Block* out) {
  BlockToProto(block, out);
  SetDescription(description, out);
}

void TypeBlockToProto(const Block& block, const std::string& description,
                      tfplugin5::Schema::Block* out) {
  // WithIdAttribute's, which the other calls check against.
  static const Block* const kIdOnly = new Block(WithIdAttribute(Block()));
  // The static block is never deleted, so the schema found in it outlives each call.
  BlockToProtoWith(block, kIdOnly->Find("id"), out);
  SetDescription(description, out);
}

}  // namespace framework
