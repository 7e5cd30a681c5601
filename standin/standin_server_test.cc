// Exercises the stand-in over real sockets with cpp-httplib's client.

#include "standin/standin_server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "testsupport/temp_dir.h"

namespace standin {
namespace {

using nlohmann::json;

// Restart() puts this key into the server's options and Send() uses it as the default, so a test
// that names no key sends an accepted request. The server compares the whole text and minds case:
// "TEST-KEY" and "test-key-2" are both refused.
constexpr char kKey[] = "test-key";

using testsupport::TempDir;

// A file that cannot be opened gives the same empty string as an empty file. Callers therefore
// compare the text with something known to be non-empty or hand it to the JSON parser, where a
// missing file shows up.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

// When no HTTP answer arrived, the status stays 0 and the envelope stays a null JSON value. Both
// make the checks in Succeeded() and Failed() fail, so a lost connection cannot pass for an
// answer.
struct Answer {
  int status = 0;
  std::string body;
  std::string content_type;
  json envelope;  // discarded when the body is not JSON
};

// Holds one HTTP client bound to one server. Tests that send from a second thread construct an Api
// of their own there, so no client is shared between threads.
class Api {
 public:
  // The base URL is read once, here. An Api made before a restart would keep talking to the old
  // address, which is why Restart() builds a new one after each start.
  explicit Api(const Server& server) : client_(server.BaseURL()) {
    // Targets in these tests carry their own escapes, such as "a+b%2Fc" and "%FF", or doubled
    // slashes, and the expectations depend on exactly those bytes arriving.
    client_.set_url_encode(false);  // send targets exactly as written
    client_.set_connection_timeout(5);
    client_.set_read_timeout(20);
  }

  // Sends one request and collects what the checks need. The body goes out only with POST and PUT,
  // and a method other than POST, DELETE or PUT is sent as GET. A null key leaves the header out,
  // while "" sends the header with an empty value; the two are separate cases for the key check. A
  // request without an answer is reported as a failure here, and the empty Answer lets the calling
  // test run on.
  Answer Send(const std::string& method, const std::string& target, const std::string& body = "",
              const char* key = kKey) {
    httplib::Headers headers;
    if (key != nullptr) headers.emplace("X-Api-Key", key);
    // The lambda is called on the spot so that the result can be initialised from whichever of the
    // four client calls the method selects.
    httplib::Result result = [&] {
      if (method == "POST") return client_.Post(target, headers, body, "application/json");
      if (method == "DELETE") return client_.Delete(target, headers);
      if (method == "PUT") return client_.Put(target, headers, body, "application/json");
      return client_.Get(target, headers);
    }();
    Answer answer;
    if (!result) {
      ADD_FAILURE() << method << " " << target << " failed: " << httplib::to_string(result.error());
      return answer;
    }
    answer.status = result->status;
    answer.body = result->body;
    answer.content_type = result->get_header_value("Content-Type");
    // The false argument turns parse exceptions off. HTML pages and empty bodies are expected in
    // some tests, and those still need the Answer with its raw body.
    answer.envelope = json::parse(answer.body, nullptr, false);
    return answer;
  }

 private:
  httplib::Client client_;
};

// Checks the envelope's outer shape and returns its "response" member.
json Succeeded(const Answer& answer) {
  EXPECT_EQ(answer.status, 200) << answer.body;
  EXPECT_EQ(answer.content_type, "application/json");
  EXPECT_TRUE(answer.envelope.is_object()) << answer.body;
  // Looking up a member by name in a value that is not an object is an error in the JSON library,
  // so the checks below must not be reached for an HTML or empty body. The caller gets null.
  if (!answer.envelope.is_object()) return nullptr;
  EXPECT_TRUE(answer.envelope["ts"].is_number_integer()) << answer.body;
  EXPECT_EQ(answer.envelope["success"], true) << answer.body;
  // A missing "response" and a null one both come back as null. The delete tests rely on null as
  // the response of a success.
  return answer.envelope.value("response", json());
}

// Checks a failed envelope and returns its only error message.
std::string Failed(const Answer& answer, int status) {
  EXPECT_EQ(answer.status, status) << answer.body;
  EXPECT_TRUE(answer.envelope.is_object()) << answer.body;
  if (!answer.envelope.is_object()) return "";
  EXPECT_TRUE(answer.envelope["ts"].is_number_integer());
  EXPECT_EQ(answer.envelope["success"], false);
  EXPECT_TRUE(answer.envelope["response"].is_null());
  const json& errors = answer.envelope["errors"];
  EXPECT_TRUE(errors.is_array() && errors.size() == 1) << answer.body;
  // The text is read only after making sure that there is a first entry. With an empty list the
  // function returns "", and the caller's comparison with the expected message then fails too.
  return errors.is_array() && !errors.empty() ? errors[0].get<std::string>() : "";
}

// Builds the body of a save. Id 0 asks for a new rule and any other id asks for an update of that
// rule. The empty host_name and created_by and the year-1 timestamps are members the service fills
// in itself, so sending them blank lets tests see that the service's values win. The name also
// sets the domain: "web" gives ["web.example.com"].
json RuleBody(int64_t id, const std::string& name, json extra = json::object()) {
  json rule = {{"id", id},
               {"name", name},
               {"fulfilment", "ondemand"},
               {"kind", "instance"},
               {"cloud_account_id", "cloud-1"},
               {"idle_time_mins", 20},
               {"host_name", ""},
               {"custom_domains", json::array({name + ".example.com"})},
               {"match_all_subdomains", false},
               {"disabled", false},
               {"created_by", ""},
               {"routing", {{"instance", {{"filter_text", "[filter]\n"}}}}},
               {"health_check", nullptr},
               {"opts", nullptr},
               {"metadata", nullptr},
               {"access_point_id", nullptr},
               {"created_at", "0001-01-01T00:00:00Z"},
               {"updated_at", "0001-01-01T00:00:00Z"},
               {"account_identifier", "acct"}};
  // Members in `extra` replace whole members of the rule, without merging nested objects.
  // RuleBody(0, "x", {{"name", 5}}) has the number 5 as its name but still "x.example.com" as its
  // domain, since the domain was built before.
  rule.update(extra);
  // The rule's dependencies travel beside the rule and not inside it. They are the same in each
  // body built here, so a test can compare fetched ones with those of a newly built body.
  return {{"service", rule},
          {"deps", json::array({{{"service_id", 0}, {"dep_id", 3}, {"delay_secs", 5}}})},
          {"apply_now", false}};
}

// The account goes into the path unescaped, and tests use that: "" gives
// "/accounts//slumberwatch/rules", "team/a" adds a segment and "%FF" stays an escape. Callers
// append the query themselves.
std::string RulesPath(const std::string& account) {
  return "/accounts/" + account + "/slumberwatch/rules";
}

// Checks the shape only, with an optional fraction and either Z or an offset. It sets no ranges,
// and "0001-01-01T00:00:00Z" matches as well, so a test for a real timestamp must rule that value
// out separately.
const std::regex kRfc3339(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d+)?(Z|[+-]\d\d:\d\d))");

// The test framework makes a new fixture object for each test, so each one begins with its own
// server on default options and with no rules. A test that needs other options calls Restart(),
// which replaces that server.
class StandinTest : public ::testing::Test {
 protected:
  void SetUp() override { Restart(Options{}); }

  void Restart(Options options) {
    // The old server has to be gone before the new one starts. When both use the same state file,
    // as in KeepsStateAcrossRestarts, the new one then reads what the old one finally left there.
    server_.reset();
    // The options are a copy, so setting the key here does not change the caller's object, which
    // some tests pass in again later.
    options.api_key = kKey;
    std::string error;
    server_ = Server::Start(options, &error);
    ASSERT_NE(server_, nullptr) << error;
    api_ = std::make_unique<Api>(*server_);
  }

  // Creates a rule through the API, with id 0 in the body, and returns the stored rule alone,
  // without its dependencies. A refused create is reported inside Succeeded(), so callers can use
  // the result directly.
  json CreateRule(const std::string& account, const std::string& name) {
    return Succeeded(api_->Send("POST", RulesPath(account) + "?accountIdentifier=" + account,
                                RuleBody(0, name).dump()));
  }

  // Members are destroyed in reverse order, so the client and its connection go before the server
  // does.
  std::unique_ptr<Server> server_;
  std::unique_ptr<Api> api_;
};

// The key is checked before the path is looked at: even "/no/such/path" must give 401 and not 404.
// The keys cover a missing header, a wrong value, an empty value, a different case and the right
// key with more text after it. A valid rule goes along as the body, so only the key can be the
// reason for the refused POST.
TEST_F(StandinTest, RefusesRequestsWithoutTheKey) {
  struct Case {
    const char* method;
    std::string target;
    const char* key;
  };
  const Case cases[] = {
      {"GET", RulesPath("acct") + "?accountIdentifier=acct", nullptr},
      {"GET", RulesPath("acct") + "/1?accountIdentifier=acct", "wrong-key"},
      {"POST", RulesPath("acct") + "?accountIdentifier=acct", ""},
      {"DELETE", "/orgs/1/spotgroups/cg-1?accountIdentifier=&cloud_resources=true", "TEST-KEY"},
      {"GET", "/orgs?accountIdentifier=", "test-key-2"},
      {"GET", "/no/such/path", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.target);
    Answer answer = api_->Send(c.method, c.target, RuleBody(0, "x").dump(), c.key);
    EXPECT_EQ(Failed(answer, 401), "invalid api key");
    EXPECT_EQ(answer.content_type, "application/json");
  }
  // Nothing was created by the refused POST.
  EXPECT_EQ(Succeeded(api_->Send("GET", RulesPath("acct") + "?accountIdentifier=acct")),
            json::array());
}

// Follows one rule through create, fetch and update, and compares each answer with the one before.
// The create's answer is the reference for everything the service decided by itself.
TEST_F(StandinTest, SavesAndFetchesRules) {
  json created = CreateRule("acct", "web");
  ASSERT_TRUE(created.is_object());
  const int64_t id = created["id"].get<int64_t>();
  EXPECT_GT(id, 0);
  EXPECT_FALSE(created["host_name"].get<std::string>().empty());
  EXPECT_TRUE(created["created_by"].is_string());
  EXPECT_FALSE(created["created_by"].get<std::string>().empty());
  for (const char* stamp : {"created_at", "updated_at"}) {
    ASSERT_TRUE(created[stamp].is_string());
    EXPECT_TRUE(std::regex_match(created[stamp].get<std::string>(), kRfc3339)) << created[stamp];
    // The timestamp that was sent fits the pattern too, so this line is what shows that the
    // service put in its own.
    EXPECT_NE(created[stamp], "0001-01-01T00:00:00Z");
  }
  // Every member that was sent comes back, with the service's values where it owns them.
  json sent = RuleBody(0, "web")["service"];
  // The loop runs over what was sent and not over the answer, so the service may add members
  // without failing the test. The five names skipped below are the ones the service sets, and
  // their values are checked above.
  for (const auto& [key, value] : sent.items()) {
    ASSERT_TRUE(created.contains(key)) << key;
    if (key != "id" && key != "host_name" && key != "created_by" && key != "created_at" &&
        key != "updated_at") {
      EXPECT_EQ(created[key], value) << key;
    }
  }

  json fetched = Succeeded(
      api_->Send("GET", RulesPath("acct") + "/" + std::to_string(id) + "?accountIdentifier=acct"));
  // A fetch wraps the rule as {"service": ..., "deps": ...}, while a save answers with the bare
  // rule.
  EXPECT_EQ(fetched["service"], created);
  EXPECT_EQ(fetched["deps"], RuleBody(0, "web")["deps"]);

  // An update keeps what the service owns even when the client sends it empty.
  json update = RuleBody(id, "web-renamed", {{"disabled", true}});
  json updated =
      Succeeded(api_->Send("POST", RulesPath("acct") + "?accountIdentifier=acct", update.dump()));
  EXPECT_EQ(updated["id"], id);
  EXPECT_EQ(updated["name"], "web-renamed");
  EXPECT_EQ(updated["disabled"], true);
  // The update was sent with an empty host_name and created_by and a year-1 created_at. Equality
  // with the first answer shows that a save ignores these three from the client. Nothing is
  // expected of updated_at here, since an update may move it.
  EXPECT_EQ(updated["host_name"], created["host_name"]);
  EXPECT_EQ(updated["created_by"], created["created_by"]);
  EXPECT_EQ(updated["created_at"], created["created_at"]);
  // The in-process view must agree with what the API answered. Both sides are compared as parsed
  // values, so formatting does not matter.
  EXPECT_EQ(json::parse(server_->RuleJSON("acct", id)), updated);

  // Rules belong to their account.
  EXPECT_EQ(Failed(api_->Send("GET", RulesPath("other") + "/" + std::to_string(id) +
                                         "?accountIdentifier=other"),
                   404),
            "Rule not found");
}

// One good rule is stored first so that the refused saves have something they could damage. The
// listing at the end then shows that a refusal leaves the store as it was.
TEST_F(StandinTest, RefusesUnknownIdsAndMalformedRules) {
  const int64_t id = CreateRule("acct", "web")["id"].get<int64_t>();
  struct Case {
    std::string name;
    const char* method;
    std::string target;
    std::string body;
    int status;
    std::string error;
  };
  const std::string rules = RulesPath("acct") + "?accountIdentifier=acct";
  // The statuses follow a pattern: 400 for a body that cannot be a rule, 404 for an id or a path
  // that does not exist. An id that is not a number counts as an unknown rule and not as a bad
  // request. A known path with the wrong method counts as an unknown endpoint, and that message
  // names the method and the path without the query.
  const Case cases[] = {
      {"update of unknown id", "POST", rules, RuleBody(id + 100, "x").dump(), 404,
       "Rule not found"},
      {"fetch of unknown id", "GET", RulesPath("acct") + "/999?accountIdentifier=acct", "", 404,
       "Rule not found"},
      {"fetch of non-numeric id", "GET", RulesPath("acct") + "/abc?accountIdentifier=acct", "", 404,
       "Rule not found"},
      {"body not JSON", "POST", rules, "<html>", 400, "request body is not valid JSON"},
      {"service missing", "POST", rules, R"({"deps":[]})", 400,
       "member \"service\" must be a rule object"},
      {"name of wrong type", "POST", rules, RuleBody(0, "x", {{"name", 5}}).dump(), 400,
       "rule member \"name\" must be a string"},
      {"created_by as number", "POST", rules, RuleBody(0, "x", {{"created_by", 7}}).dump(), 400,
       "rule member \"created_by\" must be a string"},
      {"custom domains not strings", "POST", rules,
       RuleBody(0, "x", {{"custom_domains", {1}}}).dump(), 400,
       "rule member \"custom_domains\" must be a list of strings"},
      {"unknown path", "GET", "/accounts/acct/slumberwatch/other", "", 404,
       "no such endpoint: GET /accounts/acct/slumberwatch/other"},
      {"wrong method", "PUT", rules, "{}", 404,
       "no such endpoint: PUT /accounts/acct/slumberwatch/rules"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Failed(api_->Send(c.method, c.target, c.body), c.status), c.error);
  }
  // None of the refused saves changed the stored rule or added one.
  json listing = Succeeded(api_->Send("GET", rules));
  ASSERT_EQ(listing.size(), 1u);
  EXPECT_EQ(listing[0]["name"], "web");
}

// The listing has its own shape, which differs from a stored rule: fewer members, an org_id, and
// created_by as a number. The test pins that shape and then checks that a delete and an update
// show up in the next listing.
TEST_F(StandinTest, ListsRulesWithTheGatewayMembers) {
  std::vector<int64_t> ids;
  // The ids are kept in creation order, which is also the order expected of the listing, so ids[i]
  // can be compared with item i below.
  for (const char* name : {"a", "b", "c"}) ids.push_back(CreateRule("acct", name)["id"]);
  // A rule in another account that must stay out of the listing. If accounts were mixed, the size
  // below would be 4 and not 3.
  CreateRule("other", "elsewhere");

  json listing = Succeeded(api_->Send("GET", RulesPath("acct") + "?accountIdentifier=acct"));
  ASSERT_TRUE(listing.is_array());
  ASSERT_EQ(listing.size(), 3u);
  // The sets are compared for equality, so an extra member fails the test just as a missing one
  // does. org_id is not among the members that were sent.
  const std::set<std::string> expected_members = {
      "id",        "name",           "fulfilment",
      "kind",      "org_id",         "idle_time_mins",
      "host_name", "custom_domains", "match_all_subdomains",
      "disabled",  "created_by"};
  for (size_t i = 0; i < listing.size(); ++i) {
    const json& item = listing[i];
    std::set<std::string> members;
    for (const auto& entry : item.items()) members.insert(entry.key());
    EXPECT_EQ(members, expected_members);
    EXPECT_EQ(item["id"], ids[i]);  // ascending ids, the service's order
    EXPECT_TRUE(item["created_by"].is_number_integer()) << item;
    EXPECT_TRUE(item["org_id"].is_number_integer()) << item;
    EXPECT_EQ(item["idle_time_mins"], 20);
    EXPECT_EQ(item["custom_domains"],
              json::array({item["name"].get<std::string>() + ".example.com"}));
    json record = json::parse(server_->RuleJSON("acct", ids[i]));
    // The same value has two types: a string in the stored rule and a number in the listing. A
    // rule that stores "7" has to be listed with 7.
    EXPECT_EQ(std::to_string(item["created_by"].get<int64_t>()), record["created_by"]);
    EXPECT_EQ(item["host_name"], record["host_name"]);
  }

  // Changes show in the next listing.
  Succeeded(api_->Send(
      "DELETE", RulesPath("acct") + "/" + std::to_string(ids[1]) + "?accountIdentifier=acct"));
  Succeeded(api_->Send("POST", RulesPath("acct") + "?accountIdentifier=acct",
                       RuleBody(ids[0], "a2").dump()));
  // Of a, b and c, the second was deleted and the first renamed. The renamed rule must keep its
  // place at the front, because the order goes by id and an update does not change the id.
  listing = Succeeded(api_->Send("GET", RulesPath("acct") + "?accountIdentifier=acct"));
  ASSERT_EQ(listing.size(), 2u);
  EXPECT_EQ(listing[0]["name"], "a2");
  EXPECT_EQ(listing[1]["id"], ids[2]);
}

TEST_F(StandinTest, ServesAnEmptyAccountSegmentThatClientsCleanedAway) {
  // "accounts//slumberwatch/rules" reaches the service as accounts/slumberwatch/rules.
  json created = Succeeded(api_->Send(
      "POST", "/accounts/slumberwatch/rules?accountIdentifier=", RuleBody(0, "blank").dump()));
  json listing = Succeeded(api_->Send("GET", "/accounts/slumberwatch/rules?accountIdentifier="));
  ASSERT_EQ(listing.size(), 1u);
  EXPECT_EQ(listing[0]["id"], created["id"]);
  // Comparing text with text works because the JSON library writes an object's members in sorted
  // order, so equal values give equal dumps.
  EXPECT_EQ(server_->RuleJSON("", created["id"].get<int64_t>()), created.dump());
  // So does an uncleaned empty segment, and a base URL ending in a slash.
  EXPECT_EQ(Succeeded(api_->Send("GET", "/accounts//slumberwatch/rules?accountIdentifier=")),
            listing);
  // Clearing first makes the next request the first one recorded, so at(0) below picks the right
  // one. The record must hold the path as it was sent, with both doubled slashes, although the
  // server treats it like the cleaned path.
  server_->ClearRequests();
  EXPECT_EQ(Succeeded(api_->Send("GET", "//accounts//slumberwatch/rules?accountIdentifier=")),
            listing);
  EXPECT_EQ(server_->Requests().at(0).path, "//accounts//slumberwatch/rules");
  // An account literally named "slumberwatch" is a different account.
  EXPECT_EQ(Succeeded(api_->Send("GET", RulesPath("slumberwatch") + "?accountIdentifier=x")),
            json::array());
  // An account text holding a slash is sent unescaped by the listing's own request.
  json slashed = Succeeded(api_->Send("POST", RulesPath("team/a") + "?accountIdentifier=team/a",
                                      RuleBody(0, "slashed").dump()));
  // The path is "/accounts/team/a/slumberwatch/rules", so the account is all the text between the
  // two fixed words and not a single segment.
  listing = Succeeded(api_->Send("GET", RulesPath("team/a") + "?accountIdentifier=team/a"));
  ASSERT_EQ(listing.size(), 1u);
  EXPECT_EQ(listing[0]["id"], slashed["id"]);
  // Had only the last segment been taken as the account, the rule of "team/a" would appear here.
  EXPECT_EQ(Succeeded(api_->Send("GET", RulesPath("a") + "?accountIdentifier=a")), json::array());
  // Bytes that are not UTF-8 in the path neither break answers nor the state.
  json odd = Succeeded(
      api_->Send("POST", RulesPath("%FF") + "?accountIdentifier=%FF", RuleBody(0, "odd").dump()));
  // This request has no accountIdentifier, and the rule is still found: the path alone decides the
  // account.
  EXPECT_EQ(Succeeded(api_->Send("GET", RulesPath("%FF")))[0]["id"], odd["id"]);
  // JSON text has to be valid UTF-8, so the lone byte FF cannot be repeated in the message. It
  // comes back as the replacement character U+FFFD, whose UTF-8 bytes are EF BF BD.
  EXPECT_EQ(Failed(api_->Send("GET", "/x%FF"), 404), "no such endpoint: GET /x\xEF\xBF\xBD");
}

// A name in the query turns the listing path into a lookup that answers with one rule and not a
// list. The search stays inside the account, and the name is decoded like a form value: "a+b%2Fc"
// finds "a b/c".
TEST_F(StandinTest, FindsRulesByName) {
  CreateRule("acct", "first");
  json spaced = CreateRule("acct", "a b/c");
  CreateRule("other", "only-elsewhere");
  struct Case {
    std::string query;
    std::string expected_name;  // empty: not found
  };
  // An empty name is still a lookup. It gives 404 and does not fall back to the full listing.
  const Case cases[] = {
      {"accountIdentifier=acct&name=first", "first"},
      {"accountIdentifier=acct&name=a+b%2Fc", "a b/c"},
      {"accountIdentifier=acct&name=only-elsewhere", ""},
      {"accountIdentifier=acct&name=", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    Answer answer = api_->Send("GET", RulesPath("acct") + "?" + c.query);
    if (c.expected_name.empty()) {
      EXPECT_EQ(Failed(answer, 404), "Rule not found");
    } else {
      EXPECT_EQ(Succeeded(answer)["name"], c.expected_name);
    }
  }
  // The lookup answers with the bare rule, equal in each member to what the save returned and
  // without the dependencies a fetch by id adds.
  EXPECT_EQ(
      Succeeded(api_->Send("GET", RulesPath("acct") + "?accountIdentifier=acct&name=a+b%2Fc")),
      spaced);
}

// A delete succeeds once, with null as its response. After that the id is unknown to both fetch
// and delete, so repeating a delete is an error. The ids 0 and -4 are numbers but belong to no
// rule, and they get the same answer.
TEST_F(StandinTest, DeletesRules) {
  const std::string id = std::to_string(CreateRule("acct", "doomed")["id"].get<int64_t>());
  const std::string path = RulesPath("acct") + "/" + id + "?accountIdentifier=acct";
  EXPECT_TRUE(Succeeded(api_->Send("DELETE", path)).is_null());
  EXPECT_EQ(Failed(api_->Send("GET", path), 404), "Rule not found");
  EXPECT_EQ(Failed(api_->Send("DELETE", path), 404), "Rule not found");
  EXPECT_EQ(Failed(api_->Send("DELETE", RulesPath("acct") + "/0?accountIdentifier=acct"), 404),
            "Rule not found");
  EXPECT_EQ(Failed(api_->Send("DELETE", RulesPath("acct") + "/-4?accountIdentifier=acct"), 404),
            "Rule not found");
}

// Compute groups live under an organisation in the path, have text ids and are sent inside a
// "spot_group" member. Unlike rules, an unknown group gives 400 and not 404. The test takes one
// group through create, fetch, update and delete.
TEST_F(StandinTest, SavesFetchesAndDeletesComputeGroups) {
  json group = {{"id", ""},
                {"name", "workers"},
                {"org_id", "12"},
                {"cg_type", "cluster"},
                {"cloud_account_id", 3},
                {"machine_config", {{"name", "workers"}, {"region", "us-east-1"}}}};
  // The empty id asks for a new group, as 0 does for a rule.
  json created = Succeeded(api_->Send(
      "POST", "/orgs/12/spotgroups?accountIdentifier=", json{{"spot_group", group}}.dump()));
  const std::string id = created["id"].get<std::string>();
  EXPECT_EQ(id.rfind("cg-", 0), 0u) << id;
  EXPECT_EQ(created["name"], "workers");
  EXPECT_EQ(created["machine_config"], group["machine_config"]);
  EXPECT_TRUE(created["created_by"].is_number_integer());
  EXPECT_TRUE(std::regex_match(created["created_at"].get<std::string>(), kRfc3339));

  const std::string path = "/orgs/12/spotgroups/" + id + "?accountIdentifier=";
  EXPECT_EQ(Succeeded(api_->Send("GET", path)), created);

  // The stored group is sent back with its id, which makes this an update. The blanked created_at
  // must not replace the original one.
  json update = created;
  update["name"] = "workers-2";
  update["created_at"] = "0001-01-01T00:00:00Z";
  json updated = Succeeded(api_->Send(
      "POST", "/orgs/12/spotgroups?accountIdentifier=", json{{"spot_group", update}}.dump()));
  EXPECT_EQ(updated["id"], id);
  EXPECT_EQ(updated["name"], "workers-2");
  EXPECT_EQ(updated["created_at"], created["created_at"]);

  struct Case {
    std::string name;
    const char* method;
    std::string target;
    std::string body;
  };
  // The group's real id asked for in organisation 13 counts as unknown, because a lookup needs
  // both the organisation and the id to match.
  const Case unknown[] = {
      {"fetch of unknown id", "GET", "/orgs/12/spotgroups/cg-9?accountIdentifier=", ""},
      {"fetch in another org", "GET", "/orgs/13/spotgroups/" + id + "?accountIdentifier=", ""},
      {"update of unknown id", "POST", "/orgs/12/spotgroups?accountIdentifier=",
       json{{"spot_group", {{"id", "cg-9"}, {"name", "x"}}}}.dump()},
      {"delete of unknown id", "DELETE",
       "/orgs/12/spotgroups/cg-9?accountIdentifier=&cloud_resources=true", ""},
  };
  for (const Case& c : unknown) {
    SCOPED_TRACE(c.name);
    // Only part of the message is compared, as the loop covers several operations. The fetch's
    // exact wording is checked after the loop.
    std::string error = Failed(api_->Send(c.method, c.target, c.body), 400);
    EXPECT_NE(error.find("Invalid ComputeGroup id"), std::string::npos) << error;
  }
  EXPECT_EQ(Failed(api_->Send("GET", "/orgs/12/spotgroups/cg-9?accountIdentifier="), 400),
            "Invalid ComputeGroup id: cg-9");

  // With the record emptied first, the delete is the only request in it, so the size and the raw
  // query can be checked exactly. The empty parameter must be kept in that query.
  server_->ClearRequests();
  EXPECT_TRUE(Succeeded(api_->Send("DELETE", "/orgs/12/spotgroups/" + id +
                                                 "?accountIdentifier=&cloud_resources=true"))
                  .is_null());
  std::vector<Server::RecordedRequest> requests = server_->Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].query, "accountIdentifier=&cloud_resources=true");
  EXPECT_NE(Failed(api_->Send("GET", path), 400).find("Invalid ComputeGroup id"),
            std::string::npos);
  // The in-process lookup answers "" for a group that does not exist and does not report an error.
  EXPECT_EQ(server_->ComputeGroupJSON("12", id), "");
}

// What tests do outside the API, by a kind's name: list, fetch, change as a
// save through the API would, and delete.
TEST_F(StandinTest, ChangesAndDeletesObjectsByKindName) {
  json group = Succeeded(
      api_->Send("POST", "/orgs/12/spotgroups", json{{"spot_group", {{"name", "g"}}}}.dump()));
  const std::string group_id = group["id"].get<std::string>();
  // The nested braces become JSON by shape: {{"dep_id", 9}} is a list of name and value pairs and
  // so an object, and one more pair of braces makes it a list holding that object. The result is
  // [{"dep_id": 9}], which is compared again after the change.
  json rule = Succeeded(api_->Send(
      "POST", RulesPath("acct"),
      json{{"service", {{"id", 0}, {"name", "r"}}}, {"deps", {{{"dep_id", 9}}}}}.dump()));
  const std::string rule_id = std::to_string(rule["id"].get<int64_t>());

  std::vector<std::string> listed;
  for (const Server::StoredObject& object : server_->Objects()) {
    listed.push_back(object.entity + " " + object.id + " in " + object.scope_word + " " +
                     object.scope);
  }
  // The order counts here too: the group is expected before the rule. Each entry brings its own
  // word for where it lives, organisation or account.
  EXPECT_EQ(listed, (std::vector<std::string>{"compute group " + group_id + " in organisation 12",
                                              "rule " + rule_id + " in account acct"}));
  EXPECT_EQ(json::parse(server_->ObjectJSON("compute group", "12", group_id)), group);
  EXPECT_EQ(json::parse(server_->ObjectJSON("rule", "acct", rule_id)), rule);
  // The id exists but the organisation is another one, so the result is the empty text for "not
  // found".
  EXPECT_EQ(server_->ObjectJSON("compute group", "13", group_id), "");

  // Takes the stored record as text and returns the changed one, which is how ChangeObject()
  // expects its callback to work. It also alters created_at, a member a save must not accept, so
  // the test can see that the change goes through the same rules as a save.
  auto rename = [](const std::string& stored) {
    json record = json::parse(stored);
    record["name"] = "changed";
    record["created_at"] = "2001-01-01T00:00:00Z";
    return record.dump();
  };
  std::string error;
  ASSERT_TRUE(server_->ChangeObject("compute group", "12", group_id, rename, &error)) << error;
  ASSERT_TRUE(server_->ChangeObject("rule", "acct", rule_id, rename, &error)) << error;
  json changed_group = Succeeded(api_->Send("GET", "/orgs/12/spotgroups/" + group_id));
  EXPECT_EQ(changed_group["name"], "changed");
  // What the service keeps on a save is kept.
  EXPECT_EQ(changed_group["created_at"], group["created_at"]);
  EXPECT_EQ(changed_group["current_state"], group["current_state"]);
  json changed_rule = Succeeded(api_->Send("GET", RulesPath("acct") + "/" + rule_id));
  EXPECT_EQ(changed_rule["service"]["name"], "changed");
  EXPECT_EQ(changed_rule["service"]["created_at"], rule["created_at"]);
  // The callback saw only the rule itself, so the dependencies stored next to it have to survive a
  // change that never mentions them.
  EXPECT_EQ(changed_rule["deps"], json::parse(R"([{"dep_id": 9}])"));

  struct Case {
    std::string name;
    std::function<bool(std::string*)> act;
    std::string error;
  };
  // Each act must return false and fill in the message. Deleting something unknown gives the API's
  // own wording, while changing an unknown group has a message that also names the organisation.
  // What a callback returns is checked before it is stored: "[]" is no record, and a text id is
  // refused for a rule.
  const Case refused[] = {
      {"change of an unknown kind",
       [&](std::string* e) { return server_->ChangeObject("widget", "12", "w-1", rename, e); },
       "the stand-in serves no kind of record named \"widget\""},
      {"delete of an unknown kind",
       [&](std::string* e) { return server_->DeleteObject("widget", "12", "w-1", e); },
       "the stand-in serves no kind of record named \"widget\""},
      {"change of an unknown group",
       [&](std::string* e) {
         return server_->ChangeObject("compute group", "12", "cg-9", rename, e);
       },
       "no compute group cg-9 in organisation 12"},
      {"change that is no record",
       [&](std::string* e) {
         return server_->ChangeObject(
             "compute group", "12", group_id, [](const std::string&) { return "[]"; }, e);
       },
       "the changed compute group is not a JSON object"},
      {"change to an id of the wrong type",
       [&](std::string* e) {
         return server_->ChangeObject(
             "rule", "acct", rule_id, [](const std::string&) { return R"({"id": "x"})"; }, e);
       },
       "rule member \"id\" must be an integer"},
      {"delete of an unknown group",
       [&](std::string* e) { return server_->DeleteObject("compute group", "12", "cg-9", e); },
       "Invalid ComputeGroup id: cg-9"},
      {"delete of an unknown rule",
       [&](std::string* e) { return server_->DeleteObject("rule", "acct", "999", e); },
       "Rule not found"},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.name);
    // A fresh string for each case, so that a message left from the case before cannot match by
    // accident.
    std::string message;
    EXPECT_FALSE(c.act(&message));
    EXPECT_EQ(message, c.error);
  }

  ASSERT_TRUE(server_->DeleteObject("compute group", "12", group_id, &error)) << error;
  ASSERT_TRUE(server_->DeleteObject("rule", "acct", rule_id, &error)) << error;
  EXPECT_EQ(Failed(api_->Send("GET", "/orgs/12/spotgroups/" + group_id), 400),
            "Invalid ComputeGroup id: " + group_id);
  EXPECT_EQ(Failed(api_->Send("GET", RulesPath("acct") + "/" + rule_id), 404), "Rule not found");
  // Both deletes went past the API, and the API requests above already answer as if the objects
  // never existed. Nothing else may be left in the store.
  EXPECT_TRUE(server_->Objects().empty());
}

// On a create the service adds a provider name if none was given, two tags that contain the new
// id, and names for security groups that lack one. Values the client did give must stay as they
// are.
TEST_F(StandinTest, AddsWhatTheServiceOwnsToAwsGroups) {
  // This is JSON text that is itself sent as a string member, so the test has to parse it
  // separately below. The first security group has an empty name and should get "name-of-sg-1";
  // the second should keep "kept".
  const std::string settings =
      R"({"image_id":"ami-1","subnets":{"a":"s-1"},"security_groups":[{"id":"sg-1","name":""},)"
      R"({"id":"sg-2","name":"kept"}],"volumes":[]})";
  struct Case {
    const char* name;
    json machine_config;
    json expected_provider_name;
    json expected_tags;
  };
  // "ID" stands for the group's id, which is not known until the service has created the group.
  // The loop below puts the real one in before comparing.
  const Case cases[] = {
      {"no provider name, no tags",
       {{"provider_config", settings}},
       "AWS",
       {{"aws:autoscaling:groupName", "brisklark-ID"}, {"brisklark:compute-group-id", "ID"}}},
      {"provider name and tags given",
       {{"provider_config", settings}, {"cloud_provider_name", "aws"}, {"tags", {{"team", "a"}}}},
       "aws",
       {{"aws:autoscaling:groupName", "brisklark-ID"},
        {"brisklark:compute-group-id", "ID"},
        {"team", "a"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    json created = Succeeded(api_->Send(
        "POST", "/orgs/12/spotgroups",
        json{{"spot_group", {{"id", ""}, {"machine_config", c.machine_config}}}}.dump()));
    const std::string id = created["id"].get<std::string>();
    std::string tags_text = c.expected_tags.dump();
    // Replaces each "ID" in the text, so with the id cg-1 a value ending in "-ID" ends in "-cg-1".
    // The search starts from the beginning each time, so the loop ends only because the ids do not
    // contain "ID" themselves. The lower-case "id" in a tag's name is left alone.
    for (size_t at; (at = tags_text.find("ID")) != std::string::npos;) tags_text.replace(at, 2, id);
    const json& machine = created["machine_config"];
    EXPECT_EQ(machine["cloud_provider_name"], c.expected_provider_name);
    EXPECT_EQ(machine["tags"], json::parse(tags_text));
    EXPECT_EQ(json::parse(machine["provider_config"].get<std::string>())["security_groups"],
              json::parse(R"([{"id":"sg-1","name":"name-of-sg-1"},{"id":"sg-2","name":"kept"}])"));
    // A later save of what the answer held changes nothing more.
    json again =
        Succeeded(api_->Send("POST", "/orgs/12/spotgroups", json{{"spot_group", created}}.dump()));
    EXPECT_EQ(again["machine_config"], machine);
  }
}

// Scripted responses wait in a queue and are given out in the order they were added, one per
// request, before normal service resumes. Status, body and type must come through untouched even
// where they contradict each other, so that clients can be tried against odd answers.
TEST_F(StandinTest, AnswersScriptedResponsesVerbatim) {
  struct Case {
    std::string name;
    int status;
    std::string body;
    std::string content_type;
  };
  const Case cases[] = {
      {"html error page", 500, "<html><body>Bad gateway</body></html>", "text/html"},
      {"empty body", 204, "", ""},
      {"envelope with success and an error status", 500,
       R"({"ts":1,"success":true,"errors":[],"response":null})", "application/json"},
      {"failed envelope with ok status", 200, R"({"success":false,"errors":["a","b"]})",
       "application/json"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server_->ScriptResponse(c.status, c.body, c.content_type);
    // Scripts come before the key check.
    Answer answer = api_->Send("GET", RulesPath("acct") + "?accountIdentifier=acct", "", nullptr);
    EXPECT_EQ(answer.status, c.status);
    EXPECT_EQ(answer.body, c.body);
    if (!c.content_type.empty()) {
      EXPECT_EQ(answer.content_type, c.content_type);
    }
    // Used up: the next request is served normally again.
    Succeeded(api_->Send("GET", RulesPath("acct") + "?accountIdentifier=acct"));
  }

  // The last argument is how many requests the response answers, and without it the response is
  // used once. Two "busy" and one "teapot" make three scripted answers, and the fourth request is
  // served normally.
  server_->ScriptResponse(503, "busy", "text/plain", 2);
  server_->ScriptResponse(418, "teapot", "text/plain");
  for (const char* expected : {"busy", "busy", "teapot"}) {
    EXPECT_EQ(api_->Send("GET", "/orgs").body, expected);
  }
  Succeeded(api_->Send("GET", "/orgs"));

  // Five are queued and one is used. Clearing has to drop the other four, or the next request
  // would still get 503.
  server_->ScriptResponse(503, "busy", "text/plain", 5);
  EXPECT_EQ(api_->Send("GET", "/orgs").status, 503);
  server_->ClearScriptedResponses();
  Succeeded(api_->Send("GET", "/orgs"));
}

// A request is recorded whether or not it is accepted: the second one has no key and is refused,
// yet it has to be in the record.
TEST_F(StandinTest, RecordsApiRequests) {
  const std::string body = RuleBody(0, "rec").dump();
  api_->Send("POST", RulesPath("acct") + "?accountIdentifier=acct", body);
  api_->Send("GET", "/orgs?accountIdentifier=", "", nullptr);
  api_->Send("GET", "/_standin/requests");  // control requests are not recorded

  std::vector<Server::RecordedRequest> requests = server_->Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].path, "/accounts/acct/slumberwatch/rules");
  EXPECT_EQ(requests[0].query, "accountIdentifier=acct");
  EXPECT_EQ(requests[0].body, body);
  auto key = requests[0].headers.find("X-Api-Key");
  ASSERT_NE(key, requests[0].headers.end());
  EXPECT_EQ(key->second, kKey);
  // The HTTP library puts REMOTE_ADDR among the headers a handler sees. The record must hold only
  // what the client really sent.
  EXPECT_EQ(requests[0].headers.count("REMOTE_ADDR"), 0u);
  EXPECT_EQ(requests[1].method, "GET");
  EXPECT_EQ(requests[1].path, "/orgs");
  EXPECT_EQ(requests[1].query, "accountIdentifier=");
  EXPECT_EQ(requests[1].headers.count("X-Api-Key"), 0u);
  EXPECT_TRUE(requests[1].body.empty());

  server_->ClearRequests();
  EXPECT_TRUE(server_->Requests().empty());
}

TEST_F(StandinTest, TellsWhenARequestHasArrived) {
  // Makes the predicate for WaitForRequest(). The method is captured by value because the returned
  // lambda is used after this call has ended.
  auto method_is = [](std::string method) {
    return [method](const Server::RecordedRequest& r) { return r.method == method; };
  };
  api_->Send("GET", "/orgs");
  // Already recorded: no wait at all.
  EXPECT_TRUE(server_->WaitForRequest(method_is("GET"), std::chrono::milliseconds(0)));
  // With a zero timeout the call is a plain look at what is recorded so far, so it returns false
  // at once and does not wait for a POST.
  EXPECT_FALSE(server_->WaitForRequest(method_is("POST"), std::chrono::milliseconds(0)));

  // Arriving while the test waits, from another client; a generous
  // deadline only stops a hung test.
  std::thread sender([this] {
    Api other(*server_);
    other.Send("POST", RulesPath("acct") + "?accountIdentifier=acct", RuleBody(0, "w").dump());
  });
  EXPECT_TRUE(server_->WaitForRequest(method_is("POST"), std::chrono::seconds(60)));
  // The thread uses the server, so it has to finish before the test ends and the fixture destroys
  // it. Joining before the clear also means that its request cannot be added afterwards.
  sender.join();

  server_->ClearRequests();
  EXPECT_FALSE(server_->WaitForRequest(method_is("GET"), std::chrono::milliseconds(0)));
}

// A request seen arriving is carried out later, behind the round-trip delay;
// once the stand-in is idle, its work is done, whatever its client did.
TEST_F(StandinTest, TellsWhenEveryRequestReceivedIsCarriedOut) {
  Options options;
  // The delay opens a gap between a request being recorded and being carried out. Without it, the
  // create would probably be done already by the time the test looks, and WaitForIdle() would have
  // nothing to wait for.
  options.round_trip_delay = std::chrono::milliseconds(300);
  Restart(options);
  // Nothing has been received yet, so the server counts as idle and a zero timeout is enough.
  EXPECT_TRUE(server_->WaitForIdle(std::chrono::milliseconds(0)));
  std::thread sender([this] {
    Api other(*server_);
    other.Send("POST", RulesPath("acct") + "?accountIdentifier=acct", RuleBody(0, "late").dump());
  });
  // Arrival has to be seen first. If the test asked for idleness straight away, the server might
  // still be idle because the request had not reached it.
  ASSERT_TRUE(
      server_->WaitForRequest([](const Server::RecordedRequest& r) { return r.method == "POST"; },
                              std::chrono::seconds(60)));
  EXPECT_TRUE(server_->WaitForIdle(std::chrono::seconds(60)));
  // The first rule in a fresh server gets id 1. The check comes before the join on purpose: the
  // work must be done even if the client is still waiting for its answer.
  EXPECT_NE(server_->RuleJSON("acct", 1), "");
  sender.join();
}

// With room for three, five requests n=0 to n=4 must leave n=2, n=3 and n=4, oldest first. That is
// why entry i is compared with i + 2.
TEST_F(StandinTest, KeepsOnlyTheLatestRequests) {
  Options options;
  options.max_recorded_requests = 3;
  Restart(options);
  for (int i = 0; i < 5; ++i) api_->Send("GET", "/orgs?n=" + std::to_string(i));
  std::vector<Server::RecordedRequest> requests = server_->Requests();
  ASSERT_EQ(requests.size(), 3u);
  for (size_t i = 0; i < requests.size(); ++i) {
    EXPECT_EQ(requests[i].query, "n=" + std::to_string(i + 2));
  }
}

TEST_F(StandinTest, FailsOnPurposeWhenToldTo) {
  // A bare client without a key is enough for the control paths, and using one keeps those calls
  // apart from the requests under test.
  httplib::Client control(server_->BaseURL());
  auto armed = control.Post(
      "/_standin/faults", R"({"every": 2, "methods": ["GET"], "fault": "503", "retry_after": "1"})",
      "application/json");
  ASSERT_TRUE(armed);
  EXPECT_EQ(armed->status, 200) << armed->body;
  // Every second GET fails before anything is done; other methods do not count.
  Succeeded(api_->Send("GET", "/orgs"));
  Answer struck = api_->Send("GET", "/orgs");
  EXPECT_EQ(Failed(struck, 503), "service temporarily unavailable");
  Succeeded(api_->Send("POST", RulesPath("A"), R"({"service": {"name": "r"}, "deps": []})"));
  Succeeded(api_->Send("GET", "/orgs"));
  EXPECT_EQ(api_->Send("GET", "/orgs").status, 503);
  // With "every": 2 and only GET counted, the GETs run pass, 503, pass, 503, and the POST between
  // them does not shift the pattern. That makes two. Reading the count through the control path is
  // a GET as well, but it is not struck.
  EXPECT_EQ(server_->FaultsStruck(), 2);
  auto count = control.Get("/_standin/faults");
  ASSERT_TRUE(count);
  EXPECT_EQ(json::parse(count->body)["struck"], 2);

  // Two GETs follow because one alone could pass by its turn in the pattern; of two in a row, one
  // would be struck if the setting were still active.
  ASSERT_TRUE(control.Delete("/_standin/faults"));
  Succeeded(api_->Send("GET", "/orgs"));
  Succeeded(api_->Send("GET", "/orgs"));

  // 429 carries its Retry-After; a drop closes the connection unanswered.
  httplib::Client raw(server_->BaseURL());
  // These requests do not go through Api: an Answer does not keep Retry-After, and Send() would
  // report the dropped connection as a test failure.
  raw.set_default_headers({{"X-Api-Key", kKey}});
  // No "every" and no "methods" are given, and the very next GET is struck, so by default each
  // request counts. The limit of 1 ends it after one strike, which lets the following step start
  // undisturbed.
  ASSERT_TRUE(control.Post("/_standin/faults",
                           R"({"fault": "429", "retry_after": "7", "limit": 1})",
                           "application/json"));
  auto limited = raw.Get("/orgs");
  ASSERT_TRUE(limited);
  EXPECT_EQ(limited->status, 429);
  EXPECT_EQ(limited->get_header_value("Retry-After"), "7");
  ASSERT_TRUE(
      control.Post("/_standin/faults", R"({"fault": "drop", "limit": 1})", "application/json"));
  EXPECT_FALSE(raw.Get("/orgs"));
  auto after = raw.Get("/orgs");
  ASSERT_TRUE(after);
  EXPECT_EQ(after->status, 200);

  // Settings the server must refuse: a fault it does not know, a period of zero, methods that are
  // not a list, a negative limit, and a body that is not an object.
  for (const char* bad : {R"({"fault": "500"})", R"({"every": 0})", R"({"methods": "GET"})",
                          R"({"limit": -1})", R"([])"}) {
    auto refused = control.Post("/_standin/faults", bad, "application/json");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 400) << bad;
  }
}

// Sends `request` on a connection of its own and reads until the server
// ends it: what came back before the end. Fails the test when the end does
// not come within 30 s.
std::string UntilTheEnd(int port, const std::string& request) {
  // A plain socket shows the exact bytes that came before the connection ended. The HTTP client
  // would only report an error, or an answer without telling how the connection closed after it.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // MSG_NOSIGNAL makes a send on a connection the server has already closed return an error.
  // Otherwise SIGPIPE would end the whole test program.
  EXPECT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(request.size()));
  std::string received;
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 30000) <= 0) {
      ADD_FAILURE() << "the connection did not end; received: " << received;
      break;
    }
    char buffer[4096];
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    // Zero is an orderly close and a negative value an error such as a reset. Either one is the
    // end of the connection, and what was received up to then is returned.
    if (n <= 0) break;
    received.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return received;
}

// What each fault that ends a connection does to a create: whether the rule
// is made, whether an answer comes before the end.
TEST_F(StandinTest, FaultsThatEndTheConnectionDoWhatTheySay) {
  struct Case {
    const char* fault;
    bool made;      // the rule exists afterwards
    bool answered;  // a whole answer came before the end
  };
  const Case cases[] = {
      {"drop", false, false},
      {"drop-after", true, false},
      {"close-after", true, true},
  };
  const std::string body = RuleBody(0, "faulted").dump();
  // The request is written by hand, so Content-Length must match the body's size in bytes or the
  // server would wait for more or cut it short. It does not ask for the connection to be closed;
  // under HTTP/1.1 it would stay open, so an end can only come from the server.
  const std::string create =
      "POST " + RulesPath("A") +
      "?accountIdentifier=A HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Api-Key: " + kKey +
      "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
      "\r\n\r\n" + body;
  httplib::Client control(server_->BaseURL());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    // Rules pile up over the cases, so each one compares with its own starting count: drop goes
    // from 0 to 0, drop-after from 0 to 1 and close-after from 1 to 2.
    const size_t before =
        Succeeded(api_->Send("GET", RulesPath("A") + "?accountIdentifier=A")).size();
    // Restricted to POST and one strike, so the listing request that counts the rules afterwards
    // is not hit.
    ASSERT_TRUE(control.Post("/_standin/faults",
                             json{{"fault", c.fault}, {"methods", {"POST"}}, {"limit", 1}}.dump(),
                             "application/json"));
    // The counter runs on over the cases, so its value is taken before the request and the
    // expectations below are relative to it.
    const int64_t closes = server_->ClosesAfterAnswer();
    const std::string received = UntilTheEnd(server_->Port(), create);
    ASSERT_TRUE(control.Delete("/_standin/faults"));
    EXPECT_EQ(Succeeded(api_->Send("GET", RulesPath("A") + "?accountIdentifier=A")).size(),
              before + (c.made ? 1 : 0));
    if (c.answered) {
      EXPECT_EQ(received.rfind("HTTP/1.1 200", 0), 0u) << received;
      const size_t head_end = received.find("\r\n\r\n");
      ASSERT_NE(head_end, std::string::npos) << received;
      EXPECT_EQ(json::parse(received.substr(head_end + 4), nullptr, false)["success"], true)
          << received;
      // The connection ends without being announced in the headers. A client reading this answer
      // has every reason to think it can use the connection again.
      EXPECT_EQ(received.find("Connection: close"), std::string::npos) << received;
      // The client may see the end before the server has counted it, so the test waits for the new
      // value and does not read it once.
      EXPECT_TRUE(server_->WaitForClosesAfterAnswer(closes + 1, std::chrono::seconds(30)));
    } else {
      EXPECT_EQ(received, "");
      EXPECT_EQ(server_->ClosesAfterAnswer(), closes);
    }
  }
}

// Goes through the control paths for seeding, scripting, the request record and the state dump, in
// one server, so later steps depend on what earlier ones left behind. Each path is also tried with
// input it has to refuse.
TEST_F(StandinTest, OffersControlEndpoints) {
  // Control requests need no key.
  httplib::Client control(server_->BaseURL());
  auto seeded = control.Post("/_standin/seed",
                             R"({"generate_rules": 5, "account": "bulk",
                                 "access_points": [{"id": "ap-7", "host_name": "lb.example.com"}]})",
                             "application/json");
  ASSERT_TRUE(seeded);
  EXPECT_EQ(seeded->status, 200) << seeded->body;
  json listing = Succeeded(api_->Send("GET", RulesPath("bulk") + "?accountIdentifier=bulk"));
  ASSERT_EQ(listing.size(), 5u);
  // Five generated rules get consecutive ids, so the last is four above the first, for example 1
  // and 5.
  EXPECT_EQ(listing[4]["id"].get<int64_t>() - listing[0]["id"].get<int64_t>(), 4);
  EXPECT_EQ(Succeeded(api_->Send("GET", "/accounts/bulk/slumberwatch/loadbalancers/all"))[0]["id"],
            "ap-7");

  auto bad_seed = control.Post("/_standin/seed", R"({"rules": [{"name": 3}]})", "application/json");
  ASSERT_TRUE(bad_seed);
  EXPECT_EQ(bad_seed->status, 400);
  // The refused seed named no account, so the empty account is where its rule would have ended up.
  EXPECT_EQ(Succeeded(api_->Send("GET", RulesPath("") + "?accountIdentifier=")).size(), 0u);

  auto scripted =
      control.Post("/_standin/script",
                   R"({"status": 502, "body": "<h1>down</h1>", "content_type": "text/html"})",
                   "application/json");
  ASSERT_TRUE(scripted);
  EXPECT_EQ(scripted->status, 200) << scripted->body;
  Answer answer = api_->Send("GET", "/orgs");
  EXPECT_EQ(answer.status, 502);
  EXPECT_EQ(answer.body, "<h1>down</h1>");
  EXPECT_EQ(answer.content_type, "text/html");

  auto bad_script = control.Post("/_standin/script", R"({"status": 42})", "application/json");
  ASSERT_TRUE(bad_script);
  EXPECT_EQ(bad_script->status, 400);
  // Three answers are queued and then deleted unused. The request after that has to succeed, which
  // it would not if even one were left.
  ASSERT_TRUE(
      control.Post("/_standin/script", R"({"status": 500, "count": 3})", "application/json"));
  ASSERT_TRUE(control.Delete("/_standin/script"));
  Succeeded(api_->Send("GET", "/orgs"));

  auto recorded = control.Get("/_standin/requests");
  ASSERT_TRUE(recorded);
  json requests = json::parse(recorded->body);
  // Five API requests were made: the listing of "bulk", its load balancers, the empty account's
  // listing, and "/orgs" twice. Index 3 is the "/orgs" that got the scripted 502, so scripted
  // requests are recorded as well. None of the control requests appear.
  ASSERT_EQ(requests.size(), 5u);
  EXPECT_EQ(requests[3]["method"], "GET");
  EXPECT_EQ(requests[3]["path"], "/orgs");
  // Each header has a list of values, because a request may carry the same header more than once.
  EXPECT_EQ(requests[3]["headers"]["X-Api-Key"], json::array({kKey}));
  auto cleared = control.Delete("/_standin/requests");
  ASSERT_TRUE(cleared);
  EXPECT_EQ(cleared->status, 200);
  EXPECT_TRUE(server_->Requests().empty());

  auto state = control.Get("/_standin/state");
  ASSERT_TRUE(state);
  json state_json = json::parse(state->body);
  ASSERT_EQ(state_json["rules"].size(), 5u);
  EXPECT_EQ(state_json["rules"][0]["account"], "bulk");
  EXPECT_EQ(state_json["rules"][0]["service"]["id"], listing[0]["id"]);
  EXPECT_EQ(state_json["access_points"][0]["id"], "ap-7");

  auto unknown = control.Get("/_standin/nothing");
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->status, 404);
}

// Looks first at the defaults of a server without a seed, then restarts with a seed file and
// checks that each kind of record from it is served.
TEST_F(StandinTest, ServesSeededAccountRecords) {
  // Without a seed: one default organisation and no access points.
  json orgs = Succeeded(api_->Send("GET", "/orgs?accountIdentifier="));
  ASSERT_EQ(orgs.size(), 1u);
  EXPECT_EQ(orgs[0]["id"], 1);
  EXPECT_EQ(Succeeded(api_->Send("GET", "/accounts/acct-1/slumberwatch/loadbalancers/all")),
            json::array());

  Options options;
  options.seed_file = STANDIN_TESTDATA_DIR "/seed.json";
  Restart(options);
  // Most expectations are taken from the seed file itself, so they follow its contents. The ids
  // 41, 42 and 12 are written out below and have to be changed together with the file.
  json seed = json::parse(ReadAll(options.seed_file));
  EXPECT_EQ(Succeeded(api_->Send("GET", "/orgs?accountIdentifier=")), seed["orgs"]);
  EXPECT_EQ(Succeeded(api_->Send("GET", "/accounts/acct-1/slumberwatch/loadbalancers/all")),
            seed["access_points"]);
  json listing = Succeeded(api_->Send("GET", RulesPath("acct-1") + "?accountIdentifier=acct-1"));
  ASSERT_EQ(listing.size(), 2u);
  EXPECT_EQ(listing[0]["id"], 41);
  EXPECT_EQ(listing[0]["org_id"], 12);
  // A seeded null must stay null in the listing and not turn into an empty list.
  EXPECT_EQ(listing[1]["custom_domains"], nullptr);
  json rule = Succeeded(api_->Send("GET", RulesPath("acct-1") + "/42"));
  EXPECT_EQ(rule["deps"], seed["rules"][1]["deps"]);
  EXPECT_EQ(rule["service"]["routing"], seed["rules"][1]["service"]["routing"]);
  EXPECT_EQ(Succeeded(api_->Send("GET", RulesPath("acct-1") + "/41/resources")),
            seed["rules"][0]["resources"]);
  // A rule without resources answers with an empty list, while a rule that does not exist, such as
  // 43 below, gives 404.
  EXPECT_EQ(Succeeded(api_->Send("GET", RulesPath("acct-1") + "/42/resources")), json::array());
  EXPECT_EQ(Failed(api_->Send("GET", RulesPath("acct-1") + "/43/resources"), 404),
            "Rule not found");
  json group = Succeeded(api_->Send("GET", "/orgs/12/spotgroups/cg-seeded?accountIdentifier="));
  EXPECT_EQ(group["machine_config"], seed["compute_groups"][0]["machine_config"]);
  // A new rule never takes a seeded id.
  EXPECT_GT(CreateRule("acct-1", "new")["id"].get<int64_t>(), 42);
}

TEST_F(StandinTest, ServesHttpsWithTheWrittenCertificate) {
  TempDir dir;
  Options options;
  options.tls = true;
  // The server writes its certificate to this path while starting, so the file is there once
  // Restart() has returned.
  options.cert_out = dir.File("cert.pem");
  Restart(options);
  ASSERT_EQ(server_->BaseURL(), "https://localhost:" + std::to_string(server_->Port()));
  EXPECT_EQ(ReadAll(options.cert_out), server_->CertificatePEM());
  EXPECT_NE(server_->CertificatePEM().find("BEGIN CERTIFICATE"), std::string::npos);

  struct Case {
    std::string host;
    bool trust_written_certificate;
    bool expect_success;
  };
  // The certificate must be valid for the name and for the loopback address. The last case has to
  // fail, which shows that the client really verifies and that the first two did not pass merely
  // because checking was off.
  const Case cases[] = {
      {"localhost", true, true},
      {"127.0.0.1", true, true},
      {"localhost", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host + (c.trust_written_certificate ? " trusting" : " not trusting"));
    httplib::SSLClient client(c.host, server_->Port());
    client.enable_server_certificate_verification(true);
    if (c.trust_written_certificate) {
      client.set_ca_cert_path(options.cert_out.c_str());
    } else {
      client.set_ca_cert_path(STANDIN_TESTDATA_DIR "/seed.json");  // trusts nothing
    }
    auto result = client.Get("/orgs?accountIdentifier=", {{"X-Api-Key", kKey}});
    EXPECT_EQ(static_cast<bool>(result), c.expect_success);
    if (result) {
      EXPECT_EQ(json::parse(result->body)["success"], true);
    }
  }
}

// The delay stands for a network distance: an answer on a kept connection
// costs one round trip, a new connection two more (TCP and TLS). Only lower
// bounds are checked; a busy machine makes everything slower, never faster.
TEST_F(StandinTest, RoundTripDelayHoldsBackAnswersAndHandshakes) {
  // With a delay of 40 ms the cost of a connection can be measured, and the handshake counter
  // tells whether one was reused or opened anew.
  Options options;
  options.tls = true;
  options.round_trip_delay = std::chrono::milliseconds(40);
  Restart(options);
  using Clock = std::chrono::steady_clock;
  // Milliseconds are kept as a fraction, so 39.9 stays below a limit of 40. Both readings come
  // from the steady clock, which changes to the system time do not move.
  auto elapsed_ms = [](Clock::time_point since) {
    return std::chrono::duration<double, std::milli>(Clock::now() - since).count();
  };
  httplib::SSLClient client("localhost", server_->Port());
  client.enable_server_certificate_verification(false);
  // Without this the client would open a connection for each request, and the handshake count
  // below would rise with each one.
  client.set_keep_alive(true);
  Clock::time_point start = Clock::now();
  auto first = client.Get("/orgs?accountIdentifier=", {{"X-Api-Key", kKey}});
  ASSERT_TRUE(first);
  // The first request pays for connecting, for the TLS handshake and for the answer: three round
  // trips of 40 ms, so at least 120 ms.
  EXPECT_GE(elapsed_ms(start), 3 * 40);
  EXPECT_EQ(server_->TlsHandshakes(), 1);

  // More requests than the HTTP library keeps a connection for by default.
  for (int i = 0; i < 8; ++i) {
    start = Clock::now();
    ASSERT_TRUE(client.Get("/orgs?accountIdentifier=", {{"X-Api-Key", kKey}}));
    EXPECT_GE(elapsed_ms(start), 40);
  }
  EXPECT_EQ(server_->TlsHandshakes(), 1) << "the kept connection was not reused";

  httplib::SSLClient other("localhost", server_->Port());
  other.enable_server_certificate_verification(false);
  ASSERT_TRUE(other.Get("/orgs?accountIdentifier=", {{"X-Api-Key", kKey}}));
  EXPECT_EQ(server_->TlsHandshakes(), 2);
  // Out-of-process users read the same count; this asking makes a third.
  httplib::SSLClient control("localhost", server_->Port());
  control.enable_server_certificate_verification(false);
  auto connections = control.Get("/_standin/connections");
  ASSERT_TRUE(connections);
  EXPECT_EQ(json::parse(connections->body), json({{"tls_handshakes", 3}}));
}

// Creates and deletes objects, restarts on the same state file and checks that everything is still
// there, including the knowledge of which ids were used. The last part starts a server on a
// damaged file.
TEST_F(StandinTest, KeepsStateAcrossRestarts) {
  TempDir dir;
  Options options;
  options.state_file = dir.File("state.json");
  options.seed_file = STANDIN_TESTDATA_DIR "/seed.json";
  Restart(options);
  json kept = CreateRule("acct", "kept");
  // This rule is created last and so has the highest id, and it is then deleted. If the next id
  // were worked out from the rules still present, it would be given out again after the restart.
  json dropped = CreateRule("acct", "dropped");
  Succeeded(
      api_->Send("DELETE", RulesPath("acct") + "/" + std::to_string(dropped["id"].get<int64_t>())));
  json group = Succeeded(
      api_->Send("POST", "/orgs/5/spotgroups",
                 json{{"spot_group", {{"id", ""}, {"name", "g"}, {"org_id", "5"}}}}.dump()));
  // No temporary file next to the state file may be left over once the saves have been answered.
  EXPECT_FALSE(std::filesystem::exists(options.state_file + ".tmp"));

  Restart(options);  // the state file now exists, so the seed is not applied again
  json fetched = Succeeded(
      api_->Send("GET", RulesPath("acct") + "/" + std::to_string(kept["id"].get<int64_t>())));
  EXPECT_EQ(fetched["service"], kept);
  EXPECT_EQ(Succeeded(api_->Send("GET", RulesPath("acct-1") + "?accountIdentifier=acct-1")).size(),
            2u);
  EXPECT_EQ(Succeeded(api_->Send("GET", "/orgs/5/spotgroups/" + group["id"].get<std::string>())),
            group);
  // Ids are not handed out twice, not even the one of the deleted rule.
  json next = CreateRule("acct", "next");
  EXPECT_GT(next["id"].get<int64_t>(), dropped["id"].get<int64_t>());
  json next_group = Succeeded(api_->Send(
      "POST", "/orgs/5/spotgroups", json{{"spot_group", {{"id", ""}, {"name", "g2"}}}}.dump()));
  EXPECT_NE(next_group["id"], group["id"]);
  // The new group was sent without an org_id, so the service takes it from the path.
  EXPECT_EQ(next_group["org_id"], "5");

  // A damaged state file stops the start instead of being overwritten.
  server_.reset();
  // The server was stopped first because a running one could write its own state over this text.
  // The unnamed stream is closed at the end of the statement, so the damaged content is in the
  // file before the start below reads it.
  std::ofstream(options.state_file) << "{not json";
  std::string error;
  EXPECT_EQ(Server::Start(options, &error), nullptr);
  EXPECT_NE(error.find("state file"), std::string::npos) << error;
  EXPECT_EQ(ReadAll(options.state_file), "{not json");
}

TEST_F(StandinTest, ServesTheListingOfManyRules) {
  // Calls the server directly, as 2000 separate requests would be slow. The rule added afterwards
  // goes through the API and must come after the generated ones.
  server_->GenerateRules("bulk", 2000);
  CreateRule("bulk", "last");
  json listing = Succeeded(api_->Send("GET", RulesPath("bulk") + "?accountIdentifier=bulk"));
  ASSERT_EQ(listing.size(), 2001u);
  for (size_t i = 1; i < listing.size(); ++i) {
    // An ASSERT and not an EXPECT, so that a wrong order stops at the first pair and does not
    // print up to 2000 failures.
    ASSERT_LT(listing[i - 1]["id"].get<int64_t>(), listing[i]["id"].get<int64_t>());
  }
  EXPECT_EQ(listing.back()["name"], "last");
  EXPECT_EQ(listing[0].size(), 11u);
}

TEST_F(StandinTest, GivesConcurrentCreatesDistinctIds) {
  constexpr int kThreads = 8;
  constexpr int kEach = 15;
  // One list per thread, all made before the threads start. Each thread appends only to its own
  // list, so no lock is needed, and the lists are read after the join.
  std::vector<std::vector<int64_t>> ids(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // `t` is copied because the loop goes on changing it while the thread runs. The rest is
    // captured by reference and stays alive, since the threads are joined before the test leaves.
    threads.emplace_back([&, t] {
      Api api(*server_);
      for (int i = 0; i < kEach; ++i) {
        Answer answer = api.Send("POST", RulesPath("acct"),
                                 RuleBody(0, "r" + std::to_string(t * kEach + i)).dump());
        // A create that fails adds no id and reports nothing here. It shows below, where fewer
        // than 8 * 15 = 120 distinct ids come out, just as a duplicate id would.
        if (answer.envelope.is_object() && answer.envelope["success"] == true) {
          ids[t].push_back(answer.envelope["response"]["id"].get<int64_t>());
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  std::set<int64_t> distinct;
  for (const auto& list : ids) distinct.insert(list.begin(), list.end());
  EXPECT_EQ(distinct.size(), static_cast<size_t>(kThreads * kEach));
  json listing = Succeeded(api_->Send("GET", RulesPath("acct")));
  ASSERT_EQ(listing.size(), static_cast<size_t>(kThreads * kEach));
  EXPECT_EQ(listing.front()["id"], *distinct.begin());
  EXPECT_EQ(listing.back()["id"], *distinct.rbegin());
  // The 120 creates and the one listing make 121 recorded requests, so none may be lost when they
  // arrive at the same time.
  EXPECT_EQ(server_->Requests().size(), static_cast<size_t>(kThreads * kEach + 1));
}

// A plain connection to the stand-in, read by hand, so that the test sees
// when the server ends it.
class RawConnection {
 public:
  explicit RawConnection(int port) : fd_(socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The outcome is stored because a constructor cannot return it. Tests check connected() before
    // using the object.
    connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  // The object owns the descriptor and closes it here. It must not be copied, or the same
  // descriptor would be closed twice.
  ~RawConnection() { close(fd_); }

  bool connected() const { return connected_; }
  bool SendGet(const std::string& target) {
    const std::string head = "GET " + target +
                             " HTTP/1.1\r\nHost: localhost\r\nX-Api-Key: " + kKey +
                             "\r\nConnection: keep-alive\r\n\r\n";
    return send(fd_, head.data(), head.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(head.size());
  }
  // Reads until `text` holds `needle` or the server closes the connection;
  // gives up after `limit` without either.
  void ReadUntil(const std::string& needle, std::chrono::milliseconds limit) {
    // One deadline covers the whole call, so data that trickles in does not extend it.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!closed_ && text_.find(needle) == std::string::npos) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      pollfd waiting{fd_, POLLIN, 0};
      // The remaining time is checked before it is passed on, because poll() treats a negative
      // timeout as no limit. Running out of time leaves closed_ false, and callers use that to
      // tell a timeout from a close.
      if (left.count() <= 0 || poll(&waiting, 1, static_cast<int>(left.count())) <= 0) return;
      char buffer[4096];
      const ssize_t got = recv(fd_, buffer, sizeof buffer, 0);
      if (got <= 0) {
        closed_ = true;
      } else {
        text_.append(buffer, static_cast<size_t>(got));
      }
    }
  }
  const std::string& text() const { return text_; }
  bool closed() const { return closed_; }

 private:
  int fd_;
  bool connected_ = false;
  // Both this flag and the text last for the life of the connection. A later ReadUntil() also
  // searches what earlier calls read, and it returns at once when the server has already closed.
  bool closed_ = false;
  std::string text_;
};

// The HTTP library on its own keeps an idle kept-alive connection, and the
// worker thread serving it, for 5 s after a stop; every test that starts a
// stand-in would wait for that at its end.
TEST_F(StandinTest, StopEndsIdleConnectionsAtOnce) {
  // There are two kinds of idle connection: one that has had an answer and is kept for the next
  // request, and one that never sent anything. Stopping must end both.
  RawConnection idle(server_->Port());
  RawConnection unused(server_->Port());
  ASSERT_TRUE(idle.connected() && unused.connected());
  ASSERT_TRUE(idle.SendGet("/orgs"));
  // The answer has to be complete enough to recognise before the stop begins. Otherwise the
  // connection would be busy and not idle when it is closed.
  idle.ReadUntil("\"success\":true", std::chrono::seconds(10));
  ASSERT_NE(idle.text().find("\"success\":true"), std::string::npos) << idle.text();
  // If the server had closed the connection right after the answer, the check after the stop would
  // pass without proving anything.
  ASSERT_FALSE(idle.closed()) << "the stand-in did not keep the connection";

  // Stop() runs on its own thread so that the closing can be watched while it works. If it hung on
  // a connection, the checks below would still run and report which one.
  std::thread stopping([&] { server_->Stop(); });
  // Well inside the library's 5 s idle time, so only a connection that the
  // stop ended passes.
  for (RawConnection* connection : {&idle, &unused}) {
    // This text never arrives, so the call can end only through a close or after 3 seconds.
    connection->ReadUntil("never sent", std::chrono::seconds(3));
    EXPECT_TRUE(connection->closed());
  }
  stopping.join();
}

// Each way of failing must give no server and a message that names the cause. It is a plain TEST,
// as it starts its own server and needs none from the fixture.
TEST(StandinStartTest, ReportsStartFailures) {
  TempDir dir;
  // The unnamed streams close at the end of their statements, so both files are complete before a
  // server reads them. One is broken JSON, the other valid JSON with "rules" as a text.
  std::ofstream(dir.File("bad.json")) << "[1, 2";
  std::ofstream(dir.File("wrong-shape.json")) << R"({"rules": "none"})";
  struct Case {
    std::string name;
    Options options;
    std::string error_part;
  };
  Options busy_port;
  std::string ignored;
  // This server occupies the port for the "port in use" case, so it has to stay alive until the
  // loop is over.
  auto holder = Server::Start(Options{}, &ignored);
  ASSERT_NE(holder, nullptr);
  busy_port.port = holder->Port();
  Options missing_seed;
  missing_seed.seed_file = dir.File("absent.json");
  Options bad_seed;
  bad_seed.seed_file = dir.File("bad.json");
  Options wrong_seed;
  wrong_seed.seed_file = dir.File("wrong-shape.json");
  Options cert_without_key;
  cert_without_key.tls = true;
  cert_without_key.cert_file = dir.File("bad.json");
  // Both paths lead to a file that exists and can be read but holds no PEM text, so the start has
  // to fail over the content and not over a missing file.
  Options unreadable_cert;
  unreadable_cert.tls = true;
  unreadable_cert.cert_file = dir.File("bad.json");
  unreadable_cert.key_file = dir.File("bad.json");
  const Case cases[] = {
      {"port in use", busy_port, "cannot listen"},
      {"missing seed", missing_seed, "cannot open"},
      {"seed not JSON", bad_seed, "not valid JSON"},
      {"seed of wrong shape", wrong_seed, "\"rules\" must be a list"},
      {"certificate without key", cert_without_key, "key file"},
      {"certificate not PEM", unreadable_cert, "not valid PEM"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string error;
    EXPECT_EQ(Server::Start(c.options, &error), nullptr);
    // Only a telling part of the message is compared, which leaves room for paths and details
    // around it.
    EXPECT_NE(error.find(c.error_part), std::string::npos) << error;
  }
}

}  // namespace
}  // namespace standin
