// Client: the core of the service API client; each type's endpoints are
// free functions beside its records (rule_endpoints.h and the like), which
// send through Get, Post and Delete here. Every request carries the API key in the
// "X-Api-Key" header and the account identifier in the "accountIdentifier"
// query parameter; every answer is a JSON envelope whose "success" member,
// never the HTTP status, tells success from failure.
//
// Failures are client::Status values whose text reaches the user verbatim,
// with the code callers branch on:
//   the URL parser's text             the joined URL does not parse
//                                     (kInvalidArgument)
//   "Failed to parse payload to JSON. <cause>"              (kInternal)
//   the transport's text              `Get "URL": cause` and the like, with
//                                     the transport's code (http_transport.h)
//   "Failed to parse api response. <cause>"     body is no envelope
//                                     (kInternal)
//   "Error processing request. [a b]"           envelope says not success,
//                                     coded by the HTTP status it came with
//                                     (CodeOfHttpStatus)
//   "Failed to parse api response to the result struct. <cause>"
//                                     (kInternal)
//
// Ownership: a Client shares its Config with the caller (it keeps the very
// record it was given) and borrows an HttpTransport, by default the
// process-wide one, which must outlive it.
// Thread-safety: a Client holds no mutable state; distinct Clients may run
// at the same time, and they share the transport's connection pool safely.
#ifndef PKG_CLIENT_CLIENT_H_
#define PKG_CLIENT_CLIENT_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/client/http_transport.h"
#include "pkg/client/json_codec.h"
#include "pkg/client/retry_policy.h"
#include "pkg/client/status.h"
#include "pkg/client/url.h"

namespace client {

// The service's public API base URL, also the provider's default api_url.
extern const char kDefaultBaseURL[];

struct Config {
  // Base URL of the API; absent means kDefaultBaseURL. Shared, never changed.
  std::shared_ptr<const client::URL> base_url;
  std::string api_key;
  std::string account_id;  // the account identifier
  // Sent as the "User-Agent" header of every request; empty sends none.
  // The caller keeps control characters out of it.
  std::string user_agent;
};

// The envelope of every answer.
struct Response {
  int64_t Ts = 0;
  bool Success = false;
  JsonList<std::string> Errors;
  RawJson Response;  // the answer proper, undecoded; empty when absent

  bool operator==(const client::Response&) const = default;
};
const JsonType* JsonTypeOf(const Response*);

// A record or list that an answer is decoded into (it keeps what the answer
// does not name).
struct JsonDestination {
  const JsonType* type = nullptr;
  void* value = nullptr;
};
template <typename T>
JsonDestination Into(T* value) {
  return {json_internal::TypeOf<T>(), value};
}

// A value that a request sends as its JSON body.
struct JsonPayload {
  const JsonType* type = nullptr;
  const void* value = nullptr;
};
template <typename T>
JsonPayload AsPayload(const T& value) {
  return {json_internal::TypeOf<T>(), &value};
}

// Whether a request may be sent twice to the same effect as once.
enum class Repeatable { kNo, kYes };

// How an endpoint's failed answers say that the object asked for does not
// exist, which makes the failure kNotFound: words in one of the envelope's
// errors, under whatever HTTP status they come; or, where the service's words
// are not known (`error_words` empty), the HTTP status 404. With words given,
// a 404 without them says nothing about the object (a proxy's "no route") and
// is kUnknown.
struct NotFoundWhen {
  std::string_view error_words;
};

class Client {
 public:
  // A client that keeps `config`; without a config it uses the default base
  // URL with an empty key and account identifier.
  static Client New(std::shared_ptr<Config> config,
                    HttpTransport* transport = &HttpTransport::Shared());

  const Config& config() const { return *config_; }

  // A client like this one whose requests end once `cancelled` returns
  // anything but Cancellation::kNone, failing as HttpRequest::cancelled
  // says (polled from the sending thread while a request runs; it must be
  // thread-safe if shared).
  Client WithCancellation(std::function<Cancellation()> cancelled) const;

  // A client like this one whose requests are retried after transient
  // failures as `policy` allows (retry_policy.h); `log`, when given, is told
  // each retry before its wait. Reads and deletes are repeatable, saves only
  // when they carry the object's id (an update). Without this, every
  // request is sent once.
  Client WithRetries(RetryPolicy policy,
                     std::function<void(const std::string& line)> log = {}) const;

  // `path` is relative to the base URL and may carry a form-encoded query.
  StatusOr<Response> Get(std::string_view path, JsonDestination destination = {},
                         NotFoundWhen not_found = {}) const;
  // A POST is not repeatable unless the caller says so.
  StatusOr<Response> Post(std::string_view path, JsonPayload payload,
                          JsonDestination destination = {},
                          Repeatable repeatable = Repeatable::kNo) const;
  // A delete that went out more than once (an earlier attempt's answer was
  // lost) and is then answered that the object does not exist succeeds: the
  // lost attempt deleted it. Sent once, that answer is a kNotFound failure.
  StatusOr<Response> Delete(std::string_view path, NotFoundWhen not_found = {}) const;

  // Sends a request that the caller built whole (URL, headers, body and
  // timeout), with this client's cancellation and retries, and gives the
  // answer as it came, the envelope unread.
  StatusOr<HttpResponse> SendAsBuilt(HttpRequest request, Repeatable repeatable) const;

 private:
  Client(std::shared_ptr<Config> config, HttpTransport* transport)
      : config_(std::move(config)), transport_(transport) {}

  StatusOr<Response> Send(const char* method, std::string_view path, const JsonPayload* payload,
                          JsonDestination destination, Repeatable repeatable,
                          NotFoundWhen not_found = {}) const;
  // The request's cancellation and retries, as this client's.
  void Prepare(HttpRequest* request, Repeatable repeatable) const;

  std::shared_ptr<Config> config_;                     // never null
  HttpTransport* transport_;                           // not owned
  std::function<Cancellation()> cancelled_;            // empty: requests are never cancelled
  RetryPolicy retry_;                                  // by default one attempt
  std::function<void(const std::string&)> retry_log_;  // may be empty
};

// The code of a failure the service answered with `http_status`: 400 and
// 422 kInvalidArgument, 401 kUnauthenticated, 403 kPermissionDenied, 404
// kNotFound, 429, 502, 503 and 504 kUnavailable (worth a retry later), any
// other 5xx kInternal, anything else kUnknown.
StatusCode CodeOfHttpStatus(long http_status);

// Joins a base URL text and a relative path with exactly one "/": the path
// is cleaned lexically (query included), trailing slashes leave the base and
// leading slashes the path.
std::string JoinUrl(std::string_view base, std::string_view path);

}  // namespace client

#endif  // PKG_CLIENT_CLIENT_H_
