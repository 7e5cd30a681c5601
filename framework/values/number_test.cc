/*
 * Checks the number type from the outside: parsing and both text forms, refusal of malformed
 * input, equality, ordering and conversion from doubles. The larger tests walk tables, and
 * SCOPED_TRACE names the failing row. Many rows sit on the edges where the stored form changes,
 * namely the int64 limits, 2^63, 2^64 and fractions without an exact double. A change to how a
 * form is chosen should therefore show up here first.
 */
#include "framework/values/number.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace framework {
namespace {

// One input with the results expected from it. `as_int64` is the truncated and clamped value, so
// it is meaningful even where `is_int64` is false: 12.9 gives 12, and 2^64 gives the int64
// maximum.
struct ParseCase {
  const char* text;
  const char* canonical;  // ToString()
  const char* plain;      // ToPlainString()
  bool is_int64;
  bool exact_double;
  int64_t as_int64;
};

// Rows pair spellings of one value, such as "18446744073709551616" and
// "1.8446744073709551616e+19", to show that the result depends on the value and not on how it was
// written. The int64 maximum is an int64 without an exact double, while 2^63 is the reverse.
TEST(NumberTest, ParseKeepsEveryValueExact) {
  const ParseCase cases[] = {
      {"0", "0", "0", true, true, 0},
      {"-0", "0", "0", true, true, 0},
      {"007", "7", "7", true, true, 7},
      {"15", "15", "15", true, true, 15},
      {"-3", "-3", "-3", true, true, -3},
      {"1e3", "1000", "1000", true, true, 1000},
      {"2.50", "2.5", "2.5", false, true, 2},
      {"-2.5", "-2.5", "-2.5", false, true, -2},
      {"12.9", "12.9", "12.9", false, false, 12},
      {"0.1", "0.1", "0.1", false, false, 0},
      {"9223372036854775807", "9223372036854775807", "9223372036854775807", true, false,
       std::numeric_limits<int64_t>::max()},
      {"9.223372036854775807e+18", "9223372036854775807", "9223372036854775807", true, false,
       std::numeric_limits<int64_t>::max()},
      {"-9223372036854775808", "-9223372036854775808", "-9223372036854775808", true, true,
       std::numeric_limits<int64_t>::min()},
      // 2^63 is just past int64 but is a double.
      {"9223372036854775808", "9223372036854775808", "9223372036854775808", false, true,
       std::numeric_limits<int64_t>::max()},
      {"18446744073709551616", "18446744073709551616", "18446744073709551616", false, true,
       std::numeric_limits<int64_t>::max()},
      {"1.8446744073709551616e+19", "18446744073709551616", "18446744073709551616", false, true,
       std::numeric_limits<int64_t>::max()},
      // 2^64 + 1 has no double.
      {"18446744073709551617", "18446744073709551617", "18446744073709551617", false, false,
       std::numeric_limits<int64_t>::max()},
      {"123456789012345678900000000000", "1.234567890123456789e+29",
       "123456789012345678900000000000", false, false, std::numeric_limits<int64_t>::max()},
      {"-1.234567890123456789e+29", "-1.234567890123456789e+29", "-123456789012345678900000000000",
       false, false, std::numeric_limits<int64_t>::min()},
      {"0.1000000000000000000001", "0.1000000000000000000001", "0.1000000000000000000001", false,
       false, 0},
      {"1e-7", "1e-07", "0.0000001", false, false, 0},
      {"+4", "4", "4", true, true, 4},
  };
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(c.text);
    StatusOr<Number> n = Number::Parse(c.text);
    // Stops the test before `n` is dereferenced without a value.
    ASSERT_TRUE(n.ok()) << n.status().message();
    EXPECT_EQ(n->ToString(), c.canonical);
    EXPECT_EQ(n->ToPlainString(), c.plain);
    EXPECT_EQ(n->IsInt64(), c.is_int64);
    EXPECT_EQ(n->IsExactDouble(), c.exact_double);
    EXPECT_EQ(n->ToInt64(), c.as_int64);
    // The canonical text reads back as the same number.
    StatusOr<Number> again = Number::Parse(n->ToString());
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(*again, *n);
  }
}

// Covers missing digits, an unfinished exponent, stray characters, spaces, a doubled sign and
// exponents beyond kMaxDecimalExponent in both directions. Names such as "NaN" and "inf" are
// refused as well, so Parse yields finite numbers.
TEST(NumberTest, ParseRefusesWhatIsNotADecimal) {
  const char* cases[] = {"",    "-",  "+",  ".",   "1.2.3", "1e",  "1e+",     "0x10",    "NaN",
                         "inf", "1 ", " 1", "1,5", "12a",   "--1", "1e99999", "1e-99999"};
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    StatusOr<Number> n = Number::Parse(text);
    ASSERT_FALSE(n.ok());
    // The message must quote the input. For the empty string this holds trivially, since find("")
    // succeeds at position 0.
    EXPECT_NE(n.status().message().find(text), std::string::npos) << n.status().message();
  }
}

// Pairs values that arrive by different routes. 12.9 is a double on one side and decimal text on
// the other, and the int64 maximum must differ from 2^63 even though converting it to double would
// give exactly 2^63.
TEST(NumberTest, EqualityIsNumericAcrossRepresentations) {
  struct Case {
    Number a;
    Number b;
    bool equal;
  };
  const Case cases[] = {
      {Number::FromInt(1), Number::FromDouble(1.0), true},
      {Number::FromInt(0), Number::FromDouble(-0.0), true},
      {Number::FromDouble(12.9), *Number::Parse("12.9"), true},
      {Number::FromDouble(12.9), *Number::Parse("12.90000001"), false},
      {Number::FromUint64(18446744073709551615u), *Number::Parse("18446744073709551615"), true},
      {Number::FromUint64(uint64_t{1} << 63), Number::FromDouble(9223372036854775808.0), true},
      {*Number::Parse("1.234567890123456789e+29"), *Number::Parse("123456789012345678900000000000"),
       true},
      {*Number::Parse("1.234567890123456789e+29"), *Number::Parse("1.234567890123456788e+29"),
       false},
      {Number::FromInt(2), Number::FromDouble(2.5), false},
      {Number::FromInt(std::numeric_limits<int64_t>::max()),
       Number::FromDouble(9223372036854775808.0), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.a.ToString() + " vs " + c.b.ToString());
    EXPECT_EQ(c.a == c.b, c.equal);
    // Checks both operand orders, and then that Compare returns 0 exactly when == holds.
    EXPECT_EQ(c.b == c.a, c.equal);
    EXPECT_EQ(Number::Compare(c.a, c.b) == 0, c.equal);
  }
}

// The expected result comes from the positions alone, so a new entry must go in its sorted place
// and must not equal a neighbour. Neighbours such as 3 and 3.0000000000000000000001 round to the
// same double, so comparing through doubles would wrongly tie them.
TEST(NumberTest, CompareOrdersNumerically) {
  // Ascending, mixing every representation.
  const Number ascending[] = {
      *Number::Parse("-1e30"),
      Number::FromInt(std::numeric_limits<int64_t>::min()),
      Number::FromDouble(-2.5),
      Number::FromInt(-1),
      *Number::Parse("-0.1"),
      Number::FromInt(0),
      *Number::Parse("0.0000001"),
      Number::FromDouble(0.5),
      Number::FromInt(3),
      *Number::Parse("3.0000000000000000000001"),
      Number::FromDouble(12.9),
      Number::FromInt(std::numeric_limits<int64_t>::max()),
      Number::FromUint64(uint64_t{1} << 63),
      *Number::Parse("18446744073709551617"),
      *Number::Parse("1.234567890123456789e+29"),
  };
  const size_t n = std::size(ascending);
  for (size_t i = 0; i < n; ++i) {
    for (size_t j = 0; j < n; ++j) {
      SCOPED_TRACE(ascending[i].ToString() + " vs " + ascending[j].ToString());
      const int expected = i < j ? -1 : (i > j ? 1 : 0);
      // Expects exactly -1, 0 or 1, which is stricter than the sign that the header promises.
      EXPECT_EQ(Number::Compare(ascending[i], ascending[j]), expected);
    }
  }
}

// Integral doubles in range become integers, larger ones clamp by sign, and fractions truncate
// towards zero, so -7.9 gives -7 and not -8.
TEST(NumberTest, DoublesNormaliseAndConvert) {
  EXPECT_TRUE(Number::FromDouble(42.0).IsInt64());
  EXPECT_EQ(Number::FromDouble(42.0).ToInt64(), 42);
  EXPECT_FALSE(Number::FromDouble(1e300).IsInt64());
  EXPECT_EQ(Number::FromDouble(1e300).ToInt64(), std::numeric_limits<int64_t>::max());
  EXPECT_EQ(Number::FromDouble(-1e300).ToInt64(), std::numeric_limits<int64_t>::min());
  EXPECT_EQ(Number::FromDouble(-7.9).ToInt64(), -7);
  EXPECT_EQ(Number::FromDouble(0.1).ToString(), "0.1");
  EXPECT_DOUBLE_EQ(Number::Parse("1.234567890123456789e+29")->ToDouble(), 1.234567890123456789e+29);
  // 1e400 is within the decimal exponent limit but past the largest double, so it converts to
  // infinity while the number itself still counts as finite.
  EXPECT_TRUE(std::isinf(Number::Parse("1e400")->ToDouble()));
  EXPECT_FALSE(Number::FromDouble(std::nan("")).IsFinite());
  EXPECT_TRUE(Number::Parse("1e400")->IsFinite());
}

}  // namespace
}  // namespace framework
