/*
 * Plays a test case's steps against a TerraformWorkdir and gathers the failures into one status. A
 * step writes its configuration, applies it, checks the resulting state and then plans again to
 * compare the remaining changes with what the step expects; plan-only steps and expected errors
 * leave that path early. The first failed step ends the loop, but the destroy phase still runs,
 * using the configuration remembered in last_applied_ or last_attempted_. Sanitizer reports are
 * collected at the very end and can fail a case whose steps all passed.
 */
#include "pkg/tf/acceptance/test_case.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <regex>
#include <utility>

#include "pkg/tf/acceptance/plan_changes.h"

namespace tf::acceptance {
namespace {

using nlohmann::json;

constexpr size_t kOutputTailLines = 60;
constexpr size_t kLogTailLines = 40;

// Terraform's machine-readable stream as the lines a person would have seen.
std::string RenderJsonStream(const std::string& stream) {
  std::string out;
  size_t start = 0;
  while (start < stream.size()) {
    size_t end = stream.find('\n', start);
    if (end == std::string::npos) end = stream.size();
    std::string line = stream.substr(start, end - start);
    start = end + 1;
    // With exceptions off, a line that is not JSON becomes a discarded value, which is no object;
    // the branch below then keeps the raw text, so a stray panic message is not lost.
    json message = json::parse(line, nullptr, /*allow_exceptions=*/false);
    if (!message.is_object()) {
      if (!line.empty()) out += line + "\n";
      continue;
    }
    if (message.value("type", "") == "diagnostic" && message.contains("diagnostic")) {
      const json& d = message["diagnostic"];
      // Always there, since the provider is a development override.
      if (d.value("summary", "") == "Provider development overrides are in effect") continue;
      out += (d.value("severity", "") == "error" ? "Error: " : "Warning: ") +
             d.value("summary", "") + "\n";
      std::string detail = d.value("detail", "");
      if (!detail.empty()) out += "  " + detail + "\n";
      continue;
    }
    // Other messages show their "@message" text, or the whole JSON line when they have none.
    out += message.value("@message", line) + "\n";
  }
  return out;
}

// Summaries of the error diagnostics in a machine-readable stream.
std::vector<std::string> ErrorSummaries(const std::string& stream) {
  std::vector<std::string> summaries;
  size_t start = 0;
  while (start < stream.size()) {
    size_t end = stream.find('\n', start);
    if (end == std::string::npos) end = stream.size();
    json message = json::parse(stream.substr(start, end - start), nullptr, false);
    start = end + 1;
    if (!message.is_object() || message.value("type", "") != "diagnostic") continue;
    // The non-const operator[] inserts a null when the key is missing, so the is_object test below
    // covers that case as well.
    const json& d = message["diagnostic"];
    if (d.is_object() && d.value("severity", "") == "error") {
      summaries.push_back(d.value("summary", ""));
    }
  }
  return summaries;
}

std::string Join(const std::vector<std::string>& items, const std::string& separator) {
  std::string out;
  for (const std::string& item : items) out += (out.empty() ? "" : separator) + item;
  return out;
}

std::string List(const std::vector<std::string>& items) {
  if (items.empty()) return "  (none)\n";
  std::string out;
  for (const std::string& item : items) out += "  " + item + "\n";
  return out;
}

// Tells FailCommand whether stdout needs rendering; `show -json` also counts, though it prints a
// single document and not a stream.
bool IsJsonCommand(const CommandResult& result) {
  for (const std::string& arg : result.args) {
    if (arg == "-json") return true;
  }
  return false;
}

// Good for one run. It keeps references to the case and the workdir, and pointers to steps inside
// case_.steps, so the case must outlive it and its steps must not move.
class CaseRunner {
 public:
  CaseRunner(const TestCase& test_case, TerraformWorkdir& workdir)
      : case_(test_case), workdir_(workdir) {}

  base::Status Run() {
    // A development override needs no init, so it counts as initialized from the start and `init`
    // then runs just for steps that ask for it.
    bool initialized = workdir_.options().install != ProviderInstall::kFilesystemMirror;
    for (size_t i = 0; i < case_.steps.size(); ++i) {
      const Step& step = case_.steps[i];
      label_ = "step " + std::to_string(i + 1) + " of " + std::to_string(case_.steps.size());
      if (!step.name.empty()) label_ += " (" + step.name + ")";
      bool ok = RunStep(step, &initialized);
      // Later steps build on the state this one should have left, so going on would only add
      // misleading failures.
      if (!ok) break;
    }
    Destroy();
    // Read after Destroy, so that errors a provider hits while deleting are included.
    std::string reports = workdir_.SanitizerReports();
    if (!reports.empty()) {
      failures_.push_back("the provider process reported sanitizer errors:\n" +
                          TailLines(reports, 200));
    }
    if (failures_.empty()) return base::Status::Ok();
    return base::Status::Error(Join(failures_, "\n\n"));
  }

 private:
  // The step's values overwrite the case's: with region=a in the case and region=b in the step,
  // the command gets b. EnvOf merges the same way.
  std::map<std::string, std::string> VarsOf(const Step& step) const {
    std::map<std::string, std::string> vars = case_.vars;
    for (const auto& [name, value] : step.vars) vars[name] = value;
    return vars;
  }

  std::map<std::string, std::string> EnvOf(const Step& step) const {
    std::map<std::string, std::string> env = case_.env;
    for (const auto& [name, value] : step.env) env[name] = value;
    return env;
  }

  std::map<std::string, std::string> FilesOf(const Step& step) const {
    std::map<std::string, std::string> files = case_.files;
    // The step's configuration takes the name main.tf, replacing a file of that name among the
    // case's shared files.
    files["main.tf"] = step.config;
    return files;
  }

  void Fail(const std::string& what) { failures_.push_back(label_ + ": " + what); }

  // A failure of a command, with everything a developer needs to act on it.
  void FailCommand(const CommandResult& result, const std::string& what) {
    std::string text = what + "\n  command: " + result.CommandLine() +
                       "\n  exit code: " + std::to_string(result.exit_code) + "\n";
    if (!result.error.empty()) text += "  error: " + result.error + "\n";
    // Stderr is added after the rendered stdout, so the cut to kOutputTailLines drops the oldest
    // stdout lines first.
    std::string output =
        IsJsonCommand(result) ? RenderJsonStream(result.stdout_text) : result.stdout_text;
    output += result.stderr_text;
    text += "--- terraform output ---\n" + TailLines(output, kOutputTailLines);
    std::string log = workdir_.ProviderLogTail(result, kLogTailLines);
    text += "--- provider log ---\n" + (log.empty() ? "(empty)\n" : log);
    Fail(text);
  }

  // Runs a command that must exit 0.
  bool MustSucceed(const std::vector<std::string>& args, const Step& step, CommandResult* out) {
    *out = workdir_.Run(args, VarsOf(step), EnvOf(step));
    // A command that did not start or finish has exit code -1 and so fails here too.
    if (out->exit_code == 0) return true;
    FailCommand(*out, "`" + args.front() + "` failed");
    return false;
  }

  // Returns false once a failure has been recorded, and Run then stops. The order matters: the
  // hooks prepare the service before Terraform sees it, the files must exist before init reads
  // them, and init must precede whatever before_apply runs.
  bool RunStep(const Step& step, bool* initialized) {
    if (case_.before_each_step) {
      base::Status status = case_.before_each_step();
      if (!status.ok()) {
        Fail("preparing the step failed: " + status.message());
        return false;
      }
    }
    if (step.pre_config) {
      base::Status status = step.pre_config();
      if (!status.ok()) {
        Fail("pre_config failed: " + status.message());
        return false;
      }
    }
    base::Status written = workdir_.WriteConfig(FilesOf(step));
    if (!written.ok()) {
      Fail(written.message());
      return false;
    }
    CommandResult result;
    if (!*initialized || step.init) {
      if (!MustSucceed({"init", "-input=false", "-no-color"}, step, &result)) return false;
      *initialized = true;
    }
    if (step.before_apply) {
      // Gets the same variables and environment as the step's own commands, so what it brings into
      // the state is planned under equal settings.
      StepCommands commands(workdir_, VarsOf(step), EnvOf(step));
      base::Status status = step.before_apply(commands);
      if (!status.ok()) {
        Fail("before_apply failed: " + status.message());
        // It may have brought something into the state: destroy it.
        if (last_applied_ == nullptr) last_attempted_ = &step;
        return false;
      }
    }
    // Nothing is applied here, so last_applied_ keeps pointing at the earlier step whose
    // configuration matches the state.
    if (step.plan_only) return CheckPlan(step, "the plan");

    result = workdir_.Run({"apply", "-input=false", "-auto-approve", "-json"}, VarsOf(step),
                          EnvOf(step));
    // Has to come before the exit code test, because a step with expect_error wants a nonzero
    // exit.
    if (!step.expect_error.empty()) return CheckExpectedError(step, result);
    if (result.exit_code != 0) {
      FailCommand(result, "apply failed");
      // A half-done apply may have created something: destroy with this
      // configuration unless an earlier one applied.
      if (last_applied_ == nullptr) last_attempted_ = &step;
      return false;
    }
    // Set before the checks, so that a failed check still leads to a destroy with the
    // configuration that was applied.
    last_applied_ = &step;

    if (!step.checks.empty()) {
      // Without a file argument, `show` prints the current state.
      if (!MustSucceed({"show", "-json", "-no-color"}, step, &result)) return false;
      auto state = State::Parse(result.stdout_text);
      if (!state.ok()) {
        Fail(state.status().message());
        return false;
      }
      std::vector<std::string> problems;
      // Runs all the checks and collects their messages, so one failure does not hide the next.
      for (const StateCheck& check : step.checks) {
        base::Status status = check(*state);
        if (!status.ok()) problems.push_back(status.message());
      }
      if (!problems.empty()) {
        Fail("checks after apply failed:\n" + List(problems) + "--- state ---\n" +
             TailLines(StateSummary(*state), kOutputTailLines));
        return false;
      }
    }
    // A provider that stores something other than what was configured shows up here as a change
    // still planned right after apply. A step that expects such changes lists them in
    // expect_changes.
    if (!CheckPlan(step, "the plan after apply")) return false;
    if (step.refresh_only) {
      // Writes the refreshed values into the state, and the plan that follows must still meet the
      // same expectation.
      if (!MustSucceed({"apply", "-input=false", "-refresh-only", "-auto-approve", "-json"}, step,
                       &result)) {
        return false;
      }
      if (!CheckPlan(step, "the plan after apply -refresh-only")) return false;
    }
    return true;
  }

  static std::string StateSummary(const State& state) {
    std::string out;
    for (const std::string& address : state.Addresses()) {
      out += address + "\n";
      // The address comes from this very state, so the lookup is taken to succeed and value() is
      // called without a test.
      std::map<std::string, std::string> attributes = state.Attributes(address).value();
      for (const auto& [path, value] : attributes) {
        out += "  " + path + " = " + value + "\n";
      }
    }
    return out.empty() ? "(empty)\n" : out;
  }

  bool CheckExpectedError(const Step& step, const CommandResult& result) {
    std::vector<std::string> summaries = ErrorSummaries(result.stdout_text);
    if (result.exit_code == 0) {
      // The unexpected success may have created resources, so this configuration becomes the one
      // to destroy with.
      last_applied_ = &step;
      FailCommand(result, "apply succeeded, but an error matching /" + step.expect_error +
                              "/ was expected");
      return false;
    }
    std::regex pattern(step.expect_error);
    for (const std::string& summary : summaries) {
      // A search, not a full match: "not found" accepts the summary "Widget not found". One
      // matching summary is enough, whatever other errors there are, and the detail text is not
      // looked at.
      if (std::regex_search(summary, pattern)) return true;
    }
    FailCommand(result, "apply failed, but with no error summary matching /" + step.expect_error +
                            "/; the errors were:\n" + List(summaries));
    return false;
  }

  // Plans and compares the planned changes with the step's expectation.
  bool CheckPlan(const Step& step, const std::string& which) {
    // Numbered by plan, not by step: if step 1 plans twice, it uses step-1.tfplan and
    // step-2.tfplan. The files lie in the configuration directory, where WriteConfig leaves them
    // alone.
    std::string plan_file = "step-" + std::to_string(++plans_) + ".tfplan";
    CommandResult plan = workdir_.Run({"plan", "-input=false", "-no-color", "-compact-warnings",
                                       "-detailed-exitcode", "-out=" + plan_file},
                                      VarsOf(step), EnvOf(step));
    // With -detailed-exitcode, 0 means no changes, 2 means changes and 1 an error, so 2 is no
    // failure here.
    if (plan.exit_code != 0 && plan.exit_code != 2) {
      FailCommand(plan, which + " failed");
      return false;
    }
    std::vector<std::string> changes;
    if (plan.exit_code == 2) {
      CommandResult show =
          workdir_.Run({"show", "-json", "-no-color", plan_file}, VarsOf(step), EnvOf(step));
      if (show.exit_code != 0) {
        FailCommand(show, "showing " + which + " failed");
        return false;
      }
      auto planned = PlannedChanges(show.stdout_text);
      if (!planned.ok()) {
        Fail(planned.status().message());
        return false;
      }
      changes = std::move(planned).value();
      // An exit code of 2 with nothing listed would pass for "no changes";
      // say so instead of hiding it.
      if (changes.empty()) changes.push_back("(changes that the plan's JSON does not list)");
    }
    std::vector<std::string> expected = step.expect_changes;
    // The step may list its changes in any order. The equality test relies on PlannedChanges
    // returning sorted entries, and an entry listed twice must occur twice on both sides.
    std::sort(expected.begin(), expected.end());
    if (changes == expected) return true;
    std::string what =
        which + " should show " +
        (expected.empty() ? "no changes" : "exactly these changes:\n" + List(expected)) +
        (expected.empty() ? ", but it shows:\n" : "but it shows:\n") + List(changes);
    FailCommand(plan, what);
    return false;
  }

  void Destroy() {
    // Replaces the last step's label, so failures from here on read "destroy: ...".
    label_ = "destroy";
    DestroyState();
    // Also after a run that left nothing in the state: a failed create may
    // still have made something in the service.
    if (case_.check_destroy) {
      base::Status status = case_.check_destroy();
      if (!status.ok()) Fail(status.message());
    }
  }

  void DestroyState() {
    // Prefers the configuration that last applied, since it matches the state; an attempted one
    // serves when no apply succeeded. With neither, there is nothing to destroy and no command
    // runs.
    const Step* config = last_applied_ != nullptr ? last_applied_ : last_attempted_;
    if (config == nullptr) return;
    base::Status written = workdir_.WriteConfig(FilesOf(*config));
    if (!written.ok()) {
      Fail(written.message());
      return;
    }
    CommandResult result;
    if (last_applied_ == nullptr) {
      // Only a failed apply ran: destroy what it may have left, if anything.
      if (!MustSucceed({"show", "-json", "-no-color"}, *config, &result)) return;
      auto state = State::Parse(result.stdout_text);
      // An empty state ends the work here. One that cannot be parsed goes on to the destroy, as it
      // may still hold something.
      if (state.ok() && state->ManagedAddresses().empty()) return;
    }
    if (!MustSucceed({"apply", "-destroy", "-input=false", "-auto-approve", "-json"}, *config,
                     &result)) {
      return;
    }
    // An exit code of 0 is not taken as proof: the state is read back and must hold no managed
    // resource.
    if (!MustSucceed({"show", "-json", "-no-color"}, *config, &result)) return;
    auto state = State::Parse(result.stdout_text);
    if (!state.ok()) {
      Fail(state.status().message());
    } else if (!state->ManagedAddresses().empty()) {
      Fail("the state still holds after destroy:\n" + List(state->ManagedAddresses()));
    }
  }

  const TestCase& case_;
  TerraformWorkdir& workdir_;
  std::string label_;
  std::vector<std::string> failures_;
  // Both are set in the course of RunStep and read in DestroyState. last_attempted_ is filled in
  // while last_applied_ is null, so a later failed step does not displace a configuration that
  // applied.
  const Step* last_applied_ = nullptr;
  const Step* last_attempted_ = nullptr;
  int plans_ = 0;
};

}  // namespace

base::Status RunTestCase(const TestCase& test_case, TerraformWorkdir& workdir) {
  return CaseRunner(test_case, workdir).Run();
}

}  // namespace tf::acceptance
