/*
 * Pins down the exact JSON text and error messages of the codec, using the service's records as
 * samples. The encoding tests fill a record and compare its whole text through Encoded. The
 * decoding tests run FromJson over a fresh or prefilled record and check the status message, the
 * members left behind, or both. Many cases sit in tables walked by one loop, so a new case is
 * usually a new row. The expected texts follow the order and flags of the records' member tables,
 * so a change to either shows up here. EventTrace does the same job for the event interface by
 * turning the parts into one comparable line.
 */
#include "pkg/client/json_codec.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "pkg/client/client.h"
#include "pkg/client/compute_group_records.h"
#include "pkg/client/rule_records.h"

namespace client {
namespace {

// A failed encoding is recorded with its message and yields an empty string. The check is not
// fatal, so the caller's own comparison still runs and the rest of its table is covered.
template <typename T>
std::string Encoded(const T& value) {
  auto text = ToJson(value);
  EXPECT_TRUE(text.ok()) << text.status().message();
  return text.ok() ? *text : "";
}

// Only the name is set, so the text shows how each default is written: plain members as "", 0 or
// false, unfilled optionals, lists and maps as null, and an unset timestamp as year 1. No member
// is left out, and the order is that of the member table.
TEST(RecordEncodingTest, NewRuleWithOnlyItsName) {
  Rule rule;
  rule.Name = "web";
  EXPECT_EQ(
      Encoded(rule),
      R"({"id":0,"name":"web","fulfilment":"","kind":"","cloud_account_id":"","idle_time_mins":0,)"
      R"("host_name":"","custom_domains":null,"match_all_subdomains":false,"disabled":false,)"
      R"("created_by":"","routing":null,"health_check":null,"opts":null,"metadata":null,)"
      R"("access_point_id":null,"created_at":"0001-01-01T00:00:00Z",)"
      R"("updated_at":"0001-01-01T00:00:00Z","account_identifier":""})");
}

TEST(RecordEncodingTest, FilledRuleSaveRequest) {
  Rule rule;
  rule.ID = -3;
  rule.Kind = "instance";
  rule.CustomDomains.emplace();  // filled but empty
  // A filled optional holding the empty string is written as "", while the previous test shows the
  // unfilled one as null. The two must stay distinct on the wire.
  rule.AccessPointID = "";
  rule.Routing.emplace();
  rule.Routing->Instance = InstanceBasedRoutingData{"[filter]", std::nullopt};
  // The last value is an empty but filled list, so routing_rules comes out as [] and not null.
  rule.Routing->Ports = std::vector<PortConfig>{
      {"http", "http", 80, 8080, "", "forward", "", std::vector<RoutingRule>{}}};
  // The map sits inside an optional, so it has to be filled before the next statement may
  // dereference it and insert an entry.
  rule.Routing->CustomDomainProviders.emplace();
  (*rule.Routing->CustomDomainProviders)["route53"] =
      std::map<std::string, JsonValue>{{"hosted_zone_id", "Z1"}};
  rule.HealthCheck = RuleHealthCheck{"tcp", "/", 80, 5, 200, std::nullopt};
  // The dependency sets ids 0 and 12 and a delay of 30. Its two timestamps are value-initialised
  // and appear as year 1, like those of the rule.
  RuleSaveRequest request{rule, std::vector<RuleDependency>{{0, 12, 30, {}, {}}}, false};
  EXPECT_EQ(
      Encoded(request),
      R"({"service":{"id":-3,"name":"","fulfilment":"","kind":"instance","cloud_account_id":"",)"
      R"("idle_time_mins":0,"host_name":"","custom_domains":[],"match_all_subdomains":false,)"
      R"("disabled":false,"created_by":"","routing":{"instance":{"filter_text":"[filter]",)"
      R"("scale_group":null},"lb":null,"ports":[{"protocol":"http","target_protocol":"http",)"
      R"("port":80,"target_port":8080,"server_name":"","action":"forward","redirect_url":"",)"
      R"("routing_rules":[]}],"custom_domain_providers":{"route53":{"hosted_zone_id":"Z1"}},)"
      R"("container_svc":null,"database":null},"health_check":{"protocol":"tcp","path":"/",)"
      R"("port":80,"timeout":5,"status_code_from":200,"status_code_to":null},"opts":null,)"
      R"("metadata":null,"access_point_id":"","created_at":"0001-01-01T00:00:00Z",)"
      R"("updated_at":"0001-01-01T00:00:00Z","account_identifier":""},)"
      R"("deps":[{"service_id":0,"dep_id":12,"delay_secs":30,"created_at":"0001-01-01T00:00:00Z",)"
      R"("updated_at":"0001-01-01T00:00:00Z"}],"apply_now":false})");
}

TEST(RecordEncodingTest, OmittedWhenEmptyAndAlwaysWrittenNestedObjects) {
  // Empty strings flagged kJsonOmitEmpty take their key with them, so a record with nothing else
  // to write shrinks to {}.
  EXPECT_EQ(Encoded(InstanceType{}), "{}");
  EXPECT_EQ(Encoded(InstanceType{"t3.micro"}), R"({"name":"t3.micro"})");

  // Omission is decided member by member: image_id is empty and still written, while
  // instance_profile_arn is absent here. It appears below once it is set, in its table position
  // between security_groups and volumes.
  EXPECT_EQ(
      Encoded(AwsComputeGroupSettings{}),
      R"({"image_id":"","subnets":null,"key_name":"","target_group_id":"","security_groups":null,)"
      R"("volumes":null})");
  AwsComputeGroupSettings aws;
  // The keys are given in reverse on purpose. The map orders them by bytes, so us-east-1a is
  // written before us-east-1b.
  aws.Subnets = std::map<std::string, std::string>{{"us-east-1b", "s2"}, {"us-east-1a", "s1"}};
  aws.SecurityGroups.emplace();
  aws.InstanceProfileArn = "arn:x";
  // Size holds 0 and is written as 0; the two unfilled optionals beside it are written as null.
  aws.Volumes =
      std::vector<BlockDeviceMapping>{{"", EbsBlockDevice{0, std::nullopt, std::nullopt}}};
  EXPECT_EQ(
      Encoded(aws),
      R"({"image_id":"","subnets":{"us-east-1a":"s1","us-east-1b":"s2"},"key_name":"",)"
      R"("target_group_id":"","security_groups":[],"instance_profile_arn":"arn:x",)"
      R"("volumes":[{"device_name":"","ebs":{"size":0,"delete_on_termination":null,"volume_type":null}}]})");

  // stateful_opts, platform and customer_user_data are written as full objects even when all their
  // members are defaults, whereas the unfilled capacity becomes null.
  EXPECT_EQ(
      Encoded(MachineConfig{}),
      R"({"name":"","id":"","region":"","availability_zones":null,"resource_group":"",)"
      R"("stateful":false,"stateful_opts":{"associate_public_ip":false},"vpc":"","capacity":null,)"
      R"("instance_types":null,"tags":null,"provider_config":"","cloud_provider_name":"",)"
      R"("platform":{"name":"","value":""},)"
      R"("customer_user_data":{"user_data":"","is_base_64":false,"interrupt_script":""}})");
}

TEST(RecordEncodingTest, StringEscapes) {
  const std::pair<std::string, std::string> cases[] = {
      {"<a href=\"x\">&amp;</a>", R"("\u003ca href=\"x\"\u003e\u0026amp;\u003c/a\u003e")"},
      {"line\xe2\x80\xa8para\xe2\x80\xa9", R"("line\u2028para\u2029")"},
      {"bad\xff byte, cut \xc3", R"("bad\ufffd byte, cut \ufffd")"},
      {"overlong \xc0\xaf surrogate \xed\xa0\x80",
       R"("overlong \ufffd\ufffd surrogate \ufffd\ufffd\ufffd")"},
      {"caf\xc3\xa9 \xf0\x9f\x98\x80 /", "\"caf\xc3\xa9 \xf0\x9f\x98\x80 /\""},
      {std::string("\\\n\r\t\b\f\x01\x1f\x7f", 9), R"("\\\n\r\t\b\f\u0001\u001f)"
                                                   "\x7f\""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(Encoded(in), out);
}

TEST(RecordEncodingTest, AnyValuesAndNumbers) {
  // The rows sit on both sides of each switch to exponent form: 1e20 is written out in full and
  // 1e21 is not, 0.000001 is plain and 1e-7 is not. Positive exponents carry a plus sign,
  // exponents are not zero-padded, and negative zero keeps its sign. The largest and smallest
  // positive doubles check that the shortest text is used at the ends of the range.
  const std::pair<double, std::string> numbers[] = {
      {1.5, "1.5"},
      {0.1, "0.1"},
      {1e21, "1e+21"},
      {1e20, "100000000000000000000"},
      {1e-7, "1e-7"},
      {0.000001, "0.000001"},
      {-2.5e-10, "-2.5e-10"},
      {123456789, "123456789"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {5e-324, "5e-324"},
      {-0.0, "-0"},
  };
  for (const auto& [value, text] : numbers) {
    // AppendJsonNumber adds to what the string already holds, so every row needs a fresh one.
    std::string out;
    ASSERT_TRUE(AppendJsonNumber(value, &out).ok());
    EXPECT_EQ(out, text);
  }

  // Keys are given out of order at both levels and come out sorted at both. Integers held in a
  // JsonValue stay integers in the text, and strings inside it get the same escapes as string
  // members.
  JsonMap<JsonValue> details = std::map<std::string, JsonValue>{
      {"z", JsonValue::array({1, 2.5, nullptr, true, "<s>"})},
      {"a", JsonValue::object({{"y", 1}, {"b", false}})},
  };
  EXPECT_EQ(Encoded(details), R"({"a":{"b":false,"y":1},"z":[1,2.5,null,true,"\u003cs\u003e"]})");

  // JSON has no form for NaN or infinity. The bad number sits inside a map inside a record, so
  // this also checks that the failure travels up through the nested encoding to ToJson's result.
  for (double bad : {std::nan(""), std::numeric_limits<double>::infinity()}) {
    RuleOptions opts;
    opts.AccessDetails = std::map<std::string, JsonValue>{{"x", bad}};
    auto text = ToJson(opts);
    ASSERT_FALSE(text.ok());
    // Searching backwards from position 0 tests for a prefix, which leaves the wording after it
    // free.
    EXPECT_EQ(text.status().message().rfind("json: unsupported value: ", 0), 0u)
        << text.status().message();
  }
}

TEST(TimestampTest, WritesAndReadsRfc3339) {
  // The fields are Unix seconds, nanoseconds and the zone offset in seconds. The offset moves the
  // printed clock and not the instant: second 0 at -(5 * 3600 + 1800) = -19800 prints as 18:30 of
  // the previous day with -05:30. A default Timestamp is year 1, not the Unix epoch. Trailing
  // zeros of the fraction are dropped, so 500000000 ns prints as .5.
  const std::pair<Timestamp, std::string> cases[] = {
      {Timestamp{}, "0001-01-01T00:00:00Z"},
      {Timestamp{0, 500000000, 0}, "1970-01-01T00:00:00.5Z"},
      {Timestamp{0, 500000000, 7 * 3600}, "1970-01-01T07:00:00.5+07:00"},
      {Timestamp{0, 1, -(5 * 3600 + 1800)}, "1969-12-31T18:30:00.000000001-05:30"},
      {Timestamp{951782400, 0, 0}, "2000-02-29T00:00:00Z"},
      {Timestamp{253402300799, 999999999, 0}, "9999-12-31T23:59:59.999999999Z"},
  };
  // Each row is checked in both directions, so a time that is written must read back equal.
  for (const auto& [time, text] : cases) {
    auto written = time.ToRfc3339();
    ASSERT_TRUE(written.ok());
    EXPECT_EQ(*written, text);
    auto read = Timestamp::ParseRfc3339(text);
    ASSERT_TRUE(read.ok()) << text;
    EXPECT_EQ(*read, time) << text;
  }
  // This is one second after the last accepted row and falls in year 10000, which the four-digit
  // year of RFC 3339 cannot hold.
  EXPECT_FALSE((Timestamp{253402300800, 0, 0}.ToRfc3339().ok()));
  // In order: a leap day in a common year, a blank instead of T, no zone, hour 24, a point without
  // digits, an offset without its colon, ten fraction digits, and no date at all.
  for (const char* bad :
       {"2023-02-29T00:00:00Z", "2023-01-01 00:00:00Z", "2023-01-01T00:00:00",
        "2023-01-01T24:00:00Z", "2023-01-01T00:00:00.Z", "2023-01-01T00:00:00+0100",
        "2023-01-01T00:00:00.1234567890Z", "yesterday"}) {
    EXPECT_FALSE(Timestamp::ParseRfc3339(bad).ok()) << bad;
  }
}

// A rule that already holds data, as a create operation sends it.
Rule SentRule() {
  Rule rule;
  rule.Name = "n";
  rule.Kind = "instance";
  rule.CustomDomains = std::vector<std::string>{"a", "b"};
  rule.Routing.emplace();
  rule.Routing->Instance = InstanceBasedRoutingData{"f", std::nullopt};
  // Two ports, the first with a protocol, let the merge test tell a replaced list from one whose
  // old elements were reused.
  rule.Routing->Ports =
      std::vector<PortConfig>{{"tcp", "", 1, 0, "", "", "", std::nullopt}, PortConfig{}};
  rule.Opts = RuleOptions{true, false, false, std::nullopt};
  rule.Metadata = RuleMetadata{std::map<std::string, std::string>{{"a", "1"}}, {}, {}, {}};
  rule.AccessPointID = "ap";
  rule.IdleTimeMins = 15;
  return rule;
}

TEST(RecordDecodingTest, MergesIntoTheSentRecord) {
  Rule rule = SentRule();
  // The text mixes every outcome: null for plain members, null for optionals, a shorter list, a
  // nested object that names one member, a map with a new key, and an unknown member holding
  // nested values that must be skipped whole.
  Status status =
      FromJson(R"({"id":7,"name":null,"idle_time_mins":null,"custom_domains":["x"],)"
               R"("routing":{"ports":[{"port":80}]},"opts":null,"unknown":{"deep":[1,{"a":null}]},)"
               R"("metadata":{"target_group_details":{"b":"2"}},"access_point_id":null,)"
               R"("created_at":"2024-03-01T10:00:00.25+01:00"})",
               &rule);
  ASSERT_TRUE(status.ok()) << status.message();
  EXPECT_EQ(rule.ID, 7);
  // null leaves a plain string or number alone, so the name and the idle time of 15 keep the
  // values that were sent.
  EXPECT_EQ(rule.Name, "n");
  EXPECT_EQ(rule.IdleTimeMins, 15);
  EXPECT_EQ(rule.Kind, "instance");
  EXPECT_EQ(rule.CustomDomains, (std::vector<std::string>{"x"}));
  // The routing object is present in the text but names only ports. Decoding enters the existing
  // value instead of building a new one, so Instance survives.
  ASSERT_TRUE(rule.Routing && rule.Routing->Instance);
  EXPECT_EQ(rule.Routing->Instance->FilterText, "f");
  ASSERT_TRUE(rule.Routing->Ports);
  ASSERT_EQ(rule.Routing->Ports->size(), 1u);
  EXPECT_EQ((*rule.Routing->Ports)[0].Port, 80);
  EXPECT_EQ((*rule.Routing->Ports)[0].Protocol, "");  // lists are replaced, not merged
  EXPECT_FALSE(rule.Opts.has_value());
  ASSERT_TRUE(rule.Metadata);
  // The entry "a" comes from SentRule and "b" from the text, since maps are merged while lists are
  // replaced.
  EXPECT_EQ(rule.Metadata->TargetGroupDetails,
            (std::map<std::string, std::string>{{"a", "1"}, {"b", "2"}}));
  EXPECT_FALSE(rule.AccessPointID.has_value());
  // Both the fraction and the zone offset survive a decode and a new encode; the time is not
  // converted to UTC.
  EXPECT_EQ(*rule.CreatedAt.ToRfc3339(), "2024-03-01T10:00:00.25+01:00");

  // This decodes into the same rule again, so null now meets a filled list and a filled map. An
  // empty array gives a present, empty list, which is different from the cleared state null
  // leaves.
  ASSERT_TRUE(
      FromJson(
          R"({"custom_domains":null,"routing":{"ports":[]},"metadata":{"target_group_details":null}})",
          &rule)
          .ok());
  EXPECT_FALSE(rule.CustomDomains.has_value());
  EXPECT_EQ(rule.Routing->Ports, std::vector<PortConfig>{});
  EXPECT_FALSE(rule.Metadata->TargetGroupDetails.has_value());
  // Timestamps keep their value under null.
  ASSERT_TRUE(FromJson(R"({"created_at":null})", &rule).ok());
  EXPECT_FALSE(rule.CreatedAt.IsZero());
}

TEST(RecordDecodingTest, NullAndAbsentOptionalMembers) {
  Machine machine;
  ASSERT_TRUE(
      FromJson(R"({"launch_time":"2024-01-02T03:04:05Z","metadata":{"n":5,"m":{"k":[true]}}})",
               &machine)
          .ok());
  ASSERT_TRUE(machine.LaunchTime.has_value());
  ASSERT_TRUE(machine.Metadata.has_value());
  // The text says 5 without a fraction, yet values of free shape hold numbers as doubles. Code
  // reading such members must not expect an integer type.
  EXPECT_TRUE((*machine.Metadata)["n"].is_number_float());
  EXPECT_EQ((*machine.Metadata)["n"].get<double>(), 5.0);
  EXPECT_EQ((*machine.Metadata)["m"], JsonValue::parse(R"({"k":[true]})"));
  // An optional timestamp is cleared by null, unlike the plain created_at of a rule, which keeps
  // its value.
  ASSERT_TRUE(FromJson(R"({"launch_time":null})", &machine).ok());
  EXPECT_FALSE(machine.LaunchTime.has_value());

  EbsBlockDevice ebs;
  ASSERT_TRUE(FromJson(R"({"size":0,"volume_type":null})", &ebs).ok());
  // A zero in the text fills the optional, so it stays apart from an absent size.
  EXPECT_EQ(ebs.Size, std::optional<int64_t>(0));
  EXPECT_FALSE(ebs.VolumeType.has_value());
}

TEST(RecordDecodingTest, AnyMembersKeepTheirShape) {
  Machine machine;
  ASSERT_TRUE(FromJson(R"({"metadata":{"x":[{"a":[1,{"b":null}],"a":[2,"s"]},[],{}],)"
                       R"("y":-0.5e1,"z":"\u00e9\ud800"},"name":"m"})",
                       &machine)
                  .ok());
  ASSERT_TRUE(machine.Metadata.has_value());
  // A repeated key takes the last value.
  EXPECT_EQ((*machine.Metadata)["x"], JsonValue::parse(R"([{"a":[2,"s"]},[],{}])"));
  // -0.5e1 is -0.5 times ten, read as the double -5.
  EXPECT_EQ((*machine.Metadata)["y"], JsonValue(-5.0));
  EXPECT_EQ((*machine.Metadata)["z"], JsonValue("\xc3\xa9\xef\xbf\xbd"));
  // The name follows the nested value, so reading it shows that the decoder resumed at the right
  // place.
  EXPECT_EQ(machine.Name, "m");
}

TEST(RecordDecodingTest, NumbersPastADoubleAreTypeErrorsUnlessTheSyntaxFails) {
  // A number past a double's range is a type fault: it is noted, decoding goes on, and the message
  // quotes the number as spelled in the text. The third row has the same fault but lacks its
  // closing brace, and there the syntax error is the one reported.
  const std::pair<std::string, std::string> cases[] = {
      {R"({"metadata":{"a":1e400,"b":[-1e-400]},"name":"m"})",
       "json: cannot unmarshal number 1e400 into value of type float64"},
      {R"({"metadata":{"a":[-1E+400]},"name":"m"})",
       "json: cannot unmarshal number -1E+400 into value of type float64"},
      {R"({"metadata":{"a":1e400},"name":"m")", "unexpected end of JSON input"},
  };
  for (const auto& [text, message] : cases) {
    Machine machine;
    EXPECT_EQ(FromJson(text, &machine).message(), message) << text;
    // Only a type fault promises that later members are decoded. After a syntax error the name is
    // not checked.
    if (message.rfind("json: ", 0) == 0) {
      EXPECT_EQ(machine.Name, "m") << text;
    }
  }
  Machine machine;
  // Numbers too small for a double are no fault; they read as zero.
  ASSERT_TRUE(FromJson(R"({"metadata":{"b":[-1e-400, 1e-400]}})", &machine).ok());
  // The parsed zeros are integers and the decoded ones doubles; nlohmann::json compares the two by
  // numeric value.
  EXPECT_EQ((*machine.Metadata)["b"], JsonValue::parse("[0, 0]"));
  // Negative zero equals zero, so the comparison above cannot see the sign and it is tested on its
  // own.
  EXPECT_TRUE(std::signbit((*machine.Metadata)["b"][0].get<double>()));
}

// Writes the parts it receives as a line of text.
class EventTrace final : public JsonEvents {
 public:
  std::string text;
  void Null() override { text += "null "; }
  void Bool(bool value) override { text += value ? "true " : "false "; }
  // std::to_string prints six decimals, so 1 appears in the expected traces as 1.000000.
  void Number(double value) override { text += std::to_string(value) + " "; }
  // The quotes keep a string apart from the bare words used for null and the booleans.
  void String(std::string value) override { text += "'" + value + "' "; }
  void BeginObject() override { text += "{ "; }
  void Key(std::string_view key) override { text += std::string(key) + ": "; }
  void EndObject() override { text += "} "; }
  void BeginArray() override { text += "[ "; }
  void EndArray() override { text += "] "; }
};

TEST(DecodeJsonEventsTest, PartsInTextOrderAndTheDecoderMessages) {
  struct Case {
    std::string text;
    JsonFraming framing;
    std::string trace;  // when decoding succeeds
    std::string error;  // when it fails
  };
  const Case cases[] = {
      {R"( {"a":[1,"x\"y",true,null,{}],"a\u0062":{"c":-2.5}} )", JsonFraming::kWholeText,
       "{ a: [ 1.000000 'x\"y' true null { } ] ab: { c: -2.500000 } } ", ""},
      {"[] trailing", JsonFraming::kFirstValue, "[ ] ", ""},
      {"[] trailing", JsonFraming::kWholeText, "", "invalid character 't' after top-level value"},
      {"", JsonFraming::kFirstValue, "", "EOF"},
      {"[1,", JsonFraming::kFirstValue, "", "unexpected EOF"},
      {"[1e400]", JsonFraming::kWholeText, "",
       "json: cannot unmarshal number 1e400 into value of type float64"},
      {R"({"a":[1}})", JsonFraming::kWholeText, "", "invalid character '}' after array element"},
      {std::string(1001, '[') + std::string(1001, ']'), JsonFraming::kWholeText, "",
       "invalid character '[' exceeded max depth (1000 nested arrays and objects)"},
  };
  for (const Case& c : cases) {
    EventTrace trace;
    Status status = DecodeJsonEvents(c.text, c.framing, &trace);
    EXPECT_EQ(status.message(), c.error) << c.text;
    // On failure the parts passed so far are incomplete, as after "[1,", so the trace is compared
    // only when decoding succeeds.
    if (c.error.empty()) {
      EXPECT_EQ(trace.text, c.trace) << c.text;
    }
  }
}

TEST(RecordDecodingTest, EnvelopeKeepsTheInnerAnswerAsText) {
  // The inner answer keeps its own spelling, including the blank and the 2.50 that a parsed number
  // would lose. A null answer is held as the text null, while an absent one leaves the text empty.
  const std::tuple<std::string, bool, std::string> cases[] = {
      {R"({"ts":1,"success":true,"response":{"a": [1, 2.50]},"extra":0})", true,
       R"({"a": [1, 2.50]})"},
      {R"({"success":true,"response":null})", true, "null"},
      {R"({"success":true})", true, ""},
      {R"({"errors":["a"]} trailing text)", false, ""},
  };
  for (const auto& [body, success, inner] : cases) {
    Response envelope;
    // The envelope is read as the first value of a stream, which is why the last row may carry
    // trailing text.
    ASSERT_TRUE(FromJson(body, &envelope, JsonFraming::kFirstValue).ok()) << body;
    EXPECT_EQ(envelope.Success, success);
    EXPECT_EQ(envelope.Response.text, inner);
  }
}

TEST(RecordDecodingTest, StringUnescaping) {
  std::string text;
  ASSERT_TRUE(FromJson(R"("\u00e9\ud83d\ude00\ud800x\u003c\/\"\\\n)"
                       "\xff\"",
                       &text)
                  .ok());
  EXPECT_EQ(text, "\xc3\xa9\xf0\x9f\x98\x80\xef\xbf\xbdx</\"\\\n\xef\xbf\xbd");
}

TEST(RecordDecodingTest, WrongTypesNameTheMemberAndDecodingGoesOn) {
  // In each row the faulty member comes before name, so finding the name set proves that decoding
  // went on. 9223372036854775808 is 2^63, one more than an int64_t can hold. The message names the
  // innermost record and its key, hence RoutingData.ports and not the path from Rule; a bad list
  // element is reported under the list's key with the element's type.
  const std::pair<std::string, std::string> cases[] = {
      {R"({"id":"x","name":"set"})",
       "json: cannot unmarshal string into field Rule.id of type int64"},
      {R"({"id":1.5,"name":"set"})",
       "json: cannot unmarshal number 1.5 into field Rule.id of type int64"},
      {R"({"id":9223372036854775808,"name":"set"})",
       "json: cannot unmarshal number 9223372036854775808 into field Rule.id of type "
       "int64"},
      {R"({"custom_domains":[1],"name":"set"})",
       "json: cannot unmarshal number 1 into field Rule.custom_domains of type "
       "string"},
      {R"({"routing":{"ports":{}},"name":"set"})",
       "json: cannot unmarshal object into field RoutingData.ports of type []PortConfig"},
      {R"({"disabled":"true","name":"set"})",
       "json: cannot unmarshal string into field Rule.disabled of type bool"},
      {R"({"opts":[],"name":"set"})",
       "json: cannot unmarshal array into field Rule.opts of type RuleOptions"},
      {R"({"created_at":"yesterday","name":"set"})",
       R"(parsing time "yesterday": not RFC 3339 date-time text)"},
  };
  for (const auto& [text, message] : cases) {
    Rule rule;
    Status status = FromJson(text, &rule);
    EXPECT_EQ(status.message(), message) << text;
    EXPECT_EQ(rule.Name, "set") << text;
  }
  // At the top level there is no member to name, so the message says "value" instead of a field.
  Rule rule;
  EXPECT_EQ(FromJson(R"("x")", &rule).message(),
            "json: cannot unmarshal string into value of type Rule");
  // The type name in the message is the one ListType builds, "[]" followed by the element's name.
  JsonList<AccessPoint> list;
  EXPECT_EQ(FromJson(R"({})", &list).message(),
            "json: cannot unmarshal object into value of type []AccessPoint");
}

TEST(RecordDecodingTest, SyntaxErrorsInBothFramings) {
  struct Case {
    std::string text;
    std::string whole_text_error;
    std::string first_value_error;  // "" for success
  };
  // Text that ends too early is worded by framing, and blanks alone count as empty text. A wrong
  // character gives the same message in both, except after a complete value, where kFirstValue
  // succeeds. The newline row uses an ordinary literal so that a real line break sits inside the
  // string; the message prints it escaped.
  const Case cases[] = {
      {"", "unexpected end of JSON input", "EOF"},
      {" \n\t", "unexpected end of JSON input", "EOF"},
      {"<html>", "invalid character '<' looking for beginning of value",
       "invalid character '<' looking for beginning of value"},
      {R"({"id":1)", "unexpected end of JSON input", "unexpected EOF"},
      {R"({"id":1}x)", "invalid character 'x' after top-level value", ""},
      {R"({"id" 1})", "invalid character '1' after object key",
       "invalid character '1' after object key"},
      {R"({"id":1 "name":""})", "invalid character '\"' after object key:value pair",
       "invalid character '\"' after object key:value pair"},
      {R"({id:1})", "invalid character 'i' looking for beginning of object key string",
       "invalid character 'i' looking for beginning of object key string"},
      {R"({"custom_domains":["a" "b"]})", "invalid character '\"' after array element",
       "invalid character '\"' after array element"},
      {R"({"name":"a\qb"})", "invalid character 'q' in string escape code",
       "invalid character 'q' in string escape code"},
      {"{\"name\":\"a\nb\"}", "invalid character '\\n' in string literal",
       "invalid character '\\n' in string literal"},
      {R"({"disabled":tru})", "invalid character '}' in literal true (expecting 'e')",
       "invalid character '}' in literal true (expecting 'e')"},
      {R"({"id":-x})", "invalid character 'x' in numeric literal",
       "invalid character 'x' in numeric literal"},
      {R"({"id":1.e3})", "invalid character 'e' after decimal point in numeric literal",
       "invalid character 'e' after decimal point in numeric literal"},
      {R"({"unknown":[1,)", "unexpected end of JSON input", "unexpected EOF"},
  };
  for (const Case& c : cases) {
    // Each framing gets its own rule, because members decoded before an error stay changed.
    Rule whole, first;
    EXPECT_EQ(FromJson(c.text, &whole).message(), c.whole_text_error) << c.text;
    EXPECT_EQ(FromJson(c.text, &first, JsonFraming::kFirstValue).message(), c.first_value_error)
        << c.text;
  }
}

// `depth` arrays inside each other.
std::string NestedArrays(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// `depth` objects inside each other.
std::string NestedObjects(int depth) {
  std::string text;
  // A depth of 2 gives {"a":{"a":1}}; the innermost 1 is not a level of its own.
  for (int i = 0; i < depth; ++i) text += R"({"a":)";
  return text + "1" + std::string(depth, '}');
}

TEST(RecordDecodingTest, NestingIsLimitedWhereverItIs) {
  // The rows count levels from the outside. An unknown member of a rule starts at level 2, so 999
  // arrays reach exactly 1000 and 1000 arrays go one over. A value in access_details lies inside
  // the rule, opts and the map, so 997 + 3 is the limit and 998 fails. In the list row the inner
  // arrays are also of the wrong type for a string, but the depth error wins. The 300000 arrays
  // check that the decoder stops at the limit and does not recurse through them all.
  const std::string arrays_too_deep =
      "invalid character '[' exceeded max depth (1000 nested arrays and objects)";
  struct Case {
    std::string name, text, error;
  };
  // The record itself is the first level.
  const Case cases[] = {
      {"skipped member at the limit", R"({"unknown":)" + NestedArrays(999) + "}", ""},
      {"skipped member past it", R"({"unknown":)" + NestedArrays(1000) + "}", arrays_too_deep},
      {"skipped objects past it", R"({"unknown":)" + NestedObjects(1000) + "}",
       "invalid character '{' exceeded max depth (1000 nested arrays and objects)"},
      {"list member past it", R"({"custom_domains":)" + NestedArrays(1000) + "}", arrays_too_deep},
      {"any value at the limit", R"({"opts":{"access_details":{"x":)" + NestedArrays(997) + "}}}",
       ""},
      {"any value past it", R"({"opts":{"access_details":{"x":)" + NestedArrays(998) + "}}}",
       arrays_too_deep},
      {"far past it", R"({"unknown":)" + NestedArrays(300000) + "}", arrays_too_deep},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rule rule;
    EXPECT_EQ(FromJson(c.text, &rule).message(), c.error);
  }
  // Text kept raw counts towards the limit too: the envelope is level 1, so the last of the 1000
  // arrays is level 1001.
  Response envelope;
  EXPECT_EQ(
      FromJson(R"({"success":true,"response":)" + NestedArrays(1000) + "}", &envelope).message(),
      arrays_too_deep);
}

TEST(EmptyTest, VolumesWithoutSettings) {
  // Empty asks whether anything was filled in, not whether the value is zero: 0, false and "" each
  // make the mapping non-empty. A settings object that is present but has nothing filled still
  // counts as empty.
  const std::pair<BlockDeviceMapping, bool> cases[] = {
      {BlockDeviceMapping{}, true},
      {BlockDeviceMapping{std::nullopt, EbsBlockDevice{}}, true},
      {BlockDeviceMapping{std::nullopt, EbsBlockDevice{0, std::nullopt, std::nullopt}}, false},
      {BlockDeviceMapping{std::nullopt, EbsBlockDevice{std::nullopt, false, std::nullopt}}, false},
      {BlockDeviceMapping{std::nullopt, EbsBlockDevice{std::nullopt, std::nullopt, ""}}, false},
      {BlockDeviceMapping{"", std::nullopt}, false},
  };
  for (const auto& [mapping, empty] : cases) {
    EXPECT_EQ(mapping.Empty(), empty) << Encoded(mapping);
    // The rows that have settings leave the device name unfilled, so the settings and the whole
    // mapping must give the same answer. A row that sets both would need its own expectation.
    if (mapping.Ebs) {
      EXPECT_EQ(mapping.Ebs->Empty(), empty) << Encoded(mapping);
    }
  }
}

}  // namespace
}  // namespace client
