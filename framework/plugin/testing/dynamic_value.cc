/*
 * Wraps the value codecs for the protocol's message: encoding fills only the MessagePack field,
 * decoding accepts either field, and codec errors go back to the caller.
 */
#include "framework/plugin/testing/dynamic_value.h"

#include "framework/values/json_codec.h"
#include "framework/values/msgpack_codec.h"

namespace framework::plugin::testing {

StatusOr<tfplugin5::DynamicValue> ToDynamicValue(const Value& value, const Type& type) {
  std::string bytes;
  Status status = EncodeMsgpack(value, type, &bytes);
  if (!status.ok()) return status;
  tfplugin5::DynamicValue dynamic;
  dynamic.set_msgpack(std::move(bytes));
  return dynamic;
}

StatusOr<Value> FromDynamicValue(const tfplugin5::DynamicValue& dynamic, const Type& type) {
  // When both fields are set, MessagePack wins; when both are empty, DecodeMsgpack decides.
  if (dynamic.msgpack().empty() && !dynamic.json().empty()) {
    return DecodeJson(dynamic.json(), type);
  }
  return DecodeMsgpack(dynamic.msgpack(), type);
}

}  // namespace framework::plugin::testing
