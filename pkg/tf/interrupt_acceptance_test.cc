// Ctrl-C in the middle of a run under a real Terraform: SIGINT goes to
// Terraform's whole process group (as a terminal sends it, so the provider
// processes get it too) as soon as the stand-in has received the run's first
// create, or its first delete, while the other writes of the run are still
// under way behind the stand-in's round-trip delay. Whatever the timing,
// afterwards the service and the state hold the same objects, and the next
// apply or destroy finishes the work without an error.
//
// How long Terraform took to exit after the signal is printed, never
// asserted: it depends on the machine.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iostream>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "pkg/tf/acceptance/counted_objects.h"
#include "pkg/tf/acceptance/provider_test.h"

namespace tf::acceptance {
namespace {

// Enough that several writes are in flight when the first one arrives:
// Terraform runs ten at a time, and each waits out the round-trip delay.
constexpr int kObjects = 20;
constexpr char kParallelism[] = "-parallelism=10";
constexpr std::chrono::milliseconds kRoundTripDelay{500};
// Only stop a hung test.
constexpr std::chrono::minutes kFirstWriteDeadline{3};

struct Kind {
  std::string name;
  std::string config;       // kObjects objects of the type
  std::string create_path;  // ECMAScript pattern of the create's path
  std::string delete_path;  // and of the delete's
};

void PrintTo(const Kind& kind, std::ostream* out) { *out << kind.name; }

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string Listed(const std::set<std::string>& objects) {
  std::string text;
  for (const std::string& object : objects) text += "\n    " + object;
  return objects.empty() ? " none" : text;
}

std::string OutputOf(const CommandResult& result) {
  return "`" + result.CommandLine() + "` exited " + std::to_string(result.exit_code) +
         (result.error.empty() ? "" : " (" + result.error + ")") + "; its output:\n" +
         TailLines(result.stdout_text + result.stderr_text, 60);
}

class InterruptAcceptanceTest : public ProviderAcceptanceTest,
                                public ::testing::WithParamInterface<Kind> {
 protected:
  standin::Options StandinOptions() const override {
    standin::Options options;
    options.round_trip_delay = kRoundTripDelay;
    return options;
  }

  void SetUp() override {
    ProviderAcceptanceTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    auto workdir = NewWorkdir();
    ASSERT_TRUE(workdir.ok()) << workdir.status().message();
    workdir_ = std::move(*workdir);
    ASSERT_TRUE(
        workdir_->WriteConfig({{"provider.tf", ProviderConfig()}, {"main.tf", GetParam().config}})
            .ok());
  }

  // The objects that the state holds, named as ServiceObjects() names them.
  base::StatusOr<std::set<std::string>> StateObjects() {
    CommandResult shown = workdir_->Run({"show", "-json", "-no-color"});
    if (shown.exit_code != 0) return base::Status::Error(OutputOf(shown));
    auto state = State::Parse(shown.stdout_text);
    if (!state.ok()) return state.status();
    std::set<std::string> objects;
    for (const std::string& address : state->ManagedAddresses()) {
      auto attributes = state->Attributes(address);
      if (!attributes) continue;
      const std::string id = (*attributes)["id"];
      if (GetParam().name == "rules") {
        objects.insert("rule " + id + " in account " + kAccount);
      } else {
        objects.insert("compute group " + id + " in organisation " + (*attributes)["org_id"]);
      }
    }
    return objects;
  }

  // Both hold the same objects, and `count` of them when given.
  void ExpectServiceMatchesState(const std::string& after, std::optional<size_t> count = {}) {
    // A write Terraform no longer waited for still lands in the service.
    ASSERT_TRUE(standin().WaitForIdle(kFirstWriteDeadline)) << "the stand-in is still busy";
    auto service = ServiceObjects();
    auto state = StateObjects();
    ASSERT_TRUE(service.ok()) << service.status().message();
    ASSERT_TRUE(state.ok()) << state.status().message();
    EXPECT_EQ(*service, *state) << "after " << after << " the service holds" << Listed(*service)
                                << "\n  and the state" << Listed(*state);
    if (count) {
      EXPECT_EQ(service->size(), *count) << "after " << after;
    }
    std::cout << "[ interrupt ] " << GetParam().name << ", after " << after << ": "
              << service->size() << " objects in the service, " << state->size()
              << " in the state\n";
  }

  // Runs `args`, and sends SIGINT to Terraform's process group once the
  // stand-in has received the first request of `method` to `path`.
  CommandResult InterruptedAtFirst(const std::vector<std::string>& args, const std::string& method,
                                   const std::string& path) {
    const std::regex path_pattern(path);
    auto is_write = [&](const standin::Server::RecordedRequest& r) {
      return r.method == method && std::regex_match(r.path, path_pattern);
    };
    standin().ClearRequests();
    std::unique_ptr<RunningCommand> running = workdir_->Start(args);
    const bool arrived = standin().WaitForRequest(is_write, kFirstWriteDeadline);
    base::Status interrupted = running->Interrupt();
    CommandResult result = running->Wait();
    EXPECT_TRUE(arrived) << "no " << method << " reached the stand-in; " << OutputOf(result);
    EXPECT_TRUE(interrupted.ok()) << interrupted.message();

    int writes = 0;
    for (const auto& request : standin().Requests()) writes += is_write(request) ? 1 : 0;
    std::cout << "[ interrupt ] " << GetParam().name << ": `" << result.CommandLine()
              << "` interrupted at its first " << method << ", exited " << result.exit_code;
    if (result.exit_after_interrupt) {
      std::cout << " " << result.exit_after_interrupt->count() << " ms after SIGINT";
    }
    std::cout << "; the stand-in received " << writes << " " << method << " requests\n";

    // The signal reached the provider processes too, which carried on.
    EXPECT_NE(ReadText(result.log_path).find("plugin received interrupt signal, ignoring"),
              std::string::npos)
        << "the provider's log does not show the interrupt";
    // A write that had left was seen through to its answer.
    std::regex unknown("outcome (is )?unknown", std::regex::icase);
    EXPECT_FALSE(std::regex_search(result.stdout_text + result.stderr_text, unknown))
        << OutputOf(result);
    return result;
  }

  void ExpectSucceeds(const std::vector<std::string>& args) {
    CommandResult result = workdir_->Run(args);
    EXPECT_EQ(result.exit_code, 0) << OutputOf(result);
  }

  std::unique_ptr<TerraformWorkdir> workdir_;
};

TEST_P(InterruptAcceptanceTest, CtrlCAtTheFirstWriteLeavesServiceAndStateAlike) {
  const Kind& kind = GetParam();

  InterruptedAtFirst({"apply", "-input=false", "-auto-approve", "-no-color", kParallelism}, "POST",
                     kind.create_path);
  ExpectServiceMatchesState("the interrupted apply");
  ExpectSucceeds({"apply", "-input=false", "-auto-approve", "-no-color", kParallelism});
  ExpectServiceMatchesState("the next apply", kObjects);

  InterruptedAtFirst({"destroy", "-input=false", "-auto-approve", "-no-color", kParallelism},
                     "DELETE", kind.delete_path);
  ExpectServiceMatchesState("the interrupted destroy");
  ExpectSucceeds({"destroy", "-input=false", "-auto-approve", "-no-color", kParallelism});
  ExpectServiceMatchesState("the next destroy", 0);
}

INSTANTIATE_TEST_SUITE_P(
    Types, InterruptAcceptanceTest,
    ::testing::Values(Kind{.name = "rules",
                           .config = CountedObjects(kObjects, 0),
                           .create_path = "/accounts/acct-1/slumberwatch/rules",
                           .delete_path = "/accounts/acct-1/slumberwatch/rules/\\d+"},
                      Kind{.name = "groups",
                           .config = CountedObjects(0, kObjects),
                           .create_path = "/orgs/1/spotgroups",
                           .delete_path = "/orgs/1/spotgroups/cg-\\d+"}),
    [](const ::testing::TestParamInfo<Kind>& info) { return info.param.name; });

}  // namespace
}  // namespace tf::acceptance
