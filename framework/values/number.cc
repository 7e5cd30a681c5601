/*
 * Implements a number that keeps decimal input exact by choosing among an int64, a double and
 * normalised text. Parsing reduces text to a Decimal, tries the int64 form first, then a double
 * whose exact expansion equals the input, and falls back to text. Printing a double or a decimal,
 * and comparing mixed forms, go back through Decimal, so the digit logic lives in one place.
 * Equality depends on that order of choice: a value that fits int64 must never be stored in
 * another form.
 */
#include "framework/values/number.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <ostream>
#include <system_error>

namespace framework {
namespace {

// A finite decimal: (-1)^negative * d1.d2d3... * 10^exponent, where `digits`
// holds d1 d2 ... without leading or trailing zeros. Zero has no digits.
struct Decimal {
  bool negative = false;
  std::string digits;
  // Power of ten of the first digit, not the last: 0.0025 is digits "25" with exponent -3.
  int64_t exponent = 0;

  bool is_zero() const { return digits.empty(); }
};

// Parses [+-]digits[.digits][(e|E)[+-]digits]. Leading zeros are allowed.
bool ParseDecimal(std::string_view text, Decimal* out, std::string* error) {
  size_t i = 0;
  const size_t n = text.size();
  Decimal d;
  if (i < n && (text[i] == '-' || text[i] == '+')) {
    d.negative = text[i] == '-';
    ++i;
  }
  std::string all;  // integer and fraction digits
  size_t int_digits = 0;
  size_t frac_digits = 0;
  while (i < n && text[i] >= '0' && text[i] <= '9') {
    all.push_back(text[i++]);
    ++int_digits;
  }
  if (i < n && text[i] == '.') {
    ++i;
    while (i < n && text[i] >= '0' && text[i] <= '9') {
      all.push_back(text[i++]);
      ++frac_digits;
    }
  }
  if (all.empty()) {
    *error = "invalid number \"" + std::string(text) + "\"";
    return false;
  }
  int64_t exp10 = 0;
  if (i < n && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    bool exp_negative = false;
    if (i < n && (text[i] == '-' || text[i] == '+')) {
      exp_negative = text[i] == '-';
      ++i;
    }
    if (i == n) {
      *error = "invalid number \"" + std::string(text) + "\"";
      return false;
    }
    while (i < n && text[i] >= '0' && text[i] <= '9') {
      // Saturate: anything this large is refused below anyway.
      if (exp10 < 1000000000) exp10 = exp10 * 10 + (text[i] - '0');
      ++i;
    }
    if (exp_negative) exp10 = -exp10;
  }
  // Anything left unread makes the whole text invalid, which is what refuses "1.2.3", "12a" and
  // trailing spaces.
  if (i != n) {
    *error = "invalid number \"" + std::string(text) + "\"";
    return false;
  }
  size_t lead = 0;
  while (lead < all.size() && all[lead] == '0') ++lead;
  // Zero leaves before the range check, so its exponent does not matter, and it drops the sign so
  // that there is a single zero.
  if (lead == all.size()) {
    *out = Decimal{};  // zero, also "-0"
    return true;
  }
  size_t end = all.size();
  while (end > lead && all[end - 1] == '0') --end;
  const int64_t significant = static_cast<int64_t>(all.size() - lead);
  // Counts trailing zeros too, because they still set the place of the first digit. For "0.0025",
  // `all` is "00025", `lead` is 3 and `significant` is 2, giving 2 - 1 + 0 - 4 = -3. For "1200" it
  // gives 4 - 1 = 3, although only "12" is stored.
  d.exponent = significant - 1 + exp10 - static_cast<int64_t>(frac_digits);
  (void)int_digits;
  if (d.exponent > Number::kMaxDecimalExponent || d.exponent < -Number::kMaxDecimalExponent) {
    *error = "number \"" + std::string(text) + "\" is out of range";
    return false;
  }
  d.digits.assign(all, lead, end - lead);
  *out = std::move(d);
  return true;
}

// Parses text that this file produced itself; cannot fail.
Decimal DecimalOf(std::string_view text) {
  Decimal d;
  std::string ignored;
  ParseDecimal(text, &d, &ignored);
  return d;
}

// The exact decimal expansion of a finite double.
Decimal ExactDecimalOfDouble(double value) {
  // A double's exact expansion has at most 767 significant digits.
  char buf[1024];
  // With 800 digits after the point nothing is rounded, and the text still fits the buffer. The
  // padding zeros are stripped again by ParseDecimal. The value must be finite, since "inf" or
  // "nan" would not parse.
  auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific, 800);
  return DecimalOf(std::string_view(buf, r.ptr - buf));
}

// How a finite double reads as a decimal: an integral one (2^64, 1e300)
// exactly, any other the shortest text that reads back as the same double.
Decimal DecimalOfDouble(double value) {
  // The shortest text of a large integer can differ from its value: 2^64 would read
  // 1.8446744073709552e+19 instead of 18446744073709551616. For a fraction such as 12.9 the exact
  // expansion would instead expose a long binary tail.
  if (std::trunc(value) == value) return ExactDecimalOfDouble(value);
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  return DecimalOf(std::string_view(buf, r.ptr - buf));
}

std::string ScientificText(const Decimal& d) {
  if (d.is_zero()) return "0";
  std::string s;
  if (d.negative) s.push_back('-');
  s.push_back(d.digits[0]);
  if (d.digits.size() > 1) {
    s.push_back('.');
    s.append(d.digits, 1, std::string::npos);
  }
  s.push_back('e');
  s.push_back(d.exponent < 0 ? '-' : '+');
  const int64_t mag = d.exponent < 0 ? -d.exponent : d.exponent;
  // Pads the exponent to two digits, as to_chars does, so 1e-7 becomes "1e-07".
  if (mag < 10) s.push_back('0');
  s += std::to_string(mag);
  return s;
}

std::string PlainText(const Decimal& d) {
  if (d.is_zero()) return "0";
  std::string s;
  if (d.negative) s.push_back('-');
  const int64_t n = static_cast<int64_t>(d.digits.size());
  // Three places for the point: before all digits ("25", exponent -3: two zeros, "0.0025"), after
  // all digits ("12", exponent 3: two zeros, "1200"), or between them ("129", exponent 1: "12.9").
  if (d.exponent < 0) {
    s += "0.";
    s.append(static_cast<size_t>(-d.exponent - 1), '0');
    s += d.digits;
  } else if (d.exponent + 1 >= n) {
    s += d.digits;
    s.append(static_cast<size_t>(d.exponent + 1 - n), '0');
  } else {
    s.append(d.digits, 0, static_cast<size_t>(d.exponent + 1));
    s.push_back('.');
    s.append(d.digits, static_cast<size_t>(d.exponent + 1), std::string::npos);
  }
  return s;
}

// A tie goes to the plain form. The choice depends on the Decimal alone, so equal values give
// identical text, which lets operator== compare stored strings.
std::string ShortestText(const Decimal& d) {
  std::string plain = PlainText(d);
  std::string scientific = ScientificText(d);
  return scientific.size() < plain.size() ? scientific : plain;
}

// The value when it is an integer in the int64 range.
bool DecimalToInt64(const Decimal& d, int64_t* out) {
  if (d.is_zero()) {
    *out = 0;
    return true;
  }
  // More digits than exponent + 1 means a fraction: 12.9 has three digits but exponent 1. An
  // exponent of 18 allows at most 19 digits, and 9999999999999999999 still fits in uint64_t, so
  // the loop below cannot overflow.
  if (d.exponent < 0 || d.exponent > 18 || static_cast<int64_t>(d.digits.size()) > d.exponent + 1) {
    return false;
  }
  uint64_t magnitude = 0;
  for (int64_t i = 0; i <= d.exponent; ++i) {
    const size_t idx = static_cast<size_t>(i);
    // Positions past the stored digits are the stripped trailing zeros, so "12" with exponent 3
    // builds 1200.
    magnitude = magnitude * 10 + (idx < d.digits.size() ? d.digits[idx] - '0' : 0);
  }
  // The negative side reaches one further, to 2^63. Negating in unsigned arithmetic below avoids
  // signed overflow for that value.
  const uint64_t limit = d.negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
  if (magnitude > limit) return false;
  *out = d.negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
  return true;
}

// The nearest double; infinities when out of range.
double DecimalToDouble(const Decimal& d) {
  if (d.is_zero()) return 0;
  std::string text = ScientificText(d);
  double value = 0;
  const char* begin = text.data();
  if (*begin == '-') ++begin;  // from_chars handles '-' but keep one path for overflow
  auto r = std::from_chars(begin, text.data() + text.size(), value);
  // from_chars leaves `value` unset when out of range, so the exponent's sign tells overflow
  // (1e400) from underflow (1e-400).
  if (r.ec == std::errc::result_out_of_range) {
    value = d.exponent > 0 ? std::numeric_limits<double>::infinity() : 0.0;
  }
  return d.negative ? -value : value;
}

int CompareDecimal(const Decimal& a, const Decimal& b) {
  const int sa = a.is_zero() ? 0 : (a.negative ? -1 : 1);
  const int sb = b.is_zero() ? 0 : (b.negative ? -1 : 1);
  if (sa != sb) return sa < sb ? -1 : 1;
  if (sa == 0) return 0;
  int magnitude = 0;
  if (a.exponent != b.exponent) {
    magnitude = a.exponent < b.exponent ? -1 : 1;
  } else {
    // With equal exponents, text order is numeric order: "25" sorts before "3" as 2.5 < 3, and a
    // prefix such as "12" sorts before "129". This needs digits without leading or trailing zeros.
    const int c = a.digits.compare(b.digits);
    magnitude = c < 0 ? -1 : (c > 0 ? 1 : 0);
  }
  // Among negatives the larger magnitude is the smaller number, so the sign flips the result.
  return sa * magnitude;
}

bool IsIntegralInt64Range(double value) {
  // The upper bound is strict because 2^63 is a double but not an int64, and int64's maximum has
  // no double of its own. NaN fails these comparisons.
  return value >= -9223372036854775808.0 && value < 9223372036854775808.0 &&
         std::trunc(value) == value;
}

}  // namespace

Number Number::FromInt(int64_t value) {
  Number n;
  n.rep_ = Rep::kInt;
  n.int_ = value;
  return n;
}

Number Number::FromUint64(uint64_t value) {
  if (value <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
    return FromInt(static_cast<int64_t>(value));
  }
  // The text is plain digits well inside the exponent limit, so Parse succeeds. It picks the form:
  // 2^63 becomes a double, while 2^64 - 1 stays decimal text.
  return *Parse(std::to_string(value));
}

Number Number::FromDouble(double value) {
  // Moves integral doubles to the integer form, so 42.0 equals 42 and -0.0 becomes plain 0.
  if (IsIntegralInt64Range(value)) return FromInt(static_cast<int64_t>(value));
  Number n;
  n.rep_ = Rep::kDouble;
  n.double_ = value;
  return n;
}

StatusOr<Number> Number::Parse(std::string_view text) {
  // Most numbers are small integers: read those directly.
  if (!text.empty() && text.size() <= 18 && text[0] != '+') {
    int64_t value = 0;
    auto r = std::from_chars(text.data(), text.data() + text.size(), value);
    // Up to 18 characters cannot overflow int64. Text such as "1.5" stops at the point, fails the
    // end check and takes the full path.
    if (r.ec == std::errc() && r.ptr == text.data() + text.size()) return FromInt(value);
  }
  Decimal d;
  std::string error;
  if (!ParseDecimal(text, &d, &error)) return Status::Error(error);
  int64_t i = 0;
  if (DecimalToInt64(d, &i)) return FromInt(i);
  const double nearest = DecimalToDouble(d);
  // Infinity has no decimal expansion to compare, and a nonzero input that underflowed to 0 is not
  // held by that double.
  if (std::isfinite(nearest) && nearest != 0) {
    const Decimal exact = ExactDecimalOfDouble(nearest);
    // 2.5 matches its double exactly and is stored as one. 0.1 does not, so it stays decimal text.
    if (CompareDecimal(exact, d) == 0) return FromDouble(nearest);
  }
  Number n;
  n.rep_ = Rep::kDecimal;
  n.decimal_ = ShortestText(d);
  return n;
}

bool Number::IsInt64() const { return rep_ == Rep::kInt; }

int64_t Number::ToInt64() const {
  switch (rep_) {
    case Rep::kInt:
      return int_;
    case Rep::kDouble:
      if (std::isnan(double_)) return 0;
      // Clamps before the cast, because converting an out-of-range double to an integer is
      // undefined.
      if (double_ >= 9223372036854775808.0) return std::numeric_limits<int64_t>::max();
      if (double_ < -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
      return static_cast<int64_t>(std::trunc(double_));
    case Rep::kDecimal: {
      Decimal d = DecimalOf(decimal_);
      if (d.exponent < 0) return 0;
      if (d.exponent > 18) {
        return d.negative ? std::numeric_limits<int64_t>::min()
                          : std::numeric_limits<int64_t>::max();
      }
      // Drops the fraction by cutting digits: "129" with exponent 1 becomes "12". A zero left at
      // the end by the cut is harmless to DecimalToInt64, which can now fail only on range.
      if (static_cast<int64_t>(d.digits.size()) > d.exponent + 1) {
        d.digits.resize(static_cast<size_t>(d.exponent + 1));
      }
      int64_t value = 0;
      if (DecimalToInt64(d, &value)) return value;
      return d.negative ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
    }
  }
  return 0;
}

double Number::ToDouble() const {
  switch (rep_) {
    case Rep::kInt:
      return static_cast<double>(int_);
    case Rep::kDouble:
      return double_;
    case Rep::kDecimal:
      return DecimalToDouble(DecimalOf(decimal_));
  }
  return 0;
}

bool Number::IsFinite() const { return rep_ != Rep::kDouble || std::isfinite(double_); }

bool Number::IsExactDouble() const {
  switch (rep_) {
    case Rep::kInt: {
      const double d = static_cast<double>(int_);
      // Integers near the int64 maximum round up to 2^63, which cannot be cast back.
      if (d >= 9223372036854775808.0) return false;
      return static_cast<int64_t>(d) == int_;
    }
    case Rep::kDouble:
      return std::isfinite(double_);
    case Rep::kDecimal:
      return false;
  }
  return false;
}

std::string Number::ToString() const {
  switch (rep_) {
    case Rep::kInt:
      return std::to_string(int_);
    case Rep::kDouble:
      if (!std::isfinite(double_))
        return std::isnan(double_) ? "NaN" : (double_ > 0 ? "+Inf" : "-Inf");
      return ShortestText(DecimalOfDouble(double_));
    case Rep::kDecimal:
      return decimal_;
  }
  return "0";
}

std::string Number::ToPlainString() const {
  switch (rep_) {
    case Rep::kInt:
      return std::to_string(int_);
    case Rep::kDouble:
      if (!std::isfinite(double_)) return ToString();
      return PlainText(DecimalOfDouble(double_));
    case Rep::kDecimal:
      return PlainText(DecimalOf(decimal_));
  }
  return "0";
}

bool operator==(const Number& a, const Number& b) {
  using Rep = Number::Rep;
  if (a.rep_ == b.rep_) {
    switch (a.rep_) {
      case Rep::kInt:
        return a.int_ == b.int_;
      case Rep::kDouble:
        return a.double_ == b.double_;
      case Rep::kDecimal:
        return a.decimal_ == b.decimal_;
    }
  }
  // An integer in the int64 range is never held in another representation.
  if (a.rep_ == Rep::kInt || b.rep_ == Rep::kInt) return false;
  return a.ToString() == b.ToString();
}

int Number::Compare(const Number& a, const Number& b) {
  if (a.rep_ == Rep::kInt && b.rep_ == Rep::kInt) {
    return a.int_ < b.int_ ? -1 : (a.int_ > b.int_ ? 1 : 0);
  }
  if (a.rep_ == Rep::kDouble && b.rep_ == Rep::kDouble && std::isfinite(a.double_) &&
      std::isfinite(b.double_)) {
    return a.double_ < b.double_ ? -1 : (a.double_ > b.double_ ? 1 : 0);
  }
  // Doubles go through DecimalOfDouble, as in ToString, so the order agrees with operator== for
  // 12.9 against "12.9".
  auto decimal_of = [](const Number& n) {
    switch (n.rep_) {
      case Rep::kInt:
        return DecimalOf(std::to_string(n.int_));
      case Rep::kDouble:
        if (!std::isfinite(n.double_)) {
          // Order NaN and infinities by the nearest representable extreme.
          Decimal d;
          if (std::isnan(n.double_)) return d;
          d.negative = n.double_ < 0;
          d.digits = "1";
          // Far beyond kMaxDecimalExponent, so infinities sort outside every parsed number. This
          // Decimal is only compared; PlainText could not expand it.
          d.exponent = std::numeric_limits<int64_t>::max() / 2;
          return d;
        }
        return DecimalOfDouble(n.double_);
      case Rep::kDecimal:
        return DecimalOf(n.decimal_);
    }
    return Decimal{};
  };
  return CompareDecimal(decimal_of(a), decimal_of(b));
}

void PrintTo(const Number& number, std::ostream* os) { *os << number.ToString(); }

}  // namespace framework
