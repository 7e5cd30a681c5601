#include "pkg/tf/default_text.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace tf {
namespace {

void Append(const nlohmann::json& value, std::string* out) {
  switch (value.type()) {
    case nlohmann::json::value_t::null:
    case nlohmann::json::value_t::discarded:
      out->append("<nil>");
      return;
    case nlohmann::json::value_t::boolean:
      out->append(value.get<bool>() ? "true" : "false");
      return;
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
    case nlohmann::json::value_t::number_float:
      out->append(DefaultNumberText(value.get<double>()));
      return;
    case nlohmann::json::value_t::string:
      out->append(value.get_ref<const std::string&>());
      return;
    case nlohmann::json::value_t::array: {
      out->push_back('[');
      bool first = true;
      for (const auto& item : value) {
        if (!first) out->push_back(' ');
        first = false;
        Append(item, out);
      }
      out->push_back(']');
      return;
    }
    case nlohmann::json::value_t::object: {
      // nlohmann keeps object members sorted by key in byte order.
      out->append("map[");
      bool first = true;
      for (const auto& [key, item] : value.items()) {
        if (!first) out->push_back(' ');
        first = false;
        out->append(key);
        out->push_back(':');
        Append(item, out);
      }
      out->push_back(']');
      return;
    }
    case nlohmann::json::value_t::binary:
      out->append("[binary]");
      return;
  }
}

}  // namespace

std::string DefaultNumberText(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
  char buf[64];
  // The shortest digits that read back to the same double decide the
  // exponent; the form switches to exponent notation outside [1e-4, 1e6).
  auto sci = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  const char* e = static_cast<const char*>(std::memchr(buf, 'e', sci.ptr - buf));
  int exponent = e ? std::atoi(e + 1) : 0;
  if (exponent < -4 || exponent >= 6) return std::string(buf, sci.ptr);
  auto fixed = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  return std::string(buf, fixed.ptr);
}

std::string DefaultText(const nlohmann::json& value) {
  std::string out;
  Append(value, &out);
  return out;
}

}  // namespace tf
