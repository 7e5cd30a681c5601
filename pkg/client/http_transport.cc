#include "pkg/client/http_transport.h"

#include <curl/curl.h>

#include <cctype>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "base/quote.h"

namespace client {
namespace {

void InitCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

size_t AppendBody(char* data, size_t size, size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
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

const char* FirstEnv(const char* a, const char* b) {
  const char* value = std::getenv(a);
  if (value != nullptr && *value != '\0') return value;
  value = b != nullptr ? std::getenv(b) : nullptr;
  return value != nullptr && *value != '\0' ? value : nullptr;
}

struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

}  // namespace

struct HttpTransport::Impl {
  HttpTransportOptions options;
  CURLSH* share = nullptr;
  std::mutex share_locks[CURL_LOCK_DATA_LAST];
  std::mutex idle_mutex;
  std::vector<CURL*> idle;  // guarded by idle_mutex

  static void Lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<Impl*>(user)->share_locks[data].lock();
  }
  static void Unlock(CURL*, curl_lock_data data, void* user) {
    static_cast<Impl*>(user)->share_locks[data].unlock();
  }

  CURL* Acquire() {
    {
      std::lock_guard<std::mutex> lock(idle_mutex);
      if (!idle.empty()) {
        CURL* handle = idle.back();
        idle.pop_back();
        // Keeps the handle's live connections; clears every option.
        curl_easy_reset(handle);
        return handle;
      }
    }
    return curl_easy_init();
  }

  void Release(CURL* handle) {
    if (options.reuse_connections) {
      std::lock_guard<std::mutex> lock(idle_mutex);
      if (idle.size() < options.max_idle_handles) {
        idle.push_back(handle);
        return;
      }
    }
    curl_easy_cleanup(handle);
  }
};

HttpTransport::HttpTransport(HttpTransportOptions options) : impl_(new Impl) {
  InitCurlOnce();
  impl_->options = std::move(options);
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
  for (CURL* handle : impl_->idle) curl_easy_cleanup(handle);
  if (impl_->share != nullptr) curl_share_cleanup(impl_->share);
  delete impl_;
}

HttpTransport& HttpTransport::Shared() {
  static HttpTransport* const shared = new HttpTransport();
  return *shared;
}

StatusOr<HttpResponse> HttpTransport::Send(const HttpRequest& request) {
  const std::string failure_prefix = CapitalisedMethod(request.method) + " " + base::Quote(request.url) + ": ";
  // libcurl would guess "http" for a URL without scheme and send the
  // request, credentials included, in the clear: only explicit HTTP(S) goes.
  std::string scheme;
  if (size_t colon = request.url.find(':'); colon != std::string::npos &&
                                            request.url.find_first_of("/?#") > colon) {
    scheme = request.url.substr(0, colon);
    for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  if (scheme != "http" && scheme != "https") {
    return Status::Error(failure_prefix + "unsupported protocol scheme " + base::Quote(scheme));
  }
  const bool https = scheme == "https";
  CURL* handle = impl_->Acquire();
  if (handle == nullptr) return Status::Error(failure_prefix + "cannot allocate an HTTP handle");

  std::unique_ptr<curl_slist, SlistDeleter> headers;
  auto add_header = [&headers](const std::string& line) {
    curl_slist* grown = curl_slist_append(headers.get(), line.c_str());
    if (grown != nullptr) {
      headers.release();
      headers.reset(grown);
    }
  };
  for (const auto& [name, value] : request.headers) {
    // "Name;" is libcurl's way of sending a header with an empty value.
    add_header(value.empty() ? name + ";" : name + ": " + value);
  }
  add_header("Expect:");  // no 100-continue round trip for large bodies

  HttpResponse response;
  char error_text[CURL_ERROR_SIZE] = {0};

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
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &AppendBody);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &response.body);
  curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
  if (impl_->share != nullptr) curl_easy_setopt(handle, CURLOPT_SHARE, impl_->share);
  if (!impl_->options.reuse_connections) {
    curl_easy_setopt(handle, CURLOPT_FRESH_CONNECT, 1L);
    curl_easy_setopt(handle, CURLOPT_FORBID_REUSE, 1L);
  }

  const char* ca_file = !impl_->options.ca_file.empty()
                            ? impl_->options.ca_file.c_str()
                            : FirstEnv("CURL_CA_BUNDLE", "SSL_CERT_FILE");
  if (ca_file != nullptr) curl_easy_setopt(handle, CURLOPT_CAINFO, ca_file);
  if (const char* ca_dir = FirstEnv("SSL_CERT_DIR", nullptr); ca_dir != nullptr) {
    curl_easy_setopt(handle, CURLOPT_CAPATH, ca_dir);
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

  CURLcode code = curl_easy_perform(handle);
  if (code == CURLE_OK) {
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &response.status);
  }
  // The handle must not keep pointers into this call's frame while idle.
  curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, nullptr);
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, nullptr);
  impl_->Release(handle);

  if (code != CURLE_OK) {
    std::string cause = error_text[0] != '\0' ? error_text : curl_easy_strerror(code);
    return Status::Error(failure_prefix + cause);
  }
  return response;
}

}  // namespace client
