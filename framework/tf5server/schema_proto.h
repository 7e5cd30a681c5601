// Translation of Blocks into the tfplugin5 schema messages sent by
// GetSchema.
//
// Thread-safety: pure functions.
#ifndef FRAMEWORK_TF5SERVER_SCHEMA_PROTO_H_
#define FRAMEWORK_TF5SERVER_SCHEMA_PROTO_H_

#include <string>

#include "framework/sdk/schema.h"
#include "proto/tfplugin5.pb.h"

namespace framework {

// Primitives and collections of primitives become attributes; lists and
// sets of blocks become nested block types (LIST or SET nesting, min_items
// 1 when required), except computed-only block lists, which become
// attributes of type list of objects. Descriptions travel as Markdown; a
// nested block's description is that of the attribute that holds it.
void BlockToProto(const Block& block, tfplugin5::Schema::Block* out);

// BlockToProto, and `description` as the block's own (a type's or the
// provider block's).
void DescribedBlockToProto(const Block& block, const std::string& description,
                           tfplugin5::Schema::Block* out);

// DescribedBlockToProto of WithIdAttribute(block), made without copying the
// block: a resource or data source type's schema as the host sees it.
void TypeBlockToProto(const Block& block, const std::string& description,
                      tfplugin5::Schema::Block* out);

}  // namespace framework

#endif  // FRAMEWORK_TF5SERVER_SCHEMA_PROTO_H_
