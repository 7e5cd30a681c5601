// A private working directory in which the real `terraform` executable runs
// against one provider executable under test, cut off from the network.
//
// Each workdir is a fresh temporary directory holding: the configuration
// directory that Terraform runs in (`-chdir`), a CLI configuration that
// installs the provider under test either as a development override (no
// `terraform init` needed) or from a filesystem mirror (for configurations
// that need `init`), a plugin cache of its own, and one log file per command.
// Every inherited TF_* variable is dropped so that the developer's own
// settings (TF_CLI_ARGS, TF_REATTACH_PROVIDERS, TF_LOG...) cannot change a
// run, and HTTP(S) proxies point at a closed local port so that anything
// trying to leave the machine fails at once instead of reaching the network.
//
// Nothing here knows the provider's service: see provider_test.h for that.
//
// Thread-safety: one workdir belongs to one test thread; distinct workdirs
// may run in parallel.
#ifndef PKG_TF_ACCEPTANCE_TERRAFORM_WORKDIR_H_
#define PKG_TF_ACCEPTANCE_TERRAFORM_WORKDIR_H_

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/status.h"

namespace tf::acceptance {

// The terraform executable to test with: TF_ACC_TERRAFORM when set (a path,
// or a name looked up on the PATH), otherwise `terraform` on the PATH. An
// error names what was looked for.
base::StatusOr<std::string> FindTerraform();

// How Terraform finds the provider under test.
enum class ProviderInstall {
  // dev_overrides: no `init`, every command uses the executable directly.
  kDevOverride,
  // A filesystem mirror, for configurations that need `terraform init`
  // (modules, a lock file); the runner then runs `init` once per test.
  kFilesystemMirror,
};

// Every member has an initializer: designated initializers may leave any out.
struct WorkdirOptions {
  std::string terraform{};            // absolute path of the terraform executable
  std::string provider_address{};     // "HOST/NAMESPACE/TYPE"
  std::string provider_executable{};  // the executable under test
  std::string provider_version{};     // "1.2.3", for the mirror's layout
  ProviderInstall install = ProviderInstall::kDevOverride;
  // A command still running after this long is interrupted, then killed.
  std::chrono::seconds command_timeout{300};
};

// What one terraform command did.
struct CommandResult {
  std::vector<std::string> args;  // without the executable and -chdir
  int exit_code = -1;             // -1: it did not start or did not finish
  std::string stdout_text;
  std::string stderr_text;
  std::string error;     // why it did not start or finish, if so
  std::string log_path;  // the provider's log of this command
  // For a command started with TerraformWorkdir::Start and interrupted:
  // the time from the first interrupt to the end of Terraform's process.
  std::optional<std::chrono::milliseconds> exit_after_interrupt;

  // "terraform ARGS" as a shell line, for messages.
  std::string CommandLine() const;
};

// The last `max_lines` lines of `text` (all of it when shorter), with a note
// of how many were left out.
std::string TailLines(const std::string& text, size_t max_lines);

// A command that TerraformWorkdir::Start has started and that has not been
// waited for yet. Terraform leads a process group of its own, which the
// provider processes it starts join: Interrupt() reaches them all, as a
// terminal's Ctrl-C does.
class RunningCommand {
 public:
  ~RunningCommand();
  RunningCommand(const RunningCommand&) = delete;
  RunningCommand& operator=(const RunningCommand&) = delete;

  // SIGINT to the command's process group. The first one's time is kept
  // for CommandResult::exit_after_interrupt.
  base::Status Interrupt();
  // Waits for the end (past the workdir's command timeout the command is
  // interrupted, then killed) and says what the command did. Once only.
  CommandResult Wait();

 private:
  friend class TerraformWorkdir;
  struct Process;
  RunningCommand(CommandResult result, std::unique_ptr<Process> process,
                 std::chrono::seconds timeout);

  CommandResult result_;
  std::unique_ptr<Process> process_;  // null when the command did not start
  std::chrono::seconds timeout_;
  std::optional<std::chrono::steady_clock::time_point> first_interrupt_;
};

class TerraformWorkdir {
 public:
  // Makes the directory tree and the CLI configuration.
  static base::StatusOr<std::unique_ptr<TerraformWorkdir>> Create(const WorkdirOptions& options);
  // Removes the directory, unless KeepOnExit() was called.
  ~TerraformWorkdir();
  TerraformWorkdir(const TerraformWorkdir&) = delete;
  TerraformWorkdir& operator=(const TerraformWorkdir&) = delete;

  const std::string& root() const { return root_; }
  // Where the configuration files go and Terraform runs.
  const std::string& config_dir() const { return config_dir_; }
  const WorkdirOptions& options() const { return options_; }

  // Replaces every *.tf file of the configuration directory by `files`
  // (file name -> text); state, plan files and .terraform stay.
  base::Status WriteConfig(const std::map<std::string, std::string>& files);

  // Runs `terraform -chdir=CONFIG_DIR args...`; `vars` become TF_VAR_name
  // variables of this command only, and `env` other environment variables
  // of it (and so of the provider processes it starts).
  CommandResult Run(const std::vector<std::string>& args,
                    const std::map<std::string, std::string>& vars = {},
                    const std::map<std::string, std::string>& env = {});

  // Starts what Run runs and returns at once, with Terraform in a process
  // group of its own; Wait() on the result gives what Run returns.
  std::unique_ptr<RunningCommand> Start(const std::vector<std::string>& args,
                                        const std::map<std::string, std::string>& vars = {},
                                        const std::map<std::string, std::string>& env = {});

  // The last `max_lines` lines of the provider's log of `result`.
  std::string ProviderLogTail(const CommandResult& result, size_t max_lines) const;

  // Reports that the sanitizers wrote for the provider processes (an ASan
  // build writes them to files here instead of to a stderr that Terraform
  // swallows); empty when there are none.
  std::string SanitizerReports() const;

  // Leaves the directory in place for a developer to look into.
  void KeepOnExit() { keep_ = true; }

 private:
  explicit TerraformWorkdir(WorkdirOptions options) : options_(std::move(options)) {}
  base::Status Populate();
  std::unique_ptr<RunningCommand> Launch(const std::vector<std::string>& args,
                                         const std::map<std::string, std::string>& vars,
                                         const std::map<std::string, std::string>& env,
                                         bool own_process_group);

  WorkdirOptions options_;
  std::string root_;
  std::string config_dir_;
  int commands_run_ = 0;
  bool keep_ = false;
};

}  // namespace tf::acceptance

#endif  // PKG_TF_ACCEPTANCE_TERRAFORM_WORKDIR_H_
