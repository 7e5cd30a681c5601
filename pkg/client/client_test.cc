#include "pkg/client/client.h"

#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <unistd.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

#include "pkg/client/compute_group_endpoints.h"
#include "pkg/client/org_endpoints.h"
#include "pkg/client/rule_endpoints.h"
#include "standin/standin_server.h"
#include "testsupport/one_request_http_server.h"
#include "testsupport/temp_dir.h"

namespace client {
namespace {

constexpr char kKey[] = "secret-key";
// A null "response" decodes without error into a record and into a list alike, so this one body
// can answer every row of the request table below.
constexpr char kOk[] = R"({"ts":1,"success":true,"response":null})";

// googletest builds a new fixture object for each test, so recorded requests, scripted answers and
// pooled connections don't carry over from one test to the next.
class ClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in here makes googletest skip the test body but still run TearDown. In that
    // case transport_ is still null there, and resetting a null pointer does nothing.
    std::string error;
    standin::Options options;
    options.api_key = kKey;
    server_ = standin::Server::Start(options, &error);
    ASSERT_NE(server_, nullptr) << error;
    // A transport of the test's own rather than the process-wide one, so that TearDown can close
    // its connections while the server is still running.
    transport_ = std::make_unique<HttpTransport>();
  }

  // The client's connections close before the server stops, as a caller's
  // would.
  void TearDown() override { transport_.reset(); }

  // A client on the stand-in whose base URL has `base_path` appended.
  Client MakeClient(std::string account = "A", std::string token = kKey,
                    std::string base_path = "") {
    // The base path is appended to the text before parsing, so odd endings such as "/base///"
    // reach the client exactly as the test wrote them.
    auto url = URL::Parse(server_->BaseURL() + base_path);
    EXPECT_TRUE(url.ok());
    auto config = std::make_shared<Config>();
    config->base_url = std::make_shared<const URL>(*url);
    config->api_key = std::move(token);
    config->account_id = std::move(account);
    // The client shares the config but only borrows the transport, so a client made here must not
    // send anything once TearDown has run.
    return Client::New(config, transport_.get());
  }

  // Gives the one request recorded since the server started or ClearRequests was last called. The
  // count is checked with EXPECT because ASSERT can't be used in a function that returns a value.
  // With no request recorded it returns an empty record, so the caller's comparisons fail instead
  // of back() being called on an empty vector.
  standin::Server::RecordedRequest OnlyRequest() {
    auto requests = server_->Requests();
    EXPECT_EQ(requests.size(), 1u);
    return requests.empty() ? standin::Server::RecordedRequest{} : requests.back();
  }

  // A header that is absent and one that was sent empty both come back as ""; a caller that must
  // tell them apart passes `present`.
  static std::string Header(const standin::Server::RecordedRequest& request,
                            const std::string& name, bool* present = nullptr) {
    auto it = request.headers.find(name);
    if (present != nullptr) *present = it != request.headers.end();
    return it == request.headers.end() ? "" : it->second;
  }

  std::unique_ptr<standin::Server> server_;
  std::unique_ptr<HttpTransport> transport_;
};

// One row of the request table: the account and base path to build a client with, the call to
// make, and the request line the server should have seen. Path and query are compared in their
// escaped form, as in "/accounts/a%20b/" beside "accountIdentifier=a+b".
struct RequestCase {
  std::string name;
  std::string account;
  std::string base_path;
  std::function<Status(const Client&)> call;
  std::string method, path, query;
};

// Drops the value and keeps the status, so that calls with different result types all fit the one
// std::function signature in RequestCase.
template <typename T>
Status Ignore(const StatusOr<T>& r) {
  return r.status();
}

// Checks how base URL, path, account and query come together on the wire. The same account "a b"
// is escaped in two ways: a space becomes "%20" in the path and "+" in the query.
TEST_F(ClientTest, BuildsPathsQueriesAndHeaders) {
  // The joined path is cleaned: "//x//y/./z/" arrives as "/x/y/z". An empty account leaves an
  // empty segment that is cleaned away too, giving "/accounts/slumberwatch/rules", while the query
  // still carries "accountIdentifier=" with no value.
  const RequestCase cases[] = {
      {"base with slash", "A", "/base/",
       [](const Client& c) { return Ignore(c.Get("accounts/a/slumberwatch/rules")); }, "GET",
       "/base/accounts/a/slumberwatch/rules", "accountIdentifier=A"},
      {"base with slashes", "A", "/base///",
       [](const Client& c) { return Ignore(c.Get("accounts/a/slumberwatch/rules")); }, "GET",
       "/base/accounts/a/slumberwatch/rules", "accountIdentifier=A"},
      {"empty path", "A", "", [](const Client& c) { return Ignore(c.Get("")); }, "GET", "/",
       "accountIdentifier=A"},
      {"unclean path", "A", "/", [](const Client& c) { return Ignore(c.Get("//x//y/./z/")); },
       "GET", "/x/y/z", "accountIdentifier=A"},
      {"empty account", "", "", [](const Client& c) { return Ignore(client::ListRules(c)); }, "GET",
       "/accounts/slumberwatch/rules", "accountIdentifier="},
      {"account needing escapes", "a b", "",
       [](const Client& c) { return Ignore(client::ListRules(c)); }, "GET",
       "/accounts/a%20b/slumberwatch/rules", "accountIdentifier=a+b"},
      {"rule by name", "A", "",
       [](const Client& c) { return client::GetRuleByName(c, "a b/c").status(); }, "GET",
       "/accounts/A/slumberwatch/rules", "accountIdentifier=A&name=a+b%2Fc"},
      {"rule by number", "A", "", [](const Client& c) { return client::GetRule(c, -5).status(); },
       "GET", "/accounts/A/slumberwatch/rules/-5", "accountIdentifier=A"},
      {"rule machines", "A", "",
       [](const Client& c) { return client::GetRuleResources(c, 9).status(); }, "GET",
       "/accounts/A/slumberwatch/rules/9/resources", "accountIdentifier=A"},
      {"rule delete", "A", "", [](const Client& c) { return client::DeleteRule(c, Rule{}); },
       "DELETE", "/accounts/A/slumberwatch/rules/0", "accountIdentifier=A"},
      {"access points", "A", "",
       [](const Client& c) { return client::GetAccessPoints(c).status(); }, "GET",
       "/accounts/A/slumberwatch/loadbalancers/all", "accountIdentifier=A"},
      {"orgs", "A", "", [](const Client& c) { return client::ListOrgs(c).status(); }, "GET",
       "/orgs", "accountIdentifier=A"},
      {"group fetch", "", "",
       [](const Client& c) { return client::GetComputeGroup(c, "12", "g-1").status(); }, "GET",
       "/orgs/12/spotgroups/g-1", "accountIdentifier="},
      {"group delete", "", "",
       [](const Client& c) { return client::DeleteComputeGroup(c, "12", "g-1"); }, "DELETE",
       "/orgs/12/spotgroups/g-1", "accountIdentifier=&cloud_resources=true"},
      {"group save", "", "",
       [](const Client& c) {
         // Group endpoints are addressed by the organisation's id, so "12" lands in the path
         // although the account is empty. The group is local to the lambda because saving takes a
         // pointer and writes into the record.
         ComputeGroup group;
         group.OrgID = "12";
         return client::SaveComputeGroup(c, &group);
       },
       "POST", "/orgs/12/spotgroups", "accountIdentifier="},
  };
  for (const RequestCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Without clearing, the second row would find two recorded requests and OnlyRequest would
    // fail. A scripted answer serves one request unless a count is given, so it is set again for
    // each row too.
    server_->ClearRequests();
    server_->ScriptResponse(200, kOk);
    Client client = MakeClient(c.account, kKey, c.base_path);
    Status status = c.call(client);
    EXPECT_TRUE(status.ok()) << status.message();
    auto request = OnlyRequest();
    EXPECT_EQ(request.method, c.method);
    EXPECT_EQ(request.path, c.path);
    EXPECT_EQ(request.query, c.query);
    EXPECT_EQ(Header(request, "X-Api-Key"), kKey);
    bool has_content_type = false;
    std::string content_type = Header(request, "Content-Type", &has_content_type);
    // A GET declares a JSON content type just as a POST does; a DELETE must not carry the header
    // at all, which an empty string alone couldn't show.
    if (c.method == "DELETE") {
      EXPECT_FALSE(has_content_type);
    } else {
      EXPECT_EQ(content_type, "application/json");
    }
  }
}

TEST(ClientHeaderTest, EmptyKeyIsStillSent) {
  // The stand-in's HTTP library drops empty headers; this server keeps the
  // head as it came over the wire.
  testsupport::OneRequestHttpServer server(kOk);
  // Key and account are left at their defaults, both empty: the header and the query parameter
  // must still be sent, each without a value.
  auto config = std::make_shared<Config>();
  config->base_url = std::make_shared<const URL>(URL::Parse(server.BaseURL()).value());
  HttpTransport transport;
  auto answer = Client::New(config, &transport).Get("orgs");
  ASSERT_TRUE(answer.ok()) << answer.status().message();
  std::string head = server.head();
  // Header names may be written in either case on the wire, so the whole head is lowered and
  // compared with lowercase text. The cast to unsigned char is needed because std::tolower is
  // undefined for negative values, which a plain char can hold.
  for (char& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // The line breaks on both sides pin the complete header line: the name, a colon and then
  // nothing.
  EXPECT_NE(head.find("\r\nx-api-key:\r\n"), std::string::npos) << head;
  EXPECT_NE(head.find("get /orgs?accountidentifier= http/1.1\r\n"), std::string::npos) << head;
}

// Runs one Get per row, with or without a destination, and checks the message, the code and what
// became of the destination.
TEST_F(ClientTest, JudgesAnswersByTheEnvelope) {
  struct Case {
    int status;
    std::string body;
    // Whether the call passes a Rule to decode into. It decides the outcome for {"success":true}:
    // without a destination the missing "response" doesn't matter, with one it is an error.
    bool with_destination;
    std::string error;  // "" for success
  };
  // Status 500 with success true passes, while 200 with success false fails. A missing "success"
  // counts as false, as in {"ts":5}. Text after the closing brace of the envelope is ignored, the
  // errors are printed between brackets with a space between them, and null errors print as "[]".
  const Case cases[] = {
      {500, R"({"success":true,"response":null})", true, ""},
      {200, R"({"success":true})", false, ""},
      {200, R"({"success":true,"response":{"name":"new"}} and then some)", true, ""},
      {200, R"({"success":false,"errors":["a","b"]})", true, "Error processing request. [a b]"},
      {200, R"({"success":false,"errors":null})", false, "Error processing request. []"},
      {201, R"({"ts":5})", false, "Error processing request. []"},
      {200, "", false, "Failed to parse api response. EOF"},
      {502, "<html><body>Bad gateway</body></html>", false,
       "Failed to parse api response. invalid character '<' looking for beginning of value"},
      {200, R"({"success":"yes"})", false,
       "Failed to parse api response. json: cannot unmarshal string into field Response.success of "
       "type bool"},
      {200, R"({"success":true,"errors":[)", false, "Failed to parse api response. unexpected EOF"},
      {200, R"({"success":true})", true,
       "Failed to parse api response to the result struct. unexpected end of JSON input"},
      {200, R"({"success":true,"response":"text"})", true,
       "Failed to parse api response to the result struct. json: cannot unmarshal string into "
       "value of type "
       "Rule"},
  };
  Client client = MakeClient();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    // rfind with position 0 can only match at the start, so comparing its result with 0 is a
    // prefix test; the same idiom is used throughout these tests. Here it sends the gateway page
    // as text/html and the other bodies as JSON.
    server_->ScriptResponse(c.status, c.body,
                            c.body.rfind("<html>", 0) == 0 ? "text/html" : "application/json");
    Rule destination;
    // A preset name shows what decoding touches: {"name":"new"} must replace it, while a null
    // response, or a call without a destination, must leave "kept" in place.
    destination.Name = "kept";
    auto answer = c.with_destination ? client.Get("x", Into(&destination)) : client.Get("x");
    if (c.error.empty()) {
      ASSERT_TRUE(answer.ok()) << answer.status().message();
      EXPECT_TRUE(answer->Success);
      EXPECT_EQ(destination.Name, c.body.find("new") != std::string::npos ? "new" : "kept");
    } else {
      ASSERT_FALSE(answer.ok());
      EXPECT_EQ(answer.status().message(), c.error);
      // What the service refused is coded by its HTTP status; an answer
      // that does not decode is the client's trouble.
      const bool refused = c.error.rfind("Error processing request.", 0) == 0;
      // Two examples from the table: the 200 answer with errors is a refusal, so its code is that
      // of status 200, kUnknown. The 502 page is no envelope, so it is kInternal and not the
      // kUnavailable that a refusal under 502 would get.
      EXPECT_EQ(answer.status().code(),
                refused ? CodeOfHttpStatus(c.status) : StatusCode::kInternal);
    }
  }
  // Delete never decodes the inner answer.
  server_->ScriptResponse(200, R"({"success":true})");
  EXPECT_TRUE(client.Delete("x").ok());
}

// GetRule decodes in two steps, and the error texts tell them apart. The "response" is first read
// as a RuleEnvelope, whose failures carry the "Failed to parse api response to the result struct."
// prefix; then "service" is read as a Rule, whose failures carry only the JSON text.
TEST_F(ClientTest, RuleByNumberAnswerShapes) {
  const std::pair<std::string, std::string> cases[] = {
      {R"({"success":true,"response":{"service":null}})", ""},
      {R"({"success":true,"response":{"other":1}})", ""},
      {R"({"success":true,"response":{}})", ""},
      {R"({"success":true,"response":null})", ""},
      {R"({"success":true})",
       "Failed to parse api response to the result struct. unexpected end of JSON input"},
      {R"({"success":true,"response":[1]})",
       "Failed to parse api response to the result struct. json: cannot unmarshal array into value "
       "of type "
       "RuleEnvelope"},
      {R"({"success":true,"response":{"service":"x"}})",
       "json: cannot unmarshal string into value of type Rule"},
      {R"({"success":true,"response":{"service":{"id":"7"}}})",
       "json: cannot unmarshal string into field Rule.id of type int64"},
  };
  Client client = MakeClient();
  for (const auto& [body, error] : cases) {
    SCOPED_TRACE(body);
    server_->ScriptResponse(200, body);
    auto rule = client::GetRule(client, 7);
    if (error.empty()) {
      ASSERT_TRUE(rule.ok()) << rule.status().message();
      // An absent or null "service" is a success with a default Rule, so a caller can get a record
      // whose ID is 0 without any error.
      EXPECT_EQ(*rule, Rule{});
    } else {
      ASSERT_FALSE(rule.ok());
      EXPECT_EQ(rule.status().message(), error);
    }
  }
}

// Absent and null "deps" both give an empty list. An object where the list belongs fails the whole
// fetch with kInternal, even though the rule beside it decoded.
TEST_F(ClientTest, RuleWithDependenciesAnswerShapes) {
  struct Case {
    std::string body;
    std::vector<int64_t> want_deps;  // the dep_id of each, in order
    std::string error;               // empty: success
  };
  const Case cases[] = {
      {R"({"success":true,"response":{"service":{"id":7},"deps":[{"dep_id":3,"delay_secs":30},)"
       R"({"dep_id":4,"delay_secs":5}]}})",
       {3, 4},
       ""},
      {R"({"success":true,"response":{"service":{"id":7},"deps":null}})", {}, ""},
      {R"({"success":true,"response":{"service":{"id":7}}})", {}, ""},
      {R"({"success":true,"response":{"service":{"id":7},"deps":{"dep_id":3}}})",
       {},
       "json: cannot unmarshal object into value of type []RuleDependency"},
  };
  Client client = MakeClient();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    server_->ScriptResponse(200, c.body);
    auto fetched = client::GetRuleWithDependencies(client, 7);
    if (!c.error.empty()) {
      ASSERT_FALSE(fetched.ok());
      EXPECT_EQ(fetched.status().code(), StatusCode::kInternal);
      EXPECT_EQ(fetched.status().message(), c.error);
      // A failed result holds no value, so the checks below, which read through it, must not run
      // for this row.
      continue;
    }
    ASSERT_TRUE(fetched.ok()) << fetched.status().message();
    EXPECT_EQ(fetched->rule.ID, 7);
    std::vector<int64_t> deps;
    for (const RuleDependency& dep : fetched->deps) deps.push_back(dep.DepServiceID);
    EXPECT_EQ(deps, c.want_deps);
    // The one row that yields dependencies begins with dep_id 3 and delay_secs 30, so this also
    // checks that a field other than the id is decoded.
    if (!fetched->deps.empty()) {
      EXPECT_EQ(fetched->deps[0].DelaySecs, 30);
    }
  }
  // An unknown rule is told by its code.
  auto unknown = client::GetRuleWithDependencies(client, 987654);
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.status().code(), StatusCode::kNotFound);
}

// Covers two list endpoints at once. An empty array and null both give an empty list, while a
// missing "response" is an error; decoding failures start with "Failed to Unmarshal response."
// here.
TEST_F(ClientTest, ListAnswerShapes) {
  // The last texts stop before the element type's name, which differs between access points and
  // rules. That is why the messages are compared as prefixes further down.
  const std::pair<std::string, std::string> cases[] = {
      {R"({"success":true,"response":[]})", ""},
      {R"({"success":true,"response":null})", ""},
      {R"({"success":true})", "Failed to Unmarshal response. unexpected end of JSON input"},
      {R"({"success":true,"response":{}})",
       "Failed to Unmarshal response. json: cannot unmarshal object into value of type []"},
      {R"({"success":true,"response":[1]})",
       "Failed to Unmarshal response. json: cannot unmarshal number 1 into value of type "},
  };
  Client client = MakeClient();
  for (const auto& [body, error] : cases) {
    SCOPED_TRACE(body);
    server_->ScriptResponse(200, body, "application/json", 2);
    auto points = client::GetAccessPoints(client);
    auto rules = client::ListRules(client);
    if (error.empty()) {
      ASSERT_TRUE(points.ok() && rules.ok());
      EXPECT_TRUE(points->empty());
      EXPECT_TRUE(rules->empty());
    } else {
      // The "or" makes this demand that both calls fail, just as the "and" above demands that both
      // succeed.
      ASSERT_FALSE(points.ok() || rules.ok());
      EXPECT_EQ(points.status().message().rfind(error, 0), 0u) << points.status().message();
      EXPECT_EQ(rules.status().message().rfind(error, 0), 0u) << rules.status().message();
    }
  }
  // ListOrgs puts its own sentence in front of the client's text, so its messages are longer than
  // those of the other list calls.
  server_->ScriptResponse(200, R"({"success":false,"errors":["denied"]})");
  EXPECT_EQ(client::ListOrgs(client).status().message(),
            "Failed to get orgs for the user. Error processing request. [denied]");
}

TEST_F(ClientTest, RuleLifecycleAgainstTheService) {
  Client client = MakeClient("acct-1");
  Rule rule;
  rule.Name = "web servers";
  rule.Kind = "instance";
  rule.IdleTimeMins = 30;
  rule.Routing.emplace();
  rule.Routing->Instance = InstanceBasedRoutingData{"[filter]\n", std::nullopt};
  JsonList<RuleDependency> deps = std::vector<RuleDependency>{{0, 3, 10, {}, {}}};
  // Saving changes the record in place (ID, account, creation time), so the expected request body
  // is built from a copy taken beforehand. The copy's account is set by hand because SaveRule
  // fills it in from the client before sending.
  Rule sent = rule;
  sent.RemoteAccountID = "acct-1";

  Status created = client::SaveRule(client, &rule, deps);
  ASSERT_TRUE(created.ok()) << created.message();
  EXPECT_NE(rule.ID, 0);
  EXPECT_EQ(rule.RemoteAccountID, "acct-1");
  // Both optionals are checked before the next line reads through them. The filter text ends in a
  // newline, which has to survive encoding, the service and decoding.
  ASSERT_TRUE(rule.Routing && rule.Routing->Instance);
  EXPECT_EQ(rule.Routing->Instance->FilterText, "[filter]\n");

  // The body is the save request as sent: the rule with the account set;
  // the service's additions come back into the record.
  EXPECT_EQ(OnlyRequest().body, ToJson(RuleSaveRequest{sent, deps, false}).value());
  // The creation time was never set by the test, so a value here can only have come from the
  // service's answer. The body check above has to stay ahead of the fetch and delete below, as
  // OnlyRequest accepts exactly one recorded request.
  EXPECT_FALSE(rule.CreatedAt.IsZero());

  auto fetched = client::GetRule(client, rule.ID);
  ASSERT_TRUE(fetched.ok()) << fetched.status().message();
  EXPECT_EQ(fetched->Name, "web servers");
  EXPECT_EQ(fetched->IdleTimeMins, 30);

  ASSERT_TRUE(client::DeleteRule(client, rule).ok());
  auto gone = client::GetRule(client, rule.ID);
  ASSERT_FALSE(gone.ok());
  // Only the opening is compared, because the words between the brackets are the service's own.
  EXPECT_EQ(gone.status().message().rfind("Error processing request. [", 0), 0u)
      << gone.status().message();
}

// The account is written into the caller's record before the request goes out and isn't taken back
// when the service refuses the save.
TEST_F(ClientTest, FailedRuleSaveStillSetsTheAccount) {
  server_->ScriptResponse(400, R"({"success":false,"errors":["invalid rule"]})");
  Rule rule;
  Status status = client::SaveRule(MakeClient("acct-2"), &rule, std::nullopt);
  EXPECT_EQ(status.message(), "Error processing request. [invalid rule]");
  EXPECT_EQ(rule.RemoteAccountID, "acct-2");
  // Passing std::nullopt for the dependencies sends an explicit null: the member is neither left
  // out nor turned into an empty list.
  EXPECT_NE(OnlyRequest().body.find(R"("deps":null,"apply_now":false)"), std::string::npos);
}

TEST_F(ClientTest, RefusalsAreCodedByTheirHttpStatus) {
  struct Case {
    int status;
    StatusCode code;
  };
  // Neighbouring statuses can differ: 500 and 501 are kInternal, while 502 to 504 are
  // kUnavailable. Statuses with no code of their own, here 409, 200 and 302, give kUnknown.
  const Case cases[] = {
      {400, StatusCode::kInvalidArgument},  {401, StatusCode::kUnauthenticated},
      {403, StatusCode::kPermissionDenied}, {404, StatusCode::kNotFound},
      {409, StatusCode::kUnknown},          {422, StatusCode::kInvalidArgument},
      {429, StatusCode::kUnavailable},      {500, StatusCode::kInternal},
      {501, StatusCode::kInternal},         {502, StatusCode::kUnavailable},
      {503, StatusCode::kUnavailable},      {504, StatusCode::kUnavailable},
      {200, StatusCode::kUnknown},          {302, StatusCode::kUnknown},
  };
  Client client = MakeClient();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    server_->ScriptResponse(c.status, R"({"success":false,"errors":["no"]})");
    // This call names no not-found words, so a bare 404 is enough for kNotFound. The compute group
    // test below covers the calls that do name them.
    auto answer = client.Get("x");
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.status().message(), "Error processing request. [no]");
    EXPECT_EQ(answer.status().code(), c.code);
  }
  // The stand-in's own refusal of a wrong key.
  auto refused = client::ListRules(MakeClient("A", "wrong-key"));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.status().message(), "Error processing request. [invalid api key]");
  EXPECT_EQ(refused.status().code(), StatusCode::kUnauthenticated);
  // Wrapping keeps the code.
  server_->ScriptResponse(403, R"({"success":false,"errors":["no"]})");
  auto orgs = client::ListOrgs(client);
  EXPECT_EQ(orgs.status().message(),
            "Failed to get orgs for the user. Error processing request. [no]");
  EXPECT_EQ(orgs.status().code(), StatusCode::kPermissionDenied);
}

// The service says a group is unknown with "Invalid ComputeGroup id" in its
// errors, under any HTTP status: those words, and nothing else, make the
// failure kNotFound. A 404 alone is no such word: a proxy or a wrong path
// answers it for a group that still runs.
TEST_F(ClientTest, GroupTheServiceDoesNotKnowIsNotFound) {
  Client client = MakeClient("");
  auto fetched = client::GetComputeGroup(client, "12", "cg-404");
  ASSERT_FALSE(fetched.ok());
  EXPECT_EQ(fetched.status().message(),
            "Error processing request. [Invalid ComputeGroup id: cg-404]");
  EXPECT_EQ(fetched.status().code(), StatusCode::kNotFound);
  Status deleted = client::DeleteComputeGroup(client, "12", "cg-404");
  EXPECT_EQ(deleted.message(), "Error processing request. [Invalid ComputeGroup id: cg-404]");
  EXPECT_EQ(deleted.code(), StatusCode::kNotFound);

  struct Case {
    std::string name;
    int status;
    std::string body;
    StatusCode code;
  };
  // The words win over the status: under 503 they give kNotFound, not kUnavailable. Without them a
  // 404 gives kUnknown and a 400 keeps its usual kInvalidArgument. The match is case-sensitive and
  // doesn't look at which id is named, and in a body that is no envelope the words aren't looked
  // for at all, which leaves kInternal.
  const Case cases[] = {
      {"another id named", 400, R"({"success":false,"errors":["Invalid ComputeGroup id: cg-1"]})",
       StatusCode::kNotFound},
      {"status 200", 200, R"({"success":false,"errors":["Invalid ComputeGroup id: cg-404"]})",
       StatusCode::kNotFound},
      {"status 500, no colon", 500,
       R"({"success":false,"errors":["Invalid ComputeGroup id cg-404"]})", StatusCode::kNotFound},
      {"status 503", 503, R"({"success":false,"errors":["Invalid ComputeGroup id: cg-404"]})",
       StatusCode::kNotFound},
      {"next to another error", 400,
       R"({"success":false,"errors":["and more","Invalid ComputeGroup id: cg-404"]})",
       StatusCode::kNotFound},
      {"another refusal", 400,
       R"({"success":false,"errors":["request body must be a JSON object"]})",
       StatusCode::kInvalidArgument},
      {"a 404 without the words", 404, R"({"success":false,"errors":["no route"]})",
       StatusCode::kUnknown},
      {"the words in other case", 400,
       R"({"success":false,"errors":["invalid computegroup id: cg-404"]})",
       StatusCode::kInvalidArgument},
      {"the words outside an envelope", 404, "Invalid ComputeGroup id: cg-404",
       StatusCode::kInternal},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server_->ScriptResponse(c.status, c.body);
    auto answer = client::GetComputeGroup(client, "12", "cg-404");
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.status().code(), c.code) << answer.status().message();
    // The fetch used up the scripted answer, so it is set again for the delete. This client has no
    // retries, so the delete goes out once and a not-found answer stays a failure instead of
    // counting as done.
    server_->ScriptResponse(c.status, c.body);
    Status deleted = client::DeleteComputeGroup(client, "12", "cg-404");
    EXPECT_EQ(deleted.code(), c.code) << deleted.message();
  }
}

TEST_F(ClientTest, ComputeGroupSaveFetchAndDelete) {
  Client client = MakeClient("");
  ComputeGroup group;
  group.Name = "batch";
  group.OrgID = "12";
  group.CGType = "cluster";
  group.MachineConfig.emplace();
  group.MachineConfig->Tags = std::map<std::string, std::string>{{"team", "x"}};
  Status saved = client::SaveComputeGroup(client, &group);
  ASSERT_TRUE(saved.ok()) << saved.message();
  ASSERT_FALSE(group.ID.empty());
  // A new group is sent with its empty id included, and the members come in the order id, name,
  // org_id. The ID checked just above was written into the record from the answer, after this body
  // had been sent.
  EXPECT_NE(server_->Requests().back().body.find(
                R"({"spot_group":{"id":"","name":"batch","org_id":"12")"),
            std::string::npos);

  auto fetched = client::GetComputeGroup(client, "12", group.ID);
  ASSERT_TRUE(fetched.ok()) << fetched.status().message();
  EXPECT_EQ(fetched->Name, "batch");
  ASSERT_TRUE(fetched->MachineConfig.has_value());
  EXPECT_EQ(fetched->MachineConfig->Tags, group.MachineConfig->Tags);
  ASSERT_TRUE(client::DeleteComputeGroup(client, "12", group.ID).ok());
  EXPECT_FALSE(client::GetComputeGroup(client, "12", group.ID).ok());
}

// Two calls that must fail before the network is touched: one because its URL doesn't parse, the
// other because its body can't be encoded.
TEST_F(ClientTest, FailuresBeforeSending) {
  // The account lands in the path, where "%zz" is no valid escape.
  Client bad_account = MakeClient("%zz");
  auto parsed = client::ListRules(bad_account);
  ASSERT_FALSE(parsed.ok());
  // The quoted URL ends at the path, with no account query: parsing the joined URL fails before
  // the parameter is added.
  EXPECT_EQ(parsed.status().message(),
            "parse \"" + server_->BaseURL() +
                "/accounts/%zz/slumberwatch/rules\": invalid URL escape \"%zz\"");
  EXPECT_EQ(parsed.status().code(), StatusCode::kInvalidArgument);

  // JSON has no way to write NaN, so encoding this payload fails. The destination is left out
  // because no answer is expected.
  RuleOptions payload;
  payload.AccessDetails = std::map<std::string, JsonValue>{{"ratio", std::nan("")}};
  auto encoded = MakeClient().Post("x", AsPayload(payload));
  ASSERT_FALSE(encoded.ok());
  EXPECT_EQ(encoded.status().message(),
            "Failed to parse payload to JSON. json: unsupported value: NaN");
  EXPECT_EQ(encoded.status().code(), StatusCode::kInternal);
  // Checked once at the end, this covers both failures above: neither may have left a recorded
  // request.
  EXPECT_TRUE(server_->Requests().empty());
}

// Nothing is expected to listen on port 1 of the local host, so the connection is refused at once
// and no server has to be scripted. The client uses the default, process-wide transport.
TEST_F(ClientTest, TransportErrorsNameMethodAndUrl) {
  auto config = std::make_shared<Config>();
  config->base_url = std::make_shared<const URL>(URL::Parse("http://127.0.0.1:1/api").value());
  config->account_id = "A";
  Client client = Client::New(config);
  // The calls are wrapped in lambdas so that the loop makes them one at a time. The messages name
  // the method as "Get", "Post" and "Delete", not in the capitals used on the wire.
  const std::pair<std::function<StatusOr<Response>()>, std::string> cases[] = {
      {[&] { return client.Get("rules"); }, "Get"},
      {[&] { return client.Post("rules", AsPayload(Org{})); }, "Post"},
      {[&] { return client.Delete("rules"); }, "Delete"},
  };
  for (const auto& [call, method] : cases) {
    auto answer = call();
    ASSERT_FALSE(answer.ok());
    const std::string prefix = method + " \"http://127.0.0.1:1/api/rules?accountIdentifier=A\": ";
    EXPECT_EQ(answer.status().message().rfind(prefix, 0), 0u) << answer.status().message();
    // The cause after the prefix depends on the system, so the test only asks that there is one.
    EXPECT_GT(answer.status().message().size(), prefix.size());
    EXPECT_EQ(answer.status().code(), StatusCode::kUnavailable);
  }
}

// Both base URLs parse, which is why value() can be used on them; it is sending that refuses the
// scheme. "api.example.com" has no scheme at all, so the message quotes an empty one. The texts
// don't depend on the system and are compared whole.
TEST_F(ClientTest, OnlyHttpAndHttpsBaseUrlsAreContacted) {
  const std::pair<std::string, std::string> cases[] = {
      {"api.example.com",
       R"(Get "api.example.com/rules?accountIdentifier=A": unsupported protocol scheme "")"},
      {"ftp://127.0.0.1:1",
       R"(Get "ftp://127.0.0.1:1/rules?accountIdentifier=A": unsupported protocol scheme "ftp")"},
  };
  for (const auto& [base, message] : cases) {
    auto config = std::make_shared<Config>();
    config->base_url = std::make_shared<const URL>(URL::Parse(base).value());
    config->account_id = "A";
    EXPECT_EQ(Client::New(config, transport_.get()).Get("rules").status().message(), message);
  }
}

// Covers a missing config as well as a config whose base_url is missing.
TEST_F(ClientTest, DefaultBaseUrl) {
  Client without_config = Client::New(nullptr);
  ASSERT_NE(without_config.config().base_url, nullptr);
  EXPECT_EQ(without_config.config().base_url->String(), kDefaultBaseURL);
  EXPECT_EQ(without_config.config().api_key, "");
  EXPECT_EQ(without_config.config().account_id, "");

  // A config without URL goes to the default host and keeps its account;
  // a proxy that refuses connections stops the request before it leaves.
  auto config = std::make_shared<Config>();
  config->account_id = "A";
  Client client = Client::New(config);
  // Comparing addresses shows that the client kept the caller's own record and not a copy.
  EXPECT_EQ(&client.config(), config.get());
  ::setenv("https_proxy", "http://127.0.0.1:1", 1);
  ::setenv("http_proxy", "http://127.0.0.1:1", 1);
  auto answer = client.Get("rules");
  ::unsetenv("https_proxy");
  ::unsetenv("http_proxy");
  // The request can't succeed through a proxy that refuses connections, but its message still
  // quotes the URL it was meant for, and that is how the test sees which host was chosen.
  ASSERT_FALSE(answer.ok());
  const std::string prefix =
      "Get \"" + std::string(kDefaultBaseURL) + "/rules?accountIdentifier=A\": ";
  EXPECT_EQ(answer.status().message().rfind(prefix, 0), 0u) << answer.status().message();
}

class HttpsClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    cert_path_ = dir_.File("standin_cert.pem");
    standin::Options options;
    options.api_key = kKey;
    options.tls = true;
    // The server writes its certificate to this path, which lets a test hand the same file to a
    // transport as a trusted authority.
    options.cert_out = cert_path_;
    std::string error;
    server_ = standin::Server::Start(options, &error);
    ASSERT_NE(server_, nullptr) << error;
  }

  // Builds a new config on each call, so clients on different threads needn't share one.
  std::shared_ptr<Config> MakeConfig() {
    auto config = std::make_shared<Config>();
    config->base_url = std::make_shared<const URL>(URL::Parse(server_->BaseURL()).value());
    config->api_key = kKey;
    config->account_id = "A";
    return config;
  }

  // Members are destroyed in reverse order, so the server goes first and the directory that holds
  // its certificate file goes last.
  testsupport::TempDir dir_{"client_test"};
  std::string cert_path_;
  std::unique_ptr<standin::Server> server_;
};

// Sends the same request through three transports: one told nothing about the certificate, one
// given it through ca_file, and one that finds it through CURL_CA_BUNDLE.
TEST_F(HttpsClientTest, TrustsTheCertificateOnlyWhenConfigured) {
  ASSERT_EQ(server_->BaseURL().rfind("https://", 0), 0u);
  {
    HttpTransport untrusting;
    auto answer = client::ListRules(Client::New(MakeConfig(), &untrusting));
    ASSERT_FALSE(answer.ok());
    // The refused handshake is reported like other transport failures, with method and URL first;
    // the TLS library's own words after them are not compared.
    EXPECT_EQ(answer.status().message().rfind("Get \"" + server_->BaseURL() + "/accounts/A/", 0),
              0u)
        << answer.status().message();
  }
  {
    HttpTransportOptions options;
    options.ca_file = cert_path_;
    HttpTransport trusting(options);
    auto answer = client::ListRules(Client::New(MakeConfig(), &trusting));
    EXPECT_TRUE(answer.ok()) << answer.status().message();
  }
  {
    ::setenv("CURL_CA_BUNDLE", cert_path_.c_str(), 1);
    // The variable stays set from before the transport is built until its request has finished, so
    // the check holds whichever of the two moments reads it. It is unset before the result is
    // checked.
    HttpTransport from_environment;
    auto answer = client::ListRules(Client::New(MakeConfig(), &from_environment));
    ::unsetenv("CURL_CA_BUNDLE");
    EXPECT_TRUE(answer.ok()) << answer.status().message();
  }
}

// OpenSSL's name for a certificate in a hashed directory: the hash of its
// subject, as `openssl x509 -hash` prints it, in eight hexadecimal digits.
std::string SubjectHashName(const std::string& pem) {
  // The BIO reads straight from the string's memory without copying, so `pem` has to stay alive
  // until BIO_free. The certificate parsed from it is a separate object with its own X509_free.
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  X509* certificate = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  // The empty name fails the caller's check for eight characters, so text that is no certificate
  // stops the test there.
  if (certificate == nullptr) return "";
  char name[16];
  // The padding matters because the file name must match exactly: a hash of 0x1a2b3c has to be
  // written "001a2b3c". Eight digits and the terminator take 9 of the 16 bytes.
  std::snprintf(name, sizeof name, "%08lx", X509_subject_name_hash(certificate));
  X509_free(certificate);
  return name;
}

// A certificate directory named by SSL_CERT_DIR is what the handshake
// trusts: the stand-in's certificate under its subject hash is found;
// under another name OpenSSL never looks at it.
TEST_F(HttpsClientTest, TrustsAHashedCertificateDirectoryFromTheEnvironment) {
  const std::string hash = SubjectHashName(server_->CertificatePEM());
  ASSERT_EQ(hash.size(), 8u);
  struct Case {
    const char* name;
    std::string file;  // the certificate's name in the directory
    bool trusted;
  };
  // OpenSSL looks for the hash followed by a number that tells apart certificates with the same
  // hash, counting from 0; a lone certificate therefore needs the ending ".0".
  const Case cases[] = {
      {"named by its subject hash", hash + ".0", true},
      {"under another name", "standin.pem", false},
  };
  // Each of these can name a source of trusted certificates. They are cleared first so that the
  // directory set in the loop decides the outcome, whatever the surrounding environment holds.
  const char* const kVariables[] = {"CURL_CA_BUNDLE", "SSL_CERT_FILE", "SSL_CERT_DIR"};
  std::vector<std::optional<std::string>> saved;
  for (const char* variable : kVariables) {
    const char* value = std::getenv(variable);
    // An empty optional records that the variable was not set at all, which is different from
    // being set to an empty string, and is restored differently below.
    saved.push_back(value != nullptr ? std::optional<std::string>(value) : std::nullopt);
    ::unsetenv(variable);
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The loop variable refers into the array, so the subtraction gives the row's index:
    // "certs-0", then "certs-1". With one shared directory, the second row would find the properly
    // named file left by the first and be trusted.
    const std::filesystem::path certs = dir_.path() / ("certs-" + std::to_string(&c - cases));
    std::filesystem::create_directories(certs);
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the handshake looks for it.
    std::ofstream(certs / c.file) << server_->CertificatePEM();
    ::setenv("SSL_CERT_DIR", certs.c_str(), 1);
    // A new transport for each row keeps a connection or trust setting from the trusted row out of
    // the untrusted one.
    HttpTransport transport;
    auto answer = client::ListRules(Client::New(MakeConfig(), &transport));
    EXPECT_EQ(answer.ok(), c.trusted) << (answer.ok() ? "" : answer.status().message());
    if (!c.trusted && !answer.ok()) {
      EXPECT_EQ(answer.status().code(), StatusCode::kUnavailable) << answer.status().message();
    }
  }
  // Puts the environment back for the tests that follow in this process. The loop above checks
  // with EXPECT only, so a failed row still reaches this point.
  for (size_t i = 0; i < saved.size(); ++i) {
    if (saved[i]) {
      ::setenv(kVariables[i], saved[i]->c_str(), 1);
    } else {
      ::unsetenv(kVariables[i]);
    }
  }
  // Only the trusted request got through to the service.
  EXPECT_EQ(server_->Requests().size(), 1u);
}

// Over TLS, where the stand-in counts the connections it was asked for.
TEST_F(HttpsClientTest, ConcurrentRequestsShareThePool) {
  HttpTransportOptions options;
  options.ca_file = cert_path_;
  HttpTransport transport(options);
  Client client = Client::New(MakeConfig(), &transport);
  Rule rule;
  rule.Name = "r";
  // This save gives the threads a rule to fetch. It is also the first recorded request and opens
  // the first connection, which goes back to the pool before the threads start.
  ASSERT_TRUE(client::SaveRule(client, &rule, std::nullopt).ok());
  constexpr int kThreads = 8, kRequestsEach = 25;
  std::vector<std::thread> threads;
  // Each thread writes only its own element, so no lock is needed.
  std::vector<int> failures(kThreads, 0);
  for (int t = 0; t < kThreads; ++t) {
    // The thread number is captured by value because the loop goes on changing `t` while the
    // threads run. Everything else is captured by reference and outlives the threads, which are
    // joined below.
    threads.emplace_back([&, t] {
      // Each operation builds its own client on the one transport.
      Client own = Client::New(MakeConfig(), &transport);
      for (int i = 0; i < kRequestsEach; ++i) {
        auto fetched = client::GetRule(own, rule.ID);
        // Problems are counted here and judged on the main thread after the join, so a failing run
        // reports one comparison instead of up to 200 messages.
        if (!fetched.ok() || fetched->Name != "r") ++failures[t];
      }
    });
  }
  // Joining comes before reading `failures` and the server's counters; until then the threads may
  // still be writing and sending.
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures, std::vector<int>(kThreads, 0));
  // The save plus 8 times 25 fetches makes 201, so each request reached the service exactly once.
  EXPECT_EQ(server_->Requests().size(), 1u + kThreads * kRequestsEach);
  // Requests reuse pooled connections: one per request would be 201. The
  // pool closes nothing that a thread comes back for, however the threads
  // are scheduled, so no thread ever needs a second connection.
  EXPECT_GE(server_->TlsHandshakes(), 1);
  // The limit is 8 and not 9 because the connection opened by the save is taken over by one of the
  // threads.
  EXPECT_LE(server_->TlsHandshakes(), kThreads);
}

}  // namespace
}  // namespace client
