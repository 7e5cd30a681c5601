// Parses arbitrary text as a JSON type constraint (as a dynamic value
// carries its type); a parsed type must write back to a text that parses to
// the same type.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "framework/values/type.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto type = framework::Type::FromJson(text);
  if (!type.ok()) return 0;
  auto again = framework::Type::FromJson(type->ToJson());
  if (!again.ok() || !(*again == *type)) std::abort();
  return 0;
}
