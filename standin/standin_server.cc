#include "standin/standin_server.h"

#include <dirent.h>
#include <httplib.h>
#include <netinet/in.h>
#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "base/self_signed_certificate.h"
#include "standin/api_result.h"
#include "standin/files.h"
#include "standin/routes.h"

namespace standin {

namespace {

constexpr size_t kKeepAliveRequests = 1000;
// Idle connections kept "for good": longer than any test or benchmark runs.
constexpr std::chrono::seconds kNeverIdleOut = std::chrono::hours(24 * 365);

int PortOf(const sockaddr_storage& address) {
  if (address.ss_family == AF_INET) {
    return ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
  }
  if (address.ss_family == AF_INET6) {
    return ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
  }
  return -1;
}

// The descriptor of the connection between these ports, or -1. The HTTP
// library does not hand its sockets to handlers; the ports name the
// connection as well.
int FindConnection(int local_port, int remote_port) {
  DIR* fds = opendir("/proc/self/fd");
  if (fds == nullptr) return -1;
  int found = -1;
  while (dirent* entry = readdir(fds)) {
    const int fd = std::atoi(entry->d_name);
    if (fd <= 2 || fd == dirfd(fds)) continue;
    sockaddr_storage local{}, remote{};
    socklen_t local_size = sizeof local, remote_size = sizeof remote;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &local_size) != 0 ||
        getpeername(fd, reinterpret_cast<sockaddr*>(&remote), &remote_size) != 0) {
      continue;
    }
    if (PortOf(local) == local_port && PortOf(remote) == remote_port) {
      found = fd;
      break;
    }
  }
  closedir(fds);
  return found;
}

int ConnectionOf(const httplib::Request& request) {
  return request.ssl != nullptr ? SSL_get_fd(request.ssl)
                                : FindConnection(request.local_port, request.remote_port);
}

// Ends the request's connection with no answer. The HTTP library still
// writes its answer afterwards, into a closed socket: that must not raise
// SIGPIPE.
void DropConnection(const httplib::Request& request) {
  struct sigaction current {};
  if (sigaction(SIGPIPE, nullptr, &current) == 0 && current.sa_handler == SIG_DFL) {
    signal(SIGPIPE, SIG_IGN);
  }
  const int fd = ConnectionOf(request);
  if (fd >= 0) shutdown(fd, SHUT_RDWR);
}

// Ends, at once, the connections of the server listening on `port`: the
// HTTP library's stop leaves each idle kept-alive one to its worker thread
// until it idles out (5 s). Shutting the reading side is enough for the
// worker to see the end at once.
void EndConnectionsOf(int port) {
  DIR* fds = opendir("/proc/self/fd");
  if (fds == nullptr) return;
  while (dirent* entry = readdir(fds)) {
    const int fd = std::atoi(entry->d_name);
    if (fd <= 2 || fd == dirfd(fds)) continue;
    sockaddr_storage local{}, remote{};
    socklen_t local_size = sizeof local, remote_size = sizeof remote;
    // Accepted connections have our port on their own side; a client of
    // ours in this process has it on the other.
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &local_size) == 0 &&
        getpeername(fd, reinterpret_cast<sockaddr*>(&remote), &remote_size) == 0 &&
        PortOf(local) == port) {
      shutdown(fd, SHUT_RD);
    }
  }
  closedir(fds);
}

// Lets the answer out, then ends the connection as an idle time-out would,
// without a "Connection: close", and calls `closed`. The HTTP library runs
// an answer's releaser once the answer is written: the connection ends
// there, both ways, so that the client sees the end at once, and the
// library, reading the next request, meets the end of the input and closes.
void CloseAfterAnswer(const httplib::Request& request, httplib::Response& response,
                      std::function<void()> closed) {
  const int fd = ConnectionOf(request);
  response.content_provider_resource_releaser_ =
      [fd, previous = std::move(response.content_provider_resource_releaser_),
       closed = std::move(closed)](bool success) {
        if (previous) previous(success);
        if (fd >= 0) shutdown(fd, SHUT_RDWR);
        closed();
      };
}

}  // namespace

// Listening, TLS, the threads and stopping; what a request gets as its
// answer is the Routes' business. Start and Stop run on the owner's thread,
// Serve on the HTTP library's worker threads; Stop is idempotent.
class Server::Impl {
 public:
  explicit Impl(const Options& options) : options_(options), routes_(options) {}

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
  int64_t tls_handshakes() const { return routes_.tls_handshakes(); }
  Routes& routes() { return routes_; }
  bool WaitForIdle(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(busy_mutex_);
    return idle_.wait_for(lock, timeout, [this] { return busy_ == 0; });
  }

  bool WaitForClosesAfterAnswer(int64_t count, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(closes_mutex_);
    return closed_.wait_for(lock, timeout, [&] { return closes_after_answer_ >= count; });
  }
  int64_t closes_after_answer() {
    std::lock_guard<std::mutex> lock(closes_mutex_);
    return closes_after_answer_;
  }

 private:
  bool SetUpTls(std::string* error);
  // Every request, on its worker thread.
  void Serve(const httplib::Request& request, httplib::Response& response);

  const Options options_;
  Routes routes_;
  std::unique_ptr<httplib::Server> http_;
  std::thread listener_;
  int port_ = 0;
  std::string certificate_pem_;
  std::once_flag stop_once_;
  std::mutex closes_mutex_;
  std::condition_variable closed_;
  int64_t closes_after_answer_ = 0;  // guarded by closes_mutex_
  // API requests received and not yet carried out.
  std::mutex busy_mutex_;
  std::condition_variable idle_;
  int busy_ = 0;
};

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
        self->routes_.CountTlsHandshake();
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
  if (!routes_.LoadInitialState(error)) return false;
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
    Serve(request, response);
  };
  http_->Get(".*", handler)
      .Post(".*", handler)
      .Put(".*", handler)
      .Patch(".*", handler)
      .Delete(".*", handler)
      .Options(".*", handler);
  http_->set_exception_handler(Routes::AnswerException);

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
  http_->set_keep_alive_timeout(options_.idle_timeout.count() > 0 ? options_.idle_timeout.count()
                                                                  : kNeverIdleOut.count());
  if (options_.worker_threads > 0) {
    const size_t threads = options_.worker_threads;
    http_->new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
  }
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
    // After the listening socket is gone, so that no connection comes in
    // behind this sweep.
    if (port_ > 0) EndConnectionsOf(port_);
    if (listener_.joinable()) listener_.join();
  });
}

void Server::Impl::Serve(const httplib::Request& request, httplib::Response& response) {
  if (routes_.HandleControl(request, response)) return;
  // Counted from before it is recorded until its work is done, so that a
  // request seen in the record is either done or still counted.
  {
    std::lock_guard<std::mutex> lock(busy_mutex_);
    ++busy_;
  }
  struct Done {
    Impl* self;
    ~Done() {
      std::lock_guard<std::mutex> lock(self->busy_mutex_);
      if (--self->busy_ == 0) self->idle_.notify_all();
    }
  } done{this};
  routes_.Record(request);
  std::optional<Fault> fault = routes_.faults().Strike(request.method);
  if (fault && fault->kind == Fault::Kind::kDrop) {
    DropConnection(request);
    return;
  }
  if (fault && fault->kind == Fault::Kind::kStatus) {
    Routes::AnswerFault(*fault, response);
    return;
  }
  // The simulated distance: the request has arrived, its answer comes late.
  std::this_thread::sleep_for(options_.round_trip_delay);
  routes_.AnswerApi(request, response);
  // The work is done; the answer is lost on its way.
  if (fault && fault->kind == Fault::Kind::kDropAfter) DropConnection(request);
  if (fault && fault->kind == Fault::Kind::kCloseAfter) {
    CloseAfterAnswer(request, response, [this] {
      std::lock_guard<std::mutex> lock(closes_mutex_);
      ++closes_after_answer_;
      closed_.notify_all();
    });
  }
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

std::vector<Server::RecordedRequest> Server::Requests() const {
  return impl_->routes().log().Snapshot();
}
void Server::ClearRequests() { impl_->routes().log().Clear(); }

bool Server::WaitForIdle(std::chrono::milliseconds timeout) const {
  return impl_->WaitForIdle(timeout);
}

bool Server::WaitForRequest(const std::function<bool(const RecordedRequest&)>& matches,
                            std::chrono::milliseconds timeout) const {
  return impl_->routes().log().WaitFor(matches, timeout);
}

void Server::ScriptResponse(int status, std::string body, std::string content_type, int count) {
  impl_->routes().Script(status, std::move(body), std::move(content_type), count);
}

void Server::ClearScriptedResponses() { impl_->routes().ClearScripts(); }

void Server::AddFault(Fault fault) { impl_->routes().faults().Add(std::move(fault)); }

void Server::ClearFaults() { impl_->routes().faults().Clear(); }

int64_t Server::FaultsStruck() const { return impl_->routes().faults().Struck(); }

int64_t Server::ClosesAfterAnswer() const { return impl_->closes_after_answer(); }

bool Server::WaitForClosesAfterAnswer(int64_t count, std::chrono::milliseconds timeout) const {
  return impl_->WaitForClosesAfterAnswer(count, timeout);
}

bool Server::Seed(std::string_view seed_json, std::string* error) {
  std::string ignored;
  if (error == nullptr) error = &ignored;
  Json seed = Json::parse(seed_json, nullptr, false);
  if (seed.is_discarded()) {
    *error = "the seed is not valid JSON";
    return false;
  }
  return impl_->routes().Seed(seed, error);
}

int64_t Server::AddRule(std::string_view account, std::string_view rule_json, std::string* error) {
  std::string ignored;
  if (error == nullptr) error = &ignored;
  Json rule = Json::parse(rule_json, nullptr, false);
  if (rule.is_discarded()) {
    *error = "the rule is not valid JSON";
    return -1;
  }
  return impl_->routes().AddRule(std::string(account), rule, error);
}

void Server::GenerateRules(std::string_view account, int64_t count) {
  impl_->routes().GenerateRules(std::string(account), count);
}

std::string Server::RuleJSON(std::string_view account, int64_t id) const {
  return impl_->routes().RuleText(std::string(account), id);
}

std::string Server::ComputeGroupJSON(std::string_view org, std::string_view id) const {
  return ObjectJSON("compute group", org, id);
}

std::vector<Server::StoredObject> Server::Objects() const { return impl_->routes().Objects(); }

std::string Server::ObjectJSON(std::string_view entity, std::string_view scope,
                               std::string_view id) const {
  return impl_->routes().ObjectText(entity, std::string(scope), std::string(id));
}

bool Server::ChangeObject(std::string_view entity, std::string_view scope, std::string_view id,
                          const std::function<std::string(const std::string&)>& change,
                          std::string* error) {
  std::string ignored;
  return impl_->routes().ChangeObject(entity, std::string(scope), std::string(id), change,
                                      error == nullptr ? &ignored : error);
}

bool Server::DeleteObject(std::string_view entity, std::string_view scope, std::string_view id,
                          std::string* error) {
  std::string ignored;
  return impl_->routes().DeleteObject(entity, std::string(scope), std::string(id),
                                      error == nullptr ? &ignored : error);
}

int64_t Server::TlsHandshakes() const { return impl_->tls_handshakes(); }

void Server::Stop() { impl_->Stop(); }

}  // namespace standin
