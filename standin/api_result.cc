/*
 * Builds the answers of API operations, either around a new text or around one shared with the
 * caller.
 */
#include "standin/api_result.h"

#include <utility>

namespace standin {

ApiResult ApiResult::Ok(std::string response_text, bool changed) {
  ApiResult result;
  result.response = std::make_shared<const std::string>(std::move(response_text));
  result.changed_state = changed;
  return result;
}

ApiResult ApiResult::Ok(std::shared_ptr<const std::string> response_text) {
  ApiResult result;
  result.response = std::move(response_text);
  return result;
}

ApiResult ApiResult::Fail(int status, std::string error) {
  ApiResult result;
  // The JSON text null, not a null pointer: response_text() dereferences `response` without a
  // check, on failures too.
  result.response = std::make_shared<const std::string>("null");
  result.success = false;
  result.status = status;
  result.error = std::move(error);
  return result;
}

}  // namespace standin
