#include "standin/standin_server.h"

#include <httplib.h>
#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <deque>
#include <fstream>
#include <iostream>
#include <mutex>
#include <regex>
#include <sstream>
#include <thread>
#include <utility>

#include "base/self_signed_certificate.h"
#include "base/thread_annotations.h"
#include "standin/request_log.h"
#include "standin/service_state.h"

namespace standin {

namespace {

constexpr char kControlPrefix[] = "/_standin/";
constexpr char kJson[] = "application/json";

int64_t NowUnixSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

int64_t NowUnixMillis() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Answers with the success envelope around `response`, streaming the
// shared text instead of copying it into the body: listings can be large.
void SetSuccessEnvelope(std::shared_ptr<const std::string> response, httplib::Response& answer) {
  auto prefix =
      std::make_shared<const std::string>("{\"ts\":" + std::to_string(NowUnixMillis()) +
                                          ",\"success\":true,\"errors\":[],\"response\":");
  const size_t length = prefix->size() + response->size() + 1;
  answer.set_content_provider(length, kJson,
                              [prefix, response](size_t offset, size_t, httplib::DataSink& sink) {
                                const std::string* parts[] = {prefix.get(), response.get()};
                                for (const std::string* part : parts) {
                                  if (offset < part->size()) {
                                    return sink.write(part->data() + offset, part->size() - offset);
                                  }
                                  offset -= part->size();
                                }
                                return sink.write("}", 1);
                              });
}

std::string FailureEnvelope(const std::string& message) {
  Json envelope = Json::object();
  envelope["ts"] = NowUnixMillis();
  envelope["success"] = false;
  envelope["errors"] = Json::array({message});
  envelope["response"] = nullptr;
  return DumpJson(envelope);
}

bool ReadFile(const std::string& path, std::string* contents, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *error = "cannot open " + path;
    return false;
  }
  std::ostringstream buffer;
  buffer << in.rdbuf();
  if (in.bad()) {
    *error = "cannot read " + path;
    return false;
  }
  *contents = buffer.str();
  return true;
}

// Writes through a temporary file and a rename, so that a reader (or a crash)
// never sees half a file.
bool WriteFileAtomically(const std::string& path, const std::string& contents, std::string* error) {
  const std::string temporary = path + ".tmp";
  std::FILE* file = std::fopen(temporary.c_str(), "wb");
  if (file == nullptr) {
    *error = "cannot create " + temporary;
    return false;
  }
  bool written = std::fwrite(contents.data(), 1, contents.size(), file) == contents.size() &&
                 std::fflush(file) == 0 && fsync(fileno(file)) == 0;
  written = std::fclose(file) == 0 && written;
  if (!written || std::rename(temporary.c_str(), path.c_str()) != 0) {
    std::remove(temporary.c_str());
    *error = "cannot write " + path;
    return false;
  }
  return true;
}

bool ParseRuleId(const std::string& text, int64_t* id) {
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *id);
  return ec == std::errc() && end == text.data() + text.size();
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes application/x-www-form-urlencoded text: "+" is a space.
std::string FormDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out += ' ';
    } else if (text[i] == '%' && i + 2 < text.size() && HexDigit(text[i + 1]) >= 0 &&
               HexDigit(text[i + 2]) >= 0) {
      out += static_cast<char>(HexDigit(text[i + 1]) * 16 + HexDigit(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// The first value of a query parameter, if the raw query carries it.
bool FindQueryParameter(std::string_view query, std::string_view name, std::string* value) {
  while (!query.empty()) {
    size_t amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    size_t equals = pair.find('=');
    if (FormDecode(pair.substr(0, equals)) == name) {
      *value = equals == std::string_view::npos ? "" : FormDecode(pair.substr(equals + 1));
      return true;
    }
  }
  return false;
}

std::string CollapseSlashes(const std::string& path) {
  std::string out;
  out.reserve(path.size());
  for (char c : path) {
    if (c != '/' || out.empty() || out.back() != '/') out += c;
  }
  return out;
}

constexpr size_t kKeepAliveRequests = 1000;

struct ScriptedResponse {
  int status;
  std::string body;
  std::string content_type;
  int remaining;  // how many more requests get this answer
};

}  // namespace

class Server::Impl {
 public:
  explicit Impl(const Options& options)
      : options_(options), state_(NowUnixSeconds), log_(options.max_recorded_requests) {}

  ~Impl() { Stop(); }

  bool Start(std::string* error);
  void Stop();

  std::string BaseURL() const {
    if (options_.tls) return "https://localhost:" + std::to_string(port_);
    std::string host = options_.bind_host;
    if (host.empty() || host == "0.0.0.0") host = "127.0.0.1";
    if (host.find(':') != std::string::npos) host = "[" + host + "]";
    return "http://" + host + ":" + std::to_string(port_);
  }
  int port() const { return port_; }
  const std::string& certificate_pem() const { return certificate_pem_; }
  RequestLog& log() { return log_; }
  int64_t tls_handshakes() const { return tls_handshakes_.load(); }

  void Script(int status, std::string body, std::string content_type, int count) {
    if (count <= 0) return;
    std::lock_guard<std::mutex> lock(script_mutex_);
    scripts_.push_back({status, std::move(body), std::move(content_type), count});
  }

  void ClearScripts() {
    std::lock_guard<std::mutex> lock(script_mutex_);
    scripts_.clear();
  }

  bool Seed(const Json& seed, std::string* error) {
    std::lock_guard<std::mutex> lock(state_mutex_);
    if (!state_.ApplySeed(seed, error)) return false;
    Persist();
    return true;
  }
  int64_t AddRule(const std::string& account, const Json& rule, std::string* error) {
    std::lock_guard<std::mutex> lock(state_mutex_);
    int64_t id = state_.AddRule(account, rule, state_.DefaultOrgId(), nullptr, nullptr, error);
    if (id >= 0) Persist();
    return id;
  }
  void GenerateRules(const std::string& account, int64_t count) {
    std::lock_guard<std::mutex> lock(state_mutex_);
    state_.GenerateRules(account, count);
    Persist();
  }
  std::string RuleText(const std::string& account, int64_t id) {
    std::lock_guard<std::mutex> lock(state_mutex_);
    return state_.RuleText(account, id);
  }
  std::string GroupText(const std::string& org, const std::string& id) {
    std::lock_guard<std::mutex> lock(state_mutex_);
    return state_.ComputeGroupText(org, id);
  }

 private:
  bool LoadInitialState(std::string* error);
  bool SetUpTls(std::string* error);
  void Handle(const httplib::Request& request, httplib::Response& response);
  void HandleControl(const httplib::Request& request, httplib::Response& response);
  ApiResult Route(const httplib::Request& request);
  void Persist();
  static Server::RecordedRequest Record(const httplib::Request& request);

  const Options options_;
  std::unique_ptr<httplib::Server> http_;
  std::thread listener_;
  int port_ = 0;
  std::string certificate_pem_;
  std::once_flag stop_once_;

  std::mutex state_mutex_;
  ServiceState state_ GUARDED_BY(state_mutex_);
  RequestLog log_;
  std::atomic<int64_t> tls_handshakes_{0};

  std::mutex script_mutex_;
  std::deque<ScriptedResponse> scripts_ GUARDED_BY(script_mutex_);

  // An empty account segment vanishes when clients clean their paths, so the
  // account part is optional.
  const std::regex rules_path_{
      "^/accounts/(?:(.*)/)?slumberwatch/rules(?:/([^/]+)(/resources)?)?/?$"};
  const std::regex access_points_path_{"^/accounts/(?:(.*)/)?slumberwatch/loadbalancers/all/?$"};
  const std::regex orgs_path_{"^/orgs/?$"};
  const std::regex groups_path_{"^/orgs/([^/]+)/spotgroups(?:/([^/]+))?/?$"};
};

bool Server::Impl::LoadInitialState(std::string* error) {
  bool state_loaded = false;
  if (!options_.state_file.empty() && access(options_.state_file.c_str(), F_OK) == 0) {
    std::string text;
    if (!ReadFile(options_.state_file, &text, error)) return false;
    Json state = Json::parse(text, nullptr, false);
    if (state.is_discarded()) {
      *error = "state file " + options_.state_file + " is not valid JSON";
      return false;
    }
    if (!state_.LoadJson(state, error)) return false;
    state_loaded = true;
  }
  if (!options_.seed_file.empty() && !state_loaded) {
    std::string text;
    if (!ReadFile(options_.seed_file, &text, error)) return false;
    Json seed = Json::parse(text, nullptr, false);
    if (seed.is_discarded()) {
      *error = "seed file " + options_.seed_file + " is not valid JSON";
      return false;
    }
    if (!state_.ApplySeed(seed, error)) return false;
    Persist();
  }
  return true;
}

bool Server::Impl::SetUpTls(std::string* error) {
  base::SelfSignedCertificate pair;
  if (!options_.cert_file.empty() || !options_.key_file.empty()) {
    if (options_.cert_file.empty() || options_.key_file.empty()) {
      *error = "a certificate file needs its key file and the other way round";
      return false;
    }
    if (!ReadFile(options_.cert_file, &pair.certificate_pem, error) ||
        !ReadFile(options_.key_file, &pair.private_key_pem, error)) {
      return false;
    }
  } else {
    base::SelfSignedOptions generate;
    generate.organization = "service-standin";
    generate.subject_alt_names = "DNS:localhost,IP:127.0.0.1";
    generate.subject_key_identifier = true;
    auto generated = base::GenerateSelfSignedCertificate(generate);
    if (!generated.ok()) {
      *error = "generating the certificate: " + generated.status().message();
      return false;
    }
    pair.certificate_pem = std::move(generated->certificate_pem);
    pair.private_key_pem = std::move(generated->private_key_pem);
  }

  BIO* cert_bio =
      BIO_new_mem_buf(pair.certificate_pem.data(), static_cast<int>(pair.certificate_pem.size()));
  X509* certificate = PEM_read_bio_X509(cert_bio, nullptr, nullptr, nullptr);
  BIO_free(cert_bio);
  BIO* key_bio =
      BIO_new_mem_buf(pair.private_key_pem.data(), static_cast<int>(pair.private_key_pem.size()));
  EVP_PKEY* key = PEM_read_bio_PrivateKey(key_bio, nullptr, nullptr, nullptr);
  BIO_free(key_bio);
  if (certificate == nullptr || key == nullptr) {
    X509_free(certificate);
    EVP_PKEY_free(key);
    *error = "the certificate or its key is not valid PEM";
    return false;
  }
  // The TLS context takes its own references.
  auto server = std::make_unique<httplib::SSLServer>(certificate, key);
  X509_free(certificate);
  EVP_PKEY_free(key);
  if (!server->is_valid()) {
    *error = "the certificate and key do not make a usable TLS context";
    return false;
  }
  // Runs on the connection's worker thread, before the server's first
  // handshake message.
  SSL_CTX_set_client_hello_cb(
      server->ssl_context(),
      [](SSL*, int*, void* arg) {
        Impl* self = static_cast<Impl*>(arg);
        self->tls_handshakes_.fetch_add(1);
        std::this_thread::sleep_for(2 * self->options_.round_trip_delay);
        return SSL_CLIENT_HELLO_SUCCESS;
      },
      this);
  http_ = std::move(server);
  certificate_pem_ = std::move(pair.certificate_pem);
  if (!options_.cert_out.empty() &&
      !WriteFileAtomically(options_.cert_out, certificate_pem_, error)) {
    return false;
  }
  return true;
}

bool Server::Impl::Start(std::string* error) {
  if (!LoadInitialState(error)) return false;
  if (options_.tls) {
    // OpenSSL writes to the socket without MSG_NOSIGNAL, so a client that
    // hangs up mid-answer would otherwise kill the whole process.
    struct sigaction current {};
    if (sigaction(SIGPIPE, nullptr, &current) == 0 && current.sa_handler == SIG_DFL) {
      signal(SIGPIPE, SIG_IGN);
    }
    if (!SetUpTls(error)) return false;
  } else {
    http_ = std::make_unique<httplib::Server>();
  }
  auto handler = [this](const httplib::Request& request, httplib::Response& response) {
    Handle(request, response);
  };
  http_->Get(".*", handler)
      .Post(".*", handler)
      .Put(".*", handler)
      .Patch(".*", handler)
      .Delete(".*", handler)
      .Options(".*", handler);
  http_->set_exception_handler(
      [](const httplib::Request&, httplib::Response& response, std::exception_ptr failure) {
        std::string message = "internal error";
        try {
          if (failure) std::rethrow_exception(failure);
        } catch (const std::exception& e) {
          message = std::string("internal error: ") + e.what();
        } catch (...) {
        }
        response.status = 500;
        response.set_content(FailureEnvelope(message), kJson);
      });

  // Unlike httplib's default, no SO_REUSEPORT: a second server must not
  // quietly share a port that is in use.
  http_->set_socket_options([](int socket) {
    int yes = 1;
    setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  // Answers go out at once rather than after the delayed-ACK timer, which
  // would otherwise cap a kept-alive connection at about 25 requests a second.
  http_->set_tcp_nodelay(true);
  // The HTTP library closes a connection after 5 requests by default; the
  // service, like most, keeps it for many more, and clients that pool their
  // connections should see that.
  http_->set_keep_alive_max_count(kKeepAliveRequests);
  if (options_.port == 0) {
    port_ = http_->bind_to_any_port(options_.bind_host);
  } else if (http_->bind_to_port(options_.bind_host, options_.port)) {
    port_ = options_.port;
  } else {
    port_ = -1;
  }
  if (port_ <= 0) {
    *error = "cannot listen on " + options_.bind_host + ":" + std::to_string(options_.port);
    return false;
  }
  listener_ = std::thread([this] { http_->listen_after_bind(); });
  // stop() only takes effect once the accept loop runs.
  while (!http_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return true;
}

void Server::Impl::Stop() {
  std::call_once(stop_once_, [this] {
    if (http_) http_->stop();
    if (listener_.joinable()) listener_.join();
  });
}

Server::RecordedRequest Server::Impl::Record(const httplib::Request& request) {
  Server::RecordedRequest recorded;
  recorded.method = request.method;
  const std::string& target = request.target.empty() ? request.path : request.target;
  size_t question = target.find('?');
  recorded.path = target.substr(0, question);
  if (question != std::string::npos) recorded.query = target.substr(question + 1);
  for (const auto& [name, value] : request.headers) {
    // httplib adds the peer's and our own address as pseudo headers.
    if (name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" ||
        name == "LOCAL_PORT") {
      continue;
    }
    recorded.headers.emplace(name, value);
  }
  recorded.body = request.body;
  return recorded;
}

void Server::Impl::Persist() {
  if (options_.state_file.empty()) return;
  std::string error;
  if (!WriteFileAtomically(options_.state_file, state_.ToText(), &error)) {
    std::cerr << "service-standin: " << error << std::endl;
  }
}

void Server::Impl::Handle(const httplib::Request& request, httplib::Response& response) {
  if (request.path.rfind(kControlPrefix, 0) == 0) {
    HandleControl(request, response);
    return;
  }
  log_.Add(Record(request));
  std::this_thread::sleep_for(options_.round_trip_delay);

  {
    std::unique_lock<std::mutex> lock(script_mutex_);
    if (!scripts_.empty()) {
      ScriptedResponse& scripted = scripts_.front();
      response.status = scripted.status;
      if (scripted.content_type.empty()) {
        response.body = scripted.body;
      } else {
        response.set_content(scripted.body, scripted.content_type);
      }
      if (--scripted.remaining == 0) scripts_.pop_front();
      return;
    }
  }

  if (request.get_header_value("X-Api-Key") != options_.api_key) {
    response.status = 401;
    response.set_content(FailureEnvelope("invalid api key"), kJson);
    return;
  }

  ApiResult result = Route(request);
  response.status = result.status;
  if (result.success) {
    SetSuccessEnvelope(std::move(result.response), response);
  } else {
    response.set_content(FailureEnvelope(result.error), kJson);
  }
}

ApiResult Server::Impl::Route(const httplib::Request& request) {
  const std::string& method = request.method;
  const bool get = method == "GET" || method == "HEAD";
  std::smatch match;
  auto parse_body = [&](Json* body) {
    *body = Json::parse(request.body, nullptr, false);
    return !body->is_discarded();
  };
  auto bad_body = [] { return ApiResult::Fail(400, "request body is not valid JSON"); };

  // Doubled slashes (a base URL ending in "/", an empty account segment that
  // a client did not clean away) route like single ones; the recorded
  // request keeps the path as sent.
  const std::string path = CollapseSlashes(request.path);
  ApiResult result = ApiResult::Fail(404, "no such endpoint: " + method + " " + request.path);
  std::lock_guard<std::mutex> lock(state_mutex_);
  if (std::regex_match(path, match, rules_path_)) {
    const std::string account = match[1].str();
    if (!match[2].matched) {
      std::string name;
      const std::string& target = request.target;
      const size_t question = target.find('?');
      if (get && question != std::string::npos &&
          FindQueryParameter(std::string_view(target).substr(question + 1), "name", &name)) {
        result = state_.GetRuleByName(account, name);
      } else if (get) {
        result = state_.ListRules(account);
      } else if (method == "POST") {
        Json body;
        result = parse_body(&body) ? state_.SaveRule(account, body) : bad_body();
      }
    } else {
      const bool resources = match[3].matched;
      const bool allowed = resources ? get : (get || method == "DELETE");
      int64_t id = 0;
      if (!allowed) {
        // keeps the "no such endpoint" answer
      } else if (!ParseRuleId(match[2].str(), &id)) {
        result = ApiResult::Fail(404, "Rule not found");
      } else if (resources) {
        result = state_.RuleResources(account, id);
      } else if (get) {
        result = state_.GetRule(account, id);
      } else {
        result = state_.DeleteRule(account, id);
      }
    }
  } else if (std::regex_match(path, match, access_points_path_)) {
    if (get) result = state_.AccessPoints();
  } else if (std::regex_match(path, match, orgs_path_)) {
    if (get) result = state_.Orgs();
  } else if (std::regex_match(path, match, groups_path_)) {
    const std::string org = match[1].str();
    if (!match[2].matched) {
      if (method == "POST") {
        Json body;
        result = parse_body(&body) ? state_.SaveComputeGroup(org, body) : bad_body();
      }
    } else if (get) {
      result = state_.GetComputeGroup(org, match[2].str());
    } else if (method == "DELETE") {
      result = state_.DeleteComputeGroup(org, match[2].str());
    }
  }
  if (result.changed_state) Persist();
  return result;
}

void Server::Impl::HandleControl(const httplib::Request& request, httplib::Response& response) {
  const std::string what = request.path.substr(sizeof(kControlPrefix) - 1);
  auto answer = [&](int status, const Json& body) {
    response.status = status;
    response.set_content(DumpJson(body), kJson);
  };
  auto fail = [&](int status, const std::string& message) {
    answer(status, Json{{"error", message}});
  };
  Json body;
  if (request.method == "POST") {
    body = Json::parse(request.body, nullptr, false);
    if (body.is_discarded()) return fail(400, "request body is not valid JSON");
  }

  if (what == "requests" && request.method == "GET") {
    Json list = Json::array();
    for (const RecordedRequest& recorded : log_.Snapshot()) {
      Json headers = Json::object();
      for (const auto& [name, value] : recorded.headers) headers[name].push_back(value);
      Json item = Json::object();
      item["method"] = recorded.method;
      item["path"] = recorded.path;
      item["query"] = recorded.query;
      item["headers"] = std::move(headers);
      item["body"] = recorded.body;
      list.push_back(std::move(item));
    }
    return answer(200, list);
  }
  if (what == "requests" && request.method == "DELETE") {
    log_.Clear();
    return answer(200, Json{{"ok", true}});
  }
  if (what == "script" && request.method == "POST") {
    if (!body.is_object()) return fail(400, "a script must be a JSON object");
    Json status = body.value("status", Json(200));
    Json count = body.value("count", Json(1));
    Json text = body.value("body", Json(""));
    Json content_type = body.value("content_type", Json(kJson));
    if (!status.is_number_integer() || status.get<int>() < 100 || status.get<int>() > 599 ||
        !count.is_number_integer() || count.get<int64_t>() < 1 || count.get<int64_t>() > 1000000 ||
        !text.is_string() || !content_type.is_string()) {
      return fail(400,
                  "script members: status 100-599, count 1-1000000, body and "
                  "content_type strings");
    }
    Script(status.get<int>(), text.get<std::string>(), content_type.get<std::string>(),
           count.get<int>());
    return answer(200, Json{{"ok", true}});
  }
  if (what == "script" && request.method == "DELETE") {
    ClearScripts();
    return answer(200, Json{{"ok", true}});
  }
  if (what == "seed" && request.method == "POST") {
    std::string error;
    if (!Seed(body, &error)) return fail(400, error);
    return answer(200, Json{{"ok", true}});
  }
  if (what == "state" && request.method == "GET") {
    std::lock_guard<std::mutex> lock(state_mutex_);
    response.set_content(state_.ToText(), kJson);
    return;
  }
  fail(404, "no such control endpoint: " + request.method + " " + request.path);
}

// ---------------------------------------------------------------------------

Server::Server(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Server::~Server() { Stop(); }

std::unique_ptr<Server> Server::Start(const Options& options, std::string* error) {
  std::string ignored;
  if (error == nullptr) error = &ignored;
  auto impl = std::make_unique<Impl>(options);
  try {
    if (!impl->Start(error)) return nullptr;
  } catch (const std::exception& e) {
    *error = std::string("starting the stand-in: ") + e.what();
    return nullptr;
  }
  return std::unique_ptr<Server>(new Server(std::move(impl)));
}

std::string Server::BaseURL() const { return impl_->BaseURL(); }
int Server::Port() const { return impl_->port(); }
std::string Server::CertificatePEM() const { return impl_->certificate_pem(); }

std::vector<Server::RecordedRequest> Server::Requests() const { return impl_->log().Snapshot(); }
void Server::ClearRequests() { impl_->log().Clear(); }

void Server::ScriptResponse(int status, std::string body, std::string content_type, int count) {
  impl_->Script(status, std::move(body), std::move(content_type), count);
}

void Server::ClearScriptedResponses() { impl_->ClearScripts(); }

bool Server::Seed(std::string_view seed_json, std::string* error) {
  std::string ignored;
  if (error == nullptr) error = &ignored;
  Json seed = Json::parse(seed_json, nullptr, false);
  if (seed.is_discarded()) {
    *error = "the seed is not valid JSON";
    return false;
  }
  return impl_->Seed(seed, error);
}

int64_t Server::AddRule(std::string_view account, std::string_view rule_json, std::string* error) {
  std::string ignored;
  if (error == nullptr) error = &ignored;
  Json rule = Json::parse(rule_json, nullptr, false);
  if (rule.is_discarded()) {
    *error = "the rule is not valid JSON";
    return -1;
  }
  return impl_->AddRule(std::string(account), rule, error);
}

void Server::GenerateRules(std::string_view account, int64_t count) {
  impl_->GenerateRules(std::string(account), count);
}

std::string Server::RuleJSON(std::string_view account, int64_t id) const {
  return impl_->RuleText(std::string(account), id);
}

std::string Server::ComputeGroupJSON(std::string_view org, std::string_view id) const {
  return impl_->GroupText(std::string(org), std::string(id));
}

int64_t Server::TlsHandshakes() const { return impl_->tls_handshakes(); }

void Server::Stop() { impl_->Stop(); }

}  // namespace standin
