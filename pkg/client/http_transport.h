// HttpTransport: sends one HTTP(S) request and returns the status and body.
//
// A transport owns a pool of reusable libcurl handles, and each pooled
// handle keeps its connections alive, so consecutive requests to one host
// reuse a connection instead of paying a TCP and TLS handshake each. DNS
// answers and TLS sessions are shared between all handles of a transport.
//
// Settings users expect from command-line HTTP tools apply: the proxy
// variables (http_proxy, https_proxy, no_proxy, all_proxy), the system
// trust store, and the CA-bundle variables CURL_CA_BUNDLE and SSL_CERT_FILE
// (and SSL_CERT_DIR), read at every request.
//
// Limits that keep a hostile or broken answer from harming the caller:
//   - Redirects are followed at most 10 times, and only to the same scheme,
//     host and port as the request: the request's headers (the API key among
//     them) go along on a redirect, so a redirect anywhere else is refused.
//   - The body is capped (HttpTransportOptions::max_body_bytes, counted after
//     decompression), so a small compressed answer cannot inflate without end.
//   - A header name or value holding a line break or another control byte is
//     refused before anything is sent: it would inject headers.
//   - A password in the URL is written as "***" in every error text.
//
// Thread-safety: Send may be called from any number of threads at once.
#ifndef PKG_CLIENT_HTTP_TRANSPORT_H_
#define PKG_CLIENT_HTTP_TRANSPORT_H_

#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "pkg/client/status.h"

namespace client {

// Whether the caller still wants a request's answer, and if not, why.
enum class Cancellation {
  kNone,              // the request goes on
  kCancelled,         // stopped by the caller (Terraform's Stop)
  kDeadlineExceeded,  // the caller's deadline has passed
};

struct HttpRequest {
  std::string method = "GET";  // upper case: "GET", "POST", "DELETE", ...
  std::string url;
  // Sent in this order; an empty value is sent as an empty header.
  std::vector<std::pair<std::string, std::string>> headers;
  // Sent with its length when present; absent means no body at all.
  std::optional<std::string> body;
  // Limit for the whole exchange; zero means none.
  std::chrono::milliseconds timeout{0};
  // Polled while the request runs, at least every kCancelPollInterval;
  // once it returns anything but kNone the request is aborted and fails
  // with `Method "URL": context canceled` (kCancelled) or `Method "URL":
  // context deadline exceeded` (kDeadlineExceeded). Empty: the request runs
  // to its end.
  std::function<Cancellation()> cancelled;
};

// How long a cancelled request may keep running before it notices.
inline constexpr std::chrono::milliseconds kCancelPollInterval{50};

// The default cap on a response body: far above any real answer (a listing
// of 100,000 rules is about 40 MB).
inline constexpr std::size_t kDefaultMaxBodyBytes = std::size_t{256} << 20;

struct HttpResponse {
  long status = 0;
  std::string body;
};

struct HttpTransportOptions {
  // Trusted CA certificates (PEM file); empty means the CA-bundle
  // variables, then the system store.
  std::string ca_file;
  // False opens a new connection for every request and closes it after.
  bool reuse_connections = true;
  // Idle handles (and so connections per host) kept for reuse.
  std::size_t max_idle_handles = 16;
  // A longer body (after decompression) fails the request with
  // `Method "URL": response body larger than the limit of N bytes`.
  std::size_t max_body_bytes = kDefaultMaxBodyBytes;
};

class HttpTransport {
 public:
  explicit HttpTransport(HttpTransportOptions options = {});
  ~HttpTransport();
  HttpTransport(const HttpTransport&) = delete;
  HttpTransport& operator=(const HttpTransport&) = delete;

  // The process-wide transport that the service client and the data source
  // share; created on first use and never destroyed.
  static HttpTransport& Shared();

  // Any status counts as an answer. A failure to connect, to agree on TLS,
  // to send or to receive, a time-out, a cancellation or a limit above, is an
  // error whose text is `Method "URL": cause` with the method capitalised
  // like "Get" (and the URL's password as "***"). Its code says what kind:
  //   kUnavailable       no answer: resolving, connecting, TLS, sending,
  //                      receiving
  //   kCancelled         HttpRequest::cancelled said kCancelled
  //   kDeadlineExceeded  HttpRequest::cancelled said kDeadlineExceeded, or
  //                      the request's own timeout passed
  //   kInvalidArgument   a request that cannot go out as given: no HTTP(S)
  //                      scheme, a bad header, a URL libcurl refuses
  //   kPermissionDenied  a redirect to another origin, which is refused
  //   kInternal          an unreadable redirect, a body over the limit, no
  //                      memory, a libcurl failure of its own
  StatusOr<HttpResponse> Send(const HttpRequest& request);

  // Handles waiting in the pool for the next request (for tests: every
  // request, failed or not, hands its handle back).
  std::size_t IdleHandles() const;

 private:
  StatusOr<HttpResponse> SendOnce(const HttpRequest& request);

  struct Impl;
  Impl* impl_;  // owned
};

}  // namespace client

#endif  // PKG_CLIENT_HTTP_TRANSPORT_H_
