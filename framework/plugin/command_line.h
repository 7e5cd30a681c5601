// The plugin executable's command line: the boolean flags -debug and
// -version, parsed with the common single/double-dash flag syntax.
//
// Thread-safety: pure functions.
#ifndef FRAMEWORK_PLUGIN_COMMAND_LINE_H_
#define FRAMEWORK_PLUGIN_COMMAND_LINE_H_

#include <string>
#include <string_view>
#include <vector>

namespace framework::plugin {

struct CommandLine {
  // False selects normal mode, true debug mode.
  bool debug = false;
  // Print the provider's version on standard output and exit with status 0.
  bool version = false;
  // Set when the process must end at once: help, an unknown flag or a bad
  // value. `error_output` then holds what belongs on standard error.
  bool exit_now = false;
  int exit_status = 0;
  std::string error_output;
};

// Parses the arguments that follow the program name. `program_name` is used
// in the usage text. Parsing stops at "--" or at the first argument that does
// not begin with a dash; what follows is ignored.
CommandLine ParseCommandLine(std::string_view program_name, const std::vector<std::string>& args);

// The usage text: "Usage of NAME:" and one entry per flag.
std::string UsageText(std::string_view program_name);

// Accepts 1, t, T, TRUE, true, True and 0, f, F, FALSE, false, False.
bool ParseBoolText(std::string_view text, bool* value);

}  // namespace framework::plugin

#endif  // FRAMEWORK_PLUGIN_COMMAND_LINE_H_
