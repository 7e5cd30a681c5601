/*
 * Runs the real Terraform against one provider executable inside a throwaway directory tree.
 * Create checks the options, makes the tree and writes the CLI configuration; Run and Start both
 * go through Launch, which builds the child's environment, spawns it and hands back a
 * RunningCommand. Waiting on that object turns the finished child into a CommandResult, whose log
 * path ProviderLogTail reads later. The workdir's destructor deletes the tree unless it was told
 * to keep it, so logs and sanitizer reports have to be read while the workdir is alive.
 */
#include "pkg/tf/acceptance/terraform_workdir.h"

#include <signal.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#include "testsupport/child_process.h"

extern char** environ;

namespace tf::acceptance {
namespace {

namespace fs = std::filesystem;
using testsupport::ChildProcess;
using testsupport::EnvChanges;

// Nothing listens on the discard port of the loopback address, so a proxied
// connection is refused at once. Loopback itself stays direct: the service
// stand-in lives there.
constexpr char kDeadProxy[] = "http://127.0.0.1:9";
constexpr char kNoProxy[] = "127.0.0.1,localhost,::1";

// A directory can carry the execute bit too, hence the regular-file test first. The error_code
// overload turns a missing path into false instead of an exception.
bool IsExecutableFile(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec) && ::access(path.c_str(), X_OK) == 0;
}

std::string TerraformPlatform() {
  utsname names{};
  std::string machine = ::uname(&names) == 0 ? names.machine : "unknown";
  // Terraform names platforms by Go's architecture names, so x86_64 yields "linux_amd64". A
  // machine name without a mapping here passes through unchanged.
  if (machine == "x86_64") machine = "amd64";
  if (machine == "aarch64") machine = "arm64";
  return "linux_" + machine;
}

// HCL string literal.
std::string Quote(const std::string& text) {
  std::string out = "\"";
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    // A quote or backslash gets a backslash in front: a"b becomes "a\"b".
    if (c == '"' || c == '\\') out += '\\';
    // "$${" and "%%{" keep template sequences literal.
    if ((c == '$' || c == '%') && i + 1 < text.size() && text[i + 1] == '{') out += c;
    out += c;
  }
  return out + "\"";
}

base::Status WriteText(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  // Closing before the test flushes the buffer, so a full disk shows up in the stream state and
  // not just a failed open.
  out.close();
  if (!out) return base::Status::Error("cannot write " + path.string());
  return base::Status::Ok();
}

// A file that cannot be opened reads as empty text; callers get no error.
std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// "A=1:B=2" with `option` added at the end, which wins over an earlier one.
std::string WithOption(const char* current, const std::string& option) {
  // An unset or empty variable yields the option alone, without a leading colon.
  if (current == nullptr || *current == '\0') return option;
  return std::string(current) + ":" + option;
}

std::string ShellWord(const std::string& word) {
  // An empty word falls through to the quoting below and comes out as '', so it still counts as an
  // argument in the printed line.
  if (!word.empty() && word.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                              "0123456789-_=./:,@") == std::string::npos) {
    return word;
  }
  std::string out = "'";
  for (char c : word) {
    // Nothing can be escaped inside single quotes, so the string is closed, an escaped quote added
    // and the string reopened: it's becomes 'it'\''s'.
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

}  // namespace

base::StatusOr<std::string> FindTerraform() {
  const char* named = std::getenv("TF_ACC_TERRAFORM");
  std::string wanted = named != nullptr && *named != '\0' ? named : "terraform";
  // A slash marks a path, which is taken as it is and not searched for on the PATH. The result is
  // made absolute because WorkdirOptions asks for an absolute executable path.
  if (wanted.find('/') != std::string::npos) {
    std::error_code ec;
    fs::path absolute = fs::absolute(wanted, ec);
    if (!ec && IsExecutableFile(absolute)) return absolute.string();
    return base::Status::Error("TF_ACC_TERRAFORM names " + wanted +
                               ", which is not an executable file");
  }
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path != nullptr ? path : "");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    // A shell reads an empty PATH entry as the current directory; here it is skipped.
    if (dir.empty()) continue;
    fs::path candidate = fs::path(dir) / wanted;
    if (IsExecutableFile(candidate)) return fs::absolute(candidate).string();
  }
  return base::Status::Error("no `" + wanted + "` executable on the PATH" +
                             (named == nullptr ? " (TF_ACC_TERRAFORM may name one)" : ""));
}

std::string CommandResult::CommandLine() const {
  std::string line = "terraform";
  for (const std::string& arg : args) line += " " + ShellWord(arg);
  return line;
}

// Splits into views of `text`, then copies the tail. With five lines and max_lines 2, first is 3,
// and the output is "[3 earlier lines left out]" followed by lines four and five. A final newline
// in the input does not count as an extra empty line, and the last line of the output ends in a
// newline even when the input's did not.
std::string TailLines(const std::string& text, size_t max_lines) {
  std::vector<std::string_view> lines;
  std::string_view rest(text);
  while (!rest.empty()) {
    size_t newline = rest.find('\n');
    lines.push_back(rest.substr(0, newline));
    rest = newline == std::string_view::npos ? std::string_view() : rest.substr(newline + 1);
  }
  std::string out;
  size_t first = 0;
  if (lines.size() > max_lines) {
    first = lines.size() - max_lines;
    out = "[" + std::to_string(first) + " earlier lines left out]\n";
  }
  for (size_t i = first; i < lines.size(); ++i) {
    out.append(lines[i]);
    out += '\n';
  }
  return out;
}

base::StatusOr<std::unique_ptr<TerraformWorkdir>> TerraformWorkdir::Create(
    const WorkdirOptions& options) {
  // The constructor is private, which rules out std::make_unique. When Populate fails halfway, the
  // unique_ptr destroys the workdir and with it whatever part of the tree exists.
  std::unique_ptr<TerraformWorkdir> workdir(new TerraformWorkdir(options));
  base::Status status = workdir->Populate();
  if (!status.ok()) return status;
  return workdir;
}

base::Status TerraformWorkdir::Populate() {
  const WorkdirOptions& o = options_;
  // Both option checks come before mkdtemp, so a wrong option leaves nothing on disk.
  if (!IsExecutableFile(o.provider_executable)) {
    return base::Status::Error("the provider executable under test, " + o.provider_executable +
                               ", is not an executable file");
  }
  // The first and last slash must differ, so "acme/widget" is rejected, while
  // "example.com/acme/widget" passes and gives the type "widget".
  size_t slash = o.provider_address.rfind('/');
  if (slash == std::string::npos || o.provider_address.find('/') == slash) {
    return base::Status::Error("provider address \"" + o.provider_address +
                               "\" is not HOST/NAMESPACE/TYPE");
  }
  std::string type = o.provider_address.substr(slash + 1);

  std::error_code ec;
  fs::path base_dir = fs::temp_directory_path(ec);
  if (ec) base_dir = "/tmp";
  std::string pattern = (base_dir / "tf-acceptance-XXXXXX").string();
  // mkdtemp replaces the X characters in place, so `pattern` holds the real directory name
  // afterwards. root_ is set after that succeeds; while it is empty, the destructor removes
  // nothing.
  if (::mkdtemp(pattern.data()) == nullptr) {
    return base::Status::Error("cannot make a temporary directory: " +
                               std::string(std::strerror(errno)));
  }
  root_ = pattern;
  fs::path root(root_);
  config_dir_ = (root / "config").string();
  for (const char* dir : {"config", "logs", "sanitizer", "plugin-cache", "provider", "mirror"}) {
    fs::create_directories(root / dir, ec);
    if (ec)
      return base::Status::Error("cannot make " + (root / dir).string() + ": " + ec.message());
  }

  // A relative symlink target would be resolved from the link's own directory, not from the
  // test's, so the links below need an absolute one.
  fs::path executable = fs::absolute(o.provider_executable);
  std::string installation;
  if (o.install == ProviderInstall::kDevOverride) {
    // dev_overrides wants a directory holding terraform-provider-TYPE; a link
    // lets the executable under test keep any name.
    fs::create_symlink(executable, root / "provider" / ("terraform-provider-" + type), ec);
    if (ec) return base::Status::Error("cannot link the provider: " + ec.message());
    // The empty mirror is the only other installation method, so that an
    // accidental `init` or another provider fails here instead of
    // downloading.
    installation = "  dev_overrides {\n    " + Quote(o.provider_address) + " = " +
                   Quote((root / "provider").string()) +
                   "\n  }\n  filesystem_mirror {\n    path = " + Quote((root / "mirror").string()) +
                   "\n  }\n";
  } else {
    // Terraform's unpacked mirror layout is HOST/NAMESPACE/TYPE/VERSION/PLATFORM, for instance
    // mirror/example.com/acme/widget/1.2.3/linux_amd64. The address already contains its slashes,
    // so appending it makes three levels at once.
    fs::path package =
        root / "mirror" / o.provider_address / o.provider_version / TerraformPlatform();
    fs::create_directories(package, ec);
    if (ec) return base::Status::Error("cannot make " + package.string() + ": " + ec.message());
    fs::create_symlink(executable,
                       package / ("terraform-provider-" + type + "_v" + o.provider_version), ec);
    if (ec) return base::Status::Error("cannot link the provider: " + ec.message());
    // The mirror is the sole installation method listed, and `include` limits it to the address
    // under test, so `init` has no source for another provider.
    installation = "  filesystem_mirror {\n    path    = " + Quote((root / "mirror").string()) +
                   "\n    include = [" + Quote(o.provider_address) + "]\n  }\n";
  }
  return WriteText(root / "terraformrc",
                   "disable_checkpoint = true\n\nprovider_installation {\n" + installation + "}\n");
}

TerraformWorkdir::~TerraformWorkdir() {
  // The error_code keeps a failed removal from throwing out of a destructor. remove_all deletes
  // symlinks without following them, so the provider executable itself survives.
  if (keep_ || root_.empty()) return;
  std::error_code ec;
  fs::remove_all(root_, ec);
}

base::Status TerraformWorkdir::WriteConfig(const std::map<std::string, std::string>& files) {
  std::error_code ec;
  // Removing the old files first matters because Terraform merges all *.tf files of a directory:
  // one left from an earlier step would still declare its resources.
  for (const auto& entry : fs::directory_iterator(config_dir_, ec)) {
    if (entry.path().extension() == ".tf") fs::remove(entry.path(), ec);
  }
  for (const auto& [name, text] : files) {
    // A slash would put the file into another directory, where the clean-up above would not find
    // it next time.
    if (name.find('/') != std::string::npos) {
      return base::Status::Error("configuration file name \"" + name + "\" has a slash");
    }
    base::Status status = WriteText(fs::path(config_dir_) / name, text);
    if (!status.ok()) return status;
  }
  return base::Status::Ok();
}

// Defined here so that the header needs no knowledge of ChildProcess. own_group records how the
// child was spawned, which decides whether signals may go to a whole group.
struct RunningCommand::Process {
  std::unique_ptr<ChildProcess> child;
  bool own_group = false;
};

RunningCommand::RunningCommand(CommandResult result, std::unique_ptr<Process> process,
                               std::chrono::seconds timeout)
    : result_(std::move(result)), process_(std::move(process)), timeout_(timeout) {}

RunningCommand::~RunningCommand() {
  if (process_ == nullptr) return;
  // Never waited for (a failed test): let Terraform save what it can, then
  // leave no process of the group behind.
  (void)Interrupt();
  (void)process_->child->Wait(std::chrono::seconds(30));
  // Terraform may have ended while a provider process lives on, so the group gets SIGKILL even
  // after a successful wait.
  if (process_->own_group) (void)process_->child->SignalGroup(SIGKILL);
}

base::Status RunningCommand::Interrupt() {
  if (process_ == nullptr) return base::Status::Error("the command did not start");
  // Later interrupts leave the time alone, so exit_after_interrupt counts from the first one.
  if (!first_interrupt_) first_interrupt_ = std::chrono::steady_clock::now();
  // Without a group of its own, the signal goes to the child alone; commands from Run take this
  // path when they time out.
  if (!process_->own_group) {
    process_->child->Signal(SIGINT);
    return base::Status::Ok();
  }
  return process_->child->SignalGroup(SIGINT);
}

CommandResult RunningCommand::Wait() {
  // Either the spawn failed, and result_ carries its error and exit code -1, or an earlier Wait
  // has already filled result_ in.
  if (process_ == nullptr) return result_;
  ChildProcess& child = *process_->child;
  auto exit_code = child.Wait(timeout_);
  if (!exit_code.ok()) {
    // An interrupt lets Terraform stop its provider and save state.
    (void)Interrupt();
    // A command that ends within these 30 seconds reports its real exit code, but `error` is set
    // all the same, so the timeout stays visible. One that does not end reports -1.
    exit_code = child.Wait(std::chrono::seconds(30));
    result_.error = "still running after " + std::to_string(timeout_.count()) + " s; interrupted";
  }
  result_.exit_code = exit_code.ok() ? *exit_code : -1;
  result_.stdout_text = child.StdoutText();
  result_.stderr_text = child.StderrText();
  std::optional<std::chrono::steady_clock::time_point> ended = child.EndedAt();
  // The timeout path above also goes through Interrupt, so a command that timed out can have this
  // duration too.
  if (first_interrupt_ && ended) {
    result_.exit_after_interrupt =
        std::chrono::duration_cast<std::chrono::milliseconds>(*ended - *first_interrupt_);
  }
  // `child` refers into process_, so its output has to be copied before this. The reset also tells
  // the destructor that nothing is left to stop.
  process_.reset();
  return result_;
}

CommandResult TerraformWorkdir::Run(const std::vector<std::string>& args,
                                    const std::map<std::string, std::string>& vars,
                                    const std::map<std::string, std::string>& env) {
  // The temporary RunningCommand lives until the end of this statement, and Wait returns a copy of
  // the result, so nothing dangles.
  return Launch(args, vars, env, /*own_process_group=*/false)->Wait();
}

std::unique_ptr<RunningCommand> TerraformWorkdir::Start(
    const std::vector<std::string>& args, const std::map<std::string, std::string>& vars,
    const std::map<std::string, std::string>& env) {
  return Launch(args, vars, env, /*own_process_group=*/true);
}

std::unique_ptr<RunningCommand> TerraformWorkdir::Launch(
    const std::vector<std::string>& args, const std::map<std::string, std::string>& vars,
    const std::map<std::string, std::string>& extra_env, bool own_process_group) {
  CommandResult result;
  result.args = args;
  fs::path root(root_);
  // The running number keeps repeated commands apart: an init followed by two plans logs to
  // 1-init.log, 2-plan.log and 3-plan.log.
  std::string label = std::to_string(++commands_run_);
  if (!args.empty()) label += "-" + args.front();
  result.log_path = (root / "logs" / (label + ".log")).string();

  EnvChanges env;
  // The drop has to come before the assignments below: in the other order it would wipe out the
  // TF_ settings made here whenever the developer's environment has the same names.
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string_view text(*entry);
    if (text.substr(0, 3) == "TF_") env[std::string(text.substr(0, text.find('=')))] = std::nullopt;
  }
  env["TF_CLI_CONFIG_FILE"] = (root / "terraformrc").string();
  env["TF_PLUGIN_CACHE_DIR"] = (root / "plugin-cache").string();
  env["TF_IN_AUTOMATION"] = "1";
  env["TF_INPUT"] = "0";
  env["CHECKPOINT_DISABLE"] = "1";
  // Only the provider's lines: Terraform's own trace would bury them.
  env["TF_LOG_PROVIDER"] = "TRACE";
  env["TF_LOG_PATH"] = result.log_path;
  for (const char* name : {"HTTP_PROXY", "HTTPS_PROXY", "http_proxy", "https_proxy"}) {
    env[name] = kDeadProxy;
  }
  env["ALL_PROXY"] = std::nullopt;
  env["all_proxy"] = std::nullopt;
  env["NO_PROXY"] = kNoProxy;
  env["no_proxy"] = kNoProxy;
  std::string sanitizer_log = "log_path=" + (root / "sanitizer" / "report").string();
  // The sanitizers append the process id to log_path, so every reporting process writes a file of
  // its own into the directory that SanitizerReports reads.
  env["ASAN_OPTIONS"] = WithOption(std::getenv("ASAN_OPTIONS"), sanitizer_log);
  env["UBSAN_OPTIONS"] = WithOption(std::getenv("UBSAN_OPTIONS"), sanitizer_log);
  for (const auto& [name, value] : vars) env["TF_VAR_" + name] = value;
  // Applied last, so a test can override any setting above, the proxies and the log level
  // included.
  for (const auto& [name, value] : extra_env) env[name] = value;

  // -chdir is a global option and must stand before the subcommand.
  std::vector<std::string> argv = {"-chdir=" + config_dir_};
  argv.insert(argv.end(), args.begin(), args.end());
  auto child =
      ChildProcess::Spawn(options_.terraform, argv, env, {.own_process_group = own_process_group});
  std::unique_ptr<RunningCommand::Process> process;
  if (child.ok()) {
    // On a failed spawn `process` stays null and the caller still gets a RunningCommand; its Wait
    // returns the error, so Run and Start need no failure path of their own.
    process.reset(new RunningCommand::Process{std::move(*child), own_process_group});
  } else {
    result.error = child.status().message();
  }
  return std::unique_ptr<RunningCommand>(
      new RunningCommand(std::move(result), std::move(process), options_.command_timeout));
}

std::string TerraformWorkdir::ProviderLogTail(const CommandResult& result, size_t max_lines) const {
  if (result.log_path.empty()) return "";
  // Terraform's routine lines about starting and stopping each plugin
  // process would crowd out what the provider said; an exit with an error
  // (a crash) is kept.
  static constexpr const char* kRoutine[] = {
      "provider: configuring client automatic mTLS",
      "provider: starting plugin:",
      "provider: plugin started:",
      "provider: waiting for RPC address:",
      "provider: using plugin:",
      "provider.stdio:",
      "provider: plugin exited",
      "stdio EOF, exiting copy loop",
      "error encountered while scanning stdout: error=\"read |0: file already closed\"",
  };
  // Filtering comes before the cut to max_lines, so routine lines do not use up the budget.
  std::string text = ReadText(result.log_path);
  std::string kept;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string_view line(text.data() + start, end - start);
    start = end + 1;
    bool routine = false;
    for (const char* pattern : kRoutine) routine = routine || line.find(pattern) != line.npos;
    // "plugin process exited:" is dropped unless the same line holds "error=", which is how a
    // crash stays in the tail.
    bool clean_exit =
        line.find("plugin process exited:") != line.npos && line.find("error=") == line.npos;
    if (!routine && !clean_exit) {
      kept.append(line);
      kept += '\n';
    }
  }
  return TailLines(kept, max_lines);
}

std::string TerraformWorkdir::SanitizerReports() const {
  std::string reports;
  std::error_code ec;
  // Files come in the directory's own order, which is unspecified; the "===" header tells which
  // report is which.
  for (const auto& entry : fs::directory_iterator(fs::path(root_) / "sanitizer", ec)) {
    reports += "=== " + entry.path().filename().string() + "\n" + ReadText(entry.path());
  }
  return reports;
}

}  // namespace tf::acceptance
