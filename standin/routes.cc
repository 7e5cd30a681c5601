#include "standin/routes.h"

#include <unistd.h>

#include <chrono>
#include <iostream>
#include <memory>
#include <string_view>
#include <utility>

#include "standin/entities/rule_store.h"
#include "standin/files.h"

namespace standin {

namespace {

constexpr char kControlPrefix[] = "/_standin/";
constexpr char kJson[] = "application/json";

int64_t NowUnixSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

int64_t NowUnixMillis() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Answers with the success envelope around `response`, streaming the
// shared text instead of copying it into the body: listings can be large.
void SetSuccessEnvelope(std::shared_ptr<const std::string> response, httplib::Response& answer) {
  // Built once up front, because the content length must be known before streaming starts and a
  // second clock reading could change the text.
  auto prefix =
      std::make_shared<const std::string>("{\"ts\":" + std::to_string(NowUnixMillis()) +
                                          ",\"success\":true,\"errors\":[],\"response\":");
  const size_t length = prefix->size() + response->size() + 1;
  // The lambda holds a share of both texts, which keeps them alive until httplib is done, even
  // though the state lock is released by then.
  answer.set_content_provider(length, kJson,
                              [prefix, response](size_t offset, size_t, httplib::DataSink& sink) {
                                // Each call writes the rest of one part, and httplib calls again
                                // with the offset moved on. With a prefix of 60 bytes and a
                                // response of 100, offset 0 sends the prefix, offset 60 becomes 0
                                // within the response, and offset 160 lies past both and sends the
                                // brace, which makes 161 bytes.
                                const std::string* parts[] = {prefix.get(), response.get()};
                                for (const std::string* part : parts) {
                                  if (offset < part->size()) {
                                    return sink.write(part->data() + offset, part->size() - offset);
                                  }
                                  offset -= part->size();
                                }
                                return sink.write("}", 1);
                              });
}

std::string FailureEnvelope(const std::string& message) {
  Json envelope = Json::object();
  envelope["ts"] = NowUnixMillis();
  envelope["success"] = false;
  envelope["errors"] = Json::array({message});
  envelope["response"] = nullptr;
  return DumpJson(envelope);
}

std::string CollapseSlashes(const std::string& path) {
  std::string out;
  out.reserve(path.size());
  for (char c : path) {
    // Skips a slash that follows a slash already kept: "//a///b/" becomes "/a/b/". A single
    // trailing slash stays.
    if (c != '/' || out.empty() || out.back() != '/') out += c;
  }
  return out;
}

Server::RecordedRequest ToRecordedRequest(const httplib::Request& request) {
  Server::RecordedRequest recorded;
  recorded.method = request.method;
  // httplib decodes the path but leaves the target as sent, so the target is preferred:
  // "/a%20b?x=1" is recorded as path "/a%20b" and query "x=1".
  const std::string& target = request.target.empty() ? request.path : request.target;
  size_t question = target.find('?');
  // Without a question mark the position is npos, and substr takes the whole target.
  recorded.path = target.substr(0, question);
  if (question != std::string::npos) recorded.query = target.substr(question + 1);
  for (const auto& [name, value] : request.headers) {
    // httplib adds the peer's and our own address as pseudo headers.
    if (name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" ||
        name == "LOCAL_PORT") {
      continue;
    }
    recorded.headers.emplace(name, value);
  }
  recorded.body = request.body;
  return recorded;
}

}  // namespace

// The state gets NowUnixSeconds as its clock, while the envelopes read the system time themselves,
// in milliseconds. A max_recorded_requests of 0 still keeps one request, because RequestLog raises
// it.
Routes::Routes(const Options& options)
    : options_(options), state_(NowUnixSeconds), log_(options.max_recorded_requests) {}

bool Routes::LoadInitialState(std::string* error) {
  std::lock_guard<std::mutex> lock(state_mutex_);
  bool state_loaded = false;
  // An existing state file wins over the seed, so changes from an earlier run survive. If it
  // cannot be read or loaded, the start fails; falling back to the seed would overwrite the file
  // in Persist.
  if (!options_.state_file.empty() && access(options_.state_file.c_str(), F_OK) == 0) {
    std::string text;
    if (!ReadFile(options_.state_file, &text, error)) return false;
    // With exceptions turned off, malformed text yields a discarded value instead of throwing.
    Json state = Json::parse(text, nullptr, false);
    if (state.is_discarded()) {
      *error = "state file " + options_.state_file + " is not valid JSON";
      return false;
    }
    if (!state_.LoadJson(state, error)) return false;
    state_loaded = true;
  }
  if (!options_.seed_file.empty() && !state_loaded) {
    std::string text;
    if (!ReadFile(options_.seed_file, &text, error)) return false;
    Json seed = Json::parse(text, nullptr, false);
    if (seed.is_discarded()) {
      *error = "seed file " + options_.seed_file + " is not valid JSON";
      return false;
    }
    if (!state_.ApplySeed(seed, error)) return false;
    // With a state file configured, this write makes the next start load that file and skip the
    // seed.
    Persist();
  }
  return true;
}

void Routes::Persist() {
  // Without a state file the state lives in memory only.
  if (options_.state_file.empty()) return;
  std::string error;
  if (!WriteFileAtomically(options_.state_file, state_.ToText(), &error)) {
    std::cerr << "service-standin: " << error << std::endl;
  }
}

void Routes::Record(const httplib::Request& request) { log_.Add(ToRecordedRequest(request)); }

bool Routes::AnswerScripted(httplib::Response& response) {
  std::lock_guard<std::mutex> lock(script_mutex_);
  if (scripts_.empty()) return false;
  ScriptedResponse& scripted = scripts_.front();
  response.status = scripted.status;
  // Both branches copy the texts, as the same entry may have to answer again. An empty content
  // type means that no Content-Type header is set here.
  if (scripted.content_type.empty()) {
    response.body = scripted.body;
  } else {
    response.set_content(scripted.body, scripted.content_type);
  }
  // A script with count 2 drops to 1 on its first answer and leaves the queue on its second. This
  // step comes last because `scripted` refers into the queue.
  if (--scripted.remaining == 0) scripts_.pop_front();
  return true;
}

void Routes::AnswerApi(const httplib::Request& request, httplib::Response& response) {
  // Comes before the key check, so a scripted answer reaches even a request with a wrong key, and
  // the state stays untouched.
  if (AnswerScripted(response)) return;

  if (request.get_header_value("X-Api-Key") != options_.api_key) {
    response.status = 401;
    response.set_content(FailureEnvelope("invalid api key"), kJson);
    return;
  }

  ApiResult result = Route(request);
  response.status = result.status;
  if (result.success) {
    // Route has dropped the state lock by now, so a slow client reading a large listing does not
    // hold up other requests.
    SetSuccessEnvelope(std::move(result.response), response);
  } else {
    response.set_content(FailureEnvelope(result.error), kJson);
  }
}

// Any status other than 429 gets the unavailability text, and Retry-After is sent only when the
// fault carries a value.
void Routes::AnswerFault(const Fault& fault, httplib::Response& response) {
  response.status = fault.status;
  if (!fault.retry_after.empty()) response.set_header("Retry-After", fault.retry_after);
  response.set_content(FailureEnvelope(fault.status == 429 ? "too many requests"
                                                           : "service temporarily unavailable"),
                       kJson);
}

void Routes::AnswerException(const httplib::Request&, httplib::Response& response,
                             std::exception_ptr failure) {
  std::string message = "internal error";
  try {
    // An exception_ptr can be read only by rethrowing it. A null pointer, or an exception not
    // derived from std::exception, leaves the plain "internal error".
    if (failure) std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    message = std::string("internal error: ") + e.what();
  } catch (...) {
  }
  response.status = 500;
  response.set_content(FailureEnvelope(message), kJson);
}

ApiResult Routes::Route(const httplib::Request& request) {
  ApiRequest api;
  api.method = request.method;
  // Doubled slashes (a base URL ending in "/", an empty account segment that
  // a client did not clean away) route like single ones; the recorded
  // request keeps the path as sent.
  api.path = CollapseSlashes(request.path);
  api.raw_path = request.path;
  if (const size_t question = request.target.find('?'); question != std::string::npos) {
    api.query = request.target.substr(question + 1);
  }
  api.body = request.body;
  // Held until the return, so Persist runs before the answer goes out: a client that sees its
  // change confirmed knows the write has been attempted.
  std::lock_guard<std::mutex> lock(state_mutex_);
  ApiResult result = state_.Route(api);
  if (result.changed_state) Persist();
  return result;
}

bool Routes::HandleControl(const httplib::Request& request, httplib::Response& response) {
  // Searching backwards from position 0 can match only at the very start, which makes this a
  // prefix test.
  if (request.path.rfind(kControlPrefix, 0) != 0) return false;
  // sizeof counts the terminating NUL, hence the minus one: "/_standin/requests" leaves
  // "requests".
  const std::string what = request.path.substr(sizeof(kControlPrefix) - 1);
  // Both helpers return true, since a refused control request has still been answered; false is
  // kept for paths outside the prefix.
  auto answer = [&](int status, const Json& body) {
    response.status = status;
    response.set_content(DumpJson(body), kJson);
    return true;
  };
  auto fail = [&](int status, const std::string& message) {
    return answer(status, Json{{"error", message}});
  };
  Json body;
  if (request.method == "POST") {
    // Parsed before the endpoint is looked at, so a POST with malformed JSON gets 400 even on a
    // path that would otherwise give 404.
    body = Json::parse(request.body, nullptr, false);
    if (body.is_discarded()) return fail(400, "request body is not valid JSON");
  }

  if (what == "requests" && request.method == "GET") {
    Json list = Json::array();
    // Snapshot returns a copy, so new requests can be recorded while this list is being built.
    for (const Server::RecordedRequest& recorded : log_.Snapshot()) {
      Json headers = Json::object();
      // A new name starts as null, and push_back turns null into a list, so a header sent twice
      // shows up as one list of two values.
      for (const auto& [name, value] : recorded.headers) headers[name].push_back(value);
      Json item = Json::object();
      item["method"] = recorded.method;
      item["path"] = recorded.path;
      item["query"] = recorded.query;
      item["headers"] = std::move(headers);
      item["body"] = recorded.body;
      list.push_back(std::move(item));
    }
    return answer(200, list);
  }
  if (what == "requests" && request.method == "DELETE") {
    log_.Clear();
    return answer(200, Json{{"ok", true}});
  }
  if (what == "script" && request.method == "POST") {
    if (!body.is_object()) return fail(400, "a script must be a JSON object");
    // Members are read as Json, so a wrong type does not throw here but reaches the check below
    // and gets a 400. An empty object asks for one 200 answer with an empty body.
    Json status = body.value("status", Json(200));
    Json count = body.value("count", Json(1));
    Json text = body.value("body", Json(""));
    Json content_type = body.value("content_type", Json(kJson));
    // Each type test stands before its range test, because get throws on a value that is not a
    // number.
    if (!status.is_number_integer() || status.get<int>() < 100 || status.get<int>() > 599 ||
        !count.is_number_integer() || count.get<int64_t>() < 1 || count.get<int64_t>() > 1000000 ||
        !text.is_string() || !content_type.is_string()) {
      return fail(400,
                  "script members: status 100-599, count 1-1000000, body and "
                  "content_type strings");
    }
    Script(status.get<int>(), text.get<std::string>(), content_type.get<std::string>(),
           count.get<int>());
    return answer(200, Json{{"ok", true}});
  }
  if (what == "script" && request.method == "DELETE") {
    ClearScripts();
    return answer(200, Json{{"ok", true}});
  }
  if (what == "faults" && request.method == "POST") {
    Fault fault;
    // A body that is not an object leaves these values null; null fails the type tests below and
    // ends in the same 400. An empty object passes as fault "503" with every 1, no methods and
    // limit 0.
    const Json every = body.is_object() ? body.value("every", Json(1)) : Json();
    const Json kind = body.is_object() ? body.value("fault", Json("503")) : Json();
    const Json retry_after = body.is_object() ? body.value("retry_after", Json("")) : Json();
    const Json methods = body.is_object() ? body.value("methods", Json::array()) : Json();
    const Json limit = body.is_object() ? body.value("limit", Json(0)) : Json();
    bool valid = limit.is_number_integer() && limit.get<int64_t>() >= 0 &&
                 every.is_number_integer() && every.get<int64_t>() >= 1 &&
                 every.get<int64_t>() <= 1000000 && kind.is_string() && retry_after.is_string() &&
                 methods.is_array();
    if (valid) {
      for (const Json& method : methods) {
        if (!method.is_string()) valid = false;
        // Once an entry is not a string, nothing more is inserted, and the half-filled fault is
        // discarded with the 400 below.
        if (valid) fault.methods.insert(method.get<std::string>());
      }
    }
    // The first two kinds set a status, the others set `kind`. An unknown name and an earlier
    // failed check both fall through to the last branch.
    if (valid && kind == "503") {
      fault.status = 503;
    } else if (valid && kind == "429") {
      fault.status = 429;
    } else if (valid && kind == "drop") {
      fault.kind = Fault::Kind::kDrop;
    } else if (valid && kind == "drop-after") {
      fault.kind = Fault::Kind::kDropAfter;
    } else if (valid && kind == "close-after") {
      fault.kind = Fault::Kind::kCloseAfter;
    } else {
      valid = false;
    }
    if (!valid) {
      return fail(400,
                  "fault members: every 1-1000000, fault \"503\", \"429\", \"drop\", "
                  "\"drop-after\" or \"close-after\", "
                  "retry_after a string, methods a list of strings, limit 0 or more");
    }
    // The check above capped this at 1000000, so narrowing it to int loses nothing.
    fault.every = every.get<int>();
    fault.retry_after = retry_after.get<std::string>();
    fault.limit = limit.get<int64_t>();
    faults_.Add(std::move(fault));
    return answer(200, Json{{"ok", true}});
  }
  if (what == "faults" && request.method == "DELETE") {
    faults_.Clear();
    return answer(200, Json{{"ok", true}});
  }
  if (what == "faults" && request.method == "GET") {
    return answer(200, Json{{"struck", faults_.Struck()}});
  }
  if (what == "seed" && request.method == "POST") {
    std::string error;
    // Seed takes state_mutex_ itself, so the lock must not be held at this point.
    if (!Seed(body, &error)) return fail(400, error);
    return answer(200, Json{{"ok", true}});
  }
  if (what == "connections" && request.method == "GET") {
    return answer(200, Json{{"tls_handshakes", tls_handshakes()}});
  }
  if (what == "state" && request.method == "GET") {
    // Held while the text is made, so the answer shows the state at one moment and not halfway
    // through a change.
    std::lock_guard<std::mutex> lock(state_mutex_);
    response.set_content(state_.ToText(), kJson);
    return true;
  }
  return fail(404, "no such control endpoint: " + request.method + " " + request.path);
}

void Routes::Script(int status, std::string body, std::string content_type, int count) {
  // AnswerScripted removes an entry when its counter reaches exactly 0; one that started at 0
  // would count on to -1 and stay at the front.
  if (count <= 0) return;
  std::lock_guard<std::mutex> lock(script_mutex_);
  scripts_.push_back({status, std::move(body), std::move(content_type), count});
}

void Routes::ClearScripts() {
  std::lock_guard<std::mutex> lock(script_mutex_);
  scripts_.clear();
}

bool Routes::Seed(const Json& seed, std::string* error) {
  std::lock_guard<std::mutex> lock(state_mutex_);
  if (!state_.ApplySeed(seed, error)) return false;
  Persist();
  return true;
}

int64_t Routes::AddRule(const std::string& account, const Json& rule, std::string* error) {
  std::lock_guard<std::mutex> lock(state_mutex_);
  // The null dependencies and resources are stored as empty lists. A negative id means nothing was
  // added, so there is nothing to write.
  int64_t id = state_.rules().Add(account, rule, state_.DefaultOrgId(), nullptr, nullptr, error);
  if (id >= 0) Persist();
  return id;
}

void Routes::GenerateRules(const std::string& account, int64_t count) {
  std::lock_guard<std::mutex> lock(state_mutex_);
  state_.rules().Generate(account, count, state_.DefaultOrgId());
  // One write for the whole batch instead of one per rule.
  Persist();
}

std::string Routes::RuleText(const std::string& account, int64_t id) {
  std::lock_guard<std::mutex> lock(state_mutex_);
  return state_.rules().RuleText(account, id);
}

std::vector<Server::StoredObject> Routes::Objects() {
  // Held across all kinds of entity, so the list describes a single moment of the state.
  std::lock_guard<std::mutex> lock(state_mutex_);
  std::vector<Server::StoredObject> objects;
  for (const auto& entity : state_.entities()) {
    for (ObjectRef& object : entity->Objects()) {
      objects.push_back(
          {entity->name(), entity->scope_word(), std::move(object.scope), std::move(object.id)});
    }
  }
  return objects;
}

std::string Routes::ObjectText(std::string_view entity, const std::string& scope,
                               const std::string& id) {
  std::lock_guard<std::mutex> lock(state_mutex_);
  const Entity* kind = state_.Find(entity);
  // An unknown kind yields empty text, so callers cannot tell it from a record whose text is
  // empty.
  return kind == nullptr ? "" : kind->RecordText(scope, id);
}

namespace {

std::string NoSuchKind(std::string_view entity) {
  return "the stand-in serves no kind of record named \"" + std::string(entity) + "\"";
}

}  // namespace

bool Routes::ChangeObject(std::string_view entity, const std::string& scope, const std::string& id,
                          const std::function<std::string(const std::string&)>& change,
                          std::string* error) {
  std::lock_guard<std::mutex> lock(state_mutex_);
  Entity* kind = state_.Find(entity);
  if (kind == nullptr) {
    *error = NoSuchKind(entity);
    return false;
  }
  const std::string stored = kind->RecordText(scope, id);
  // Empty text stands for an object that does not exist.
  if (stored.empty()) {
    *error = "no " + kind->name() + " " + id + " in " + kind->scope_word() + " " + scope;
    return false;
  }
  // `change` runs while state_mutex_ is held, so no other change can slip in between reading and
  // replacing the record. It must not call a Routes method that locks the state, or it would
  // deadlock. Text that does not parse gives a discarded value, which the is_object test refuses
  // as well.
  Json changed = Json::parse(change(stored), nullptr, false);
  if (!changed.is_object()) {
    *error = "the changed " + kind->name() + " is not a JSON object";
    return false;
  }
  ApiResult result = kind->Replace(scope, changed, state_);
  // Saving follows changed_state and not success, so whatever did change reaches the file even
  // when an error is returned.
  if (result.changed_state) Persist();
  if (!result.success) *error = result.error;
  return result.success;
}

bool Routes::DeleteObject(std::string_view entity, const std::string& scope, const std::string& id,
                          std::string* error) {
  std::lock_guard<std::mutex> lock(state_mutex_);
  Entity* kind = state_.Find(entity);
  if (kind == nullptr) {
    *error = NoSuchKind(entity);
    return false;
  }
  // Lookup, removal and the write below share one lock, so the file cannot miss a removal that a
  // later change builds on.
  ApiResult result = kind->Remove(scope, id);
  if (result.changed_state) Persist();
  if (!result.success) *error = result.error;
  return result.success;
}

}  // namespace standin
