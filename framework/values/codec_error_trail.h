// ErrorTrail: the failure of a value codec, with the attribute path that is
// collected while the error unwinds. Internal to the codecs.
#ifndef FRAMEWORK_VALUES_CODEC_ERROR_TRAIL_H_
#define FRAMEWORK_VALUES_CODEC_ERROR_TRAIL_H_

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace framework {

struct ErrorTrail {
  std::string message;
  std::vector<std::string> path;  // innermost first

  bool Fail(std::string text) {
    message = std::move(text);
    return false;
  }

  // "PREFIXat a.b.c: MESSAGE", or "PREFIXMESSAGE" without a path.
  std::string Describe(std::string_view prefix) const {
    std::string out(prefix);
    if (!path.empty()) {
      out += "at ";
      for (size_t i = path.size(); i-- > 0;) {
        out += path[i];
        if (i != 0) out.push_back('.');
      }
      out += ": ";
    }
    out += message;
    return out;
  }
};

}  // namespace framework

#endif  // FRAMEWORK_VALUES_CODEC_ERROR_TRAIL_H_
