/*
 * Builds the hooks that run Terraform's import commands inside a test step, before its apply. Each
 * builder stores its arguments in a lambda, so nothing runs until the test case calls the hook
 * with its StepCommands. A hook that expects success first drops the resource from the state, then
 * imports it or has its configuration generated, and compares or saves what came out. The refusal
 * hook instead runs imports that must fail and then inspects the requests the server recorded. The
 * first problem ends a hook with an error status, which for a command carries its output and the
 * provider's log.
 */
#include "pkg/tf/acceptance/import_steps.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <utility>

#include "pkg/tf/acceptance/plan_changes.h"
#include "pkg/tf/acceptance/state.h"

namespace tf::acceptance {
namespace {

// Applies separately to Terraform's output and to the provider log, so a failure message shows at
// most this many lines of each.
constexpr size_t kTailLines = 40;

// Standard error is appended to standard output before the tail is taken, so when the text is cut
// it is the start of standard output that goes first.
base::Status CommandFailed(const StepCommands& commands, const CommandResult& result,
                           const std::string& what) {
  return base::Status::Error(
      what + "\n  command: " + result.CommandLine() +
      "\n  exit code: " + std::to_string(result.exit_code) +
      (result.error.empty() ? "" : "\n  error: " + result.error) + "\n--- terraform output ---\n" +
      TailLines(result.stdout_text + result.stderr_text, kTailLines) + "--- provider log ---\n" +
      commands.workdir().ProviderLogTail(result, kTailLines));
}

// `terraform state rm`, which fails when the state does not hold it.
base::Status Forget(const StepCommands& commands, const std::string& address) {
  CommandResult result = commands.Run({"state", "rm", "-no-color", address});
  if (result.exit_code != 0)
    return CommandFailed(commands, result, "forgetting the resource failed");
  return base::Status::Ok();
}

// The address must be equal as a whole, index included. Failing to read the state is an error and
// not `false`, so that a caller cannot take a broken command for an absent resource.
base::StatusOr<bool> StateHolds(const StepCommands& commands, const std::string& address) {
  CommandResult show = commands.Run({"show", "-json", "-no-color"});
  if (show.exit_code != 0) return CommandFailed(commands, show, "showing the state failed");
  auto state = State::Parse(show.stdout_text);
  if (!state.ok()) return state.status();
  for (const std::string& held : state->ManagedAddresses()) {
    if (held == address) return true;
  }
  return false;
}

}  // namespace

BeforeApply ForgetAndImport(std::string address, std::function<std::string()> id,
                            std::vector<std::string> plan_changes) {
  // PlannedChanges() returns sorted items, so sorting the expected ones once lets the hook compare
  // the two vectors directly, whatever order the test wrote them in. Duplicates still count.
  std::sort(plan_changes.begin(), plan_changes.end());
  return [address = std::move(address), id = std::move(id),
          plan_changes = std::move(plan_changes)](StepCommands& commands) {
    // This must come first: `terraform import` refuses an address that the state already holds.
    if (base::Status forgotten = Forget(commands, address); !forgotten.ok()) return forgotten;
    // `id` is called only now, so it can return an id that the service gave out in an earlier
    // step, after the hook was built.
    CommandResult result = commands.Run({"import", "-input=false", "-no-color", address, id()});
    if (result.exit_code != 0) return CommandFailed(commands, result, "`terraform import` failed");
    // With -detailed-exitcode, 0 means no changes, 2 means a successful plan with changes, and 1
    // is an error. The plan is saved so that it can be shown as JSON below.
    CommandResult plan = commands.Run(
        {"plan", "-input=false", "-no-color", "-detailed-exitcode", "-out=imported.tfplan"});
    if (plan.exit_code != 0 && plan.exit_code != 2) {
      return CommandFailed(commands, plan, "the plan after the import failed");
    }
    // Stays empty when the plan exits with 0, which spares the second command. A test that
    // expected changes then fails in the comparison below.
    std::vector<std::string> changes;
    if (plan.exit_code == 2) {
      CommandResult show = commands.Run({"show", "-json", "-no-color", "imported.tfplan"});
      if (show.exit_code != 0) return CommandFailed(commands, show, "showing the plan failed");
      auto planned = PlannedChanges(show.stdout_text);
      if (!planned.ok()) return planned.status();
      changes = std::move(planned).value();
    }
    // Missing and unexpected changes both fail. If the plan shows only `qz_x.r.name` and nothing
    // was expected, the message reads "shows [ qz_x.r.name ], want [ ]".
    if (changes != plan_changes) {
      std::string got;
      for (const std::string& change : changes) got += " " + change;
      std::string want;
      for (const std::string& change : plan_changes) want += " " + change;
      return CommandFailed(commands, plan,
                           "the plan after the import shows [" + got + " ], want [" + want + " ]");
    }
    return base::Status::Ok();
  };
}

BeforeApply ForgetAndGenerateConfig(std::string address,
                                    std::function<std::string(std::string)> edit,
                                    std::string* seen) {
  // `seen` is captured as a plain pointer, so the string it points to must still exist when the
  // hook runs.
  return [address = std::move(address), edit = std::move(edit), seen](StepCommands& commands) {
    if (base::Status forgotten = Forget(commands, address); !forgotten.ok()) return forgotten;
    // The exit code is not judged at once, because Terraform can write the file and still fail the
    // plan. Whether the file exists is checked first.
    CommandResult result =
        commands.Run({"plan", "-input=false", "-no-color",
                      std::string("-generate-config-out=") + kGeneratedConfigFile});
    const std::filesystem::path path =
        std::filesystem::path(commands.workdir().config_dir()) / kGeneratedConfigFile;
    std::ifstream in(path);
    if (!in) return CommandFailed(commands, result, "no configuration was generated");
    std::stringstream text;
    text << in.rdbuf();
    in.close();
    // A configuration that needs the user's edits cannot plan before them.
    if (result.exit_code != 0 && !edit) {
      return CommandFailed(commands, result, "the plan that generated the configuration failed");
    }
    // Stored before `edit` runs, so a test can examine Terraform's own text even when the edited
    // one replaces it on disk.
    if (seen != nullptr) *seen = text.str();
    if (!edit) return base::Status::Ok();
    std::ofstream out(path, std::ios::trunc);
    out << edit(text.str());
    out.close();
    // Checked after close(), which flushes the buffer, so an error that shows up only at that last
    // write is caught too.
    if (!out) return base::Status::Error("cannot write " + path.string());
    return base::Status::Ok();
  };
}

base::Status ImportFails(StepCommands& commands, const std::string& address, const std::string& id,
                         const std::string& message) {
  CommandResult result = commands.Run({"import", "-input=false", "-no-color", address, id});
  if (result.exit_code == 0) {
    return CommandFailed(commands, result, "importing \"" + id + "\" succeeded, but should fail");
  }
  std::string output = result.stdout_text + result.stderr_text;
  // Terraform wraps long messages, and may frame them with "│": compare
  // with the frame gone and each run of line breaks and spaces as one space.
  for (size_t at = output.find("│"); at != std::string::npos; at = output.find("│", at)) {
    output.erase(at, std::string("│").size());
  }
  std::string flat;
  // A line break becomes a space, and a space after a space is dropped: "no such\n  rule" turns
  // into "no such rule". `message` must therefore be written with single spaces and no line
  // breaks.
  for (char c : output) {
    if (c == '\n') {
      if (!flat.empty() && flat.back() != ' ') flat.push_back(' ');
    } else if (c != ' ' || flat.empty() || flat.back() != ' ') {
      flat.push_back(c);
    }
  }
  if (flat.find(message) == std::string::npos) {
    return CommandFailed(commands, result,
                         "importing \"" + id + "\" failed without the message: " + message);
  }
  // The right message is not enough: a provider could report an error and still have stored the
  // resource.
  auto held = StateHolds(commands, address);
  if (!held.ok()) return held.status();
  if (*held) return base::Status::Error("the failed import of \"" + id + "\" left " + address);
  return base::Status::Ok();
}

base::Status NothingButReads(standin::Server& server) {
  for (const auto& request : server.Requests()) {
    if (request.method != "GET") {
      return base::Status::Error("the import sent " + request.method + " " + request.path);
    }
  }
  return base::Status::Ok();
}

BeforeApply ImportsFail(std::string address, std::vector<RefusedImport> refused,
                        standin::Server* server) {
  return [address = std::move(address), refused = std::move(refused),
          server](StepCommands& commands) -> base::Status {
    // Stops at the first import that does not fail as wanted. The requests are checked once at the
    // end, which covers the whole series because the record is not cleared in between.
    for (const RefusedImport& import : refused) {
      base::Status failed = ImportFails(commands, address, import.id, import.message);
      if (!failed.ok()) return failed;
    }
    return NothingButReads(*server);
  };
}

}  // namespace tf::acceptance
