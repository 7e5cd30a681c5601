/*
 * Translates a rule between Terraform's block data and the record the service keeps, in both
 * directions. A save first builds the record from the configuration alone, then resolves the load
 * balancer and the existing id, and posts it with its dependencies; the configuration-only step
 * needs no client, so the configuration check runs it too. Reading reverses the mapping: a plain
 * read makes one pass over the record, while an import or data source lookup adds a second pass
 * that fills in more attributes and may overwrite the first. The rule's kind decides which blocks
 * are required and which are written back.
 */
#include "pkg/tf/slumberwatch_rule/rule_controller.h"

#include <initializer_list>
#include <string>
#include <utility>

#include "framework/sdk/block_view.h"
#include "pkg/client/rule_endpoints.h"
#include "pkg/tf/numeric_id.h"
#include "pkg/tf/operation.h"
#include "pkg/tf/slumberwatch_rule/filter_text.h"

namespace tf {
namespace {

using framework::BlockView;
using framework::ResourceData;
using framework::Value;

constexpr std::string_view kInstance = "instance";
constexpr std::string_view kClusters = "clusters";
constexpr std::string_view kContainers = "containers";
constexpr std::string_view kDatabase = "database";
constexpr int64_t kDefaultIdleTimeMins = 15;

bool IsBlank(std::string_view text) {
  return text.find_first_not_of(" \t\n\v\f\r") == std::string_view::npos;
}

// Cuts white space from both ends and keeps what lies between. For "  clusters " begin is 2 and
// the last kept index is 9, so 9 - 2 + 1 = 8 characters are copied. Text made of white space alone
// gives an empty string.
std::string Trim(std::string_view text) {
  constexpr std::string_view kSpace = " \t\n\v\f\r";
  size_t begin = text.find_first_not_of(kSpace);
  if (begin == std::string_view::npos) return "";
  return std::string(text.substr(begin, text.find_last_not_of(kSpace) - begin + 1));
}

// A block none of whose attributes the configuration sets: the item
// carries nothing the service could use.
bool IsEmptyItem(const BlockView& item, std::initializer_list<std::string_view> attributes) {
  for (std::string_view name : attributes) {
    const Value& v = item.Raw(name);
    // Only null values and empty block lists count as not set. A zero or an empty string that was
    // written out makes the item non-empty, so a capacity block with just desired = 0 passes this
    // test.
    if (!v.is_null() && !(v.is_sequence() && v.elements().empty())) return false;
  }
  return true;
}

// A configuration error, and the attribute it is about in `failed_at`.
base::Status Refuse(framework::AttributePath* failed_at, framework::AttributePath path,
                    std::string message) {
  // The path is optional: a save passes none and reports the message alone, while the
  // configuration check passes one to mark the attribute. It is written only on a refusal, so its
  // content means nothing after a success.
  if (failed_at != nullptr) *failed_at = std::move(path);
  return base::Status::Error(base::StatusCode::kInvalidArgument, std::move(message));
}

// Path to an attribute of a block's first item: In("filter", "tag") is filter, index 0, tag. The
// index is needed because even a block allowed once is held as a list.
framework::AttributePath In(std::string_view block, std::string_view name) {
  return {std::string(block), int64_t{0}, std::string(name)};
}

// Every rule is sent with the same table, in which only dnsLink is selected; no attribute of the
// configuration changes it.
client::JsonMap<client::JsonValue> AccessDetails() {
  auto selected = [](bool on) { return client::JsonValue{{"selected", on}}; };
  return std::map<std::string, client::JsonValue>{
      {"dnsLink", selected(true)},    {"ssh", selected(false)},
      {"rdp", selected(false)},       {"backgroundTasks", selected(false)},
      {"ipaddress", selected(false)},
  };
}

// Pieces are kept exactly as written, with no trimming and with empty ones included: "a,b" gives
// "a" and "b", "a," gives "a" and "", and an empty text gives one empty piece. Callers that want
// an empty list must therefore not call this for an unset attribute.
std::vector<std::string> SplitAtCommas(std::string_view text) {
  std::vector<std::string> pieces;
  size_t start = 0;
  while (true) {
    size_t comma = text.find(',', start);
    // A count of npos makes substr take the rest of the text, which is how the last piece is cut.
    pieces.emplace_back(
        text.substr(start, comma == std::string_view::npos ? comma : comma - start));
    if (comma == std::string_view::npos) return pieces;
    start = comma + 1;
  }
}

// Reverses SplitAtCommas when the separator is a comma: the separator goes between items only, so
// an empty list gives an empty string.
std::string Joined(const std::vector<std::string>& items, std::string_view separator) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out.append(separator);
    out.append(items[i]);
  }
  return out;
}

// The read keeps going when the framework refuses a write: the framework
// logs it, and every value written here has the type the schema declares.
void Write(ResourceData& d, std::string_view name, Value value) {
  (void)d.Set(name, std::move(value));
}

// Terraform holds a block that may occur once as a list with one object, so single blocks are
// wrapped this way before they are written.
Value Single(Value::Attributes attributes) {
  return Value::List({Value::Object(std::move(attributes))});
}

}  // namespace

// Compares names with the space characters removed on both sides, so "lb one" matches "lbone";
// tabs and letter case still count. The first match wins, and an empty string means that no access
// point has the name.
std::string FindAccessPointId(const std::vector<client::AccessPoint>& access_points,
                              std::string_view load_balancer) {
  auto without_spaces = [](std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
      if (c != ' ') out.push_back(c);
    }
    return out;
  };
  const std::string wanted = without_spaces(load_balancer);
  for (const client::AccessPoint& point : access_points) {
    if (without_spaces(point.HostName) == wanted) return point.ID;
  }
  return "";
}

// --- Building the rule record ---------------------------------------------------------------

base::StatusOr<std::string> RuleController::BuildKind(ResourceData& d,
                                                      framework::AttributePath* failed_at) const {
  // The comparison below is exact and case-sensitive once the outer white space is gone. The
  // trimmed text is what goes into the record, so the later comparisons with the kind constants
  // can rely on it being one of the four.
  std::string kind = Trim(d.String("kind"));
  // A blank kind is treated like a missing one and becomes instance.
  if (kind.empty()) return std::string(kInstance);
  for (std::string_view known : {kInstance, kClusters, kContainers, kDatabase}) {
    if (kind == known) return kind;
  }
  return Refuse(failed_at, {"kind"},
                "invalid rule kind. supported kinds are instance, clusters, containers and "
                "database");
}

base::StatusOr<std::string> RuleController::BuildFilterText(
    ResourceData& d, framework::AttributePath* failed_at) const {
  std::optional<BlockView> block = d.Single("filter");
  // A missing filter block is not an error here. The empty text it yields is refused by
  // BuildRuleFromConfiguration, which asks for a filter only when the kind is instance.
  if (!block) return std::string();
  ObjectsFilter filter;
  std::vector<BlockView> tags = block->Blocks("tag");
  // Tags take precedence: once there is a tag block, resource_id is not looked at. Two tags with
  // the same key collapse into one entry holding the later value.
  if (!tags.empty()) {
    for (const BlockView& tag : tags) filter.Tags[tag.String("key")] = tag.String("value");
  } else {
    filter.IDs = std::vector<std::string>{block->String("resource_id")};
  }
  auto text = WriteFilterText(filter);
  if (!text.ok()) {
    // The encoder's own status code is kept, so this cannot go through Refuse, which sets
    // kInvalidArgument.
    if (failed_at != nullptr) *failed_at = In("filter", "tag");
    return base::Status::Error(text.status().code(),
                               "Error encoding toml filter text. " + text.status().message());
  }
  return text;
}

client::JsonList<client::PortConfig> RuleController::BuildPorts(ResourceData& d) const {
  std::vector<client::PortConfig> ports;
  std::vector<BlockView> blocks = d.Blocks("routing");
  // Without routing blocks the rule gets one http port, 80 to 80, with no action.
  // WriteImportedOnly recognises exactly this port and hides it on import, so a change to these
  // values must be made there as well.
  if (blocks.empty()) {
    client::PortConfig http;
    http.Protocol = "http";
    http.TargetProtocol = "http";
    http.Port = 80;
    http.TargetPort = 80;
    // The list is given a value, though an empty one, so that it counts as present rather than
    // missing. The configured ports below do the same.
    http.RoutingRules = std::vector<client::RoutingRule>();
    ports.push_back(std::move(http));
    return ports;
  }
  for (const BlockView& block : blocks) {
    client::PortConfig port;
    port.Protocol = block.String("source_protocol");
    port.TargetProtocol = block.String("target_protocol");
    port.Port = block.Int("source_port");
    port.TargetPort = block.Int("target_port");
    port.Action = block.String("action");
    port.RoutingRules = std::vector<client::RoutingRule>();
    ports.push_back(std::move(port));
  }
  return ports;
}

base::StatusOr<std::optional<client::ScalingGroup>> RuleController::BuildScalingGroup(
    ResourceData& d, framework::AttributePath* failed_at) const {
  std::optional<BlockView> block = d.Single("scaling_group");
  // No block is a valid result, distinct from a refusal: the caller decides whether the kind needs
  // a scaling group.
  if (!block) return std::optional<client::ScalingGroup>();
  // An empty scaling_group block has no capacity either.
  if (IsEmptyItem(*block, {"id", "name", "capacity", "target_group", "region"})) {
    return Refuse(failed_at, {"scaling_group", int64_t{0}}, "capacity is mandatory");
  }
  // The checks run from the outside in: first that the nested block exists, then that it sets
  // something. Each refusal points as deep as the problem lies, so a missing capacity is reported
  // at scaling_group.0.capacity and an empty one at scaling_group.0.capacity.0.
  std::optional<BlockView> capacity = block->Single("capacity");
  if (!capacity) return Refuse(failed_at, In("scaling_group", "capacity"), "capacity is mandatory");
  if (IsEmptyItem(*capacity, {"desired", "min", "max"})) {
    return Refuse(failed_at, {"scaling_group", int64_t{0}, "capacity", int64_t{0}},
                  "capacity is not valid");
  }
  std::optional<BlockView> target_group = block->Single("target_group");
  if (!target_group) {
    return Refuse(failed_at, In("scaling_group", "target_group"), "target_group is mandatory");
  }
  if (IsEmptyItem(*target_group, {"id", "port", "protocol"})) {
    return Refuse(failed_at, {"scaling_group", int64_t{0}, "target_group", int64_t{0}},
                  "target_group is not valid");
  }
  client::ScalingGroup group;
  group.ID = block->String("id");
  group.Name = block->String("name");
  group.Max = capacity->Int("max");
  group.Min = capacity->Int("min");
  group.Desired = capacity->Int("desired");
  // The record takes a list of target groups but the configuration offers one block, so the list
  // has exactly one entry. WriteRule reads back the first entry in turn.
  group.TargetGroups = std::vector<client::TargetGroup>{client::TargetGroup{
      target_group->String("id"), target_group->Int("port"), target_group->String("protocol")}};
  group.Region = block->String("region");
  return std::optional<client::ScalingGroup>(std::move(group));
}

base::StatusOr<client::ContainerRoutingData> RuleController::BuildContainer(
    ResourceData& d, framework::AttributePath* failed_at) const {
  std::optional<BlockView> block = d.Single("container");
  // A missing block and one that sets nothing get the same answer, at the block itself; the checks
  // further down name the single attribute that is blank.
  if (!block || IsEmptyItem(*block, {"cluster", "service", "task_count", "region"})) {
    return Refuse(failed_at, {"container"}, "container configuration is required");
  }
  client::ContainerRoutingData container;
  container.Cluster = block->String("cluster");
  container.Service = block->String("service");
  container.Region = block->String("region");
  // These checks also catch values made only of white space, which IsEmptyItem lets through as
  // set. The value is sent untrimmed when it passes.
  if (IsBlank(container.Cluster)) {
    return Refuse(failed_at, In("container", "cluster"), "cluster arn is required");
  }
  if (IsBlank(container.Service)) {
    return Refuse(failed_at, In("container", "service"), "arn of service is required");
  }
  if (IsBlank(container.Region)) {
    return Refuse(failed_at, In("container", "region"), "region of container service is required");
  }
  container.TaskCount = block->Int("task_count");
  return container;
}

base::StatusOr<client::DatabaseRoutingData> RuleController::BuildDatabase(
    ResourceData& d, framework::AttributePath* failed_at) const {
  std::optional<BlockView> block = d.Single("database");
  if (!block || IsEmptyItem(*block, {"id", "region"})) {
    return Refuse(failed_at, {"database"}, "database configuration is required");
  }
  client::DatabaseRoutingData database;
  database.ID = block->String("id");
  database.Region = block->String("region");
  if (IsBlank(database.ID)) {
    return Refuse(failed_at, In("database", "id"), "id of database is required");
  }
  if (IsBlank(database.Region)) {
    return Refuse(failed_at, In("database", "region"), "region of database is required");
  }
  return database;
}

std::optional<client::RuleHealthCheck> RuleController::BuildHealthCheck(ResourceData& d) const {
  std::optional<BlockView> block = d.Single("health");
  // No health block means no health check in the record, which is different from a health check
  // filled with zeros.
  if (!block) return std::nullopt;
  client::RuleHealthCheck health;
  health.Protocol = block->String("protocol");
  health.Path = block->String("path");
  health.Port = block->Int("port");
  health.Timeout = block->Int("timeout");
  health.StatusCodeFrom = block->Int("status_code_from");
  health.StatusCodeTo = block->Int("status_code_to");
  return health;
}

base::StatusOr<client::JsonMap<client::JsonMap<client::JsonValue>>>
RuleController::BuildCustomDomainProviders(ResourceData& d,
                                           framework::AttributePath* failed_at) const {
  std::map<std::string, client::JsonMap<client::JsonValue>> providers;
  std::vector<BlockView> blocks = d.Blocks("custom_domain_providers");
  // With no block the result is a table that is present but empty; the provider entry is added
  // only for a single block.
  if (blocks.size() == 1) {
    // Sending an empty table here would drop the domains' DNS provider
    // without a word, so a block that names none is refused.
    std::optional<BlockView> route53 = blocks[0].Single("route53");
    if (!route53) {
      return Refuse(failed_at, In("custom_domain_providers", "route53"),
                    "custom_domain_providers needs a route53 block with a hosted_zone_id");
    }
    providers["route53"] = std::map<std::string, client::JsonValue>{
        {"hosted_zone_id", route53->String("hosted_zone_id")}};
  }
  return client::JsonMap<client::JsonMap<client::JsonValue>>(std::move(providers));
}

// Completes the record with what the configuration alone cannot give: the access point's id, which
// takes a request to the service, and the rule's own id. The configuration is checked first so
// that a bad one is refused before any request goes out.
base::StatusOr<client::Rule> RuleController::BuildRule(ResourceData& d,
                                                       const client::Client& api) const {
  auto rule = BuildRuleFromConfiguration(d);
  if (!rule.ok()) return rule.status();

  // The configuration names the load balancer by host name, but the record refers to it by access
  // point id. The list is fetched only when a name is given.
  if (std::string load_balancer = d.String("load_balancer"); !load_balancer.empty()) {
    auto access_points = client::GetAccessPoints(api);
    if (!access_points.ok()) return access_points.status();
    rule->AccessPointID = FindAccessPointId(*access_points, load_balancer);
  }

  // A resource without an id has not been created yet. Its rule ID stays as it was constructed,
  // and Save takes an ID of 0 to mean a create.
  if (!d.Id().empty()) {
    auto id = ParseNumericId(d.Id(), "rule id");
    if (!id.ok()) return id.status();
    rule->ID = *id;
  }
  return rule;
}

// Uses only the resource data and the account id in config_, with no client and no request, which
// lets CheckRuleConfiguration run it on an empty provider configuration. The first problem found
// ends the work, so one run reports one error.
base::StatusOr<client::Rule> RuleController::BuildRuleFromConfiguration(
    ResourceData& d, framework::AttributePath* failed_at) const {
  auto kind = BuildKind(d, failed_at);
  if (!kind.ok()) return kind.status();

  client::RoutingData routing;
  if (*kind == kInstance) {
    auto text = BuildFilterText(d, failed_at);
    if (!text.ok()) return text.status();
    if (IsBlank(*text)) {
      return Refuse(failed_at, {"filter"}, "filter text cannot be empty for instance based rules");
    }
    routing.Instance = client::InstanceBasedRoutingData{*text, std::nullopt};
  }
  if (*kind == kClusters) {
    auto group = BuildScalingGroup(d, failed_at);
    if (!group.ok()) return group.status();
    if (!group->has_value()) {
      return Refuse(failed_at, {"scaling_group"},
                    "filter text cannot be empty for scaling group based rules");
    }
    // A clusters rule selects its machines through the scaling group, so its filter text is empty.
    // WriteRule counts on that when it decides whether to touch the filter block.
    routing.Instance = client::InstanceBasedRoutingData{"", std::move(*group)};
  }
  if (*kind == kContainers) {
    auto container = BuildContainer(d, failed_at);
    if (!container.ok()) return container.status();
    routing.CS = std::move(*container);
  }
  if (*kind == kDatabase) {
    auto database = BuildDatabase(d, failed_at);
    if (!database.ok()) return database.status();
    routing.Database = std::move(*database);
  }
  // Container and database rules carry no ports; their routing blocks, if there are any, are not
  // sent.
  if (*kind == kInstance || *kind == kClusters) routing.Ports = BuildPorts(d);

  client::Rule rule;
  // IsSet separates an attribute left out, which gives 15 minutes, from a value written in the
  // configuration, which is sent as it is.
  rule.IdleTimeMins = d.IsSet("idle_time_mins") ? d.Int("idle_time_mins") : kDefaultIdleTimeMins;
  rule.HealthCheck = BuildHealthCheck(d);
  rule.Opts = client::RuleOptions{d.Bool("preserve_private_ip"), false,
                                  d.Bool("always_use_private_ip"), AccessDetails()};
  // The providers are part of the routing section although they apply to every kind, so they have
  // to be added before routing is moved into the rule below.
  auto providers = BuildCustomDomainProviders(d, failed_at);
  if (!providers.ok()) return providers.status();
  routing.CustomDomainProviders = std::move(*providers);
  // The IsSet test keeps an unset attribute from becoming a list with one empty domain, which is
  // what splitting an empty text gives.
  rule.CustomDomains = d.IsSet("custom_domains") ? SplitAtCommas(d.String("custom_domains"))
                                                 : std::vector<std::string>();
  rule.Disabled = d.Bool("disabled");
  rule.Name = d.String("name");
  rule.CloudAccountID = d.String("cloud_account_id");
  rule.Fulfillment = d.String("fulfilment");
  rule.Kind = *kind;
  rule.Routing = std::move(routing);
  rule.RemoteAccountID = config_.account_id;
  return rule;
}

client::JsonList<client::RuleDependency> RuleController::BuildDependencies(ResourceData& d) const {
  std::vector<client::RuleDependency> deps;
  for (const BlockView& block : d.Blocks("depends")) {
    client::RuleDependency dep;
    dep.DepServiceID = block.Int("id");
    dep.DelaySecs = block.Int("delay");
    deps.push_back(dep);
  }
  return deps;
}

// --- Writing to the service -------------------------------------------------------------------

base::Status RuleController::Save(ResourceData& d) const {
  // The same client serves the access point lookup in BuildRule and the save itself.
  client::Client api = NewClient(config_, ctx_);
  auto rule = BuildRule(d, api);
  if (!rule.ok()) return rule.status();
  client::JsonList<client::RuleDependency> deps = BuildDependencies(d);
  // Taken before the call because SaveRule receives a pointer to the rule: after a create, the ID
  // stored into the resource below is the one found in that record.
  const bool create = rule->ID == 0;
  if (base::Status posted = client::SaveRule(api, &*rule, deps); !posted.ok()) {
    // Only a create whose outcome is unknown needs the extra advice, since the rule may exist
    // while Terraform has no id for it. After an update the id is still in state, so the plain
    // error is enough.
    if (create && posted.code() == base::StatusCode::kOutcomeUnknown) {
      return PointAtPossibleRule(posted, *rule);
    }
    return posted;
  }
  d.SetId(NumericIdText(rule->ID));
  return base::Status::Ok();
}

namespace {

// Whether `found` is what `sent` asked the service to create: equal in
// every member but those the service fills in itself.
bool SameDefinition(const client::Rule& sent, client::Rule found) {
  // The copy takes over the sender's values for these members, which makes them equal by
  // construction, and one comparison then covers the rest. A member the service starts to fill in
  // by itself has to be added here, or a rule made by this create would be reported as different.
  found.ID = sent.ID;
  found.HostName = sent.HostName;
  found.CreatedBy = sent.CreatedBy;
  found.CreatedAt = sent.CreatedAt;
  found.UpdatedAt = sent.UpdatedAt;
  found.Metadata = sent.Metadata;
  return found == sent;
}

// Joins two sentences without doubling the full stop: "Lost." and "Lost" both continue as "Lost.
// More".
std::string FollowedBy(const std::string& message, const std::string& more) {
  return message + (!message.empty() && message.back() == '.' ? " " : ". ") + more;
}

}  // namespace

// Turns a create with an unknown outcome into an error that tells the user what to look for. It
// never adopts a rule or sets an id; each branch only extends the message and keeps the original
// status code.
base::Status RuleController::PointAtPossibleRule(const base::Status& lost,
                                                 const client::Rule& sent) const {
  const std::string named = "a rule named \"" + sent.Name + "\"";
  const std::string where = "account " + config_.account_id;
  const std::string adopt =
      "adopt it with terraform import ADDRESS NUMBER, ADDRESS being the address Terraform shows "
      "with this error and NUMBER the rule's number";
  auto advice = [&](const std::string& more) {
    return base::Status::Error(lost.code(), FollowedBy(lost.message(), more));
  };
  // A stopped operation sends nothing more; the user looks instead.
  switch (CancellationOf(ctx_)()) {
    case client::Cancellation::kCancelled:
      return advice("The run was stopped, so the provider did not look: check " + where + " for " +
                    named + " before applying again, and if it is there, " + adopt + ".");
    case client::Cancellation::kDeadlineExceeded:
      return advice("The operation ran out of time, so the provider did not look: check " + where +
                    " for " + named + " before applying again, and if it is there, " + adopt + ".");
    case client::Cancellation::kNone:
      break;
  }
  // One read, sent once: the lookup must not add a wait of its own to a
  // run that already met a fault.
  client::Client api = NewClient(config_, ctx_).WithRetries(client::RetryPolicy());
  // The search goes by name because the lost answer would have carried the number. A name is not
  // proof of ownership, so a hit is compared with what was sent before anything is said about it.
  auto found = client::GetRuleByName(api, sent.Name);
  const bool none =
      found.ok() ? found->ID == 0 : found.status().code() == base::StatusCode::kNotFound;
  // This has to come before the general failure test: kNotFound is itself a failed status, but
  // here it is an answer and not a failed lookup.
  if (none) {
    return advice("The service has no rule named \"" + sent.Name + "\" in " + where +
                  " now, so this create most likely made nothing; should one appear there all "
                  "the same, " +
                  adopt + ", rather than applying again.");
  }
  if (!found.ok()) {
    return advice("Looking for " + named + " failed too (" + found.status().message() +
                  "): check " + where + " for it before applying again, and if it is there, " +
                  adopt + ".");
  }
  const std::string number = NumericIdText(found->ID);
  // The name alone matches, so the advice warns that applying again would make a second rule and
  // offers no import command.
  if (!SameDefinition(sent, *found)) {
    return advice("The service has " + named + " (number " + number +
                  "), but its definition differs from what was sent, so it may be someone "
                  "else's: check it in " +
                  where + " before applying again, which would create another rule of that name.");
  }
  return advice("The service has " + named + " (number " + number +
                ") whose definition matches what was sent: most likely this create made it. It "
                "was not adopted, since a rule of that name may be someone else's; to adopt it, "
                "run terraform import ADDRESS " +
                number + ", ADDRESS being the address Terraform shows with this error.");
}

base::Status RuleController::Delete(ResourceData& d) const {
  client::Client api = NewClient(config_, ctx_);
  auto id = ParseNumericId(d.Id(), "rule id");
  if (!id.ok()) return id.status();
  // The record for a delete holds just the ID; the rest of the configuration is not read, so even
  // one that would be refused on a save does not block the delete.
  client::Rule rule;
  rule.ID = *id;
  return client::DeleteRule(api, rule);
}

// --- Reading back ---------------------------------------------------------------------------

base::Status RuleController::Read(int64_t id, ResourceData& d) const {
  client::Client api = NewClient(config_, ctx_);
  auto fetched = client::GetRule(api, id);
  if (!fetched.ok()) return fetched.status();
  return WriteRule(*fetched, d);
}

// Can fail only on a filter text that does not parse, and by then the plain attributes above it
// have been written. `reading` matters only for the filter of a clusters rule.
base::Status RuleController::WriteRule(const client::Rule& rule, ResourceData& d,
                                       Reading reading) const {
  Write(d, "name", Value::String(rule.Name));
  Write(d, "fulfilment", Value::String(rule.Fulfillment));
  Write(d, "kind", Value::String(rule.Kind));
  Write(d, "cloud_account_id", Value::String(rule.CloudAccountID));
  Write(d, "idle_time_mins", Value::Int(rule.IdleTimeMins));
  if (rule.Opts) {
    Write(d, "preserve_private_ip", Value::Bool(rule.Opts->PreservePrivateIP));
    Write(d, "always_use_private_ip", Value::Bool(rule.Opts->AlwaysUsePrivateIP));
  }

  // A record without the section its kind implies leaves that section's
  // blocks as they are in state.
  const std::optional<client::RoutingData>& routing = rule.Routing;
  if (rule.Kind == kInstance || rule.Kind == kClusters) {
    // Points into the rule that was passed in, or is null when the record has no instance section;
    // each use below tests it first.
    const client::InstanceBasedRoutingData* instance =
        routing && routing->Instance ? &*routing->Instance : nullptr;
    // The filter text of a clusters rule is normally empty and unused: an
    // empty one says nothing about the filter block a configuration has.
    if (instance && (reading == Reading::kAsHeld ||
                     !(rule.Kind == kClusters && instance->FilterText.empty()))) {
      ObjectsFilter filter;
      if (base::Status read = ReadFilterText(instance->FilterText, &filter); !read.ok()) {
        return read;
      }
      Value::Elements tags;
      for (const auto& [key, value] : filter.Tags) {
        tags.push_back(
            Value::Object({{"key", Value::String(key)}, {"value", Value::String(value)}}));
      }
      // The ids share one attribute, so several are joined: "a" and "b" become "a,b". A filter
      // made of tags gives an empty resource_id.
      Write(d, "filter",
            Single({{"resource_id", Value::String(filter.IDs ? Joined(*filter.IDs, ",") : "")},
                    {"tag", Value::List(std::move(tags))}}));
    }
    // A routing section without ports writes an empty list and so clears the routing blocks, while
    // a record with no routing section at all leaves them alone.
    if (routing) {
      Value::Elements ports;
      if (routing->Ports) {
        for (const client::PortConfig& port : *routing->Ports) {
          ports.push_back(Value::Object({{"source_protocol", Value::String(port.Protocol)},
                                         {"target_protocol", Value::String(port.TargetProtocol)},
                                         {"source_port", Value::Int(port.Port)},
                                         {"target_port", Value::Int(port.TargetPort)},
                                         {"action", Value::String(port.Action)}}));
        }
      }
      Write(d, "routing", Value::List(std::move(ports)));
    }
    if (rule.Kind == kClusters && instance) {
      client::ScalingGroup group;
      client::TargetGroup target;
      // The group is taken over only when it has a target group to go with it. Otherwise both stay
      // default-constructed, and the block is still written, with none of the service's values in
      // it.
      if (instance->ScaleGroup && instance->ScaleGroup->TargetGroups &&
          !instance->ScaleGroup->TargetGroups->empty()) {
        group = *instance->ScaleGroup;
        target = group.TargetGroups->front();
      }
      Write(d, "scaling_group",
            Single({{"id", Value::String(group.ID)},
                    {"name", Value::String(group.Name)},
                    {"region", Value::String(group.Region)},
                    {"capacity", Single({{"desired", Value::Int(group.Desired)},
                                         {"min", Value::Int(group.Min)},
                                         {"max", Value::Int(group.Max)}})},
                    {"target_group", Single({{"id", Value::String(target.ID)},
                                             {"port", Value::Int(target.Port)},
                                             {"protocol", Value::String(target.Protocol)}})}}));
    }
  }
  if (rule.Kind == kContainers && routing && routing->CS) {
    const client::ContainerRoutingData& cs = *routing->CS;
    Write(d, "container",
          Single({{"cluster", Value::String(cs.Cluster)},
                  {"service", Value::String(cs.Service)},
                  {"region", Value::String(cs.Region)},
                  {"task_count", Value::Int(cs.TaskCount)}}));
  }
  if (rule.Kind == kDatabase && routing && routing->Database) {
    Write(d, "database",
          Single({{"id", Value::String(routing->Database->ID)},
                  {"region", Value::String(routing->Database->Region)}}));
  }
  return base::Status::Ok();
}

// --- Importing ------------------------------------------------------------------------------

base::Status RuleController::Import(int64_t id, ResourceData& d) const {
  // What a configuration leaves out stays out, so that the plan after an
  // import, or after one that writes the configuration too, is empty.
  return ReadWhole(id, d, Reading::kAsConfigured, ", so there is nothing to import");
}

base::Status RuleController::ReadComplete(int64_t id, ResourceData& d,
                                          std::string_view when_unknown) const {
  // A data source has no configuration to stay quiet for.
  return ReadWhole(id, d, Reading::kAsHeld, when_unknown);
}

// Shared by import and data source lookup, which differ in `reading` and in the ending of the
// not-found message. The rule and its dependencies come from one client call, and the client is
// reused for the access point lookup.
base::Status RuleController::ReadWhole(int64_t id, ResourceData& d, Reading reading,
                                       std::string_view when_unknown) const {
  client::Client api = NewClient(config_, ctx_);
  auto fetched = client::GetRuleWithDependencies(api, id);
  // The service answers an unknown rule with an error, or with an empty
  // answer where a rule should be: either way there is nothing to read.
  const bool unknown =
      fetched.ok() ? fetched->rule.ID == 0 : fetched.status().code() == base::StatusCode::kNotFound;
  // Tested before the general failure below so that both forms of an unknown rule end in the same
  // message, with the account named in it.
  if (unknown) {
    return base::Status::Error(base::StatusCode::kNotFound,
                               "no rule " + std::to_string(id) + " in account " +
                                   config_.account_id + std::string(when_unknown));
  }
  if (!fetched.ok()) return fetched.status();
  if (base::Status written = WriteRule(fetched->rule, d, reading); !written.ok()) return written;
  // Must follow WriteRule, because it may replace the routing list written there with an empty
  // one.
  if (base::Status written = WriteImportedOnly(*fetched, api, d, reading); !written.ok()) {
    return written;
  }
  // The id is set last, so a read that fails part way does not give the resource an id here.
  d.SetId(NumericIdText(fetched->rule.ID));
  return base::Status::Ok();
}

base::StatusOr<int64_t> RuleController::FindRuleNumber(std::string_view name) const {
  client::Client api = NewClient(config_, ctx_);
  auto found = client::GetRuleByName(api, name);
  // As by number: an error or an empty answer both mean no such rule.
  const bool unknown =
      found.ok() ? found->ID == 0 : found.status().code() == base::StatusCode::kNotFound;
  if (unknown) {
    return base::Status::Error(
        base::StatusCode::kNotFound,
        "no rule named \"" + std::string(name) + "\" in account " + config_.account_id);
  }
  // Any other failure is passed on as it is: it does not show whether the rule exists.
  if (!found.ok()) return found.status();
  return found->ID;
}

base::Status RuleController::WriteImportedOnly(const client::RuleWithDependencies& fetched,
                                               const client::Client& api, ResourceData& d,
                                               Reading reading) const {
  const client::Rule& rule = fetched.rule;
  // A save always sends the options; a rule without them reads as the
  // defaults a configuration leaves out.
  if (!rule.Opts) {
    Write(d, "preserve_private_ip", Value::Bool(false));
    Write(d, "always_use_private_ip", Value::Bool(false));
  }
  Write(d, "disabled", Value::Bool(rule.Disabled));
  Write(d, "custom_domains",
        Value::String(rule.CustomDomains ? Joined(*rule.CustomDomains, ",") : ""));

  const std::optional<client::RoutingData>& routing = rule.Routing;
  // The single default port rule is what a rule without routing blocks is
  // saved with; a configuration most likely leaves it out.
  if (reading == Reading::kAsConfigured && (rule.Kind == kInstance || rule.Kind == kClusters) &&
      routing && routing->Ports) {
    // All five members must match the port that BuildPorts makes up. A single http port from 80 to
    // 8080, or one with an action, was configured by someone and stays visible.
    const std::vector<client::PortConfig>& ports = *routing->Ports;
    if (ports.size() == 1 && ports[0].Protocol == "http" && ports[0].TargetProtocol == "http" &&
        ports[0].Port == 80 && ports[0].TargetPort == 80 && ports[0].Action.empty()) {
      Write(d, "routing", Value::List({}));
    }
  }
  if (routing && routing->CustomDomainProviders) {
    const auto& providers = *routing->CustomDomainProviders;
    auto route53 = providers.find("route53");
    // An entry that is present but null, or a table without route53, leaves the
    // custom_domain_providers block unwritten.
    if (route53 != providers.end() && route53->second) {
      std::string zone;
      auto hosted_zone = route53->second->find("hosted_zone_id");
      // The zone is JSON of any type, and get would throw on anything but a string; a missing or
      // different value reads as an empty zone.
      if (hosted_zone != route53->second->end() && hosted_zone->second.is_string()) {
        zone = hosted_zone->second.get<std::string>();
      }
      Write(d, "custom_domain_providers",
            Single({{"route53", Single({{"hosted_zone_id", Value::String(zone)}})}}));
    }
  }

  if (rule.HealthCheck) {
    const client::RuleHealthCheck& health = *rule.HealthCheck;
    // A save sends 0 for a status code the configuration leaves out.
    auto status_code = [reading](const std::optional<int64_t>& code) {
      if (reading == Reading::kAsHeld) return Value::Int(code.value_or(0));
      return code && *code != 0 ? Value::Int(*code) : Value();
    };
    Write(d, "health",
          Single({{"protocol", Value::String(health.Protocol)},
                  {"path", Value::String(health.Path)},
                  {"port", Value::Int(health.Port)},
                  {"timeout", Value::Int(health.Timeout)},
                  {"status_code_from", status_code(health.StatusCodeFrom)},
                  {"status_code_to", status_code(health.StatusCodeTo)}}));
  }

  Value::Elements depends;
  for (const client::RuleDependency& dep : fetched.deps) {
    depends.push_back(Value::Object(
        {{"id", Value::Int(dep.DepServiceID)}, {"delay", Value::Int(dep.DelaySecs)}}));
  }
  // Written even when there are no dependencies, so the list in state becomes empty instead of
  // keeping old entries.
  Write(d, "depends", Value::List(std::move(depends)));

  // The service keeps only the access point's id; its host name is what a
  // configuration names.
  if (rule.AccessPointID && !rule.AccessPointID->empty()) {
    auto access_points = client::GetAccessPoints(api);
    // The host name cannot be had without this list, so a failed lookup fails the whole read
    // rather than leaving the attribute out unnoticed.
    if (!access_points.ok()) return access_points.status();
    for (const client::AccessPoint& point : *access_points) {
      // If no access point has the id, the loop ends without writing and load_balancer stays as it
      // was.
      if (point.ID == *rule.AccessPointID) {
        Write(d, "load_balancer", Value::String(point.HostName));
        break;
      }
    }
  }
  return base::Status::Ok();
}

// --- Checking a configuration ------------------------------------------------------------

framework::Diagnostics CheckRuleConfiguration(ResourceData& config) {
  // Every check depends on the kind: one not known yet waits for the apply.
  if (!config.Raw("kind").IsWhollyKnown()) return {};
  // Stays empty unless a refusal fills it, and is used only in that case.
  framework::AttributePath failed_at;
  // The controller is built with an empty configuration and context because this step sends
  // nothing. The account id in the record is empty as a result, which does no harm here: the
  // record is dropped and only its status is used.
  auto rule = RuleController(ProviderConfig(), framework::Context())
                  .BuildRuleFromConfiguration(config, &failed_at);
  framework::Diagnostics diags;
  if (!rule.ok()) diags.AddError(rule.status().message(), "", std::move(failed_at));
  return diags;
}

}  // namespace tf
