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
// (and SSL_CERT_DIR), read at every request. Redirects are followed only to
// the scheme of the original request, at most 10 times.
//
// Thread-safety: Send may be called from any number of threads at once.
#ifndef PKG_CLIENT_HTTP_TRANSPORT_H_
#define PKG_CLIENT_HTTP_TRANSPORT_H_

#include <chrono>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "pkg/client/status.h"

namespace client {

struct HttpRequest {
  std::string method = "GET";  // upper case: "GET", "POST", "DELETE", ...
  std::string url;
  // Sent in this order; an empty value is sent as an empty header.
  std::vector<std::pair<std::string, std::string>> headers;
  // Sent with its length when present; absent means no body at all.
  std::optional<std::string> body;
  // Limit for the whole exchange; zero means none.
  std::chrono::milliseconds timeout{0};
};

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
  // to send or to receive, or a time-out, is an error whose text is
  // `Method "URL": cause` with the method capitalised like "Get".
  StatusOr<HttpResponse> Send(const HttpRequest& request);

 private:
  struct Impl;
  Impl* impl_;  // owned
};

}  // namespace client

#endif  // PKG_CLIENT_HTTP_TRANSPORT_H_
