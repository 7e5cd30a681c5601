#include "framework/plugin/entry.h"

#include <openssl/crypto.h>

#include <vector>

#include "framework/log_sink.h"
#include "framework/plugin/command_line.h"
#include "framework/plugin/platform.h"

namespace framework::plugin {

int RunPluginMain(int argc, char** argv, const std::string& provider_address,
                  const ServeOptions& options) {
  // OpenSSL's exit-time cleanup would otherwise run while gRPC's threads
  // are still finishing the server's shutdown; a thread that ends after it
  // leaves its OpenSSL error state behind, which a sanitizer build reports
  // as a leak at exit. Every plugin needs this, so it is done here.
  OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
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
