/*
 * Runs ValidUtf8 over one table of inputs and exact expected outputs, with no fixture or state
 * shared between rows.
 */
#include "framework/tf5server/valid_utf8.h"

#include <gtest/gtest.h>

namespace framework {
namespace {

TEST(ValidUtf8Test, KeepsWellFormedTextAndReplacesEveryBadByte) {
  const std::string kBad = "\xef\xbf\xbd";
  // Bad bytes are replaced one for one, not once per broken sequence: e2 82 before a z gives two
  // U+FFFD. The NUL row passes its length, 3 + 1 + 6 = 10, because a std::string built from the
  // bare literal would stop at the NUL.
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"plain ascii", "plain ascii"},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"},
      {"\xff\xfe", kBad + kBad},
      {"a\x80z", "a" + kBad + "z"},                     // stray continuation byte
      {"\xc3", kBad},                                   // truncated at the end
      {"\xe2\x82z", kBad + kBad + "z"},                 // truncated inside
      {"\xc0\xaf", kBad + kBad},                        // overlong "/"
      {"\xe0\x80\xaf", kBad + kBad + kBad},             // overlong, three bytes
      {"\xed\xa0\x80", kBad + kBad + kBad},             // a surrogate
      {"\xf4\x90\x80\x80", kBad + kBad + kBad + kBad},  // past U+10FFFF
      {"\xf4\x8f\xbf\xbf", "\xf4\x8f\xbf\xbf"},         // U+10FFFF itself
      {std::string("nul\0inside", 10), std::string("nul\0inside", 10)},
  };
  for (const auto& [input, expected] : cases) EXPECT_EQ(ValidUtf8(input), expected);
}

}  // namespace
}  // namespace framework
