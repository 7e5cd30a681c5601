// URL: a parsed URL reference, with the parsing, writing and query rules of
// the service's API addresses.
//
// The grammar follows RFC 3986 the way widely deployed HTTP clients read it:
// scheme, authority (user info, host, port), path, raw query and fragment; a
// text without a scheme is a relative reference; a rootless path after a
// scheme is kept opaque. Errors read `parse "TEXT": REASON`, with a password
// in TEXT written as "***".
//
// Thread-safety: a URL is a plain value; const methods may be called from
// any number of threads. The free functions are pure.
#ifndef PKG_CLIENT_URL_H_
#define PKG_CLIENT_URL_H_

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/client/status.h"

namespace client {

// User name and optional password of an authority, held decoded.
struct UserInfo {
  std::string username;
  std::string password;
  bool has_password = false;

  // Percent-encoded "user[:password]".
  std::string String() const;
};

// Query parameters by name. Names iterate in ascending byte order, and each
// name keeps its values in the order they were added.
using QueryValues = std::map<std::string, std::vector<std::string>>;

class URL {
 public:
  // Parses `text` (fragment included) into a URL.
  static StatusOr<URL> Parse(std::string_view text);

  // Writes the URL back out; a parsed URL gives back an equivalent text
  // (a trailing "/" of the path stays).
  std::string String() const;

  // The path percent-encoded as it goes on the wire.
  std::string EscapedPath() const;
  // The form-encoded parameters of the raw query; pairs that do not decode
  // or that hold a ";" are dropped.
  QueryValues Query() const;

  std::string scheme;  // lower case
  std::string opaque;  // rootless text after "scheme:"
  std::optional<UserInfo> user;
  std::string host;          // "host" or "host:port", decoded
  std::string path;          // decoded
  std::string raw_path;      // the encoded path when it differs from the default encoding
  bool omit_host = false;    // "scheme:/path" with no authority
  bool force_query = false;  // a "?" with nothing after it
  std::string raw_query;     // without the "?"
  std::string fragment;      // decoded
  std::string raw_fragment;  // the encoded fragment when it differs from the default encoding
};

// "name=value&..." with names in ascending byte order and every name and
// value form-encoded (application/x-www-form-urlencoded: space becomes "+",
// everything but letters, digits and "-_.~" becomes %XX).
std::string EncodeQuery(const QueryValues& values);

// Lexical cleaning of a slash-separated path: runs of slashes become one,
// "." segments go, ".." removes the segment before it, a trailing slash goes.
// A path that cleans to nothing (including "" and ".") gives "", and a
// leading slash is kept only if the input had one.
std::string CleanPath(std::string_view path);

// `text` with the password of its user info, if it has one, written as
// "***" (read lexically, so that it works on texts that do not parse): what
// every message shows in place of a URL.
std::string RedactPassword(std::string_view text);

}  // namespace client

#endif  // PKG_CLIENT_URL_H_
