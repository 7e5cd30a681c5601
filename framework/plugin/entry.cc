#include "framework/plugin/entry.h"

#include <unistd.h>

#include <vector>

#include "framework/log_sink.h"
#include "framework/plugin/command_line.h"

namespace framework::plugin {

int RunPluginMain(int argc, char** argv, const std::string& provider_address,
                  const ServeOptions& options) {
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  CommandLine command_line = ParseCommandLine(argc > 0 ? argv[0] : "", args);
  if (command_line.exit_now) {
    ssize_t ignored =
        ::write(STDERR_FILENO, command_line.error_output.data(), command_line.error_output.size());
    (void)ignored;
    return command_line.exit_status;
  }
  if (command_line.version) {
    std::string line = options.version + "\n";
    return ::write(STDOUT_FILENO, line.data(), line.size()) == static_cast<ssize_t>(line.size())
               ? 0
               : 1;
  }
  if (!command_line.debug) {
    Serve(options);
    return 0;
  }
  Status status = Debug(provider_address, options);
  if (!status.ok()) {
    FdLogSink(STDERR_FILENO).Write(status.message());
    return 1;
  }
  return 0;
}

}  // namespace framework::plugin
