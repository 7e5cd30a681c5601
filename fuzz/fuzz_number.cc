// Parses arbitrary text as a decimal number; a parsed number must write
// back to a text that parses to the same number.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "framework/values/number.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto number = framework::Number::Parse(text);
  if (!number.ok()) return 0;
  (void)number->ToDouble();
  auto again = framework::Number::Parse(number->ToString());
  if (!again.ok() || framework::Number::Compare(*again, *number) != 0) std::abort();
  return 0;
}
