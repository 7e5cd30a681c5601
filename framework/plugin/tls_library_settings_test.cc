/*
 * Checks that applying the server settings turns session tickets off in a new server context and
 * keeps the protocol floor that the configuration file asks for. The test hands each
 * configuration, with the floor expected from it, to a child process, whose exit code is the
 * verdict: 0 for a match, 1 for a wrong context, 2 when the settings could not be applied.
 */
#include "framework/plugin/tls_library_settings.h"

#include <openssl/ssl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "gtest/gtest.h"

namespace framework::plugin {
namespace {

// The settings are the process's, so each case runs in a child process: it
// points OPENSSL_CONF at `config`, applies the settings and exits with 0
// when a new server context has no tickets and `min_version` as its floor.
void CheckInChild(const std::string& config, long min_version) {
  std::string path = (std::filesystem::temp_directory_path() /
                      ("tls_settings_test." + std::to_string(::getpid()) + ".cnf"))
                         .string();
  // The temporary stream is closed at the end of this statement, so the text is on disk before the
  // library opens the file.
  std::ofstream(path) << config;
  ::setenv("OPENSSL_CONF", path.c_str(), 1);
  Status applied = ApplyServerTlsLibrarySettings();
  // The settings have been read by now, and removing the file here covers every exit below.
  std::filesystem::remove(path);
  if (!applied.ok()) {
    std::fprintf(stderr, "%s\n", applied.message().c_str());
    std::_Exit(2);
  }
  SSL_CTX* server = SSL_CTX_new(TLS_server_method());
  bool ok = server != nullptr && SSL_CTX_get_num_tickets(server) == 0 &&
            SSL_CTX_get_min_proto_version(server) == min_version;
  if (!ok && server != nullptr) {
    std::fprintf(stderr, "tickets %zu, min version %lx\n", SSL_CTX_get_num_tickets(server),
                 SSL_CTX_get_min_proto_version(server));
  }
  std::_Exit(ok ? 0 : 1);
}

TEST(TlsLibrarySettingsTest, NoTicketsAndTheSystemsDefaultsKept) {
  // NumTickets = 5 must lose to our 0, while MinProtocol beside it must survive.
  const std::string with_defaults =
      "openssl_conf = init\n"
      "# .include and ssl_conf in a comment change nothing\n"
      "[init]\n"
      "ssl_conf = ssl\n"
      "[ssl]\n"
      "system_default = defaults\n"
      "[defaults]\n"
      "MinProtocol = TLSv1.3\n"
      "NumTickets = 5\n";
  struct Case {
    const char* name;
    std::string config;
    // 0 means that no floor is configured.
    long min_version;
  };
  const Case cases[] = {
      {"an empty configuration file", "", 0},
      {"a file without TLS defaults", "openssl_conf = init\n[init]\n# ssl_conf = x\n", 0},
      {"TLS defaults indented",
       "openssl_conf = init\n[init]\n  ssl_conf=ssl\n[ssl]\n" +
           std::string("system_default = d\n[d]\nMinProtocol = TLSv1.3\n"),
       TLS1_3_VERSION},
      {"a file with TLS defaults, tickets among them", with_defaults, TLS1_3_VERSION},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EXIT(CheckInChild(c.config, c.min_version), ::testing::ExitedWithCode(0), "");
  }
}

}  // namespace
}  // namespace framework::plugin
