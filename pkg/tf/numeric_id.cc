#include "pkg/tf/numeric_id.h"

#include <charconv>
#include <system_error>

namespace tf {

std::string NumericIdText(int64_t id) { return std::to_string(id); }

base::StatusOr<int64_t> ParseNumericId(std::string_view text, std::string_view what) {
  std::string_view digits = text;
  // from_chars takes a "-" but no "+"; a "+" is dropped only before a
  // digit, so that "+-1" and "+ 1" stay refused.
  if (digits.size() > 1 && digits.front() == '+' && digits[1] >= '0' && digits[1] <= '9') {
    digits.remove_prefix(1);
  }
  int64_t value = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value, 10);
  const std::string prefix = "parsing " + std::string(what) + " \"" + std::string(text) + "\": ";
  if (error == std::errc::result_out_of_range) {
    return base::Status::Error(base::StatusCode::kInvalidArgument, prefix + "value out of range");
  }
  if (digits.empty() || error != std::errc() || end != digits.data() + digits.size()) {
    return base::Status::Error(base::StatusCode::kInvalidArgument,
                               prefix + "not a base-10 integer");
  }
  return value;
}

}  // namespace tf
