// Decodes arbitrary text as the JSON of a value, as stored state and the
// json field of a DynamicValue arrive; the first byte picks the type.
// Whatever decodes must encode again and decode to an equal value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "framework/values/json_codec.h"
#include "fuzz/fuzz_types.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const framework::Type type = fuzz::PickType(data[0]);
  std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  auto value = framework::DecodeJson(text, type);
  if (!value.ok()) return 0;
  (void)value->DebugString();
  std::string encoded;
  if (!framework::EncodeJson(*value, type, &encoded).ok()) std::abort();
  auto again = framework::DecodeJson(encoded, type);
  if (!again.ok() || !(*again == *value)) std::abort();
  return 0;
}
