#include "pkg/client/http_transport.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string_view>

#include "base/quote.h"
#include "base/thread_annotations.h"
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

// How a libcurl failure bears on retrying: whether the request can have
// left at all.
AttemptEnd AttemptEndOf(CURLcode code) {
  switch (code) {
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SSL_CONNECT_ERROR:
      // No connection, or no TLS on it: no byte of the request went out.
      return AttemptEnd::kNotSent;
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_HTTP2:
    case CURLE_PARTIAL_FILE:
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_GOT_NOTHING:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_HTTP2_STREAM:
      return AttemptEnd::kNoAnswer;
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

  bool CheckCancelled() {
    if (was_cancelled != Cancellation::kNone) return true;
    if (cancelled == nullptr || !*cancelled) return false;
    try {
      was_cancelled = (*cancelled)();
    } catch (...) {
      // A check that fails cannot say the caller still wants the answer.
      was_cancelled = Cancellation::kCancelled;
    }
    return was_cancelled != Cancellation::kNone;
  }

  // The error of a request the caller no longer wants.
  Status CancelledError(const std::string& failure_prefix) const {
    if (was_cancelled == Cancellation::kDeadlineExceeded) {
      return Status::Error(StatusCode::kDeadlineExceeded,
                           failure_prefix + "context deadline exceeded");
    }
    return Status::Error(StatusCode::kCancelled, failure_prefix + "context canceled");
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
    return static_cast<Exchange*>(user)->CheckCancelled() ? 1 : 0;
  }
};

}  // namespace

struct HttpTransport::Impl {
  HttpTransportOptions options;
  SystemRetryTimer system_timer;
  RetryTimer* timer = nullptr;  // options.retry_timer, else system_timer
  CURLSH* share = nullptr;
  std::mutex share_locks[CURL_LOCK_DATA_LAST];
  mutable std::mutex idle_mutex;
  // Each handle runs in a multi handle of its own, which keeps the handle's
  // connections alive between requests and lets a request be polled for
  // cancellation while it waits.
  struct Handle {
    CURL* easy = nullptr;
    CURLM* multi = nullptr;
  };
  std::vector<Handle> idle GUARDED_BY(idle_mutex);

  static void Lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<Impl*>(user)->share_locks[data].lock();
  }
  static void Unlock(CURL*, curl_lock_data data, void* user) {
    static_cast<Impl*>(user)->share_locks[data].unlock();
  }

  static void Destroy(Handle handle) {
    if (handle.easy != nullptr) curl_easy_cleanup(handle.easy);
    if (handle.multi != nullptr) curl_multi_cleanup(handle.multi);
  }

  // A handle with no options set; both parts null when out of memory.
  Handle Acquire() {
    {
      std::lock_guard<std::mutex> lock(idle_mutex);
      if (!idle.empty()) {
        Handle handle = idle.back();
        idle.pop_back();
        // Keeps the handle's live connections; clears every option.
        curl_easy_reset(handle.easy);
        return handle;
      }
    }
    Handle handle{curl_easy_init(), curl_multi_init()};
    if (handle.easy == nullptr || handle.multi == nullptr) {
      Destroy(handle);
      return {};
    }
    return handle;
  }

  void Release(Handle handle) noexcept {
    if (options.reuse_connections) {
      std::lock_guard<std::mutex> lock(idle_mutex);
      if (idle.size() < options.max_idle_handles) {
        try {
          idle.push_back(handle);
          return;
        } catch (const std::bad_alloc&) {
          // Falls through to closing it.
        }
      }
    }
    Destroy(handle);
  }

  // Hands the handle back to the pool on every way out of a request.
  class Lease {
   public:
    Lease(Impl* impl, Handle handle) : impl_(impl), handle_(handle) {}
    ~Lease() {
      if (handle_.easy == nullptr) return;
      // The handle must not keep pointers into the request's frame while idle.
      curl_easy_setopt(handle_.easy, CURLOPT_ERRORBUFFER, nullptr);
      curl_easy_setopt(handle_.easy, CURLOPT_HTTPHEADER, nullptr);
      impl_->Release(handle_);
    }
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;

   private:
    Impl* impl_;
    Handle handle_;
  };
};

HttpTransport::HttpTransport(HttpTransportOptions options) : impl_(new Impl) {
  InitCurlOnce();
  impl_->options = std::move(options);
  impl_->timer =
      impl_->options.retry_timer != nullptr ? impl_->options.retry_timer : &impl_->system_timer;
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
  for (Impl::Handle handle : impl_->idle) Impl::Destroy(handle);
  if (impl_->share != nullptr) curl_share_cleanup(impl_->share);
  delete impl_;
}

HttpTransport& HttpTransport::Shared() {
  static HttpTransport* const shared = new HttpTransport();
  return *shared;
}

std::size_t HttpTransport::IdleHandles() const {
  std::lock_guard<std::mutex> lock(impl_->idle_mutex);
  return impl_->idle.size();
}

StatusOr<HttpResponse> HttpTransport::Send(const HttpRequest& request) {
  const RetryPolicy& policy = request.retry;
  RetryTimer& timer = *impl_->timer;
  const auto started = policy.Retries() ? timer.Now() : std::chrono::steady_clock::time_point();
  for (int attempt = 1;; ++attempt) {
    AttemptEnd end = AttemptEnd::kFinal;
    StatusOr<HttpResponse> result = SendGuarded(request, &end);
    const long status = result.ok() ? result->status : 0;
    if (!policy.Retries()) return result;
    if (end == AttemptEnd::kNoAnswer && !request.repeatable) {
      // The service may have carried it out; sending it again could make a
      // second object, so the caller must look before trying again.
      return Status::Error(result.status().code(),
                           result.status().message() +
                               " (the request may have reached the service, so its outcome is "
                               "unknown; it was not sent again)");
    }
    if (attempt >= policy.max_attempts || !ShouldRetry(end, status, request.repeatable)) {
      return result;
    }
    std::chrono::milliseconds wait = BackoffDelay(policy, attempt, timer.Jitter());
    if (result.ok()) {
      if (auto asked = RetryAfterDelay(result->retry_after, timer.WallClock(), policy)) {
        wait = *asked;
      }
    }
    if (timer.Now() + wait - started > policy.max_total) return result;
    if (request.on_retry) {
      const std::string why =
          result.ok() ? "status " + std::to_string(status) : result.status().message();
      request.on_retry(CapitalisedMethod(request.method) + " " +
                       base::Quote(RedactPassword(request.url)) + ": attempt " +
                       std::to_string(attempt) + " of " + std::to_string(policy.max_attempts) +
                       " failed (" + why + "); retrying in " + Seconds(wait));
    }
    const Cancellation cancelled = WaitUnlessCancelled(timer, wait, request.cancelled);
    if (cancelled != Cancellation::kNone) {
      const std::string prefix =
          CapitalisedMethod(request.method) + " " + base::Quote(RedactPassword(request.url)) + ": ";
      if (cancelled == Cancellation::kDeadlineExceeded) {
        return Status::Error(StatusCode::kDeadlineExceeded, prefix + "context deadline exceeded");
      }
      return Status::Error(StatusCode::kCancelled, prefix + "context canceled");
    }
  }
}

StatusOr<HttpResponse> HttpTransport::SendGuarded(const HttpRequest& request, AttemptEnd* end) {
  try {
    return SendOnce(request, end);
  } catch (const std::bad_alloc&) {
    *end = AttemptEnd::kFinal;
    return Status::Error(StatusCode::kInternal,
                         CapitalisedMethod(request.method) + " request: out of memory");
  }
}

StatusOr<HttpResponse> HttpTransport::SendOnce(const HttpRequest& request, AttemptEnd* end) {
  *end = AttemptEnd::kFinal;
  const std::string failure_prefix =
      CapitalisedMethod(request.method) + " " + base::Quote(RedactPassword(request.url)) + ": ";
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
  exchange.current_url = request.url;
  exchange.origin = Origin(request.url, "", nullptr);
  if (exchange.origin.empty()) {
    // libcurl will refuse it too and say why; no redirect can be judged.
    exchange.origin = "?";
  }
  if (exchange.CheckCancelled()) return exchange.CancelledError(failure_prefix);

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

  Impl::Handle pooled = impl_->Acquire();
  if (pooled.easy == nullptr)
    return Status::Error(StatusCode::kInternal, failure_prefix + "cannot allocate an HTTP handle");
  char error_text[CURL_ERROR_SIZE] = {0};
  Impl::Lease lease(impl_, pooled);
  CURL* handle = pooled.easy;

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
  curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, &Exchange::Progress);
  curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &exchange);
  curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
  if (impl_->share != nullptr) curl_easy_setopt(handle, CURLOPT_SHARE, impl_->share);
  if (!impl_->options.reuse_connections) {
    curl_easy_setopt(handle, CURLOPT_FRESH_CONNECT, 1L);
    curl_easy_setopt(handle, CURLOPT_FORBID_REUSE, 1L);
  } else if (request.method == "POST" && !request.repeatable) {
    // libcurl sends a request again by itself when a kept-alive connection
    // closes before a byte of answer, and the service may have carried the
    // first one out: a create must never go twice. A fresh connection has no
    // such second chance. The connection is kept for later requests.
    curl_easy_setopt(handle, CURLOPT_FRESH_CONNECT, 1L);
  }

  if (https) {
    // The variables first; with none set, the system's own store on Windows
    // (the build sets PROVIDER_SYSTEM_CA_STORE there), else the
    // distribution's bundle wherever it keeps it (see trust_store.h). Each
    // setting is made every time: a pooled handle keeps the last request's.
    TrustStoreVariables variables = TrustStoreVariables::FromEnvironment();
    if (!impl_->options.ca_file.empty()) variables.curl_ca_bundle = impl_->options.ca_file;
    StatusOr<TrustStore> trust = FindTrustStore(variables, PROVIDER_SYSTEM_CA_STORE);
    if (!trust.ok()) {
      return Status::Error(trust.status().code(), failure_prefix + trust.status().message());
    }
    curl_easy_setopt(handle, CURLOPT_CAINFO,
                     trust->ca_file.empty() ? nullptr : trust->ca_file.c_str());
    curl_easy_setopt(handle, CURLOPT_CAPATH,
                     trust->ca_dir.empty() ? nullptr : trust->ca_dir.c_str());
    curl_easy_setopt(handle, CURLOPT_SSL_OPTIONS,
                     static_cast<long>(trust->system_store ? CURLSSLOPT_NATIVE_CA : 0));
  }

  if (request.method == "GET" && !request.body) {
    curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
  } else {
    if (request.method != "POST") {
      curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }
    if (request.body) {
      curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE,
                       static_cast<curl_off_t>(request.body->size()));
      curl_easy_setopt(handle, CURLOPT_POSTFIELDS, request.body->data());
    } else if (request.method == "POST") {
      curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
      curl_easy_setopt(handle, CURLOPT_POSTFIELDS, "");
    }
  }

  // The multi interface instead of curl_easy_perform, which waits up to a
  // second between looks at the progress callback: a cancelled request ends
  // within kCancelPollInterval.
  CURLcode code = CURLE_OK;
  if (curl_multi_add_handle(pooled.multi, handle) != CURLM_OK) {
    return Status::Error(StatusCode::kInternal, failure_prefix + "cannot start the HTTP transfer");
  }
  bool done = false;
  while (!done) {
    int running = 0;
    if (curl_multi_perform(pooled.multi, &running) != CURLM_OK) {
      code = CURLE_FAILED_INIT;
      break;
    }
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(pooled.multi, &queued)) {
      if (message->msg == CURLMSG_DONE && message->easy_handle == handle) {
        code = message->data.result;
        done = true;
      }
    }
    if (done) break;
    if (exchange.CheckCancelled()) break;
    if (curl_multi_poll(pooled.multi, nullptr, 0, static_cast<int>(kCancelPollInterval.count()),
                        nullptr) != CURLM_OK) {
      code = CURLE_FAILED_INIT;
      break;
    }
  }
  curl_multi_remove_handle(pooled.multi, handle);
  if (done && code == CURLE_OK) {
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &response.status);
  }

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
  if (code != CURLE_OK) {
    *end = AttemptEndOf(code);
    std::string cause = error_text[0] != '\0' ? error_text : curl_easy_strerror(code);
    return Status::Error(CodeOf(code), failure_prefix + cause);
  }
  *end = AttemptEnd::kAnswered;
  return response;
}

}  // namespace client
