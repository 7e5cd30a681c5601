/*
 * Compares Quote with exact expected texts, from the short escapes and control bytes to multi-byte
 * UTF-8 and malformed sequences.
 */
#include "base/quote.h"

#include <string>

#include "gtest/gtest.h"

namespace base {
namespace {

TEST(QuoteTest, EscapesLikeTheCommonFormatter) {
  struct Case {
    std::string text, quoted;
  };
  // A text with a zero byte needs std::string's explicit length; built from the literal alone, it
  // would end at that byte.
  const Case cases[] = {
      {"x", "\"x\""},
      {"", "\"\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"\n\t\r", "\"\\n\\t\\r\""},
      {"\a\b\f\v", "\"\\a\\b\\f\\v\""},
      {std::string("\x01\x7f", 2), "\"\\x01\\x7f\""},
      {std::string("a\0b", 3), "\"a\\x00b\""},
      {"\xc3\xa9t\xc3\xa9", "\"\xc3\xa9t\xc3\xa9\""},
      {"\xf0\x9f\x99\x82", "\"\xf0\x9f\x99\x82\""},
      {"\xff", "\"\\xff\""},
      {"\xc3", "\"\\xc3\""},
      {"\xc0\xaf", "\"\\xc0\\xaf\""},           // overlong '/'
      {"\xed\xa0\x80", "\"\\xed\\xa0\\x80\""},  // a surrogate
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Quote(c.text), c.quoted);
  }
}

}  // namespace
}  // namespace base
