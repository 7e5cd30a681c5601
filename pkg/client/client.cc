/*
 * Sends requests to the service and turns its answers into an envelope or an error status. Get,
 * Post and Delete all go through Send, which builds the URL and headers, hands the request to the
 * transport, decodes the envelope and then, if a destination is given, the inner response.
 * SendAsBuilt skips all of that except the cancellation and retry settings. Those settings belong
 * to each client, and the With methods return a changed copy, leaving the original as it was.
 */
#include "pkg/client/client.h"

#include <utility>

namespace client {

#ifndef PROVIDER_DEFAULT_API_URL
#error "PROVIDER_DEFAULT_API_URL must name the service's public API base URL"
#endif
const char kDefaultBaseURL[] = PROVIDER_DEFAULT_API_URL;

// The "response" member is kept as JSON text, which Send decodes in a second step once the
// caller's type is known.
CLIENT_JSON_RECORD(Response, JsonMember<&Response::Ts>("ts"),
                   JsonMember<&Response::Success>("success"),
                   JsonMember<&Response::Errors>("errors"),
                   JsonMember<&Response::Response>("response"))

std::string JoinUrl(std::string_view base, std::string_view path) {
  // Slashes are trimmed on both sides of the joint: base "host/api//" and cleaned path "/v1/x"
  // give "host/api/v1/x".
  std::string cleaned = CleanPath(path);
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  // A cleaned path without any other character than slashes gives npos, which substr would reject
  // by throwing. `relative` views `cleaned`, so that string has to outlive it.
  size_t first = cleaned.find_first_not_of('/');
  std::string_view relative =
      first == std::string::npos ? std::string_view() : std::string_view(cleaned).substr(first);
  std::string joined(base);
  joined += '/';
  joined += relative;
  return joined;
}

Client Client::New(std::shared_ptr<Config> config, HttpTransport* transport) {
  if (!config) {
    config = std::make_shared<Config>();
    auto url = URL::Parse(kDefaultBaseURL);
    // If the default does not parse, base_url stays null and Send falls back to the same text.
    if (url.ok()) config->base_url = std::make_shared<const URL>(std::move(*url));
  }
  return Client(std::move(config), transport);
}

Client Client::WithCancellation(std::function<Cancellation()> cancelled) const {
  Client copy = *this;
  copy.cancelled_ = std::move(cancelled);
  return copy;
}

Client Client::WithRetries(RetryPolicy policy,
                           std::function<void(const std::string& line)> log) const {
  Client copy = *this;
  copy.retry_ = policy;
  copy.retry_log_ = std::move(log);
  return copy;
}

StatusOr<HttpResponse> Client::SendAsBuilt(HttpRequest request, Repeatable repeatable) const {
  // Adds neither the key header nor the account identifier, so the caller supplies what the
  // request needs. The answer comes back undecoded, whatever its HTTP status.
  Prepare(&request, repeatable);
  return transport_->Send(request);
}

// Overwrites these four fields, including anything the caller had put there.
void Client::Prepare(HttpRequest* request, Repeatable repeatable) const {
  request->cancelled = cancelled_;
  request->retry = retry_;
  request->repeatable = repeatable == Repeatable::kYes;
  request->on_retry = retry_log_;
}

namespace {

std::string BracketedList(const JsonList<std::string>& messages) {
  std::string out = "[";
  // A null list prints as "[]", just like an empty one; "a" and "b" print as "[a b]".
  if (messages) {
    for (size_t i = 0; i < messages->size(); ++i) {
      if (i > 0) out += ' ';
      out += (*messages)[i];
    }
  }
  return out + "]";
}

}  // namespace

// Statuses 429, 502, 503 and 504 are set apart as unavailable from other server errors, so 500 is
// kInternal. Anything unlisted outside 500 to 599 is kUnknown, including a 200 whose envelope
// reports failure.
StatusCode CodeOfHttpStatus(long http_status) {
  switch (http_status) {
    case 400:
    case 422:
      return StatusCode::kInvalidArgument;
    case 401:
      return StatusCode::kUnauthenticated;
    case 403:
      return StatusCode::kPermissionDenied;
    case 404:
      return StatusCode::kNotFound;
    case 429:
    case 502:
    case 503:
    case 504:
      return StatusCode::kUnavailable;
    default:
      return http_status >= 500 && http_status <= 599 ? StatusCode::kInternal
                                                      : StatusCode::kUnknown;
  }
}

namespace {

// The code of a failed answer: kNotFound as `not_found` says, otherwise as
// the HTTP status says.
StatusCode CodeOfFailure(long http_status, const JsonList<std::string>& errors,
                         NotFoundWhen not_found) {
  const StatusCode by_status = CodeOfHttpStatus(http_status);
  // Without words to look for, the status alone decides, so a 404 means not found.
  if (not_found.error_words.empty()) return by_status;
  if (errors) {
    for (const std::string& error : *errors) {
      // A case-sensitive substring match in one message is enough, even when the status is not
      // 404.
      if (error.find(not_found.error_words) != std::string::npos) return StatusCode::kNotFound;
    }
  }
  // The caller named the words that mean not found and none appeared, so a bare 404 must not pass
  // for a missing object.
  return by_status == StatusCode::kNotFound ? StatusCode::kUnknown : by_status;
}

// Whether `answer` carries an envelope that says the service did the work:
// a success whatever the status, never to be sent again.
bool SaysSuccess(const HttpResponse& answer) {
  Response envelope;
  // A body that does not decode counts as no success.
  return FromJson(answer.body, &envelope, JsonFraming::kFirstValue).ok() && envelope.Success;
}

}  // namespace

StatusOr<Response> Client::Send(const char* method, std::string_view path,
                                const JsonPayload* payload, JsonDestination destination,
                                Repeatable repeatable, NotFoundWhen not_found) const {
  // A config without URL still sends its key and account identifier.
  const std::string base =
      config_->base_url ? config_->base_url->String() : std::string(kDefaultBaseURL);
  auto url = URL::Parse(JoinUrl(base, path));
  if (!url.ok()) return url.status();
  QueryValues query = url->Query();
  // Appended to whatever query the joined URL already carries.
  query["accountIdentifier"].push_back(config_->account_id);
  url->raw_query = EncodeQuery(query);

  HttpRequest request;
  request.method = method;
  request.url = url->String();
  Prepare(&request, repeatable);
  request.answer_is_final = &SaysSuccess;
  if (payload != nullptr) {
    std::string body;
    Status encoded = EncodeJson(payload->type, payload->value, &body);
    // An encoding failure returns before anything is sent.
    if (!encoded.ok()) {
      return Status::Error(StatusCode::kInternal,
                           "Failed to parse payload to JSON. " + encoded.message());
    }
    request.body = std::move(body);
  }
  request.headers.emplace_back("X-Api-Key", config_->api_key);
  if (request.method != "DELETE") request.headers.emplace_back("Content-Type", "application/json");
  if (!config_->user_agent.empty()) request.headers.emplace_back("User-Agent", config_->user_agent);

  auto answer = transport_->Send(request);
  if (!answer.ok()) return answer.status();

  Response envelope;
  // Decoded before the HTTP status is considered: the status matters only when the envelope
  // reports failure, and an undecodable body gives kInternal whatever the status.
  Status decoded = FromJson(answer->body, &envelope, JsonFraming::kFirstValue);
  if (!decoded.ok()) {
    return Status::Error(StatusCode::kInternal,
                         "Failed to parse api response. " + decoded.message());
  }
  if (!envelope.Success) {
    const StatusCode code = CodeOfFailure(answer->status, envelope.Errors, not_found);
    // When a DELETE went out more than once, an earlier attempt may have removed the object and
    // lost its answer, so not found counts as done. The envelope returned still has Success false.
    // After a single send, not found remains an error.
    if (code == StatusCode::kNotFound && request.method == "DELETE" && answer->times_sent > 1) {
      return envelope;
    }
    return Status::Error(code, "Error processing request. " + BracketedList(envelope.Errors));
  }
  // Without a destination the inner response is left undecoded in the envelope.
  if (destination.value != nullptr) {
    Status inner = DecodeJson(envelope.Response.text, JsonFraming::kWholeText, destination.type,
                              destination.value);
    if (!inner.ok()) {
      return Status::Error(StatusCode::kInternal,
                           "Failed to parse api response to the result struct. " + inner.message());
    }
  }
  return envelope;
}

StatusOr<Response> Client::Get(std::string_view path, JsonDestination destination,
                               NotFoundWhen not_found) const {
  return Send("GET", path, nullptr, destination, Repeatable::kYes, not_found);
}

StatusOr<Response> Client::Post(std::string_view path, JsonPayload payload,
                                JsonDestination destination, Repeatable repeatable) const {
  // The caller decides whether a POST may be repeated, since a second one could apply the change
  // twice. `payload` is this call's own copy and outlives the use of its address in Send.
  return Send("POST", path, &payload, destination, repeatable);
}

StatusOr<Response> Client::Delete(std::string_view path, NotFoundWhen not_found) const {
  // Repeating is acceptable because Send accepts not found on a later attempt.
  return Send("DELETE", path, nullptr, {}, Repeatable::kYes, not_found);
}

}  // namespace client
