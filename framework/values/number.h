// Number: a Terraform number. 64-bit integers are held exactly; other
// values as a double when the double holds them exactly, and otherwise as
// normalised decimal text of arbitrary precision.
//
// Thread-safety: immutable value type.
#ifndef FRAMEWORK_VALUES_NUMBER_H_
#define FRAMEWORK_VALUES_NUMBER_H_

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

#include "framework/status.h"

namespace framework {

class Number {
 public:
  Number() = default;  // zero
  static Number FromInt(int64_t value);
  static Number FromUint64(uint64_t value);
  static Number FromDouble(double value);  // NaN and infinities are not numbers; callers check
  // Parses decimal text such as "12", "-3.5", "1.2e+29", "18446744073709551616".
  static StatusOr<Number> Parse(std::string_view text);

  // True when the value is an integer that fits in 64 signed bits.
  bool IsInt64() const;
  // The value when IsInt64(); otherwise the value truncated towards zero
  // and clamped to the int64 range.
  int64_t ToInt64() const;
  // The nearest double.
  double ToDouble() const;
  // False only for a NaN or infinity given to FromDouble.
  bool IsFinite() const;
  // True when the value is exactly representable as a double.
  bool IsExactDouble() const;
  // Shortest decimal text that parses back to the same number,
  // e.g. "0", "-3", "12.9", "18446744073709551616", "1.234567890123456789e+29".
  std::string ToString() const;

  // Decimal text without an exponent ("18446744073709551616", "0.0001"),
  // the form Terraform writes for numbers in JSON and in msgpack strings.
  std::string ToPlainString() const;

  // Numeric equality: 1 (integer) == 1.0 (double). A double equals the
  // decimal text that it prints as: 12.9 (double) == "12.9".
  friend bool operator==(const Number& a, const Number& b);
  // Numeric order consistent with ==: negative, zero or positive.
  static int Compare(const Number& a, const Number& b);

  // Parse accepts decimal exponents up to this magnitude; larger ones are
  // refused so that the plain text form stays bounded.
  static constexpr int kMaxDecimalExponent = 10000;

 private:
  // Representations never overlap: an integer in the int64 range is always
  // kInt, any other value that a double holds exactly is kDouble.
  enum class Rep : uint8_t { kInt, kDouble, kDecimal };
  Rep rep_ = Rep::kInt;
  int64_t int_ = 0;
  double double_ = 0;
  std::string decimal_;  // normalised text, only for kDecimal
};

// Lets test frameworks print numbers in failure messages.
void PrintTo(const Number& number, std::ostream* os);

}  // namespace framework

#endif  // FRAMEWORK_VALUES_NUMBER_H_
