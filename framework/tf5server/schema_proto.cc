#include "framework/tf5server/schema_proto.h"

#include <algorithm>
#include <string>

namespace framework {

template <typename Message>
void SetDescription(const std::string& description, Message* out) {
  out->set_description(description);
  out->set_description_kind(tfplugin5::MARKDOWN);
}

void BlockToProto(const Block& block, tfplugin5::Schema::Block* out) {
  for (const auto& [name, schema] : block.attributes()) {
    if (schema.is_block() && !schema.is_computed_block_list()) {
      tfplugin5::Schema::NestedBlock* nested = out->add_block_types();
      nested->set_type_name(name);
      nested->set_nesting(schema.type == ValueType::kSet ? tfplugin5::Schema::NestedBlock::SET
                                                         : tfplugin5::Schema::NestedBlock::LIST);
      nested->set_min_items(std::max<int64_t>(schema.min_items, schema.required ? 1 : 0));
      nested->set_max_items(schema.max_items);
      BlockToProto(*schema.element_block, nested->mutable_block());
      SetDescription(schema.description, nested->mutable_block());
      continue;
    }
    tfplugin5::Schema::Attribute* attribute = out->add_attributes();
    attribute->set_name(name);
    attribute->set_type(schema.ImpliedType().ToJson());
    SetDescription(schema.description, attribute);
    attribute->set_sensitive(schema.sensitive);
    attribute->set_required(schema.required);
    attribute->set_optional(schema.optional);
    attribute->set_computed(schema.computed);
  }
}

void DescribedBlockToProto(const Block& block, const std::string& description,
                           tfplugin5::Schema::Block* out) {
  BlockToProto(block, out);
  SetDescription(description, out);
}

}  // namespace framework
