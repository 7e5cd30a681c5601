// HttpTransport: sends one HTTP(S) request and returns the status and body.
//
// A transport owns a pool of reusable libcurl handles, each holding at most
// one kept-alive connection, so consecutive requests to one host reuse a
// connection instead of paying a TCP and TLS handshake each. DNS answers
// and TLS sessions are shared between all handles of a transport.
//
// The pool (connection_pool.h) is careful with connections, since many
// servers give each open connection a thread of a fixed pool, and idle
// connections held by a client starve everyone else's new ones: at most
// eight are open at once (requests beyond wait for one and reuse it), two
// stay open while the transport lives, and the others only as long as
// requests keep coming (HttpTransportOptions).
//
// Settings users expect from command-line HTTP tools apply: the proxy
// variables (http_proxy, https_proxy, no_proxy, all_proxy), the system
// trust store (searched for once per process), and the CA-bundle variables
// CURL_CA_BUNDLE and SSL_CERT_FILE (and SSL_CERT_DIR), read at every
// request.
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
// What a stop (Cancellation::kCancelled, Terraform's Stop) ends: whatever
// can end without losing track of a change to the service.
//   - Nothing new goes out: no first attempt, no retry, no resend by
//     libcurl, no redirect followed.
//   - Waits end at once: for a free connection, between attempts, and for
//     the answer to a read (GET, HEAD).
//   - A write (any other method) that has not written a byte ends at once:
//     it changed nothing.
//   - A write of which a byte was written, as libcurl reports what it wrote,
//     runs on to its answer, which is the result as usual: a create's answer
//     carries the new object's id, and the caller can record it. It ends
//     after HttpTransportOptions::stop_grace from the stop, as kOutcomeUnknown.
// The deadline (Cancellation::kDeadlineExceeded) and the request's own
// timeout end everything at once.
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

#include "pkg/client/cancellation.h"
#include "pkg/client/retry_policy.h"
#include "pkg/client/retry_timer.h"
#include "pkg/client/status.h"

namespace client {

// The default cap on a response body: far above any real answer (a listing
// of 100,000 rules is about 40 MB).
inline constexpr std::size_t kDefaultMaxBodyBytes = std::size_t{256} << 20;

// How long a write that has gone out may run on after a stop. The service
// answers a write in well under a second, and a slow one (a compute group
// delete that takes its cloud resources along) in a few; 30 s lets those
// finish and be recorded. It is also the longest a user at a terminal should
// wait for Ctrl-C to end a run (a second Ctrl-C makes Terraform exit at once),
// and the grace that container platforms give a stopped job before they kill
// it (Kubernetes' default termination grace period).
inline constexpr std::chrono::milliseconds kDefaultStopGrace{30000};

struct HttpResponse {
  long status = 0;
  std::string body;
  // The answer's Retry-After header, empty when it had none.
  std::string retry_after;
  // Times the request went out, this answer's time included: retries and
  // libcurl's own resends on a new connection count, redirects do not. Above
  // 1, the answer may meet the work of an earlier copy whose answer was lost.
  int times_sent = 1;
};

struct HttpRequest {
  std::string method = "GET";  // upper case: "GET", "POST", "DELETE", ...
  std::string url;
  // Sent in this order; an empty value is sent as an empty header.
  std::vector<std::pair<std::string, std::string>> headers;
  // Sent with its length when present; absent means no body at all.
  std::optional<std::string> body;
  // Limit for the whole of Send, retries and the waits between them
  // included: each attempt gets what remains of it, and a retry whose wait
  // would use it up is not made. Zero means none.
  std::chrono::milliseconds timeout{0};
  // Polled while the request runs, at least every kCancelPollInterval.
  // kDeadlineExceeded aborts the request at once: `Method "URL": context
  // deadline exceeded` (kDeadlineExceeded). kCancelled, a stop, aborts it
  // unless it is a write that has gone out (see the top of this file):
  // `Method "URL": context canceled` (kCancelled; for a write, nothing was
  // sent). Empty: the request runs to its end.
  std::function<Cancellation()> cancelled;

  // Whether sending the request twice does no more than sending it once
  // (a read, a delete, an update of a known object); it decides which
  // failures `retry` may repeat it after (retry_policy.h).
  //
  // libcurl silently sends a request again when a kept-alive connection
  // drops without a byte of answer, and that must not happen to a request
  // that is not repeatable: its body is handed to libcurl in a form it
  // cannot rewind, so that such a resend fails instead (as kUnavailable,
  // outcome unknown), and a non-repeatable request without a body goes on a
  // fresh connection.
  bool repeatable = false;
  // The default sends the request once.
  RetryPolicy retry;
  // Asked about an answer that `retry` would send the request again after
  // (a 503, say); true keeps that answer as the result. The caller knows
  // what a body means: an answer that says the work was done must not make
  // the work be done twice. Empty: the status alone decides.
  std::function<bool(const HttpResponse& answer)> answer_is_final;
  // Told, before each wait, the line that says what is retried and why.
  std::function<void(const std::string& line)> on_retry;
};

struct HttpTransportOptions {
  // Trusted CA certificates (PEM file); empty means the CA-bundle
  // variables, then the system store.
  std::string ca_file;
  // False opens a new connection for every request and closes it after.
  bool reuse_connections = true;
  // Connections open at once; a request beyond waits for one to be free
  // and reuses it rather than paying a handshake of its own. Eight keeps
  // most of Terraform's ten parallel operations going on a distant
  // service, and stays within the thread pools of small servers (eight is
  // a common default). A server with fewer threads, all held by our idle
  // connections, is served too: a new connection's handshake that hears
  // nothing while none of ours is busy there, and our idle ones are as many
  // as the server has carried at once, closes an idle one
  // (connection_pool.h).
  std::size_t max_connections = 8;
  // Idle handles, and so idle connections, kept for reuse without a time
  // limit. Two, as well-kept HTTP clients keep per host: enough for one
  // caller's requests back to back.
  std::size_t max_idle_handles = 2;
  // How long the other idle connections (up to max_connections) stay open
  // once no request is in flight: they stay while requests keep coming,
  // and this is long enough for the next wave of Terraform's parallel
  // operations, well short of the few seconds after which servers close an
  // idle connection and its thread is lost to everyone else.
  std::chrono::milliseconds idle_linger{1000};
  // A longer body (after decompression) fails the request with
  // `Method "URL": response body larger than the limit of N bytes`.
  std::size_t max_body_bytes = kDefaultMaxBodyBytes;
  // The time and randomness of retries; null means real time. Not owned;
  // must outlive the transport.
  RetryTimer* retry_timer = nullptr;
  // How long a write that has gone out may run on after a stop before it
  // ends as kOutcomeUnknown.
  std::chrono::milliseconds stop_grace = kDefaultStopGrace;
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
  //   kCancelled         HttpRequest::cancelled said kCancelled, and the
  //                      request, if a write, had not gone out
  //   kDeadlineExceeded  HttpRequest::cancelled said kDeadlineExceeded, or
  //                      the request's own timeout passed (for a write,
  //                      before it went out)
  //   kInvalidArgument   a request that cannot go out as given: no HTTP(S)
  //                      scheme, a bad header, a URL libcurl refuses
  //   kPermissionDenied  a redirect to another origin, which is refused
  //   kInternal          an unreadable redirect, a body over the limit, no
  //                      memory, a libcurl failure of its own
  //   kOutcomeUnknown    a write went out and no answer came (the
  //                      connection dropped, its own timeout passed, or a
  //                      stop's grace period passed; or a stop came before
  //                      the retry of a write an earlier attempt may have
  //                      carried out): it may have been carried out
  //
  // With HttpRequest::retry allowing it, failures that RetryPolicy calls
  // transient are retried after a wait that Stop and the deadline cut short
  // (the request then fails as cancelled, or as kOutcomeUnknown as above).
  // The result is the last
  // attempt's, so a request that never succeeds fails exactly as its last
  // attempt did; a request that is not repeatable and lost its connection
  // after it went says that its outcome is unknown.
  StatusOr<HttpResponse> Send(const HttpRequest& request);

  // One exchange, never retried, and how it ended as far as retrying goes.
  struct Attempt {
    StatusOr<HttpResponse> result;
    AttemptEnd end;
    int sends = 0;  // times the request went out
  };
  // Sends `request` once with `timeout` as its limit (zero: none), ignoring
  // request.retry and request.timeout.
  Attempt SendOnce(const HttpRequest& request, std::chrono::milliseconds timeout);

  // Handles waiting in the pool for the next request (for tests: every
  // request, failed or not, hands its handle back).
  std::size_t IdleHandles() const;
  // Connections opened since the transport was made.
  std::size_t ConnectionsOpened() const;

  // What became of the connections (the pool's rules: connection_pool.h).
  struct ConnectionCounts {
    std::size_t opened = 0;  // ConnectionsOpened()
    // Opened by a handle that already had a connection: the server closed
    // the kept one, or the request asked for a fresh one.
    std::size_t reopened = 0;
    std::size_t closed_lingering = 0;  // their linger ran out
    std::size_t closed_quiet = 0;      // by a quiet handshake's look
    std::size_t closed_on_return = 0;  // handed back unusable, or not kept
    std::size_t idle = 0;              // idle now
  };
  ConnectionCounts Connections() const;

  // Shared(), if something made it; null otherwise (without making it).
  static HttpTransport* SharedIfMade();

 private:
  StatusOr<HttpResponse> Perform(const HttpRequest& request, std::chrono::milliseconds timeout,
                                 AttemptEnd* end, int* sends);

  struct Impl;
  Impl* impl_;  // owned
};

}  // namespace client

#endif  // PKG_CLIENT_HTTP_TRANSPORT_H_
