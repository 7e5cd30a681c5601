#include "pkg/tf/gateway/default_text.h"

#include <charconv>
#include <cmath>
#include <cstring>

#include "framework/values/value_walk.h"

namespace tf {
namespace {

// Walks without recursion: an error answer may nest as deep as the
// decoder's limit.
class DefaultPrinter final : public framework::ValueVisitor {
 public:
  explicit DefaultPrinter(std::string* out) : out_(out) {}

  void Leaf(const framework::Value& value) override {
    using Kind = framework::Value::Kind;
    switch (value.kind()) {
      case Kind::kBool:
        out_->append(value.bool_value() ? "true" : "false");
        return;
      case Kind::kNumber:
        out_->append(DefaultNumberText(value.number_value().ToDouble()));
        return;
      case Kind::kString:
        out_->append(value.string_value());
        return;
      default:
        out_->append("<nil>");
        return;
    }
  }
  // Attributes are held sorted by key in byte order.
  void Open(const framework::Value& value) override {
    out_->append(value.is_mapping() ? "map[" : "[");
  }
  void Close(const framework::Value&) override { out_->push_back(']'); }
  void Item(const framework::Value&, size_t index, const std::string* key) override {
    if (index > 0) out_->push_back(' ');
    if (key != nullptr) {
      out_->append(*key);
      out_->push_back(':');
    }
  }

 private:
  std::string* out_;
};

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
  DefaultPrinter printer(&out);
  framework::WalkValue(value, printer);
  return out;
}

}  // namespace tf
