// Runs the service-standin executable as a child process: its first output
// line, serving through it, its exit on signals and its command-line errors.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

namespace {

using nlohmann::json;

// A running service-standin with its standard output and error on pipes.
class Child {
 public:
  explicit Child(const std::vector<std::string>& args) {
    int out_pipe[2];
    int err_pipe[2];
    if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0) {
      ADD_FAILURE() << "pipe failed";
      return;
    }
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out_pipe[1], 1);
      dup2(err_pipe[1], 2);
      close(out_pipe[0]);
      close(err_pipe[0]);
      close(out_pipe[1]);
      close(err_pipe[1]);
      std::vector<char*> argv;
      std::string program = SERVICE_STANDIN_PATH;
      argv.push_back(program.data());
      std::vector<std::string> copies = args;
      for (std::string& arg : copies) argv.push_back(arg.data());
      argv.push_back(nullptr);
      execv(program.c_str(), argv.data());
      _exit(127);
    }
    close(out_pipe[1]);
    close(err_pipe[1]);
    out_ = out_pipe[0];
    err_ = err_pipe[0];
  }

  ~Child() {
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) close(out_);
    if (err_ >= 0) close(err_);
  }

  // The first line of standard output, waiting at most ten seconds.
  std::string FirstLine() {
    std::string line;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd waiting{out_, POLLIN, 0};
      if (poll(&waiting, 1, 100) <= 0) continue;
      char c;
      if (read(out_, &c, 1) != 1) break;
      if (c == '\n') return line;
      line += c;
    }
    return "(no complete line: " + line + ")";
  }

  std::string ReadAllStderr() { return ReadAll(err_); }

  // Sends `signal_number` (if non-zero) and returns the exit status, or -1
  // when the process does not end normally within ten seconds.
  int Finish(int signal_number) {
    if (signal_number != 0) kill(pid_, signal_number);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    int status = 0;
    while (std::chrono::steady_clock::now() < deadline) {
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        exited_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      usleep(10000);
    }
    return -1;
  }

 private:
  static std::string ReadAll(int fd) {
    std::string text;
    char buffer[4096];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, n);
    return text;
  }

  pid_t pid_ = -1;
  int out_ = -1;
  int err_ = -1;
  bool exited_ = false;
};

class TempDir {
 public:
  TempDir() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "standin-exe-XXXXXX").string();
    path_ = mkdtemp(pattern.data());
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  std::string File(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

TEST(ServiceStandinTest, PrintsItsUrlServesAndStopsOnSignals) {
  TempDir dir;
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::string url_pattern;
    int signal_number;
  };
  const Case cases[] = {
      {"plain HTTP, SIGTERM", {"--api-key", "k1", "--port", "0"},
       R"(http://127\.0\.0\.1:(\d+))", SIGTERM},
      {"HTTPS with written certificate, SIGINT",
       {"--api-key=k1", "--tls", "--cert-out", dir.File("cert.pem")},
       R"(https://localhost:(\d+))", SIGINT},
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
    if (url.rfind("https", 0) == 0) {
      client.enable_server_certificate_verification(true);
      client.set_ca_cert_path(dir.File("cert.pem").c_str());
    }
    auto refused = client.Get("/orgs?accountIdentifier=", {{"X-Api-Key", "other"}});
    ASSERT_TRUE(refused) << httplib::to_string(refused.error());
    EXPECT_EQ(refused->status, 401);
    auto answered = client.Get("/orgs?accountIdentifier=", {{"X-Api-Key", "k1"}});
    ASSERT_TRUE(answered) << httplib::to_string(answered.error());
    EXPECT_EQ(answered->status, 200);
    EXPECT_EQ(json::parse(answered->body)["success"], true);

    EXPECT_EQ(child.Finish(c.signal_number), 0);
  }
}

TEST(ServiceStandinTest, KeepsItsStateFileAcrossRuns) {
  TempDir dir;
  const std::vector<std::string> args = {"--api-key", "k", "--state", dir.File("state.json")};
  int64_t id = 0;
  {
    Child child(args);
    std::string line = child.FirstLine();
    httplib::Client client(line.substr(std::string("listening on ").size()));
    auto saved = client.Post("/accounts/a/slumberwatch/rules?accountIdentifier=a",
                             {{"X-Api-Key", "k"}},
                             R"({"service":{"id":0,"name":"persisted"},"deps":[],"apply_now":false})",
                             "application/json");
    ASSERT_TRUE(saved);
    id = json::parse(saved->body)["response"]["id"].get<int64_t>();
    ASSERT_EQ(child.Finish(SIGTERM), 0);
  }
  Child child(args);
  std::string line = child.FirstLine();
  httplib::Client client(line.substr(std::string("listening on ").size()));
  auto fetched = client.Get(
      "/accounts/a/slumberwatch/rules/" + std::to_string(id) + "?accountIdentifier=a",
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
    EXPECT_EQ(child.Finish(0), c.exit_status);
    std::string err = child.ReadAllStderr();
    EXPECT_NE(err.find(c.stderr_part), std::string::npos) << err;
    if (c.exit_status == 2) {
      EXPECT_NE(err.find("usage: service-standin"), std::string::npos) << err;
    }
  }
}

}  // namespace
