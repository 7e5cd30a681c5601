#include "pkg/client/url.h"

#include <gtest/gtest.h>

#include "pkg/client/client.h"

namespace client {
namespace {

struct ParseCase {
  std::string text;
  std::string scheme, host, path, raw_query, fragment, opaque;
  std::string written;  // String() of the parsed URL
};

TEST(UrlParseTest, SplitsPartsAndWritesThemBack) {
  const ParseCase cases[] = {
      {"https://api.example.com", "https", "api.example.com", "", "", "", "",
       "https://api.example.com"},
      {"https://api.example.com/base/", "https", "api.example.com", "/base/", "", "", "",
       "https://api.example.com/base/"},
      {"HTTPS://Host:8443/a%20b?x=1&y=%2F#frag%20x", "https", "Host:8443", "/a b", "x=1&y=%2F",
       "frag x", "", "https://Host:8443/a%20b?x=1&y=%2F#frag%20x"},
      {"/relative/path?q", "", "", "/relative/path", "q", "", "", "/relative/path?q"},
      {"relative", "", "", "relative", "", "", "", "relative"},
      {"mailto:joe@example.com", "mailto", "", "", "", "", "joe@example.com",
       "mailto:joe@example.com"},
      {"http://h/a%2Fb", "http", "h", "/a/b", "", "", "", "http://h/a%2Fb"},
      {"http://[::1]:80/x", "http", "[::1]:80", "/x", "", "", "", "http://[::1]:80/x"},
      {"http://h?", "http", "h", "", "", "", "", "http://h?"},
      {"file:///etc/hosts", "file", "", "/etc/hosts", "", "", "", "file:///etc/hosts"},
  };
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(c.text);
    auto url = URL::Parse(c.text);
    ASSERT_TRUE(url.ok()) << url.status().message();
    EXPECT_EQ(url->scheme, c.scheme);
    EXPECT_EQ(url->host, c.host);
    EXPECT_EQ(url->path, c.path);
    EXPECT_EQ(url->raw_query, c.raw_query);
    EXPECT_EQ(url->fragment, c.fragment);
    EXPECT_EQ(url->opaque, c.opaque);
    EXPECT_EQ(url->String(), c.written);
  }
}

TEST(UrlParseTest, UserInfoAndBracketedHost) {
  auto url = URL::Parse("http://us%20er:p%40ss@[fe80::1]:8080/");
  ASSERT_TRUE(url.ok()) << url.status().message();
  ASSERT_TRUE(url->user.has_value());
  EXPECT_EQ(url->user->username, "us er");
  EXPECT_EQ(url->user->password, "p@ss");
  EXPECT_EQ(url->host, "[fe80::1]:8080");
  EXPECT_EQ(url->String(), "http://us%20er:p%40ss@[fe80::1]:8080/");
}

TEST(UrlParseTest, RejectsMalformedTextWithParseErrors) {
  const std::pair<std::string, std::string> cases[] = {
      {"://x", R"(parse "://x": missing protocol scheme)"},
      {"1a:b/c", R"(parse "1a:b/c": first path segment in URL cannot contain colon)"},
      {"http://h\x01/", R"(parse "http://h\x01/": net/url: invalid control character in URL)"},
      {"http://h/\x7f", R"(parse "http://h/\x7f": net/url: invalid control character in URL)"},
      {"http://h:port/", R"(parse "http://h:port/": invalid port ":port" after host)"},
      {"http://[::1]x/", R"(parse "http://[::1]x/": invalid port "x" after host)"},
      {"http://[::1/", R"(parse "http://[::1/": missing ']' in host)"},
      {"http://h/%zz", R"(parse "http://h/%zz": invalid URL escape "%zz")"},
      {"http://h/%a", R"(parse "http://h/%a": invalid URL escape "%a")"},
      {"http://a b/", R"(parse "http://a b/": invalid character " " in host name)"},
      {"http://h/#%zz", R"(parse "http://h/#%zz": invalid URL escape "%zz")"},
  };
  for (const auto& [text, message] : cases) {
    auto url = URL::Parse(text);
    ASSERT_FALSE(url.ok()) << text;
    EXPECT_EQ(url.status().message(), message);
  }
}

TEST(UrlRedactTest, PasswordsBecomeStars) {
  const std::pair<std::string, std::string> cases[] = {
      {"http://user:pa55word@host/x", "http://user:***@host/x"},
      {"https://user:p@ss:w@host:8443?q=a:b@c", "https://user:***@host:8443?q=a:b@c"},
      {"http://user@host/x", "http://user@host/x"},
      {"http://user:@host", "http://user:***@host"},
      {"http://host/a:b@c", "http://host/a:b@c"},
      {"host/x?y=//u:p@h", "host/x?y=//u:p@h"},
      {"//u:p@h/x", "//u:***@h/x"},
      {"not a url", "not a url"},
  };
  for (const auto& [text, redacted] : cases) EXPECT_EQ(RedactPassword(text), redacted) << text;

  // Parse errors quote the text the same way.
  EXPECT_EQ(URL::Parse("http://user:pa55word@host:x/").status().message(),
            "parse \"http://user:***@host:x/\": invalid port \":x\" after host");
}

TEST(QueryTest, FormEncodingSortsNamesAndEscapesValues) {
  QueryValues values = {
      {"name", {"a b/c"}}, {"accountIdentifier", {"A"}}, {"z", {"1", "&=+*~._-"}}};
  EXPECT_EQ(EncodeQuery(values), "accountIdentifier=A&name=a+b%2Fc&z=1&z=%26%3D%2B%2A~._-");
  EXPECT_EQ(EncodeQuery({}), "");
  EXPECT_EQ(EncodeQuery({{"q", {"caf\xc3\xa9 ?"}}}), "q=caf%C3%A9+%3F");
}

TEST(QueryTest, ParsingKeepsOrderAndDropsBadPairs) {
  const std::pair<std::string, QueryValues> cases[] = {
      {"a=1&b=2&a=3&a+b=c+d%21&flag&&",
       {{"a", {"1", "3"}}, {"b", {"2"}}, {"a b", {"c d!"}}, {"flag", {""}}}},
      {"x=%zz&y=1", {{"y", {"1"}}}},
      {"a=1;b=2&c=3", {{"c", {"3"}}}},
  };
  for (const auto& [raw_query, values] : cases) {
    URL url;
    url.raw_query = raw_query;
    EXPECT_EQ(url.Query(), values) << raw_query;
  }
}

TEST(CleanPathTest, LexicalCleaning) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"accounts/a/slumberwatch/rules", "accounts/a/slumberwatch/rules"},
      {"//accounts//a/./rules/", "/accounts/a/rules"},
      {"accounts//slumberwatch/rules", "accounts/slumberwatch/rules"},
      {"a/b/../c", "a/c"},
      {"a/b/../../../c", "../c"},
      {"../a", "../a"},
      {"/../a", "/a"},
      {".", ""},
      {"a/..", ""},
      {"/", "/"},
      {"rules?name=a+b%2Fc", "rules?name=a+b%2Fc"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(CleanPath(in), out) << "in: " << in;
}

TEST(JoinUrlTest, ExactlyOneSlashBetweenBaseAndPath) {
  const std::string rules = "accounts/a/slumberwatch/rules";
  const std::tuple<std::string, std::string, std::string> cases[] = {
      {"https://h/base/", rules, "https://h/base/accounts/a/slumberwatch/rules"},
      {"https://h/base///", rules, "https://h/base/accounts/a/slumberwatch/rules"},
      {"https://h", rules, "https://h/accounts/a/slumberwatch/rules"},
      {"https://h", "", "https://h/"},
      {"https://h/", "//a//b/./c/", "https://h/a/b/c"},
      {"https://h", "/", "https://h/"},
      {"https://h", "accounts//slumberwatch/rules", "https://h/accounts/slumberwatch/rules"},
      {"https://h", "orgs/1/spotgroups/g?cloud_resources=true",
       "https://h/orgs/1/spotgroups/g?cloud_resources=true"},
  };
  for (const auto& [base, path, joined] : cases) {
    EXPECT_EQ(JoinUrl(base, path), joined) << base << " + " << path;
  }
}

}  // namespace
}  // namespace client
