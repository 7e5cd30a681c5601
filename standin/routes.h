// How the stand-in answers HTTP requests: the API paths with the service's
// response envelope, the /_standin/ control endpoints, scripted answers, the
// record of API requests, and the state they serve with its state file.
// Listening, TLS and threads are the server's (standin_server.cc).
//
// Thread-safe: the state, the scripted answers and the request record each
// have a lock of their own, and every method may run on any worker thread.

#ifndef STANDIN_ROUTES_H_
#define STANDIN_ROUTES_H_

#include <httplib.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/thread_annotations.h"
#include "standin/api_result.h"
#include "standin/fault_plan.h"
#include "standin/request_log.h"
#include "standin/service_state.h"
#include "standin/standin_server.h"

namespace standin {

class Routes {
 public:
  // Uses the options' api_key, state_file, seed_file and
  // max_recorded_requests; keeps its own copy.
  explicit Routes(const Options& options);

  // At start, before serving: loads the state file when it exists, or else
  // applies the seed file (and writes the state file).
  bool LoadInitialState(std::string* error);

  // Answers a request under /_standin/; false, leaving `response` alone,
  // for any other path.
  bool HandleControl(const httplib::Request& request, httplib::Response& response);
  // An API request is recorded first and answered afterwards, so that the
  // server can hold the answer back in between (Options::round_trip_delay).
  void Record(const httplib::Request& request);
  void AnswerApi(const httplib::Request& request, httplib::Response& response);
  // The failure envelope for a handler that threw; fits
  // httplib::Server::set_exception_handler.
  static void AnswerException(const httplib::Request& request, httplib::Response& response,
                              std::exception_ptr failure);

  // The answer of a request that `fault` strikes with a status.
  static void AnswerFault(const Fault& fault, httplib::Response& response);

  // Server's in-process access; see standin_server.h.
  RequestLog& log() { return log_; }
  FaultPlan& faults() { return faults_; }
  void Script(int status, std::string body, std::string content_type, int count);
  void ClearScripts();
  bool Seed(const Json& seed, std::string* error);
  int64_t AddRule(const std::string& account, const Json& rule, std::string* error);
  void GenerateRules(const std::string& account, int64_t count);
  std::string RuleText(const std::string& account, int64_t id);
  std::vector<Server::StoredObject> Objects();
  std::string ObjectText(std::string_view entity, const std::string& scope, const std::string& id);
  // A change outside the API, as Server::ChangeObject and DeleteObject
  // describe; false and `error` when the kind or the object is unknown.
  bool ChangeObject(std::string_view entity, const std::string& scope, const std::string& id,
                    const std::function<std::string(const std::string&)>& change,
                    std::string* error);
  bool DeleteObject(std::string_view entity, const std::string& scope, const std::string& id,
                    std::string* error);
  // New HTTPS connections, counted by the server at each TLS handshake.
  void CountTlsHandshake() { tls_handshakes_.fetch_add(1); }
  int64_t tls_handshakes() const { return tls_handshakes_.load(); }

 private:
  struct ScriptedResponse {
    int status;
    std::string body;
    std::string content_type;
    int remaining;  // how many more requests get this answer
  };

  // Answers with the next scripted response, if one is queued.
  bool AnswerScripted(httplib::Response& response);
  ApiResult Route(const httplib::Request& request);
  // Writes the state file, when there is one; failures are only reported on
  // standard error, as the change itself has happened.
  void Persist() EXCLUSIVE_LOCKS_REQUIRED(state_mutex_);

  const Options options_;

  std::mutex state_mutex_;
  ServiceState state_ GUARDED_BY(state_mutex_);
  RequestLog log_;
  FaultPlan faults_;

  std::atomic<int64_t> tls_handshakes_{0};

  std::mutex script_mutex_;
  std::deque<ScriptedResponse> scripts_ GUARDED_BY(script_mutex_);
};

}  // namespace standin

#endif  // STANDIN_ROUTES_H_
