// MessagePack encoding of Terraform values, as carried in the msgpack field
// of a DynamicValue. The schema's Type drives both directions:
//
//   null            nil
//   unknown         extension type 0 (any payload; written as d4 00 00);
//                   type 12 (an unknown with refinements) also reads as one
//   string, bool    str, bool
//   number          the smallest int for 64-bit integers, float64 for other
//                   exact doubles, else the plain decimal text as a str
//   list, set,      array (a set in its canonical element order)
//   tuple
//   map, object     map with str keys; an object is written with every
//                   attribute of its type (nil for a missing one)
//   dynamic         [JSON type constraint as bin, value]
//
// Thread-safety: stateless functions.
#ifndef FRAMEWORK_VALUES_MSGPACK_CODEC_H_
#define FRAMEWORK_VALUES_MSGPACK_CODEC_H_

#include <string>
#include <string_view>

#include "framework/status.h"
#include "framework/values/type.h"
#include "framework/values/value.h"

namespace framework {

// Decodes one value of `type` that fills `bytes` exactly. Numbers may arrive
// as any int, float32, float64 or decimal str; an object may lack attributes
// (they decode as null) but may not carry attributes its type lacks.
// Malformed input yields an error naming the offset and the attribute path.
StatusOr<Value> DecodeMsgpack(std::string_view bytes, const Type& type);

// Appends the encoding of `value` as `type` to `*out`. Fails, leaving
// `*out` with a partial encoding appended, when the value does not conform
// to the type. Any sequence value (list, set, tuple) is accepted for a list,
// set or tuple type, and any mapping (map, object) for a map or object type.
// Callers encoding large values should reserve `*out`.
Status EncodeMsgpack(const Value& value, const Type& type, std::string* out);

}  // namespace framework

#endif  // FRAMEWORK_VALUES_MSGPACK_CODEC_H_
