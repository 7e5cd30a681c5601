#include "pkg/client/http_transport.h"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string_view>

#include "base/quote.h"
#include "base/thread_annotations.h"
#include "pkg/client/connection_pool.h"
#include "pkg/client/trust_store.h"
#include "pkg/client/url.h"

namespace client {
namespace {

void InitCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// "GET" -> "Get", as transport errors name the method.
std::string CapitalisedMethod(const std::string& method) {
  std::string out = method;
  for (size_t i = 0; i < out.size(); ++i) {
    char c = out[i];
    if (i == 0 && 'a' <= c && c <= 'z') out[i] = static_cast<char>(c - 'a' + 'A');
    if (i > 0 && 'A' <= c && c <= 'Z') out[i] = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// The kind of failure a libcurl result is: the network and the service
// being out of reach is kUnavailable, the request's own time-out
// kDeadlineExceeded, a request libcurl cannot make as given
// kInvalidArgument, a redirect loop and libcurl's own trouble kInternal.
StatusCode CodeOf(CURLcode code) {
  switch (code) {
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
    case CURLE_BAD_FUNCTION_ARGUMENT:
      return StatusCode::kInvalidArgument;
    case CURLE_OPERATION_TIMEDOUT:
      return StatusCode::kDeadlineExceeded;
    case CURLE_TOO_MANY_REDIRECTS:
    case CURLE_OUT_OF_MEMORY:
    case CURLE_FAILED_INIT:
    case CURLE_NOT_BUILT_IN:
    case CURLE_ABORTED_BY_CALLBACK:
    case CURLE_WRITE_ERROR:
      return StatusCode::kInternal;
    default:
      // Resolving, connecting, TLS, sending, receiving.
      return StatusCode::kUnavailable;
  }
}

// How a libcurl failure bears on retrying. Whether the request left is
// what was written (`sends`), never the step that failed last: libcurl
// sends a request again by itself when a kept-alive connection dies without
// an answer, and that second try may fail to connect after the first went
// out.
AttemptEnd AttemptEndOf(CURLcode code, int sends) {
  switch (code) {
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_HTTP2:
    case CURLE_PARTIAL_FILE:
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_GOT_NOTHING:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_HTTP2_STREAM:
    // A kept-alive connection closed before a byte of answer, and libcurl
    // would have sent the request again but for a body it cannot rewind.
    case CURLE_SEND_FAIL_REWIND:
      return sends == 0 ? AttemptEnd::kNotSent : AttemptEnd::kNoAnswer;
    default:
      return AttemptEnd::kFinal;
  }
}

std::string Seconds(std::chrono::milliseconds wait) {
  const auto count = wait.count();
  std::string text = std::to_string(count / 1000) + ".";
  std::string fraction = std::to_string(count % 1000);
  return text + std::string(3 - fraction.size(), '0') + fraction + "s";
}

// "30s" for whole seconds, "0.250s" otherwise.
std::string ShortSeconds(std::chrono::milliseconds wait) {
  if (wait.count() % 1000 == 0) return std::to_string(wait.count() / 1000) + "s";
  return Seconds(wait);
}

// Whether a request of `method` may change the service. Only reads end at
// once on a stop; any other method, known or not, is treated as a write.
bool IsWrite(const std::string& method) { return method != "GET" && method != "HEAD"; }

// The error of a write that the run's stop ended after it had gone out.
Status StoppedAfterSending(const std::string& failure_prefix, std::string why) {
  return Status::Error(StatusCode::kOutcomeUnknown,
                       failure_prefix + "the run was stopped" + why +
                           "; the request had been sent, so its outcome is unknown: the "
                           "service may have carried it out");
}

struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

struct CurlUrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Whether `text` may go on the wire as a header field value: no control
// bytes but the tab, as HTTP requires and as a line break would otherwise
// end the header and start another.
bool ValidHeaderValue(std::string_view text) {
  for (unsigned char c : text) {
    if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
  }
  return true;
}

// A header field name is a non-empty token.
bool ValidHeaderName(std::string_view text) {
  if (text.empty()) return false;
  for (unsigned char c : text) {
    if (c <= 0x20 || c >= 0x7f || std::strchr("\"(),/:;<=>?@[\\]{}", c) != nullptr) return false;
  }
  return true;
}

// Scheme, host and port of an absolute URL ("https://api.example.com:443"),
// with the scheme's default port filled in; `*resolved` is `reference` read
// relative to `base`. Empty when either does not parse.
std::string Origin(const std::string& base, const std::string& reference, std::string* resolved) {
  std::unique_ptr<CURLU, CurlUrlDeleter> url(curl_url());
  if (!url || curl_url_set(url.get(), CURLUPART_URL, base.c_str(), 0) != CURLUE_OK) return "";
  if (!reference.empty() &&
      curl_url_set(url.get(), CURLUPART_URL, reference.c_str(), CURLU_URLENCODE) != CURLUE_OK) {
    return "";
  }
  std::string parts[3];
  const CURLUPart which[3] = {CURLUPART_SCHEME, CURLUPART_HOST, CURLUPART_PORT};
  for (int i = 0; i < 3; ++i) {
    char* part = nullptr;
    if (curl_url_get(url.get(), which[i], &part, CURLU_DEFAULT_PORT) != CURLUE_OK) return "";
    parts[i] = Lower(part);
    curl_free(part);
  }
  if (resolved != nullptr) {
    char* full = nullptr;
    if (curl_url_get(url.get(), CURLUPART_URL, &full, 0) != CURLUE_OK) return "";
    *resolved = full;
    curl_free(full);
  }
  return parts[0] + "://" + parts[1] + ":" + parts[2];
}

// What one exchange collects from libcurl's callbacks. Callbacks run on the
// sending thread, inside curl_multi_perform; none lets an exception out,
// since it would unwind through C frames.
struct Exchange {
  HttpResponse* response = nullptr;
  std::size_t max_body = 0;
  const std::function<Cancellation()>* cancelled = nullptr;

  std::string origin;       // scheme://host:port of the request
  std::string current_url;  // the URL being fetched, redirects applied
  long header_status = 0;   // status of the header block being read

  // The body of a request that must not be sent twice, handed over through
  // Read; null when libcurl holds the body itself.
  const std::string* upload = nullptr;
  std::size_t upload_offset = 0;
  // Whether an answer head arrived since the body was last started: only
  // then may libcurl rewind it (to follow a redirect). A rewind without one
  // is libcurl resending the request on a new connection after a kept-alive
  // one died with no answer, and the first copy may have been carried out.
  bool answered_since_upload = false;

  // Times the request went out, libcurl's own resends on a new connection
  // included (redirects not), and whether an answer head came since the
  // last time. A request counts as gone once a byte of it was written, as
  // libcurl's debug callback reports what it wrote.
  int sends = 0;
  bool answered_since_send = false;
  // BeforeSend ran: the next bytes written start a request on a connection.
  bool request_starting = false;
  // Bytes of the request, head and body, written so far on any connection.
  std::size_t bytes_written = 0;

  // What a stop ends: a read at once, a write only until a byte of it was
  // written. After that it runs to its answer, for at most `stop_grace`
  // from the first look that saw the stop.
  bool is_write = false;
  std::chrono::milliseconds stop_grace{0};
  std::optional<std::chrono::steady_clock::time_point> stopped_at;
  // Why a write that had gone out was ended by the stop, if it was.
  enum class StopAfterSend { kNo, kGraceOver, kNoResend };
  StopAfterSend stop_after_send = StopAfterSend::kNo;

  // The pool to tell when the handle's connection is through.
  ConnectionPool* pool = nullptr;
  PooledHandle* pooled = nullptr;

  // Why the exchange was stopped from a callback, if it was.
  bool body_too_large = false;
  bool out_of_memory = false;
  Cancellation was_cancelled = Cancellation::kNone;
  std::string refused_redirect;  // the target, when a redirect was refused
  bool bad_redirect = false;     // a Location that does not parse

  bool Stopped() const {
    return body_too_large || out_of_memory || was_cancelled != Cancellation::kNone ||
           bad_redirect || !refused_redirect.empty();
  }

  // What the caller's check says now.
  Cancellation Poll() const {
    if (cancelled == nullptr || !*cancelled) return Cancellation::kNone;
    try {
      return (*cancelled)();
    } catch (...) {
      // A check that fails cannot say the caller still wants the answer.
      return Cancellation::kCancelled;
    }
  }

  // Whether the exchange is to end now: the deadline ends it at once, and
  // so does a stop unless a byte of a write has been written; such a write
  // goes on until its grace period from the stop is over.
  bool ShouldEnd() {
    if (was_cancelled != Cancellation::kNone) return true;
    const Cancellation why = Poll();
    if (why == Cancellation::kNone) return false;
    if (why == Cancellation::kCancelled && is_write && bytes_written > 0) {
      const auto now = std::chrono::steady_clock::now();
      if (!stopped_at) stopped_at = now;
      if (now - *stopped_at < stop_grace) return false;
      stop_after_send = StopAfterSend::kGraceOver;
    }
    was_cancelled = why;
    return true;
  }

  // The error of a request the caller no longer wants.
  Status CancelledError(const std::string& failure_prefix) const {
    if (was_cancelled == Cancellation::kDeadlineExceeded) {
      return Status::Error(StatusCode::kDeadlineExceeded,
                           failure_prefix + "context deadline exceeded");
    }
    if (stop_after_send == StopAfterSend::kGraceOver) {
      return StoppedAfterSending(failure_prefix,
                                 " and no answer came within " + ShortSeconds(stop_grace));
    }
    if (stop_after_send == StopAfterSend::kNoResend) {
      return StoppedAfterSending(failure_prefix, " before an answer came");
    }
    return Status::Error(StatusCode::kCancelled, failure_prefix + "context canceled");
  }

  static size_t Read(char* buffer, size_t size, size_t count, void* user) {
    auto* self = static_cast<Exchange*>(user);
    const std::string& body = *self->upload;
    const size_t n = std::min(size * count, body.size() - self->upload_offset);
    std::memcpy(buffer, body.data() + self->upload_offset, n);
    self->upload_offset += n;
    return n;
  }

  static int Seek(void* user, curl_off_t offset, int origin) {
    auto* self = static_cast<Exchange*>(user);
    if (origin != SEEK_SET || offset != 0 || !self->answered_since_upload) {
      return CURL_SEEKFUNC_CANTSEEK;
    }
    self->upload_offset = 0;
    self->answered_since_upload = false;
    return CURL_SEEKFUNC_OK;
  }

  // Runs each time the request is about to go out on a connection.
  static int BeforeSend(void* user, char*, char*, int, int) {
    auto* self = static_cast<Exchange*>(user);
    if (self->pool != nullptr) self->pool->Connected(self->pooled);
    // After a stop, a write that went out is not sent again, neither by
    // libcurl's own resend nor to follow a redirect.
    if (self->is_write && self->bytes_written > 0 &&
        (self->stopped_at || self->Poll() == Cancellation::kCancelled)) {
      self->was_cancelled = Cancellation::kCancelled;
      self->stop_after_send = StopAfterSend::kNoResend;
      return CURL_PREREQFUNC_ABORT;
    }
    self->request_starting = true;
    return CURL_PREREQFUNC_OK;
  }

  // libcurl's account of what it wrote, after writing it; the rest of its
  // verbose output is dropped.
  static int Debug(CURL*, curl_infotype type, char*, size_t size, void* user) {
    auto* self = static_cast<Exchange*>(user);
    if (self == nullptr || size == 0) return 0;
    if (type != CURLINFO_HEADER_OUT && type != CURLINFO_DATA_OUT) return 0;
    self->bytes_written += size;
    if (self->request_starting) {
      self->request_starting = false;
      // A send with no answer since the last one is a resend, not a redirect.
      if (self->sends == 0 || !self->answered_since_send) ++self->sends;
      self->answered_since_send = false;
    }
    return 0;
  }

  static size_t Body(char* data, size_t size, size_t count, void* user) {
    auto* self = static_cast<Exchange*>(user);
    const size_t n = size * count;
    std::string& body = self->response->body;
    if (n > self->max_body - std::min(body.size(), self->max_body)) {
      self->body_too_large = true;
      return 0;
    }
    try {
      body.append(data, n);
    } catch (const std::bad_alloc&) {
      self->out_of_memory = true;
      return 0;
    }
    return n;
  }

  // Sees every header line of every answer, redirects included, before
  // libcurl acts on it: a redirect that leaves the origin is stopped here,
  // before the request's headers could follow it.
  static size_t Header(char* data, size_t size, size_t count, void* user) {
    auto* self = static_cast<Exchange*>(user);
    const size_t n = size * count;
    std::string_view line(data, n);
    try {
      if (line.rfind("HTTP/", 0) == 0) {
        self->answered_since_upload = true;
        self->answered_since_send = true;
        size_t space = line.find(' ');
        self->header_status =
            space == std::string_view::npos ? 0 : std::atol(line.data() + space + 1);
        // Only the final answer's Retry-After counts.
        self->response->retry_after.clear();
        return n;
      }
      size_t colon = line.find(':');
      if (colon == std::string_view::npos) return n;
      const std::string name = Lower(line.substr(0, colon));
      if (name == "retry-after") {
        std::string_view value = line.substr(colon + 1);
        while (!value.empty() && std::strchr(" \t\r\n", value.front()) != nullptr)
          value.remove_prefix(1);
        while (!value.empty() && std::strchr(" \t\r\n", value.back()) != nullptr)
          value.remove_suffix(1);
        self->response->retry_after = std::string(value.substr(0, 64));
        return n;
      }
      if (self->header_status < 300 || self->header_status > 399) return n;
      if (name != "location") return n;
      std::string_view target = line.substr(colon + 1);
      while (!target.empty() && std::strchr(" \t\r\n", target.front()) != nullptr)
        target.remove_prefix(1);
      while (!target.empty() && std::strchr(" \t\r\n", target.back()) != nullptr)
        target.remove_suffix(1);
      std::string resolved;
      std::string origin = Origin(self->current_url, std::string(target), &resolved);
      if (origin.empty()) {
        self->bad_redirect = true;
        self->refused_redirect = std::string(target);
        return 0;
      }
      if (origin != self->origin) {
        self->refused_redirect = resolved;
        return 0;
      }
      self->current_url = resolved;
      return n;
    } catch (const std::bad_alloc&) {
      self->out_of_memory = true;
      return 0;
    }
  }

  static int Progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<Exchange*>(user)->ShouldEnd() ? 1 : 0;
  }
};

// Which certificates the handle trusts: `ca_file` when set, else the
// CA-bundle variables, else the system's.
// The variables first; with none set, the system's own store on Windows
// (the build sets PROVIDER_SYSTEM_CA_STORE there), else the distribution's
// bundle wherever it keeps it, searched for once per process
// (trust_store.h). Each setting is made every time: a pooled handle keeps
// the last request's.
Status SetTrust(CURL* handle, const std::string& configured_ca_file) {
  TrustStoreVariables variables = TrustStoreVariables::FromEnvironment();
  if (!configured_ca_file.empty()) variables.curl_ca_bundle = configured_ca_file;
  StatusOr<TrustStore> trust =
      TrustStoreSearch::ForProcess().Find(variables, PROVIDER_SYSTEM_CA_STORE);
  if (!trust.ok()) return trust.status();
  curl_easy_setopt(handle, CURLOPT_CAINFO,
                   trust->ca_file.empty() ? nullptr : trust->ca_file.c_str());
  curl_easy_setopt(handle, CURLOPT_CAPATH, trust->ca_dir.empty() ? nullptr : trust->ca_dir.c_str());
  curl_easy_setopt(handle, CURLOPT_SSL_OPTIONS,
                   static_cast<long>(trust->system_store ? CURLSSLOPT_NATIVE_CA : 0));
  return Status::Ok();
}

// The method, and the body as libcurl is to send it: from memory, or, for
// a request whose resend `guard_resend` forbids, through Exchange::Read.
void SetMethodAndBody(CURL* handle, const HttpRequest& request, bool guard_resend,
                      Exchange* exchange) {
  if (request.method == "GET" && !request.body) {
    curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
  } else {
    if (request.method != "POST") {
      curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }
    if (request.body && guard_resend) {
      exchange->upload = &*request.body;
      curl_easy_setopt(handle, CURLOPT_POST, 1L);
      curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE,
                       static_cast<curl_off_t>(request.body->size()));
      curl_easy_setopt(handle, CURLOPT_READFUNCTION, &Exchange::Read);
      curl_easy_setopt(handle, CURLOPT_READDATA, exchange);
      curl_easy_setopt(handle, CURLOPT_SEEKFUNCTION, &Exchange::Seek);
      curl_easy_setopt(handle, CURLOPT_SEEKDATA, exchange);
    } else if (request.body) {
      curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE,
                       static_cast<curl_off_t>(request.body->size()));
      curl_easy_setopt(handle, CURLOPT_POSTFIELDS, request.body->data());
    } else if (request.method == "POST") {
      curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
      curl_easy_setopt(handle, CURLOPT_POSTFIELDS, "");
    }
  }
}

// Drives the transfer on `multi` until it ends or the exchange is
// cancelled; `*done` says it ended, with the result returned.
CURLcode RunTransfer(CURLM* multi, CURL* handle, Exchange* exchange, bool* done) {
  CURLcode code = CURLE_OK;
  while (!*done) {
    int running = 0;
    if (curl_multi_perform(multi, &running) != CURLM_OK) {
      code = CURLE_FAILED_INIT;
      break;
    }
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
      if (message->msg == CURLMSG_DONE && message->easy_handle == handle) {
        code = message->data.result;
        *done = true;
      }
    }
    if (*done) break;
    if (exchange->ShouldEnd()) break;
    // A wait that libcurl's own timer does not cut short, and that ends
    // with nothing from the server, is a whole wait unheard.
    long own_timer = -1;
    curl_multi_timeout(multi, &own_timer);
    const bool whole_wait = own_timer < 0 || own_timer >= kCancelPollInterval.count();
    int active = 0;
    if (curl_multi_poll(multi, nullptr, 0, static_cast<int>(kCancelPollInterval.count()),
                        &active) != CURLM_OK) {
      code = CURLE_FAILED_INIT;
      break;
    }
    // Still in the handshake and unheard: the pool looks whether our own
    // idle connections hold the server's threads.
    if (whole_wait && active == 0 && exchange->pool != nullptr && exchange->pooled->fresh) {
      exchange->pool->HandshakeQuiet(exchange->pooled);
    }
  }
  return code;
}

// The error of an exchange that a callback stopped or libcurl failed, and
// how it ended as far as retrying goes.
Status FailureOf(const Exchange& exchange, CURLcode code, const char* error_text,
                 const std::string& failure_prefix, AttemptEnd* end) {
  if (exchange.was_cancelled != Cancellation::kNone) return exchange.CancelledError(failure_prefix);
  if (exchange.body_too_large) {
    return Status::Error(StatusCode::kInternal, failure_prefix +
                                                    "response body larger than the limit of " +
                                                    std::to_string(exchange.max_body) + " bytes");
  }
  if (exchange.out_of_memory) {
    return Status::Error(StatusCode::kInternal,
                         failure_prefix + "out of memory reading the answer");
  }
  if (exchange.bad_redirect) {
    return Status::Error(StatusCode::kInternal,
                         failure_prefix + "redirect to an unreadable location " +
                             base::Quote(RedactPassword(exchange.refused_redirect)) + " refused");
  }
  if (!exchange.refused_redirect.empty()) {
    return Status::Error(
        StatusCode::kPermissionDenied,
        failure_prefix + "redirect to " + base::Quote(RedactPassword(exchange.refused_redirect)) +
            " refused: redirects are followed only to the same scheme, host and port, "
            "since the request's headers (the API key) would go along");
  }
  *end = AttemptEndOf(code, exchange.sends);
  std::string cause = error_text[0] != '\0' ? error_text : curl_easy_strerror(code);
  if (code == CURLE_SEND_FAIL_REWIND) cause = "connection closed before any answer came";
  return Status::Error(CodeOf(code), failure_prefix + cause);
}

}  // namespace

struct HttpTransport::Impl {
  HttpTransportOptions options;
  SystemRetryTimer system_timer;
  RetryTimer* timer = nullptr;  // options.retry_timer, else system_timer
  CURLSH* share = nullptr;
  std::mutex share_locks[CURL_LOCK_DATA_LAST];
  std::unique_ptr<ConnectionPool> pool;
  std::atomic<std::size_t> connections_opened{0};
  std::atomic<std::size_t> connections_reopened{0};

  static void Lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<Impl*>(user)->share_locks[data].lock();
  }
  static void Unlock(CURL*, curl_lock_data data, void* user) {
    static_cast<Impl*>(user)->share_locks[data].unlock();
  }

  // Hands the handle back to the pool on every way out of a request.
  class Lease {
   public:
    Lease(Impl* impl, PooledHandle* handle) : impl_(impl), handle_(handle) {}
    ~Lease() {
      // The handle must not keep pointers into the request's frame while idle.
      curl_easy_setopt(handle_->easy, CURLOPT_ERRORBUFFER, nullptr);
      curl_easy_setopt(handle_->easy, CURLOPT_HTTPHEADER, nullptr);
      // Closing an idle connection writes verbose lines too.
      curl_easy_setopt(handle_->easy, CURLOPT_VERBOSE, 0L);
      curl_easy_setopt(handle_->easy, CURLOPT_DEBUGDATA, nullptr);
      impl_->pool->Return(*handle_, impl_->options.reuse_connections);
    }
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;

   private:
    Impl* impl_;
    PooledHandle* handle_;
  };
};

HttpTransport::HttpTransport(HttpTransportOptions options) : impl_(new Impl) {
  InitCurlOnce();
  impl_->options = std::move(options);
  impl_->timer =
      impl_->options.retry_timer != nullptr ? impl_->options.retry_timer : &impl_->system_timer;
  ConnectionPoolOptions pool_options;
  pool_options.max_connections = std::max<std::size_t>(impl_->options.max_connections, 1);
  pool_options.max_idle = impl_->options.reuse_connections ? impl_->options.max_idle_handles : 0;
  pool_options.linger =
      impl_->options.reuse_connections ? impl_->options.idle_linger : std::chrono::milliseconds(0);
  impl_->pool = std::make_unique<ConnectionPool>(pool_options);
  if (impl_->options.reuse_connections) {
    // Connections themselves stay with their handle: libcurl does not
    // support one connection cache shared by concurrent threads.
    impl_->share = curl_share_init();
    curl_share_setopt(impl_->share, CURLSHOPT_LOCKFUNC, &Impl::Lock);
    curl_share_setopt(impl_->share, CURLSHOPT_UNLOCKFUNC, &Impl::Unlock);
    curl_share_setopt(impl_->share, CURLSHOPT_USERDATA, impl_);
    curl_share_setopt(impl_->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(impl_->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  }
}

HttpTransport::~HttpTransport() {
  impl_->pool.reset();
  if (impl_->share != nullptr) curl_share_cleanup(impl_->share);
  delete impl_;
}

namespace {
std::atomic<HttpTransport*> shared_made{nullptr};
}  // namespace

HttpTransport& HttpTransport::Shared() {
  static HttpTransport* const shared = [] {
    auto* made = new HttpTransport();
    shared_made.store(made);
    // Registered after libcurl set up the TLS library, so it runs before
    // that library's own exit handlers: the pool's reaper must not be
    // closing a connection while they free what it uses.
    std::atexit([] { Shared().impl_->pool->StopReaper(); });
    return made;
  }();
  return *shared;
}

std::size_t HttpTransport::IdleHandles() const { return impl_->pool->Idle(); }

std::size_t HttpTransport::ConnectionsOpened() const { return impl_->connections_opened.load(); }

HttpTransport::ConnectionCounts HttpTransport::Connections() const {
  const ConnectionPoolCounts pool = impl_->pool->Counts();
  ConnectionCounts counts;
  counts.opened = impl_->connections_opened.load();
  counts.reopened = impl_->connections_reopened.load();
  counts.closed_lingering = pool.closed_lingering;
  counts.closed_quiet = pool.closed_quiet;
  counts.closed_on_return = pool.closed_on_return;
  counts.idle = pool.idle;
  return counts;
}

HttpTransport* HttpTransport::SharedIfMade() { return shared_made.load(); }

namespace {

std::string FailurePrefix(const HttpRequest& request) {
  return CapitalisedMethod(request.method) + " " + base::Quote(RedactPassword(request.url)) + ": ";
}

// The error of a request that a stop or the deadline ended between two
// attempts (or as a later attempt waited to go): for a write that an earlier
// attempt may have carried out, its outcome is unknown.
Status StoppedBetweenAttempts(const HttpRequest& request, Cancellation why,
                              bool earlier_may_have_reached) {
  if (why == Cancellation::kDeadlineExceeded) {
    return Status::Error(StatusCode::kDeadlineExceeded,
                         FailurePrefix(request) + "context deadline exceeded");
  }
  if (earlier_may_have_reached && IsWrite(request.method)) {
    return Status::Error(StatusCode::kOutcomeUnknown,
                         FailurePrefix(request) +
                             "the run was stopped before the request was sent again; an earlier "
                             "attempt may have reached the service, so its outcome is unknown");
  }
  return Status::Error(StatusCode::kCancelled, FailurePrefix(request) + "context canceled");
}

Cancellation PollCancellation(const HttpRequest& request) {
  if (!request.cancelled) return Cancellation::kNone;
  try {
    return request.cancelled();
  } catch (...) {
    return Cancellation::kCancelled;
  }
}

// The line that tells the caller's log what is retried, why and when.
std::string RetryLine(const HttpRequest& request, const HttpTransport::Attempt& failed, int attempt,
                      std::chrono::milliseconds wait) {
  const std::string why = failed.result.ok() ? "status " + std::to_string(failed.result->status)
                                             : failed.result.status().message();
  return CapitalisedMethod(request.method) + " " + base::Quote(RedactPassword(request.url)) +
         ": attempt " + std::to_string(attempt) + " of " +
         std::to_string(request.retry.max_attempts) + " failed (" + why + "); retrying in " +
         Seconds(wait);
}

}  // namespace

StatusOr<HttpResponse> HttpTransport::Send(const HttpRequest& request) {
  const RetryPolicy& policy = request.retry;
  RetryTimer& timer = *impl_->timer;
  const auto started = timer.Now();
  // What is left of the request's own limit; zero stays "none".
  auto remaining = [&]() -> std::chrono::milliseconds {
    if (request.timeout.count() == 0) return request.timeout;
    const auto left =
        request.timeout - std::chrono::ceil<std::chrono::milliseconds>(timer.Now() - started);
    // Zero would read as no limit at all.
    return std::max(left, std::chrono::milliseconds(1));
  };
  int sent = 0;  // times the request went out so far
  // An earlier attempt went out and no answer said that it was not carried
  // out: a write may have been done.
  bool may_have_reached = false;
  for (int attempt = 1;; ++attempt) {
    Attempt outcome = SendOnce(request, remaining());
    sent += outcome.sends;
    if (outcome.result.ok()) outcome.result->times_sent = sent;
    if (!outcome.result.ok() && outcome.result.status().code() == StatusCode::kCancelled) {
      // Stopped before this attempt went out.
      return StoppedBetweenAttempts(request, Cancellation::kCancelled, may_have_reached);
    }
    // The result when this attempt is the last: a write that went out and
    // got no answer may have been carried out, whatever broke.
    auto last = [&outcome, &request]() -> StatusOr<HttpResponse> {
      if (outcome.end == AttemptEnd::kNoAnswer && IsWrite(request.method)) {
        return Status::Error(StatusCode::kOutcomeUnknown, outcome.result.status().message());
      }
      return std::move(outcome.result);
    };
    if (!policy.Retries()) return last();
    if (outcome.end == AttemptEnd::kNoAnswer && !request.repeatable) {
      // The service may have carried it out; sending it again could make a
      // second object, so the caller must look before trying again.
      const Status& lost = outcome.result.status();
      return Status::Error(StatusCode::kOutcomeUnknown,
                           lost.message() +
                               " (the request may have reached the service, so its "
                               "outcome is unknown; it was not sent again)");
    }
    const long status = outcome.result.ok() ? outcome.result->status : 0;
    if (attempt >= policy.max_attempts || !ShouldRetry(outcome.end, status, request.repeatable)) {
      return last();
    }
    if (outcome.result.ok() && request.answer_is_final &&
        request.answer_is_final(*outcome.result)) {
      return std::move(outcome.result);
    }
    std::chrono::milliseconds wait = BackoffDelay(policy, attempt, timer.Jitter());
    if (outcome.result.ok()) {
      if (auto asked = RetryAfterDelay(outcome.result->retry_after, timer.WallClock(), policy)) {
        wait = *asked;
      }
    }
    const auto waited_until = timer.Now() + wait - started;
    if (waited_until > policy.max_total) return last();
    // A retry that would start with none of the request's time left is no
    // retry; zero would read as no limit at all.
    if (request.timeout.count() != 0 && waited_until >= request.timeout) return last();
    if (outcome.end == AttemptEnd::kNoAnswer ||
        (outcome.end == AttemptEnd::kAnswered && status != 429 && status != 503)) {
      may_have_reached = true;
    }
    // Nothing is sent again after a stop, and no wait starts for it.
    if (const Cancellation now = PollCancellation(request); now != Cancellation::kNone) {
      return StoppedBetweenAttempts(request, now, may_have_reached);
    }
    if (request.on_retry) request.on_retry(RetryLine(request, outcome, attempt, wait));
    const Cancellation cancelled = WaitUnlessCancelled(timer, wait, request.cancelled);
    if (cancelled != Cancellation::kNone) {
      return StoppedBetweenAttempts(request, cancelled, may_have_reached);
    }
  }
}

HttpTransport::Attempt HttpTransport::SendOnce(const HttpRequest& request,
                                               std::chrono::milliseconds timeout) {
  AttemptEnd end = AttemptEnd::kFinal;
  int sends = 0;
  try {
    StatusOr<HttpResponse> result = Perform(request, timeout, &end, &sends);
    return Attempt{std::move(result), end, sends};
  } catch (const std::bad_alloc&) {
    return Attempt{Status::Error(StatusCode::kInternal,
                                 CapitalisedMethod(request.method) + " request: out of memory"),
                   AttemptEnd::kFinal, sends};
  }
}

StatusOr<HttpResponse> HttpTransport::Perform(const HttpRequest& request,
                                              std::chrono::milliseconds timeout, AttemptEnd* end,
                                              int* sends) {
  *end = AttemptEnd::kFinal;
  *sends = 0;
  const std::string failure_prefix = FailurePrefix(request);
  // libcurl would guess "http" for a URL without scheme and send the
  // request, credentials included, in the clear: only explicit HTTP(S) goes.
  std::string scheme;
  if (size_t colon = request.url.find(':');
      colon != std::string::npos && request.url.find_first_of("/?#") > colon) {
    scheme = Lower(request.url.substr(0, colon));
  }
  if (scheme != "http" && scheme != "https") {
    return Status::Error(StatusCode::kInvalidArgument,
                         failure_prefix + "unsupported protocol scheme " + base::Quote(scheme));
  }
  const bool https = scheme == "https";
  // Checked before anything is sent, as a line break in a value (a pasted
  // key with its newline) would end the header early or inject another.
  for (const auto& [name, value] : request.headers) {
    if (!ValidHeaderName(name)) {
      return Status::Error(
          StatusCode::kInvalidArgument,
          failure_prefix + "net/http: invalid header field name " + base::Quote(name));
    }
    if (!ValidHeaderValue(value)) {
      return Status::Error(
          StatusCode::kInvalidArgument,
          failure_prefix + "net/http: invalid header field value for " + base::Quote(name));
    }
  }

  HttpResponse response;
  Exchange exchange;
  exchange.response = &response;
  exchange.max_body = impl_->options.max_body_bytes;
  exchange.cancelled = request.cancelled ? &request.cancelled : nullptr;
  exchange.is_write = IsWrite(request.method);
  exchange.stop_grace = impl_->options.stop_grace;
  exchange.current_url = request.url;
  exchange.origin = Origin(request.url, "", nullptr);
  if (exchange.origin.empty()) {
    // libcurl will refuse it too and say why; no redirect can be judged.
    exchange.origin = "?";
  }
  if (exchange.ShouldEnd()) return exchange.CancelledError(failure_prefix);

  std::unique_ptr<curl_slist, SlistDeleter> headers;
  auto add_header = [&headers](const std::string& line) {
    curl_slist* grown = curl_slist_append(headers.get(), line.c_str());
    if (grown == nullptr) throw std::bad_alloc();
    headers.release();
    headers.reset(grown);
  };
  for (const auto& [name, value] : request.headers) {
    // "Name;" is libcurl's way of sending a header with an empty value.
    add_header(value.empty() ? name + ";" : name + ": " + value);
  }
  add_header("Expect:");  // no 100-continue round trip for large bodies

  // Waiting for a connection counts against the attempt's time.
  const auto started = std::chrono::steady_clock::now();
  bool out_of_time = false;
  auto give_up = [&] {
    out_of_time = timeout.count() > 0 && std::chrono::steady_clock::now() - started >= timeout;
    return out_of_time || exchange.ShouldEnd();
  };
  PooledHandle pooled;
  switch (impl_->pool->Lend(give_up, kCancelPollInterval, &pooled)) {
    case ConnectionPool::LendResult::kLent:
      break;
    case ConnectionPool::LendResult::kNoMemory:
      return Status::Error(StatusCode::kInternal,
                           failure_prefix + "cannot allocate an HTTP handle");
    case ConnectionPool::LendResult::kGaveUp:
      if (!out_of_time) return exchange.CancelledError(failure_prefix);
      *end = AttemptEnd::kNotSent;
      return Status::Error(StatusCode::kDeadlineExceeded, failure_prefix + "timed out after " +
                                                              std::to_string(timeout.count()) +
                                                              " ms waiting for a free connection");
  }
  if (timeout.count() > 0) {
    const auto waited =
        std::chrono::ceil<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    // Zero would read as no limit at all.
    timeout = std::max(timeout - waited, std::chrono::milliseconds(1));
  }
  const bool made_for_this = pooled.fresh;
  char error_text[CURL_ERROR_SIZE] = {0};
  Impl::Lease lease(impl_, &pooled);
  CURL* handle = pooled.easy;
  exchange.pool = impl_->pool.get();
  exchange.pooled = &pooled;

  curl_easy_setopt(handle, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error_text);
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  // The URL goes out exactly as written, dot segments included.
  curl_easy_setopt(handle, CURLOPT_PATH_AS_IS, 1L);
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(handle, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, https ? "https" : "http");
  curl_easy_setopt(handle, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &Exchange::Body);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &exchange);
  curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, &Exchange::Header);
  curl_easy_setopt(handle, CURLOPT_HEADERDATA, &exchange);
  curl_easy_setopt(handle, CURLOPT_PREREQFUNCTION, &Exchange::BeforeSend);
  curl_easy_setopt(handle, CURLOPT_PREREQDATA, &exchange);
  // Verbose output goes to Exchange::Debug only, which counts what was
  // written: whether a write has left decides what a stop may end.
  curl_easy_setopt(handle, CURLOPT_DEBUGFUNCTION, &Exchange::Debug);
  curl_easy_setopt(handle, CURLOPT_DEBUGDATA, &exchange);
  curl_easy_setopt(handle, CURLOPT_VERBOSE, 1L);
  curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, &Exchange::Progress);
  curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &exchange);
  curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
  if (impl_->share != nullptr) curl_easy_setopt(handle, CURLOPT_SHARE, impl_->share);
  // libcurl sends a request again by itself when a kept-alive connection
  // closes before a byte of answer, and the service may have carried the
  // first copy out: a create must never go twice. A body libcurl cannot
  // rewind turns that resend into a failure (Exchange::Seek), and the create
  // still takes one round trip on a warm connection; without a body only a
  // fresh connection, which has no such second chance, is safe.
  // A GET is safe to repeat by its nature, whatever the caller says.
  const bool guard_resend =
      !request.repeatable && request.method != "GET" && impl_->options.reuse_connections;
  if (!impl_->options.reuse_connections) {
    curl_easy_setopt(handle, CURLOPT_FRESH_CONNECT, 1L);
    curl_easy_setopt(handle, CURLOPT_FORBID_REUSE, 1L);
  } else if (guard_resend && !request.body) {
    curl_easy_setopt(handle, CURLOPT_FRESH_CONNECT, 1L);
  }

  if (https) {
    Status trusted = SetTrust(handle, impl_->options.ca_file);
    if (!trusted.ok()) return Status::Error(trusted.code(), failure_prefix + trusted.message());
  }

  SetMethodAndBody(handle, request, guard_resend, &exchange);

  // The multi interface instead of curl_easy_perform, which waits up to a
  // second between looks at the progress callback: a cancelled request ends
  // within kCancelPollInterval.
  if (curl_multi_add_handle(pooled.multi, handle) != CURLM_OK) {
    return Status::Error(StatusCode::kInternal, failure_prefix + "cannot start the HTTP transfer");
  }
  bool done = false;
  const CURLcode code = RunTransfer(pooled.multi, handle, &exchange, &done);
  curl_multi_remove_handle(pooled.multi, handle);
  *sends = exchange.sends;
  long connects = 0;
  if (curl_easy_getinfo(handle, CURLINFO_NUM_CONNECTS, &connects) == CURLE_OK && connects > 0) {
    impl_->connections_opened += static_cast<std::size_t>(connects);
    impl_->connections_reopened +=
        static_cast<std::size_t>(made_for_this ? connects - 1 : connects);
  }
  if (done && code == CURLE_OK) {
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &response.status);
  }

  if (exchange.Stopped() || code != CURLE_OK) {
    return FailureOf(exchange, code, error_text, failure_prefix, end);
  }
  *end = AttemptEnd::kAnswered;
  return response;
}

}  // namespace client
