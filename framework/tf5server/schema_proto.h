// Translation of Blocks into the tfplugin5 schema messages sent by
// GetSchema.
//
// Thread-safety: pure functions.
#ifndef FRAMEWORK_TF5SERVER_SCHEMA_PROTO_H_
#define FRAMEWORK_TF5SERVER_SCHEMA_PROTO_H_

#include "framework/sdk/schema.h"
#include "proto/tfplugin5.pb.h"

namespace framework {

// Primitives and collections of primitives become attributes; lists and
// sets of blocks become nested block types (LIST or SET nesting, min_items
// 1 when required), except computed-only block lists, which become
// attributes of type list of objects.
void BlockToProto(const Block& block, tfplugin5::Schema::Block* out);

}  // namespace framework

#endif  // FRAMEWORK_TF5SERVER_SCHEMA_PROTO_H_
