// The types the value decoders are fuzzed with: those of the provider's
// schemas in miniature, and the dynamic pseudo-type, which takes its type
// from the input.
#ifndef FUZZ_FUZZ_TYPES_H_
#define FUZZ_FUZZ_TYPES_H_

#include <cstdint>

#include "framework/values/type.h"

namespace fuzz {

inline framework::Type PickType(uint8_t selector) {
  using framework::Type;
  switch (selector % 6) {
    case 0:
      return Type::Dynamic();
    case 1:
      return Type::String();
    case 2:
      return Type::List(Type::Number());
    case 3:
      return Type::Map(Type::Set(Type::String()));
    case 4:
      return Type::Object({{"id", Type::String()},
                           {"n", Type::Number()},
                           {"tags", Type::Map(Type::String())},
                           {"blocks", Type::List(Type::Object(
                                          {{"k", Type::String()}, {"any", Type::Dynamic()}}))}});
    default:
      return Type::Tuple({Type::Bool(), Type::Dynamic()});
  }
}

}  // namespace fuzz

#endif  // FUZZ_FUZZ_TYPES_H_
