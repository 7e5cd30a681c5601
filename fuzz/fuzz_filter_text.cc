// Reads arbitrary text as a rule's filter text; whatever reads must write
// back to a text that reads to the same record, or a refresh after an
// update would see a different filter than the one sent.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "pkg/tf/slumberwatch_rule/filter_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  tf::ObjectsFilter filter;
  if (!tf::ReadFilterText(text, &filter).ok()) return 0;
  auto written = tf::WriteFilterText(filter);
  if (!written.ok()) return 0;  // an empty tag key cannot be written
  tf::ObjectsFilter again;
  if (!tf::ReadFilterText(*written, &again).ok() || !(again == filter)) std::abort();
  return 0;
}
