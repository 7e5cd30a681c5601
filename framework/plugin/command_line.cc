#include "framework/plugin/command_line.h"

#include "base/quote.h"
#include "framework/plugin/handshake.h"

namespace framework::plugin {
namespace {

struct BoolFlag {
  std::string_view name;
  std::string_view usage;
  bool CommandLine::*field;
};

// In name order, as the usage text lists them.
constexpr BoolFlag kFlags[] = {
    {"debug", "set to true to run the provider with support for debuggers like gdb",
     &CommandLine::debug},
    {"version", "print the provider's version and exit", &CommandLine::version},
};

CommandLine Failure(std::string_view program_name, std::string problem) {
  CommandLine result;
  result.exit_now = true;
  result.exit_status = 2;
  result.error_output = std::move(problem);
  result.error_output += UsageText(program_name);
  return result;
}

}  // namespace

bool ParseBoolText(std::string_view text, bool* value) {
  static constexpr std::string_view kTrue[] = {"1", "t", "T", "TRUE", "true", "True"};
  static constexpr std::string_view kFalse[] = {"0", "f", "F", "FALSE", "false", "False"};
  for (std::string_view t : kTrue) {
    if (text == t) return *value = true, true;
  }
  for (std::string_view f : kFalse) {
    if (text == f) return *value = false, true;
  }
  return false;
}

std::string UsageText(std::string_view program_name) {
  std::string text = "Usage of ";
  text += program_name;
  text += ":\n";
  for (const BoolFlag& flag : kFlags) {
    text += "  -";
    text += flag.name;
    text += "\n    \t";
    text += flag.usage;
    text += "\n";
  }
  return text;
}

CommandLine ParseCommandLine(std::string_view program_name, const std::vector<std::string>& args) {
  CommandLine result;
  for (const std::string& arg : args) {
    if (arg.size() < 2 || arg[0] != '-') break;  // "-" alone is no flag
    std::string_view name(arg);
    name.remove_prefix(1);
    if (name[0] == '-') {
      name.remove_prefix(1);
      if (name.empty()) break;  // "--" ends the flags
    }
    if (name.empty() || name[0] == '-' || name[0] == '=') {
      return Failure(program_name, "bad flag syntax: " + arg + "\n");
    }
    bool has_value = false;
    std::string_view value;
    if (size_t eq = name.find('='); eq != std::string_view::npos) {
      has_value = true;
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
    }
    const BoolFlag* flag = nullptr;
    for (const BoolFlag& f : kFlags) {
      if (name == f.name) flag = &f;
    }
    if (flag != nullptr) {
      bool& field = result.*(flag->field);
      if (!has_value) {
        field = true;
      } else if (!ParseBoolText(value, &field)) {
        return Failure(program_name, "invalid boolean value " + base::Quote(value) + " for -" +
                                         std::string(name) + ": parse error\n");
      }
      continue;
    }
    if (name == "h" || name == "help") return Failure(program_name, "");
    return Failure(program_name, "flag provided but not defined: -" + std::string(name) + "\n");
  }
  return result;
}

}  // namespace framework::plugin
