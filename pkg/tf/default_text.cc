#include "pkg/tf/default_text.h"

#include <charconv>
#include <cmath>
#include <cstring>

namespace tf {
namespace {

void Append(const framework::Value& value, std::string* out) {
  using Kind = framework::Value::Kind;
  switch (value.kind()) {
    case Kind::kNull:
    case Kind::kUnknown:
      out->append("<nil>");
      return;
    case Kind::kBool:
      out->append(value.bool_value() ? "true" : "false");
      return;
    case Kind::kNumber:
      out->append(DefaultNumberText(value.number_value().ToDouble()));
      return;
    case Kind::kString:
      out->append(value.string_value());
      return;
    case Kind::kList:
    case Kind::kSet:
    case Kind::kTuple: {
      out->push_back('[');
      bool first = true;
      for (const auto& item : value.elements()) {
        if (!first) out->push_back(' ');
        first = false;
        Append(item, out);
      }
      out->push_back(']');
      return;
    }
    case Kind::kMap:
    case Kind::kObject: {
      // Attributes are held sorted by key in byte order.
      out->append("map[");
      bool first = true;
      for (const auto& [key, item] : value.attributes()) {
        if (!first) out->push_back(' ');
        first = false;
        out->append(key);
        out->push_back(':');
        Append(item, out);
      }
      out->push_back(']');
      return;
    }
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
  // to_chars writes no terminator: parse only the exponent digits it wrote.
  const char* e = static_cast<const char*>(std::memchr(buf, 'e', sci.ptr - buf));
  int exponent = 0;
  if (e != nullptr) {
    const char* digits = e + 1;
    if (digits < sci.ptr && *digits == '+') ++digits;
    std::from_chars(digits, sci.ptr, exponent);
  }
  if (exponent < -4 || exponent >= 6) return std::string(buf, sci.ptr);
  auto fixed = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  return std::string(buf, fixed.ptr);
}

std::string DefaultText(const framework::Value& value) {
  std::string out;
  Append(value, &out);
  return out;
}

}  // namespace tf
