// What the stand-in's API operations answer, and the JSON flavour they use.
//
// Values only; no shared mutable state.

#ifndef STANDIN_API_RESULT_H_
#define STANDIN_API_RESULT_H_

#include <memory>
#include <nlohmann/json.hpp>
#include <string>

namespace standin {

// Ordered, so that records keep their members in the order clients sent them.
using Json = nlohmann::ordered_json;

// Compact JSON text. Texts from request paths need not be UTF-8, so invalid
// bytes become U+FFFD instead of failing.
inline std::string DumpJson(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// What an API operation answers: on success the inner "response" as JSON
// text, otherwise an HTTP status and the service's error message. The text
// is shared so that a large cached listing is never copied per request.
struct ApiResult {
  bool success = true;
  int status = 200;
  std::shared_ptr<const std::string> response;
  std::string error;
  bool changed_state = false;

  const std::string& response_text() const { return *response; }

  static ApiResult Ok(std::string response_text, bool changed = false);
  static ApiResult Ok(std::shared_ptr<const std::string> response_text);
  static ApiResult Fail(int status, std::string error);
};

}  // namespace standin

#endif  // STANDIN_API_RESULT_H_
