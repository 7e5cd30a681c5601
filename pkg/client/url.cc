/*
 * Parses URL text into its parts, writes the parts back as text, and handles query strings and
 * path cleaning. Parse cuts off the fragment, then ParseWithoutFragment peels away the scheme, the
 * query, the authority and finally the path, decoding host, user info and path by the rules of
 * their Part. Decoding loses which bytes were escaped, so the original spelling of a path or
 * fragment is kept beside the decoded one when plain escaping would not reproduce it, and String
 * uses it while it still matches. ShouldEscape is the one table behind both encoding and the host
 * check.
 */
#include "pkg/client/url.h"

#include <cstdio>
#include <utility>

#include "base/quote.h"

namespace client {
namespace {

// Which part of a URL a text belongs to; each has its own set of
// characters that must be percent-encoded.
enum class Part { kPath, kHost, kUserPassword, kQueryComponent, kFragment };

bool IsAlnum(unsigned char c) {
  return ('a' <= c && c <= 'z') || ('A' <= c && c <= 'Z') || ('0' <= c && c <= '9');
}

bool IsHex(unsigned char c) {
  return ('0' <= c && c <= '9') || ('a' <= c && c <= 'f') || ('A' <= c && c <= 'F');
}

bool OneOf(unsigned char c, std::string_view set) {
  return set.find(static_cast<char>(c)) != std::string_view::npos;
}

int Unhex(unsigned char c) {
  if ('0' <= c && c <= '9') return c - '0';
  if ('a' <= c && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

// Unlisted bytes fall to the end and are escaped, among them the space, "%", "#" and all bytes
// from 0x80 up. Letters and digits pass in every part.
bool ShouldEscape(unsigned char c, Part part) {
  if (IsAlnum(c)) return false;
  // Sub-delimiters, the port's colon, IPv6 brackets and the characters Go
  // lets through in hosts.
  if (part == Part::kHost && OneOf(c, "!$&'()*+,;=:[]<>\"")) return false;
  switch (c) {
    case '-':
    case '_':
    case '.':
    case '~':
      return false;
    case '$':
    case '&':
    case '+':
    case ',':
    case '/':
    case ':':
    case ';':
    case '=':
    case '?':
    case '@':
      switch (part) {
        case Part::kPath:
          // The "?" would start the query; the slash stays, so a path keeps its segments.
          return c == '?';
        case Part::kUserPassword:
          return c == '@' || c == '/' || c == '?' || c == ':';
        case Part::kQueryComponent:
          return true;
        case Part::kFragment:
          return false;
        case Part::kHost:
          // Of this group "/", "?" and "@" arrive here for a host and are escaped; the rest passed
          // the host test above.
          break;
      }
      break;
  }
  if (part == Part::kFragment) {
    switch (c) {
      case '!':
      case '(':
      case ')':
      case '*':
        return false;
    }
  }
  return true;
}

// The loop variable is unsigned so that bytes from 0x80 up shift to an index of 0 to 15: 0xC3
// becomes "%C3". In a query a space turns into "+", and a real plus into "%2B", which keeps the
// two apart.
std::string Escape(std::string_view text, Part part) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if (c == ' ' && part == Part::kQueryComponent) {
      out.push_back('+');
    } else if (ShouldEscape(c, part)) {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

Status EscapeError(std::string_view bad) {
  return Status::Error("invalid URL escape " + base::Quote(bad));
}

// Works in two passes: the first checks every escape and notes whether a plus means a space, the
// second decodes without checking bounds again. An error returns before any output is built.
StatusOr<std::string> Unescape(std::string_view s, Part part) {
  bool has_plus = false;
  for (size_t i = 0; i < s.size();) {
    unsigned char c = s[i];
    if (c == '%') {
      if (i + 2 >= s.size() || !IsHex(s[i + 1]) || !IsHex(s[i + 2])) {
        return EscapeError(s.substr(i, 3));
      }
      // In a host only %25 may encode a byte below 0x80 (RFC 6874 zones).
      if (part == Part::kHost && Unhex(s[i + 1]) < 8 && s.substr(i, 3) != "%25") {
        return EscapeError(s.substr(i, 3));
      }
      i += 3;
    } else {
      if (c == '+') has_plus = part == Part::kQueryComponent;
      if (part == Part::kHost && c < 0x80 && ShouldEscape(c, part)) {
        return Status::Error("invalid character " + base::Quote(s.substr(i, 1)) + " in host name");
      }
      ++i;
    }
  }
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%') {
      out.push_back(static_cast<char>(Unhex(s[i + 1]) << 4 | Unhex(s[i + 2])));
      i += 2;
    } else if (s[i] == '+' && has_plus) {
      out.push_back(' ');
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

// True when `s` may stand as the encoded form of a path or fragment.
bool ValidEncoded(std::string_view s, Part part) {
  for (unsigned char c : s) {
    // These may stand unescaped even where Escape would encode them, so an original spelling such
    // as "/a!b" is kept. The digits after "%" are not checked here; the callers decode the text as
    // well.
    if (OneOf(c, "!$&'()*+,;=:@[]%")) continue;
    if (ShouldEscape(c, part)) return false;
  }
  return true;
}

bool ContainsControlByte(std::string_view s) {
  for (unsigned char c : s) {
    if (c < 0x20 || c == 0x7f) return true;
  }
  return false;
}

bool ValidOptionalPort(std::string_view port) {
  if (port.empty()) return true;
  if (port[0] != ':') return false;
  for (char c : port.substr(1)) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Runs on the text before decoding, so "%" is allowed for escapes and bytes from 0x80 up must come
// escaped. "@" is allowed because ParseAuthority splits at the last one.
bool ValidUserInfo(std::string_view s) {
  for (unsigned char c : s) {
    if (IsAlnum(c)) continue;
    switch (c) {
      case '-':
      case '.':
      case '_':
      case ':':
      case '~':
      case '!':
      case '$':
      case '&':
      case '\'':
      case '(':
      case ')':
      case '*':
      case '+':
      case ',':
      case ';':
      case '=':
      case '%':
      case '@':
        continue;
    }
    return false;
  }
  return true;
}

StatusOr<std::string> ParseHost(std::string_view host) {
  if (!host.empty() && host[0] == '[') {
    size_t close = host.rfind(']');
    if (close == std::string_view::npos) return Status::Error("missing ']' in host");
    std::string_view colon_port = host.substr(close + 1);
    if (!ValidOptionalPort(colon_port)) {
      return Status::Error("invalid port " + base::Quote(colon_port) + " after host");
    }
    // An IPv6 zone ("%25eth0") may hold any escaped byte.
    size_t zone = host.substr(0, close).find("%25");
    // For "[fe80::1%25eth0]:80" the pieces are "[fe80::1", "%25eth0" and "]:80", joined to
    // "[fe80::1%eth0]:80". The zone uses the fragment rules because the host rules refuse other
    // escapes below 0x80.
    if (zone != std::string_view::npos) {
      auto head = Unescape(host.substr(0, zone), Part::kHost);
      if (!head.ok()) return head.status();
      auto zone_text = Unescape(host.substr(zone, close - zone), Part::kFragment);
      if (!zone_text.ok()) return zone_text.status();
      auto tail = Unescape(host.substr(close), Part::kHost);
      if (!tail.ok()) return tail.status();
      return *head + *zone_text + *tail;
    }
  } else if (size_t colon = host.rfind(':'); colon != std::string_view::npos) {
    std::string_view colon_port = host.substr(colon);
    if (!ValidOptionalPort(colon_port)) {
      return Status::Error("invalid port " + base::Quote(colon_port) + " after host");
    }
  }
  return Unescape(host, Part::kHost);
}

Status ParseAuthority(std::string_view authority, URL* url) {
  // The last "@" ends the user info: "a@b@c" has the host "c" and the user "a@b".
  size_t at = authority.rfind('@');
  auto host = ParseHost(at == std::string_view::npos ? authority : authority.substr(at + 1));
  if (!host.ok()) return host.status();
  url->host = std::move(*host);
  if (at == std::string_view::npos) return Status::Ok();
  std::string_view info = authority.substr(0, at);
  if (!ValidUserInfo(info)) return Status::Error("net/url: invalid userinfo");
  UserInfo user;
  // The first colon ends the name, so a password may hold more of them. has_password tells
  // "user:@host" from "user@host", where the password is empty either way.
  size_t colon = info.find(':');
  auto name = Unescape(info.substr(0, colon), Part::kUserPassword);
  if (!name.ok()) return name.status();
  user.username = std::move(*name);
  if (colon != std::string_view::npos) {
    auto password = Unescape(info.substr(colon + 1), Part::kUserPassword);
    if (!password.ok()) return password.status();
    user.password = std::move(*password);
    user.has_password = true;
  }
  url->user = std::move(user);
  return Status::Ok();
}

// Splits "scheme:rest"; a text that does not start with a valid scheme has
// none and is returned whole.
Status SplitScheme(std::string_view text, std::string* scheme, std::string_view* rest) {
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char c = text[i];
    if (('a' <= c && c <= 'z') || ('A' <= c && c <= 'Z')) continue;
    if (('0' <= c && c <= '9') || c == '+' || c == '-' || c == '.') {
      if (i == 0) break;
      continue;
    }
    if (c == ':') {
      if (i == 0) return Status::Error("missing protocol scheme");
      scheme->assign(text.substr(0, i));
      for (char& ch : *scheme) {
        if ('A' <= ch && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
      }
      *rest = text.substr(i + 1);
      return Status::Ok();
    }
    // Another byte, such as the slash in "/a:b", shows that a later colon does not belong to a
    // scheme.
    break;
  }
  *rest = text;
  return Status::Ok();
}

Status ParseWithoutFragment(std::string_view text, URL* url) {
  if (ContainsControlByte(text)) {
    return Status::Error("net/url: invalid control character in URL");
  }
  if (text == "*") {
    url->path = "*";
    return Status::Ok();
  }
  std::string_view rest;
  if (Status s = SplitScheme(text, &url->scheme, &rest); !s.ok()) return s;

  size_t question = rest.find('?');
  // A bare trailing "?" leaves raw_query empty, so force_query remembers it and String can write
  // it back.
  if (question != std::string_view::npos && question + 1 == rest.size()) {
    url->force_query = true;
    rest.remove_suffix(1);
  } else if (question != std::string_view::npos) {
    url->raw_query.assign(rest.substr(question + 1));
    rest = rest.substr(0, question);
  }

  if (rest.empty() || rest[0] != '/') {
    // With a scheme but no leading slash the rest is kept undecoded: "mailto:a@b" has the opaque
    // part "a@b". Host and path stay empty.
    if (!url->scheme.empty()) {
      url->opaque.assign(rest);
      return Status::Ok();
    }
    // "cache_object:foo/bar" would otherwise read as a relative path.
    if (rest.substr(0, rest.find('/')).find(':') != std::string_view::npos) {
      return Status::Error("first path segment in URL cannot contain colon");
    }
  }

  bool starts_double = rest.substr(0, 2) == "//";
  if (starts_double && (!url->scheme.empty() || rest.substr(0, 3) != "///")) {
    std::string_view authority = rest.substr(2);
    rest = {};
    if (size_t slash = authority.find('/'); slash != std::string_view::npos) {
      rest = authority.substr(slash);
      authority = authority.substr(0, slash);
    }
    if (Status s = ParseAuthority(authority, url); !s.ok()) return s;
  } else if (!url->scheme.empty() && !rest.empty() && rest[0] == '/') {
    url->omit_host = true;
  }

  auto path = Unescape(rest, Part::kPath);
  if (!path.ok()) return path.status();
  url->path = std::move(*path);
  // "/a%2Fb" decodes to "/a/b", which would be written back differently, so the text is kept.
  // "/a%20b" comes out the same again and raw_path stays empty.
  if (Escape(url->path, Part::kPath) != rest) url->raw_path.assign(rest);
  return Status::Ok();
}

}  // namespace

std::string RedactPassword(std::string_view text) {
  // The authority starts after the first "//", unless a path, query or
  // fragment has begun before it, and ends at the next of those.
  size_t slashes = text.find("//");
  if (slashes == std::string_view::npos || text.find_first_of("/?#") < slashes) {
    return std::string(text);
  }
  size_t authority = slashes + 2;
  size_t end = text.find_first_of("/?#", authority);
  if (end == std::string_view::npos) end = text.size();
  size_t at = text.substr(authority, end - authority).rfind('@');
  if (at == std::string_view::npos) return std::string(text);
  at += authority;
  size_t colon = text.substr(authority, at - authority).find(':');
  if (colon == std::string_view::npos) return std::string(text);
  colon += authority;
  std::string out(text.substr(0, colon + 1));
  out += "***";
  out.append(text.substr(at));
  return out;
}

StatusOr<URL> URL::Parse(std::string_view text) {
  // Cutting at the first "#" comes first, since a "?" or "/" after it belongs to the fragment.
  size_t hash = text.find('#');
  std::string_view without_fragment = text.substr(0, hash);
  URL url;
  if (Status s = ParseWithoutFragment(without_fragment, &url); !s.ok()) {
    return Status::Error(
        StatusCode::kInvalidArgument,
        "parse " + base::Quote(RedactPassword(without_fragment)) + ": " + s.message());
  }
  if (hash == std::string_view::npos) return url;
  std::string_view fragment = text.substr(hash + 1);
  auto decoded = Unescape(fragment, Part::kFragment);
  if (!decoded.ok()) {
    return Status::Error(
        StatusCode::kInvalidArgument,
        "parse " + base::Quote(RedactPassword(text)) + ": " + decoded.status().message());
  }
  url.fragment = std::move(*decoded);
  if (Escape(url.fragment, Part::kFragment) != fragment) url.raw_fragment.assign(fragment);
  return url;
}

std::string UserInfo::String() const {
  std::string out = Escape(username, Part::kUserPassword);
  if (has_password) {
    // Appended in two steps: GCC 12's -Wrestrict misreads `":" + text` once inlined.
    out += ':';
    out += Escape(password, Part::kUserPassword);
  }
  return out;
}

std::string URL::EscapedPath() const {
  // The kept spelling counts only while it still decodes to path; after a caller changes path, it
  // no longer matches and path is escaped afresh.
  if (!raw_path.empty() && ValidEncoded(raw_path, Part::kPath)) {
    auto decoded = Unescape(raw_path, Part::kPath);
    if (decoded.ok() && *decoded == path) return raw_path;
  }
  if (path == "*") return "*";
  return Escape(path, Part::kPath);
}

std::string URL::String() const {
  std::string out;
  if (!scheme.empty()) out += scheme + ":";
  if (!opaque.empty()) {
    out += opaque;
  } else {
    if (!scheme.empty() || !host.empty() || user) {
      if (!(omit_host && host.empty() && !user)) {
        if (!host.empty() || !path.empty() || user) out += "//";
        if (user) out += user->String() + "@";
        if (!host.empty()) out += Escape(host, Part::kHost);
      }
    }
    std::string escaped_path = EscapedPath();
    // Keeps a relative path from running into the host: host "h" and path "p" give "//h/p".
    if (!escaped_path.empty() && escaped_path[0] != '/' && !host.empty()) out += "/";
    if (out.empty()) {
      // A colon in the first segment would read as a scheme.
      std::string_view first = std::string_view(escaped_path).substr(0, escaped_path.find('/'));
      if (first.find(':') != std::string_view::npos) out += "./";
    }
    out += escaped_path;
  }
  if (force_query || !raw_query.empty()) out += "?" + raw_query;
  if (!fragment.empty()) {
    out += "#";
    bool raw_usable = !raw_fragment.empty() && ValidEncoded(raw_fragment, Part::kFragment);
    if (raw_usable) {
      auto decoded = Unescape(raw_fragment, Part::kFragment);
      raw_usable = decoded.ok() && *decoded == fragment;
    }
    out += raw_usable ? raw_fragment : Escape(fragment, Part::kFragment);
  }
  return out;
}

QueryValues URL::Query() const {
  // Form-encoded pairs split on "&"; a pair that holds a ";" or does not
  // decode is dropped.
  QueryValues values;
  std::string_view rest = raw_query;
  while (!rest.empty()) {
    size_t amp = rest.find('&');
    std::string_view pair = rest.substr(0, amp);
    rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
    if (pair.empty() || pair.find(';') != std::string_view::npos) continue;
    size_t eq = pair.find('=');
    auto key = Unescape(pair.substr(0, eq), Part::kQueryComponent);
    // A pair without "=" has an empty value: "a&b=1&b=2" gives one empty value for a, and "1" and
    // "2" for b in that order.
    auto value = Unescape(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1),
                          Part::kQueryComponent);
    if (!key.ok() || !value.ok()) continue;
    values[std::move(*key)].push_back(std::move(*value));
  }
  return values;
}

// Repeats the name for each value, and a name with an empty list writes nothing: b with "1" and "2
// 3" gives "b=1&b=2+3". The pairs follow the order of the container.
std::string EncodeQuery(const QueryValues& values) {
  std::string out;
  for (const auto& [name, list] : values) {
    std::string escaped_name = Escape(name, Part::kQueryComponent);
    for (const std::string& value : list) {
      if (!out.empty()) out += '&';
      out += escaped_name;
      out += '=';
      out += Escape(value, Part::kQueryComponent);
    }
  }
  return out;
}

// Works on the text alone, without asking the file system. "/a/./b//../c" becomes "/a/c";
// "../a/.." becomes "..". A trailing slash is dropped, and "a/.." comes out empty.
std::string CleanPath(std::string_view path) {
  if (path.empty()) return "";
  const bool rooted = path[0] == '/';
  std::vector<std::string_view> segments;
  size_t dotdot_floor = 0;  // leading ".." of a relative path cannot be undone
  size_t i = 0;
  while (i < path.size()) {
    size_t slash = path.find('/', i);
    std::string_view segment =
        path.substr(i, slash == std::string_view::npos ? path.npos : slash - i);
    i = slash == std::string_view::npos ? path.size() : slash + 1;
    if (segment.empty() || segment == ".") continue;
    if (segment == "..") {
      // At the top of a rooted path ".." is dropped, so "/../a" is "/a". In a relative one it is
      // kept and raises the floor, so that a later ".." does not remove it.
      if (segments.size() > dotdot_floor) {
        segments.pop_back();
      } else if (!rooted) {
        segments.push_back(segment);
        dotdot_floor = segments.size();
      }
      continue;
    }
    segments.push_back(segment);
  }
  std::string out = rooted ? "/" : "";
  for (size_t k = 0; k < segments.size(); ++k) {
    if (k > 0) out += '/';
    out += segments[k];
  }
  return out;
}

}  // namespace client
