// Decodes arbitrary bytes as an answer of the service, both ways the
// provider reads one: the client's envelope (with its error text) and the
// listing as a generic value, printed as an error summary would show it.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/client/client.h"
#include "pkg/client/rule_records.h"
#include "pkg/tf/gateway/default_text.h"
#include "pkg/tf/gateway/json_value.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);

  client::Response envelope;
  if (client::FromJson(text, &envelope, client::JsonFraming::kFirstValue).ok()) {
    client::JsonList<client::Rule> rules;
    (void)client::FromJson(envelope.Response.text, &rules);
  }

  auto value = tf::DecodeFirstJsonValue(text);
  if (value.ok()) (void)tf::DefaultText(*value);
  return 0;
}
