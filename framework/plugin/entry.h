// The whole life of a plugin executable: parse the command line, then run
// normal or debug mode and turn the outcome into the exit status.
#ifndef FRAMEWORK_PLUGIN_ENTRY_H_
#define FRAMEWORK_PLUGIN_ENTRY_H_

#include <string>

#include "framework/plugin/server.h"

namespace framework::plugin {

// Returns the process's exit status: 0 after serving or printing the
// version (-version, which wins over -debug), 1 when debug mode failed
// (logged on standard error) or the version could not be written, 2 for
// command-line errors and help requests. Normal mode may end the process
// itself (see Serve).
int RunPluginMain(int argc, char** argv, const std::string& provider_address,
                  const ServeOptions& options);

}  // namespace framework::plugin

#endif  // FRAMEWORK_PLUGIN_ENTRY_H_
