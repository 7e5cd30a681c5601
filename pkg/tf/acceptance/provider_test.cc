#include "pkg/tf/acceptance/provider_test.h"

#include <cstdlib>
#include <nlohmann/json.hpp>
#include <regex>
#include <utility>

namespace tf::acceptance {
namespace {

using nlohmann::json;

constexpr char kProviderAddress[] = PROVIDER_ADDRESS;
constexpr char kProviderVersion[] = PROVIDER_VERSION;
constexpr char kLocalName[] = "marlock-rvo";

// Every member of `wanted` is in `got` with an equal value; objects recurse.
bool Contains(const json& got, const json& wanted) {
  // Scalars and arrays must be equal as a whole, so [80] does not contain [80, 443], nor the other
  // way round. Only objects may hold more than was asked for.
  if (!wanted.is_object()) return got == wanted;
  if (!got.is_object()) return false;
  for (const auto& [name, value] : wanted.items()) {
    auto it = got.find(name);
    if (it == got.end() || !Contains(*it, value)) return false;
  }
  return true;
}

std::string Describe(const standin::Server::RecordedRequest& r) {
  std::string line = r.method + " " + r.path + (r.query.empty() ? "" : "?" + r.query);
  // Unlike RequestMatches(), the message tells a missing key header from an empty one.
  auto key = r.headers.find("X-Api-Key");
  line += key == r.headers.end() ? " (no key)" : " (key \"" + key->second + "\")";
  if (!r.body.empty()) line += " " + (r.body.size() > 300 ? r.body.substr(0, 300) + "…" : r.body);
  return line;
}

std::string Describe(const RequestPattern& p) {
  std::string text = (p.method.empty() ? "any method" : p.method) + " " +
                     (p.path.empty() ? "any path" : "/" + p.path + "/");
  if (!p.query.empty()) text += " with a query matching /" + p.query + "/";
  if (p.api_key) text += " with key \"" + *p.api_key + "\"";
  if (!p.body.empty()) text += " with a body containing " + p.body;
  return text;
}

// Terraform's quoted strings use the same escapes for quotes and backslashes as JSON, so the
// dumped text can stand in a configuration as it is.
std::string Quote(const std::string& text) { return json(text).dump(); }

}  // namespace

std::string ProviderExecutableUnderTest() {
  const char* override_path = std::getenv("PROVIDER_EXECUTABLE_UNDER_TEST");
  // An override that is set but empty counts as not set, and the path built into the binary is
  // used.
  if (override_path != nullptr && *override_path != '\0') return override_path;
  return PROVIDER_EXECUTABLE;
}

std::string ProviderAddress() { return kProviderAddress; }

bool RequestMatches(const standin::Server::RecordedRequest& request,
                    const RequestPattern& pattern) {
  if (!pattern.method.empty() && request.method != pattern.method) return false;
  // regex_match needs the whole path to fit, whereas the query below uses regex_search and needs
  // only a fitting part.
  if (!pattern.path.empty() && !std::regex_match(request.path, std::regex(pattern.path))) {
    return false;
  }
  if (!pattern.query.empty() && !std::regex_search(request.query, std::regex(pattern.query))) {
    return false;
  }
  // An unset key means no condition. A key of "" is a condition of its own, met by a request that
  // sent no key header or an empty one.
  if (pattern.api_key) {
    auto key = request.headers.find("X-Api-Key");
    std::string sent = key == request.headers.end() ? "" : key->second;
    if (sent != *pattern.api_key) return false;
  }
  if (!pattern.body.empty()) {
    json got = json::parse(request.body, nullptr, /*allow_exceptions=*/false);
    // A malformed pattern matches nothing; the failure message shows it.
    json wanted = json::parse(pattern.body, nullptr, /*allow_exceptions=*/false);
    // An empty request body is not valid JSON either, so a pattern with a body does not match a
    // request sent without one.
    if (got.is_discarded() || wanted.is_discarded() || !Contains(got, wanted)) return false;
  }
  return true;
}

void ProviderAcceptanceTest::SetUp() {
  auto terraform = FindTerraform();
  if (!terraform.ok()) {
    // Missing Terraform skips the test on a developer's machine but fails it where CI is exactly
    // "true", so that a CI run cannot pass by skipping its tests.
    const char* ci = std::getenv("CI");
    if (ci != nullptr && std::string(ci) == "true") {
      FAIL() << "CI requires terraform for the acceptance tests: " << terraform.status().message();
    }
    GTEST_SKIP() << "acceptance test skipped: " << terraform.status().message();
  }
  terraform_ = *terraform;
  standin::Options options = StandinOptions();
  // Set after StandinOptions() so that a fixture's options cannot replace the key that
  // ProviderConfig() and the case's variables pass on.
  options.api_key = kApiKey;
  std::string error;
  standin_ = standin::Server::Start(options, &error);
  ASSERT_NE(standin_, nullptr) << "the service stand-in did not start: " << error;
}

std::string ProviderAcceptanceTest::ProviderConfig() const {
  // The local name must be the same in `required_providers` and in the `provider` block, since
  // Terraform ties the two together by it. The server must be running, because its address goes
  // into the text.
  return std::string("terraform {\n  required_providers {\n    ") + kLocalName +
         " = {\n      source = " + Quote(kProviderAddress) + "\n    }\n  }\n}\n\nprovider " +
         Quote(kLocalName) + " {\n  token              = " + Quote(kApiKey) +
         "\n  api_url            = " + Quote(standin_->BaseURL()) +
         "\n  account_identifier = " + Quote(kAccount) + "\n}\n";
}

void ProviderAcceptanceTest::Run(TestCase test_case, RunOptions options) {
  base::Status status = RunCase(std::move(test_case), options);
  if (!status.ok()) ADD_FAILURE() << status.message();
}

base::Status ProviderAcceptanceTest::RunCase(TestCase test_case, RunOptions options) {
  // Guards the dereferences below for callers that go on after SetUp() stopped early, which leaves
  // one or both members empty.
  if (standin_ == nullptr || terraform_.empty()) {
    return base::Status::Error("SetUp did not finish (no terraform or no stand-in)");
  }
  auto workdir = NewWorkdir(options);
  if (!workdir.ok()) return workdir.status();

  auto existing = ServiceObjects();
  if (!existing.ok()) return existing.status();
  preexisting_.insert(existing->begin(), existing->end());

  if (options.provider_block) test_case.files.emplace("provider.tf", ProviderConfig());
  test_case.vars.emplace("token", kApiKey);
  test_case.vars.emplace("api_url", standin_->BaseURL());
  test_case.vars.emplace("account_identifier", kAccount);
  // The case's own hook is moved out first, because the next statement overwrites the member with
  // the wrapper that calls it.
  auto before_each_step = std::move(test_case.before_each_step);
  test_case.before_each_step = [this, before_each_step]() -> base::Status {
    // Cleared before the case's hook and not after it, so requests made during that hook still
    // count for the step.
    standin_->ClearRequests();
    return before_each_step ? before_each_step() : base::Status::Ok();
  };
  auto check_destroy = std::move(test_case.check_destroy);
  test_case.check_destroy = [this, check_destroy]() -> base::Status {
    // Both checks run even if the first fails, and two failures are joined into one message, so
    // that neither hides the other.
    base::Status own = CheckServiceHoldsNothingNew();
    base::Status theirs = check_destroy ? check_destroy() : base::Status::Ok();
    if (own.ok()) return theirs;
    if (theirs.ok()) return own;
    return base::Status::Error(own.message() + "\n" + theirs.message());
  };

  base::Status status = RunTestCase(test_case, **workdir);
  if (status.ok()) return status;
  const char* keep = std::getenv("TF_ACC_KEEP_WORKDIR");
  // The directory is kept only after a failure, and only if the variable is set to something other
  // than "" or "0".
  if (keep != nullptr && *keep != '\0' && std::string(keep) != "0") {
    (*workdir)->KeepOnExit();
    return base::Status::Error(status.message() +
                               "\n(working directory kept: " + (*workdir)->root() + ")");
  }
  return status;
}

base::StatusOr<std::unique_ptr<TerraformWorkdir>> ProviderAcceptanceTest::NewWorkdir(
    RunOptions options) const {
  if (terraform_.empty()) return base::Status::Error("SetUp did not finish (no terraform)");
  WorkdirOptions workdir_options;
  workdir_options.terraform = terraform_;
  workdir_options.provider_address = kProviderAddress;
  workdir_options.provider_executable = ProviderExecutableUnderTest();
  workdir_options.provider_version = kProviderVersion;
  workdir_options.install = options.install;
  return TerraformWorkdir::Create(workdir_options);
}

StateCheck ProviderAcceptanceTest::Requested(RequestPattern pattern) {
  // A negative count stands for "at least one", while 0 in RequestedTimes() demands that no
  // request matched.
  return RequestedTimes(std::move(pattern), -1);
}

StateCheck ProviderAcceptanceTest::RequestedTimes(RequestPattern pattern, int times) {
  // The returned check holds a plain pointer to the server, so it must run while the fixture still
  // owns it.
  standin::Server* server = standin_.get();
  return [server, pattern = std::move(pattern), times](const State&) -> base::Status {
    std::vector<standin::Server::RecordedRequest> requests = server->Requests();
    int matched = 0;
    for (const auto& request : requests) matched += RequestMatches(request, pattern) ? 1 : 0;
    // With three matching requests, times = -1 passes, times = 3 passes and times = 2 fails.
    if (times < 0 ? matched > 0 : matched == times) return base::Status::Ok();
    std::string text =
        "expected " +
        (times < 0 ? std::string("a request") : std::to_string(times) + " request(s)") + " " +
        Describe(pattern) + ", got " + std::to_string(matched) + "; the step's requests were:";
    // The step's requests are listed in full, so a pattern that is slightly off can be compared
    // with what was really sent.
    for (const auto& request : requests) text += "\n    " + Describe(request);
    if (requests.empty()) text += " none";
    return base::Status::Error(text);
  };
}

std::function<base::Status()> ProviderAcceptanceTest::OutsideTerraform(
    std::function<void(standin::Server&)> change) {
  return Outside([change = std::move(change)](standin::Server& server) {
    change(server);
    return base::Status::Ok();
  });
}

std::function<base::Status()> ProviderAcceptanceTest::ChangeOutsideTerraform(
    std::string entity, std::string scope, std::string id,
    std::function<void(nlohmann::json& record)> change) {
  // The arguments are captured by copy because the returned function runs in a later step, long
  // after this call has ended.
  return Outside([=](standin::Server& server) -> base::Status {
    std::string error;
    const bool changed = server.ChangeObject(
        entity, scope, id,
        [&](const std::string& stored) {
          // `change` edits the parsed record in place, and what it leaves is written back as the
          // new stored text.
          json record = json::parse(stored);
          change(record);
          return record.dump();
        },
        &error);
    if (changed) return base::Status::Ok();
    return base::Status::Error("cannot change " + entity + " " + id + " in " + scope +
                               " outside Terraform: " + error);
  });
}

std::function<base::Status()> ProviderAcceptanceTest::DeleteOutsideTerraform(std::string entity,
                                                                             std::string scope,
                                                                             std::string id) {
  return Outside([=](standin::Server& server) -> base::Status {
    std::string error;
    if (server.DeleteObject(entity, scope, id, &error)) return base::Status::Ok();
    return base::Status::Error("cannot delete " + entity + " " + id + " in " + scope +
                               " outside Terraform: " + error);
  });
}

std::function<base::Status()> ProviderAcceptanceTest::Outside(
    std::function<base::Status(standin::Server&)> change) {
  // The service is listed before and after the change, and the difference tells what the test
  // itself added. `this` is captured, so the fixture must outlive the returned function.
  return [this, change = std::move(change)]() -> base::Status {
    auto before = ServiceObjects();
    if (!before.ok()) return before.status();
    base::Status changed = change(*standin_);
    auto after = ServiceObjects();
    if (!after.ok()) return after.status();
    // Only what the change added: what Terraform made earlier must still go
    // in the destroy.
    for (const std::string& object : *after) {
      // If the service held A and the change adds B, only B joins `preexisting_`. A, made by
      // Terraform in an earlier step, is still reported if the destroy leaves it behind.
      if (before->count(object) == 0) preexisting_.insert(object);
    }
    // Returned only after the bookkeeping, so objects added by a change that failed halfway are
    // recorded as well.
    return changed;
  };
}

base::StatusOr<std::set<std::string>> ProviderAcceptanceTest::ServiceObjects() const {
  if (standin_ == nullptr) return base::Status::Error("the stand-in did not start");
  std::set<std::string> objects;
  for (const standin::Server::StoredObject& object : standin_->Objects()) {
    // This text is both the key for comparing two listings and the line shown in the failure
    // message. It includes the scope, so equal ids in different scopes stay apart.
    objects.insert(object.entity + " " + object.id + " in " + object.scope_word + " " +
                   object.scope);
  }
  return objects;
}

base::Status ProviderAcceptanceTest::CheckServiceHoldsNothingNew() const {
  auto objects = ServiceObjects();
  if (!objects.ok()) return objects.status();
  std::string left;
  // Everything left over is collected before failing, so one run names each object that the
  // destroy missed.
  for (const std::string& object : *objects) {
    if (preexisting_.count(object) == 0) left += "\n  " + object;
  }
  if (left.empty()) return base::Status::Ok();
  return base::Status::Error("after destroy the service still holds what the test created:" + left);
}

}  // namespace tf::acceptance
