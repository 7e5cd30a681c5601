#include "framework/plugin/tls_library_settings.h"

#include <openssl/bio.h>
#include <openssl/conf.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

namespace framework::plugin {
namespace {

struct ConfDeleter {
  void operator()(CONF* conf) const { NCONF_free(conf); }
};
using ConfPtr = std::unique_ptr<CONF, ConfDeleter>;

// What the library's configuration syntax reads back as `value`.
std::string Escaped(std::string_view value) {
  std::string out;
  for (char c : value) {
    if (c == '\\' || c == '$' || c == '#' || c == '"' || c == '\'') out += '\\';
    out += c;
  }
  return out;
}

// Whether the configuration file at `path` sets ssl_conf or includes other
// files, outside comments.
bool MayHoldTlsDefaults(const std::string& path) {
  std::string text;
  if (std::FILE* file = std::fopen(path.c_str(), "rb")) {
    char buffer[4096];
    while (size_t read = std::fread(buffer, 1, sizeof buffer, file)) text.append(buffer, read);
    std::fclose(file);
  }
  std::string_view rest = text;
  while (!rest.empty()) {
    size_t end_of_line = std::min(rest.find('\n'), rest.size());
    std::string_view line = rest.substr(0, end_of_line);
    rest.remove_prefix(std::min(end_of_line + 1, rest.size()));
    line = line.substr(0, line.find('#'));
    size_t start = line.find_first_not_of(" \t\r");
    if (start == std::string_view::npos) continue;
    line.remove_prefix(start);
    if (line.substr(0, 8) == ".include") return true;
    size_t equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    std::string_view key = line.substr(0, equals);
    key = key.substr(0, key.find_last_not_of(" \t") + 1);
    if (key == "ssl_conf") return true;
  }
  return false;
}

// The "name = value" lines of the default TLS settings in the library's
// configuration file (the system_default section its ssl_conf names), but
// for the commands we set ourselves. Empty when there are none.
std::string ConfiguredTlsDefaults(std::string_view except) {
  const char* named = std::getenv("OPENSSL_CONF");
  char* built_in = named != nullptr ? nullptr : CONF_get1_default_config_file();
  std::string path = named != nullptr ? named : built_in != nullptr ? built_in : "";
  OPENSSL_free(built_in);
  // Most systems' files set no TLS defaults; those spare the second parse.
  if (!MayHoldTlsDefaults(path)) return "";
  ConfPtr conf(NCONF_new(nullptr));
  if (path.empty() || !conf || NCONF_load(conf.get(), path.c_str(), nullptr) <= 0) {
    ERR_clear_error();
    return "";
  }
  auto lookup = [&](const char* section, const char* name) -> const char* {
    const char* value = NCONF_get_string(conf.get(), section, name);
    if (value == nullptr) ERR_clear_error();
    return value;
  };
  const char* init = lookup(nullptr, "openssl_conf");
  const char* ssl = init != nullptr ? lookup(init, "ssl_conf") : nullptr;
  const char* defaults = ssl != nullptr ? lookup(ssl, "system_default") : nullptr;
  STACK_OF(CONF_VALUE)* values =
      defaults != nullptr ? NCONF_get_section(conf.get(), defaults) : nullptr;
  ERR_clear_error();
  std::string lines;
  for (int i = 0; values != nullptr && i < sk_CONF_VALUE_num(values); ++i) {
    const CONF_VALUE* value = sk_CONF_VALUE_value(values, i);
    if (value->name == nullptr || value->value == nullptr || except == value->name) continue;
    lines += Escaped(value->name) + " = " + Escaped(value->value) + "\n";
  }
  return lines;
}

}  // namespace

Status ApplyServerTlsLibrarySettings() {
  // The configuration file is read once per process, on the library's first
  // use unless done before: done later, it would replace what we set here.
  if (OPENSSL_init_ssl(OPENSSL_INIT_LOAD_CONFIG, nullptr) != 1) {
    ERR_clear_error();
    return Status::Error("the TLS library did not start");
  }
  std::string text =
      "plugin_tls_init = plugin_tls_modules\n"
      "[plugin_tls_modules]\n"
      "ssl_conf = plugin_tls_contexts\n"
      "[plugin_tls_contexts]\n"
      "system_default = plugin_tls_defaults\n"
      "[plugin_tls_defaults]\n" +
      ConfiguredTlsDefaults("NumTickets") + "NumTickets = 0\n";
  ConfPtr conf(NCONF_new(nullptr));
  BIO* bio = BIO_new_mem_buf(text.data(), static_cast<int>(text.size()));
  long error_line = 0;
  bool loaded = conf && bio != nullptr && NCONF_load_bio(conf.get(), bio, &error_line) > 0 &&
                CONF_modules_load(conf.get(), "plugin_tls_init", 0) > 0;
  BIO_free(bio);
  if (!loaded) {
    unsigned long code = ERR_get_error();
    char reason[256] = "unknown error";
    if (code != 0) ERR_error_string_n(code, reason, sizeof reason);
    ERR_clear_error();
    return Status::Error(std::string("TLS library settings: ") + reason);
  }
  return Status::Ok();
}

}  // namespace framework::plugin
