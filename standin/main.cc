// service-standin: serves the stand-in of the cost-control service until
// SIGINT or SIGTERM. The first line on standard output is
// "listening on URL", URL being the base URL to give clients.

#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <string_view>

#include "standin/standin_server.h"

namespace {

constexpr char kUsage[] =
    "usage: service-standin [--port N] [--api-key KEY] [--tls] [--cert FILE --key FILE]\n"
    "                       [--cert-out FILE] [--state FILE] [--seed FILE] [--bind HOST]\n"
    "                       [--max-recorded-requests N] [--round-trip-delay MS]\n";

// Exit status 2 marks a bad command line, as distinct from 1 for a server that did not start.
int UsageError(const std::string& message) {
  std::cerr << "service-standin: " << message << "\n" << kUsage;
  return 2;
}

// The number must fill the whole text and lie within the bounds, so "80x" fails. A value too large
// for strtoll comes back as the largest long long, which is above every maximum passed here. On
// failure the output is left untouched.
bool ParseCount(const std::string& text, long long min, long long max, long long* out) {
  if (text.empty()) return false;
  char* end = nullptr;
  long long value = std::strtoll(text.c_str(), &end, 10);
  if (*end != '\0' || value < min || value > max) return false;
  *out = value;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  standin::Options options;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    std::string value;
    bool has_inline_value = false;
    if (arg.rfind("--", 0) == 0) {
      // Accepts "--port=80" as well as "--port 80". Splitting at the first equals sign lets the
      // value contain more of them.
      size_t equals = arg.find('=');
      if (equals != std::string::npos) {
        value = arg.substr(equals + 1);
        arg = arg.substr(0, equals);
        has_inline_value = true;
      }
    }
    if (arg == "-h" || arg == "--help") {
      std::cout << kUsage;
      return 0;
    }
    if (arg == "--tls") {
      if (has_inline_value) return UsageError("--tls takes no value");
      options.tls = true;
      continue;
    }
    // Keep this list in step with the branches below: a name missing here is rejected before its
    // branch is reached, and a name without a branch would have its value silently dropped.
    static const std::string_view kValued[] = {"--port",
                                               "--api-key",
                                               "--cert",
                                               "--key",
                                               "--cert-out",
                                               "--state",
                                               "--seed",
                                               "--bind",
                                               "--max-recorded-requests",
                                               "--round-trip-delay"};
    bool known = false;
    for (std::string_view name : kValued) known = known || arg == name;
    if (!known) return UsageError("unknown argument " + arg);
    if (!has_inline_value) {
      if (i + 1 >= argc) return UsageError(arg + " needs a value");
      // Takes the next argument as it stands, even one that begins with "--", and moves the loop
      // past it.
      value = argv[++i];
    }
    long long number = 0;
    if (arg == "--port") {
      if (!ParseCount(value, 0, 65535, &number)) return UsageError("bad port " + value);
      options.port = static_cast<int>(number);
    } else if (arg == "--max-recorded-requests") {
      if (!ParseCount(value, 1, 100000000, &number)) return UsageError("bad count " + value);
      options.max_recorded_requests = static_cast<size_t>(number);
    } else if (arg == "--round-trip-delay") {
      if (!ParseCount(value, 0, 60000, &number)) return UsageError("bad delay " + value);
      options.round_trip_delay = std::chrono::milliseconds(number);
    } else if (arg == "--api-key") {
      options.api_key = value;
    } else if (arg == "--cert") {
      options.cert_file = value;
    } else if (arg == "--key") {
      options.key_file = value;
    } else if (arg == "--cert-out") {
      options.cert_out = value;
    } else if (arg == "--state") {
      options.state_file = value;
    } else if (arg == "--seed") {
      options.seed_file = value;
    } else if (arg == "--bind") {
      options.bind_host = value;
    }
  }
  // Checked after the loop so that --tls may come before or after the options that depend on it.
  if ((!options.cert_file.empty() || !options.key_file.empty() || !options.cert_out.empty()) &&
      !options.tls) {
    return UsageError("--cert, --key and --cert-out need --tls");
  }

  // Block the signals before any thread starts, so that every server thread
  // inherits the mask and only sigwait below sees them.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  // Writing to a connection the client has closed then fails with an error instead of ending the
  // process.
  signal(SIGPIPE, SIG_IGN);

  std::string error;
  auto server = standin::Server::Start(options, &error);
  if (server == nullptr) {
    std::cerr << "service-standin: " << error << std::endl;
    return 1;
  }
  // The flush matters when output goes to a pipe: a program waiting for this line would otherwise
  // not see it while the server runs.
  std::cout << "listening on " << server->BaseURL() << std::endl;

  int received = 0;
  // A signal that arrived during startup is still pending and ends this wait at once. Stop then
  // runs as ordinary code on the main thread, free of the limits on signal handlers.
  sigwait(&signals, &received);
  server->Stop();
  return 0;
}
