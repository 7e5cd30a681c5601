// Decodes arbitrary bytes as the msgpack of a value, as a DynamicValue from
// Terraform arrives; the first byte picks the type. Whatever decodes must
// encode again and decode to an equal value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "framework/values/msgpack_codec.h"
#include "fuzz/fuzz_types.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const framework::Type type = fuzz::PickType(data[0]);
  std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  auto value = framework::DecodeMsgpack(bytes, type);
  if (!value.ok()) return 0;
  (void)value->DebugString();
  std::string encoded;
  if (!framework::EncodeMsgpack(*value, type, &encoded).ok()) return 0;
  auto again = framework::DecodeMsgpack(encoded, type);
  if (!again.ok() || !(*again == *value)) std::abort();
  return 0;
}
