// Runs the service-standin executable as a child process: its first output
// line, serving through it, its exit on signals and its command-line errors.

#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "testsupport/child_process.h"
#include "testsupport/temp_dir.h"

namespace {

using nlohmann::json;
using testsupport::TempDir;

// A running service-standin, with the few calls these tests make.
class Child {
 public:
  // ASSERT macros cannot be used in a constructor, so a failed start is recorded with ADD_FAILURE
  // and leaves `process_` null, which the other methods check for.
  explicit Child(const std::vector<std::string>& args) {
    auto spawned = testsupport::ChildProcess::Spawn(SERVICE_STANDIN_PATH, args, {});
    if (!spawned.ok()) {
      ADD_FAILURE() << spawned.status().message();
      return;
    }
    process_ = std::move(spawned).value();
  }

  // The first line of standard output, waiting at most ten seconds.
  std::string FirstLine() {
    // Both bracketed fallback texts fail the tests' "listening on" pattern, so the failure output
    // shows why there was no line.
    if (!process_) return "(not started)";
    auto line = process_->FirstStdoutLine(std::chrono::seconds(10));
    return line.ok() ? *line : "(no complete line: " + process_->StdoutText() + ")";
  }
  // Complete once Finish has returned.
  std::string ReadAllStderr() { return process_ ? process_->StderrText() : ""; }
  // Sends `signal_number` (if non-zero) and returns the exit status, or -1
  // when the process does not end within ten seconds.
  int Finish(int signal_number) {
    // -1 differs from each status the tests expect (0, 1 and 2), so a process that never started
    // or hangs fails the comparison.
    if (!process_) return -1;
    if (signal_number != 0) process_->Signal(signal_number);
    auto status = process_->Wait(std::chrono::seconds(10));
    return status.ok() ? *status : -1;
  }

 private:
  std::unique_ptr<testsupport::ChildProcess> process_;
};

TEST(ServiceStandinTest, PrintsItsUrlServesAndStopsOnSignals) {
  // Declared before the children, so the directory with the written certificate outlives them.
  TempDir dir;
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::string url_pattern;
    int signal_number;
  };
  const Case cases[] = {
      {"plain HTTP, SIGTERM",
       {"--api-key", "k1", "--port", "0"},
       R"(http://127\.0\.0\.1:(\d+))",
       SIGTERM},
      {"HTTPS with written certificate, SIGINT",
       {"--api-key=k1", "--tls", "--cert-out", dir.File("cert.pem")},
       R"(https://localhost:(\d+))",
       SIGINT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Child child(c.args);
    std::string line = child.FirstLine();
    std::smatch match;
    const std::regex expected("listening on " + c.url_pattern);
    ASSERT_TRUE(std::regex_match(line, match, expected)) << line;
    const std::string url = line.substr(std::string("listening on ").size());

    httplib::Client client(url);
    // Verification runs against the file the child wrote through --cert-out, so the requests
    // succeed only if the served certificate matches that file and is valid for the host in the
    // URL.
    if (url.rfind("https", 0) == 0) {
      client.enable_server_certificate_verification(true);
      client.set_ca_cert_path(dir.File("cert.pem").c_str());
    }
    // A wrong key must still get an HTTP answer. The ASSERT checks that a response arrived at all,
    // since `refused` holds nothing to dereference after a connection error.
    auto refused = client.Get("/orgs?accountIdentifier=", {{"X-Api-Key", "other"}});
    ASSERT_TRUE(refused) << httplib::to_string(refused.error());
    EXPECT_EQ(refused->status, 401);
    auto answered = client.Get("/orgs?accountIdentifier=", {{"X-Api-Key", "k1"}});
    ASSERT_TRUE(answered) << httplib::to_string(answered.error());
    EXPECT_EQ(answered->status, 200);
    EXPECT_EQ(json::parse(answered->body)["success"], true);

    // SIGTERM and SIGINT both count as a normal stop, hence status 0 for either.
    EXPECT_EQ(child.Finish(c.signal_number), 0);
  }
}

TEST(ServiceStandinTest, KeepsItsStateFileAcrossRuns) {
  TempDir dir;
  const std::vector<std::string> args = {"--api-key", "k", "--state", dir.File("state.json")};
  int64_t id = 0;
  {
    // The inner scope ends the first run completely before the second starts on the same state
    // file.
    Child child(args);
    std::string line = child.FirstLine();
    httplib::Client client(line.substr(std::string("listening on ").size()));
    // Id 0 asks for a new rule; the id the service assigned is read from the answer and used to
    // fetch the rule in the second run.
    auto saved =
        client.Post("/accounts/a/slumberwatch/rules?accountIdentifier=a", {{"X-Api-Key", "k"}},
                    R"({"service":{"id":0,"name":"persisted"},"deps":[],"apply_now":false})",
                    "application/json");
    ASSERT_TRUE(saved);
    id = json::parse(saved->body)["response"]["id"].get<int64_t>();
    ASSERT_EQ(child.Finish(SIGTERM), 0);
  }
  Child child(args);
  std::string line = child.FirstLine();
  httplib::Client client(line.substr(std::string("listening on ").size()));
  auto fetched =
      client.Get("/accounts/a/slumberwatch/rules/" + std::to_string(id) + "?accountIdentifier=a",
                 {{"X-Api-Key", "k"}});
  ASSERT_TRUE(fetched);
  EXPECT_EQ(json::parse(fetched->body)["response"]["service"]["name"], "persisted");
  EXPECT_EQ(child.Finish(SIGTERM), 0);
}

TEST(ServiceStandinTest, RefusesBadCommandLines) {
  struct Case {
    std::vector<std::string> args;
    int exit_status;
    std::string stderr_part;
  };
  // Status 2 marks a command line that is wrong in itself, 1 a correct one that fails while
  // starting, such as a missing seed file. Port 70000 is a number but lies above 65535, the
  // highest port.
  const Case cases[] = {
      {{"--bogus"}, 2, "unknown argument --bogus"},
      {{"--port"}, 2, "--port needs a value"},
      {{"--port", "http"}, 2, "bad port http"},
      {{"--port", "70000"}, 2, "bad port 70000"},
      {{"--tls=yes"}, 2, "--tls takes no value"},
      {{"--cert-out", "x.pem"}, 2, "need --tls"},
      {{"--seed", "/nonexistent/seed.json"}, 1, "cannot open /nonexistent/seed.json"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    Child child(c.args);
    // Signal 0 sends nothing: the child has to end by itself. Waiting first also makes the error
    // text below complete.
    EXPECT_EQ(child.Finish(0), c.exit_status);
    std::string err = child.ReadAllStderr();
    EXPECT_NE(err.find(c.stderr_part), std::string::npos) << err;
    if (c.exit_status == 2) {
      EXPECT_NE(err.find("usage: service-standin"), std::string::npos) << err;
    }
  }
}

}  // namespace
