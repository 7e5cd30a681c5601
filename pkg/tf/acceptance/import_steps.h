// Step hooks for import tests: the user's import commands run in a case's
// workdir, around the apply that test_case.h makes, with the step's
// variables and environment.
//
//   {.name = "import",
//    .config = Rule(config),
//    .before_apply = ForgetAndImport("marlock-rvo_slumberwatch_rule.r", [] { return "1"; })}
//
// Thread-safety: as test_case.h; each hook runs on the case's thread.
#ifndef PKG_TF_ACCEPTANCE_IMPORT_STEPS_H_
#define PKG_TF_ACCEPTANCE_IMPORT_STEPS_H_

#include <functional>
#include <string>
#include <vector>

#include "base/status.h"
#include "pkg/tf/acceptance/test_case.h"
#include "standin/standin_server.h"

namespace tf::acceptance {

using BeforeApply = std::function<base::Status(StepCommands&)>;

// The file that GenerateConfig() writes in the configuration directory.
inline constexpr char kGeneratedConfigFile[] = "generated.tf";

// Forgets `address` (`terraform state rm`), as a state that never held it,
// then imports it with `terraform import ADDRESS ID`, ID being what `id`
// returns when the hook runs; the plan right after must show exactly
// `plan_changes` (notation of PlannedChanges(); empty: none). Any command
// failing fails the hook.
BeforeApply ForgetAndImport(std::string address, std::function<std::string()> id,
                            std::vector<std::string> plan_changes = {});

// Forgets `address`, then runs `terraform plan -generate-config-out` for the
// step's `import` blocks. The generated text, passed through `edit` (the
// user's own changes, such as a value Terraform could not know), is added to
// the configuration directory as kGeneratedConfigFile; `seen` (if given)
// receives it before the edit.
BeforeApply ForgetAndGenerateConfig(std::string address,
                                    std::function<std::string(std::string)> edit = nullptr,
                                    std::string* seen = nullptr);

// `terraform import ADDRESS ID` must fail, its output containing `message`,
// and leave `address` out of the state.
base::Status ImportFails(StepCommands& commands, const std::string& address, const std::string& id,
                         const std::string& message);

// Fails unless every request `server` recorded is a GET: an import, failed
// or not, writes nothing.
base::Status NothingButReads(standin::Server& server);

// An id that `terraform import` must refuse, and what it must say.
struct RefusedImport {
  std::string id;
  std::string message;
};

// Imports each of `refused` into `address`, each failing as ImportFails
// wants, and then checks that only reads reached `server` (not owned; must
// outlive the step).
BeforeApply ImportsFail(std::string address, std::vector<RefusedImport> refused,
                        standin::Server* server);

}  // namespace tf::acceptance

#endif  // PKG_TF_ACCEPTANCE_IMPORT_STEPS_H_
