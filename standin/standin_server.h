// A local stand-in for the cost-control service's HTTP(S) JSON API.
//
// The stand-in keeps rules, compute groups, access points, organisations and
// rule machines (and whatever kinds standin/entities/ adds) in memory (optionally mirrored to a
// state file), answers the API paths with the service's response envelope, records the requests it
// receives and can be told to answer the next requests with a scripted
// status and body. Tests and benchmarks run it in-process through `Server`;
// the `service-standin` executable wraps the same class.
//
// This header deliberately exposes no HTTP or JSON library types: seeds and
// rules travel as JSON text, so users need not share our build flags.

#ifndef STANDIN_STANDIN_SERVER_H_
#define STANDIN_STANDIN_SERVER_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "standin/fault_plan.h"

namespace standin {

// Tests name only what they need (`{.api_key = "key"}`): every member has an
// initializer, so that the rest are left out without a warning.
struct Options {
  // 0 picks a free port; BaseURL() tells which one.
  int port = 0;
  // Every API request must carry this value in "X-Api-Key" (a missing header
  // counts as the empty key).
  std::string api_key{};
  // Serve HTTPS. Without `cert_file`/`key_file` a self-signed certificate
  // for "localhost" and 127.0.0.1 is generated at start. Start() then sets
  // SIGPIPE to be ignored if it still has its default action, because TLS
  // writes to a closed connection would raise it.
  bool tls = false;
  // PEM files of a certificate and its private key to serve instead.
  std::string cert_file{};
  std::string key_file{};
  // When set, the certificate PEM is written there for clients to trust.
  std::string cert_out{};
  // When set, state is loaded from this file at start (if it exists) and
  // written back atomically after every change.
  std::string state_file{};
  // JSON seed file, applied at start unless the state file already existed.
  std::string seed_file{};
  std::string bind_host = "127.0.0.1";
  // How many recent API requests Requests() keeps; older ones are dropped.
  size_t max_recorded_requests = 10000;
  // A simulated distance to the service, for benchmarks: every API answer
  // waits this long, and with TLS the answer to each new connection's
  // handshake waits twice as long, for the TCP and the TLS round trip
  // (the TCP handshake itself is the kernel's and cannot be held back).
  // Zero, the default, adds nothing.
  std::chrono::milliseconds round_trip_delay{0};
  // Worker threads, each serving one connection at a time; zero keeps the
  // HTTP library's default (at least eight). Fewer stand for a small
  // server whose threads a client's idle connections can all hold.
  size_t worker_threads = 0;
  // How long a kept-alive connection may sit idle before the server closes
  // it; zero keeps it until the client closes it or the server stops, as a
  // server does that leaves idle connections to its clients.
  std::chrono::seconds idle_timeout{5};
};

// Owns its listening thread and worker threads. All methods are thread-safe.
class Server {
 public:
  struct RecordedRequest {
    std::string method;
    std::string path;   // raw request path, as sent (percent-encoding kept)
    std::string query;  // raw query string without "?", empty when absent
    // Names as sent (compare case-sensitively). The HTTP library drops
    // header lines with an empty value, so those do not appear.
    std::multimap<std::string, std::string> headers;
    std::string body;
  };

  // Starts serving; returns nullptr and fills `error` on failure. Here and
  // below, `error` may be null when the caller does not want the text.
  static std::unique_ptr<Server> Start(const Options& options, std::string* error);

  ~Server();  // Stops the server.
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // "http://127.0.0.1:PORT", or "https://localhost:PORT" with TLS.
  std::string BaseURL() const;
  int Port() const;
  // The served certificate in PEM form; empty without TLS.
  std::string CertificatePEM() const;

  // The API requests received so far (control requests are not recorded),
  // oldest first, at most Options::max_recorded_requests of them.
  std::vector<RecordedRequest> Requests() const;
  void ClearRequests();
  // Waits until the record holds an API request that `matches`, one
  // received before the call included. A request is recorded as it
  // arrives, before the round-trip delay and before any work or fault, so
  // a test can act while that request is still under way. False when none
  // has come within `timeout`. `matches` runs under the record's lock.
  bool WaitForRequest(const std::function<bool(const RecordedRequest&)>& matches,
                      std::chrono::milliseconds timeout) const;
  // Waits until every API request received so far has been carried out
  // (or refused): what a client gave up on may still be under way behind
  // the round-trip delay, and lands afterwards. False when some request is
  // still under way after `timeout`.
  bool WaitForIdle(std::chrono::milliseconds timeout) const;

  // The next `count` API requests are answered with exactly this status,
  // content type (none when empty) and body, before any key check or
  // routing. Calls queue up behind each other.
  void ScriptResponse(int status, std::string body, std::string content_type = "application/json",
                      int count = 1);
  // Drops scripted answers that no request has used yet.
  void ClearScriptedResponses();

  // From now on every `fault.every`th API request of the fault's methods
  // fails as the fault says, before scripts, the key check or routing (it
  // is still recorded). Faults add up, each with its own count.
  void AddFault(Fault fault);
  // Turns every fault off.
  void ClearFaults();
  // API requests that a fault struck since the last ClearFaults.
  int64_t FaultsStruck() const;
  // Connections a close-after fault has ended, each once its answer was
  // written; counted from the start. The wait returns whether `count` were
  // reached within `timeout`.
  int64_t ClosesAfterAnswer() const;
  bool WaitForClosesAfterAnswer(int64_t count, std::chrono::milliseconds timeout) const;

  // Applies a seed document: {"access_points": [...], "orgs": [...],
  // "rules": [...], "compute_groups": [...], "generate_rules": N,
  // "account": "..."}; every member is optional. Lists of access points and
  // organisations replace the current ones; rules and groups are added.
  bool Seed(std::string_view seed_json, std::string* error);
  // Stores a rule record (JSON text of one rule) for `account` as if it had
  // been created through the API; returns its id, or -1 and fills `error`.
  int64_t AddRule(std::string_view account, std::string_view rule_json, std::string* error);
  // Creates `count` plain rules for `account` quickly (for benchmarks).
  void GenerateRules(std::string_view account, int64_t count);
  // The stored rule record as JSON text, or empty when there is none.
  std::string RuleJSON(std::string_view account, int64_t id) const;
  // The stored compute group as JSON text, or empty when there is none.
  std::string ComputeGroupJSON(std::string_view org, std::string_view id) const;

  // Every kind of record the stand-in serves has a name ("rule", "compute
  // group") and a scope ("account", "organisation": the path segment its
  // records live under); ids are given as text ("12", "cg-3").
  struct StoredObject {
    std::string entity;      // "compute group"
    std::string scope_word;  // "organisation"
    std::string scope;       // "12"
    std::string id;          // "cg-3"
  };
  // Every stored object of every kind, kind by kind in registration order.
  std::vector<StoredObject> Objects() const;
  // The stored record as JSON text, or empty when there is none (or no
  // such kind).
  std::string ObjectJSON(std::string_view entity, std::string_view scope,
                         std::string_view id) const;
  // Changes a stored object as someone outside the test would, through the
  // service's API: `change` gets the stored record as JSON text and returns
  // the record to save, which the service then treats as any save of a
  // known id (it refreshes what it stamps and keeps what it owns). False
  // and `error` when the kind or the object is unknown or the save fails.
  // `change` runs under the state's lock, so it must not call the server.
  bool ChangeObject(std::string_view entity, std::string_view scope, std::string_view id,
                    const std::function<std::string(const std::string&)>& change,
                    std::string* error);
  // Deletes a stored object as a delete through the API would; false and
  // `error` (the service's own "not found" words) when there is none.
  bool DeleteObject(std::string_view entity, std::string_view scope, std::string_view id,
                    std::string* error);

  // TLS handshakes begun so far: one per new HTTPS connection; 0 without TLS.
  int64_t TlsHandshakes() const;

  // Stops accepting and finishes; idempotent.
  void Stop();

 private:
  class Impl;
  explicit Server(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace standin

#endif  // STANDIN_STANDIN_SERVER_H_
