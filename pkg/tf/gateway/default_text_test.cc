/*
 * Checks how JSON text is decoded into values and how those values print, mostly through tables of
 * input and expected output. The tests decode with DecodeFirstJsonValue and compare the result of
 * DefaultText or DebugString, a string member, or the decoder's error message; number formatting
 * is called directly. ASSERT guards the decodes whose value is dereferenced, since EXPECT would
 * carry on into a failed result.
 */
#include "pkg/tf/gateway/default_text.h"

#include <gtest/gtest.h>

#include "pkg/tf/gateway/json_value.h"

namespace tf {
namespace {

TEST(DefaultTextTest, Values) {
  struct Case {
    const char* json;
    const char* text;
  } cases[] = {
      {R"({"success":false,"errors":[]})", "map[errors:[] success:false]"},
      {R"({"success":false})", "map[success:false]"},
      {R"({"b":{"z":1,"a":"x y"},"a":null})", "map[a:<nil> b:map[a:x y z:1]]"},
      {R"({"errors":["a","b"],"n":[1,2.5,true]})", "map[errors:[a b] n:[1 2.5 true]]"},
      {R"({})", "map[]"},
      {R"("text")", "text"},
  };
  for (const auto& c : cases) {
    // Members print in key order whatever their order in the text: in the first row `success`
    // precedes `errors` in the input and follows it in the output.
    auto value = DecodeFirstJsonValue(c.json);
    ASSERT_TRUE(value.ok()) << c.json << ": " << value.status().message();
    EXPECT_EQ(DefaultText(*value), c.text) << c.json;
  }
}

// The rows straddle both switches of notation: 0.0001 has exponent -4 and stays fixed while
// 0.00001 has -5 and does not; 999999.5 has exponent 5 and stays fixed while 1e6 has 6.
TEST(DefaultTextTest, Numbers) {
  struct Case {
    double value;
    const char* text;
  } cases[] = {
      {0, "0"},
      {401, "401"},
      {-3, "-3"},
      {12.9, "12.9"},
      {0.0001, "0.0001"},
      {0.00001, "1e-05"},
      {123456, "123456"},
      {1234567, "1.234567e+06"},
      {1e6, "1e+06"},
      {1e21, "1e+21"},
      {-2.5e-7, "-2.5e-07"},
      {999999.5, "999999.5"},
  };
  for (const auto& c : cases) EXPECT_EQ(DefaultNumberText(c.value), c.text) << c.value;
}

TEST(DecodeFirstJsonValueTest, ReadsTheFirstValueOrReportsTheDecoderMessage) {
  struct Case {
    const char* text;
    const char* value;  // DebugString, when decoding succeeds
    const char* error;  // the message, when it fails
  } cases[] = {
      {R"({"a":[1,2.5,"x"],"b":null} trailing)", R"({"a": [1, 2.5, "x"], "b": null})", nullptr},
      {R"({"k":1,"k":2})", R"({"k": 2})", nullptr},
      {"null", "null", nullptr},
      {"12.9", "12.9", nullptr},
      {"", nullptr, "EOF"},
      {"<html>", nullptr, "invalid character '<' looking for beginning of value"},
      {R"({"a":)", nullptr, "unexpected EOF"},
      {R"({"a":[1}})", nullptr, "invalid character '}' after array element"},
      {R"({"a" 1})", nullptr, "invalid character '1' after object key"},
      {R"({"a":tru})", nullptr, "invalid character '}' in literal true (expecting 'e')"},
      {"[1e-400]", "[0]", nullptr},
      {"[1e400]", nullptr, "json: cannot unmarshal number 1e400 into value of type float64"},
      {"[1e400,", nullptr, "unexpected EOF"},  // the syntax error wins
  };
  for (const auto& c : cases) {
    auto value = DecodeFirstJsonValue(c.text);
    // A row sets either `value` or `error`; a non-null `error` means decoding must fail with
    // precisely that message.
    if (c.error != nullptr) {
      ASSERT_FALSE(value.ok()) << c.text;
      EXPECT_EQ(value.status().message(), c.error) << c.text;
    } else {
      ASSERT_TRUE(value.ok()) << c.text << ": " << value.status().message();
      EXPECT_EQ(value->DebugString(), c.value) << c.text;
    }
  }
}

TEST(DecodeFirstJsonValueTest, InvalidUtf8InAStringIsReplacedNotRefused) {
  const std::string replaced = "\xef\xbf\xbd";  // U+FFFD
  // The byte 0xff and each lone surrogate become one U+FFFD, while a proper surrogate pair joins
  // into a single character of four UTF-8 bytes.
  const std::pair<std::string, std::string> cases[] = {
      {"{\"name\":\"a\xff\"}", "a" + replaced},
      {R"({"name":"a\ud800b\udc00"})", "a" + replaced + "b" + replaced},  // lone surrogates
      {R"({"name":"\ud83d\ude00"})", "\xf0\x9f\x98\x80"},
  };
  for (const auto& [text, name] : cases) {
    auto value = DecodeFirstJsonValue(text);
    ASSERT_TRUE(value.ok()) << text << ": " << value.status().message();
    EXPECT_EQ(value->Find("name")->string_value(), name) << text;
  }
}

// The limit holds whatever the leaves hold, and what it lets through prints.
TEST(DecodeFirstJsonValueTest, NestingIsLimited) {
  const std::string too_deep =
      "invalid character '[' exceeded max depth (1000 nested arrays and objects)";
  const std::pair<std::string, std::string> leaves[] = {
      {"1", "1"},
      {"\"\xff\"", "\xef\xbf\xbd"},
  };
  for (const auto& [inner, printed] : leaves) {
    SCOPED_TRACE(inner);
    auto at_limit = DecodeFirstJsonValue(std::string(1000, '[') + inner + std::string(1000, ']'));
    ASSERT_TRUE(at_limit.ok()) << at_limit.status().message();
    // Strings print unquoted, so the second leaf comes out as the bare replacement character
    // between the brackets.
    EXPECT_EQ(DefaultText(*at_limit), std::string(1000, '[') + printed + std::string(1000, ']'));

    // Far past the limit rather than one level over, so a decoder that recursed without a bound
    // would likely exhaust the stack here instead of returning the message.
    auto past = DecodeFirstJsonValue(std::string(300000, '[') + inner + std::string(300000, ']'));
    EXPECT_EQ(past.status().message(), too_deep);
  }
}

}  // namespace
}  // namespace tf
