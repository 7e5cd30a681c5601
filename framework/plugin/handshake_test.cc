/*
 * Checks the handshake functions against literal results: the cookie comparison, the reading of
 * the host's version offer, the announced line, and base64 in both directions. The functions keep
 * no state, so tables of inputs and expected texts suffice.
 */
#include "framework/plugin/handshake.h"

#include "gtest/gtest.h"

namespace framework::plugin {
namespace {

TEST(HandshakeTest, MagicCookieMustMatchExactly) {
  std::string exact(kMagicCookieValue);
  EXPECT_TRUE(MagicCookieMatches(exact.c_str()));
  EXPECT_FALSE(MagicCookieMatches(nullptr));
  EXPECT_FALSE(MagicCookieMatches(""));
  // One character too many and one too few must both fail, so neither a prefix nor an extension of
  // the value passes.
  EXPECT_FALSE(MagicCookieMatches((exact + " ").c_str()));
  EXPECT_FALSE(MagicCookieMatches(exact.substr(0, 63).c_str()));
}

TEST(HandshakeTest, NegotiationAlwaysYieldsFiveAndReportsBadEntries) {
  struct Case {
    const char* offer;
    std::string complaints;
  };
  // A null or empty offer has no entries and stays silent, but "5," splits into "5" and an empty
  // entry, which is reported. Signs are accepted; the twenty-digit number does not fit in 64 bits.
  const Case cases[] = {
      {nullptr, ""},
      {"", ""},
      {"5", ""},
      {"4", ""},
      {"6,5", ""},
      {"+5,-1", ""},
      {"x,5", "server sent invalid plugin version \"x\""},
      {"5,", "server sent invalid plugin version \"\""},
      // Run together on purpose: the plugin protocol writes each complaint
      // as it is, with no line end, so two bad entries read as one line. A
      // separator here would be a deviation, not a fix.
      {"a,b", "server sent invalid plugin version \"a\"server sent invalid plugin version \"b\""},
      {" 5", "server sent invalid plugin version \" 5\""},
      {"99999999999999999999", "server sent invalid plugin version \"99999999999999999999\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offer ? c.offer : "(unset)");
    std::string complaints;
    EXPECT_EQ(NegotiateProtocolVersion(c.offer, &complaints), 5);
    EXPECT_EQ(complaints, c.complaints);
  }
}

TEST(HandshakeTest, LineCarriesTheCertificateAsUnpaddedBase64) {
  EXPECT_EQ(HandshakeLine(5, "tcp", "127.0.0.1:10000", ""), "1|5|tcp|127.0.0.1:10000|grpc|\n");
  // Three bytes give "AQID"; the fourth is left over and gives the two characters "BA".
  EXPECT_EQ(HandshakeLine(5, "tcp", "127.0.0.1:1", std::string("\x01\x02\x03\x04", 4)),
            "1|5|tcp|127.0.0.1:1|grpc|AQIDBA\n");
}

TEST(HandshakeTest, Base64MatchesTheStandardAlphabetWithoutPadding) {
  struct Case {
    std::string bytes, text;
  };
  // Lengths 0 to 4 reach every remainder modulo 3. The bytes fb ff bf split into the six-bit
  // values 62, 63, 62, 63, the alphabet's last two characters.
  const Case cases[] = {
      {"", ""},
      {"f", "Zg"},
      {"fo", "Zm8"},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg"},
      {std::string("\xfb\xff\xbf", 3), "+/+/"},
      {std::string("\0\0", 2), "AAA"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Base64NoPadding(c.bytes), c.text);
    std::string decoded;
    ASSERT_TRUE(DecodeBase64(c.text, &decoded));
    EXPECT_EQ(decoded, c.bytes);
  }
  std::string decoded;
  EXPECT_TRUE(DecodeBase64("Zm8=", &decoded));
  EXPECT_EQ(decoded, "fo");
  // A lone character carries six bits, too few for a byte.
  EXPECT_FALSE(DecodeBase64("Z", &decoded));
  EXPECT_FALSE(DecodeBase64("Zm-v", &decoded));
}

}  // namespace
}  // namespace framework::plugin
