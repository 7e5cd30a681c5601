#include "framework/plugin/entry.h"

#include <vector>

#include "framework/log_sink.h"
#include "framework/plugin/command_line.h"
#include "framework/plugin/platform.h"

namespace framework::plugin {

int RunPluginMain(int argc, char** argv, const std::string& provider_address,
                  const ServeOptions& options) {
  platform::TuneMemoryAllocator();
  platform::PrepareStandardStreams();
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  CommandLine command_line = ParseCommandLine(argc > 0 ? argv[0] : "", args);
  if (command_line.exit_now) {
    platform::WriteAll(platform::kStandardError, command_line.error_output);
    return command_line.exit_status;
  }
  if (command_line.version) {
    std::string line = options.version + "\n";
    return platform::WriteAll(platform::kStandardOutput, line) ? 0 : 1;
  }
  if (!command_line.debug) {
    Serve(options);
    return 0;
  }
  Status status = Debug(provider_address, options);
  if (!status.ok()) {
    FdLogSink(platform::kStandardError).Write(status.message());
    return 1;
  }
  return 0;
}

}  // namespace framework::plugin
