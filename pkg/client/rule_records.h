// The service's slumberwatch rule records, the rule save wrapper, the
// machines a rule manages and the account records rules refer to (access
// points, organisations). Plain data mirroring the wire JSON member for
// member; each record's JSON description lives in rule_records.cc and is
// served by the generic codec of json_codec.h.
//
// Conventions: std::optional members are written as null when absent;
// JsonList/JsonMap members are null when never filled and [] / {} when
// filled but empty; Timestamp members never set are the zero time.
//
// Thread-safety: plain values.
#ifndef PKG_CLIENT_RULE_RECORDS_H_
#define PKG_CLIENT_RULE_RECORDS_H_

#include <cstdint>
#include <optional>
#include <string>

#include "pkg/client/json_codec.h"
#include "pkg/client/timestamp.h"

namespace client {

// String-valued kinds. The client gives their values no meaning.
using AccessPointStatus = std::string;
using AccessPointType = std::string;
using AutoStopRuleKind = std::string;
using CustomDomainProvider = std::string;
using LoadBalancer = std::string;
using RoutingAction = std::string;
using AccessPointMetadata = JsonMap<JsonValue>;
using ResourceType = std::string;
using ServiceProvider = std::string;
// The machine's state ("status"); named apart from client::Status.
using MachineStatus = std::string;

struct TargetGroup {
  std::string ID;
  int64_t Port = 0;
  std::string Protocol;

  bool operator==(const TargetGroup&) const = default;
};

struct ScalingGroup {
  std::string ID;
  std::string Name;
  int64_t Desired = 0;
  int64_t Max = 0;
  int64_t Min = 0;
  JsonList<TargetGroup> TargetGroups;
  std::string Region;

  bool operator==(const ScalingGroup&) const = default;
};

struct InstanceBasedRoutingData {
  std::string FilterText;
  std::optional<ScalingGroup> ScaleGroup;

  bool operator==(const InstanceBasedRoutingData&) const = default;
};

struct LoadBalancedRoutingData {
  client::LoadBalancer LoadBalancer;
  std::string LoadBalancerFilterText;
  std::string InstancesFilterText;
  std::string ELBLoadBalancerURL;
  std::string ScalingGroup;
  int64_t DesiredCapacity = 0;

  bool operator==(const LoadBalancedRoutingData&) const = default;
};

struct RoutingRule {
  std::string PathMatch;

  bool operator==(const RoutingRule&) const = default;
};

struct PortConfig {
  std::string Protocol;
  std::string TargetProtocol;
  int64_t Port = 0;
  int64_t TargetPort = 0;
  std::string ServerName;
  RoutingAction Action;
  std::string RedirectURL;
  JsonList<RoutingRule> RoutingRules;

  bool operator==(const PortConfig&) const = default;
};

struct ContainerRoutingData {
  std::string Cluster;
  std::string Service;
  std::string Region;
  int64_t TaskCount = 0;

  bool operator==(const ContainerRoutingData&) const = default;
};

struct DatabaseRoutingData {
  std::string ID;
  std::string Region;

  bool operator==(const DatabaseRoutingData&) const = default;
};

struct RoutingData {
  std::optional<InstanceBasedRoutingData> Instance;
  std::optional<LoadBalancedRoutingData> LB;
  JsonList<PortConfig> Ports;
  JsonMap<JsonMap<JsonValue>> CustomDomainProviders;  // by CustomDomainProvider
  std::optional<ContainerRoutingData> CS;
  std::optional<DatabaseRoutingData> Database;

  bool operator==(const RoutingData&) const = default;
};

struct RuleHealthCheck {
  std::string Protocol;
  std::string Path;
  int64_t Port = 0;
  int64_t Timeout = 0;
  std::optional<int64_t> StatusCodeFrom;
  std::optional<int64_t> StatusCodeTo;

  bool operator==(const RuleHealthCheck&) const = default;
};

struct RuleOptions {
  bool PreservePrivateIP = false;
  bool DeleteCloudResources = false;
  bool AlwaysUsePrivateIP = false;
  JsonMap<JsonValue> AccessDetails;

  bool operator==(const RuleOptions&) const = default;
};

struct RuleError {
  std::string Action;
  std::string Error;

  bool operator==(const RuleError&) const = default;
};

struct RuleMetadata {
  JsonMap<std::string> TargetGroupDetails;
  JsonMap<JsonValue> AccessDetails;
  JsonMap<std::string> ProviderDetails;
  JsonList<RuleError> Errors;

  bool operator==(const RuleMetadata&) const = default;
};

// One slumberwatch rule.
struct Rule {
  int64_t ID = 0;
  std::string Name;
  std::string Fulfillment;
  AutoStopRuleKind Kind;
  std::string CloudAccountID;
  int64_t IdleTimeMins = 0;
  std::string HostName;
  JsonList<std::string> CustomDomains;
  bool MatchAllSubdomains = false;
  bool Disabled = false;
  std::string CreatedBy;
  std::optional<RoutingData> Routing;
  std::optional<RuleHealthCheck> HealthCheck;
  std::optional<RuleOptions> Opts;
  std::optional<RuleMetadata> Metadata;
  std::optional<std::string> AccessPointID;
  Timestamp CreatedAt;
  Timestamp UpdatedAt;
  std::string RemoteAccountID;

  bool operator==(const Rule&) const = default;
};

// A rule's dependency on another rule.
struct RuleDependency {
  int64_t ServiceID = 0;
  int64_t DepServiceID = 0;
  int64_t DelaySecs = 0;
  Timestamp CreatedAt;
  Timestamp UpdatedAt;

  bool operator==(const RuleDependency&) const = default;
};

// A rule as one fetch answers it, with its dependencies.
struct RuleWithDependencies {
  Rule rule;
  std::vector<RuleDependency> deps;
};

// The body of a rule save.
struct RuleSaveRequest {
  std::optional<Rule> Service;
  JsonList<RuleDependency> Deps;
  bool ApplyNow = false;

  bool operator==(const RuleSaveRequest&) const = default;
};

// A cloud resource managed by a rule.
struct Machine {
  std::string ID;
  std::string Name;
  std::string Region;
  std::string AvailabilityZone;
  MachineStatus Status;
  std::string Type;
  std::optional<Timestamp> LaunchTime;
  JsonList<std::string> Ipv4;
  JsonList<std::string> PrivateIpv4;
  JsonMap<std::string> Tags;
  client::ResourceType ResourceType;
  std::string ProviderName;
  bool IsSpot = false;
  std::string Platform;
  int64_t CloudAccountID = 0;
  JsonMap<JsonValue> Metadata;
  ServiceProvider ProviderType;

  bool operator==(const Machine&) const = default;
};

// An access point (load balancer) of the account.
struct AccessPoint {
  std::string ID;
  std::string Name;
  std::string AccountID;
  std::string CloudAccountID;
  std::string HostName;
  std::string Region;
  std::string Vpc;
  AccessPointMetadata Metadata;
  AccessPointType Type;
  AccessPointStatus Status;
  Timestamp CreatedAt;
  Timestamp UpdatedAt;

  bool operator==(const AccessPoint&) const = default;
};

// An organisation of the calling user.
struct Org {
  int64_t ID = 0;
  std::string Name;
  std::string LogoUrl;
  int64_t CreatedBy = 0;
  Timestamp CreatedAt;
  Timestamp UpdatedAt;

  bool operator==(const Org&) const = default;
};

const JsonType* JsonTypeOf(const TargetGroup*);
const JsonType* JsonTypeOf(const ScalingGroup*);
const JsonType* JsonTypeOf(const InstanceBasedRoutingData*);
const JsonType* JsonTypeOf(const LoadBalancedRoutingData*);
const JsonType* JsonTypeOf(const RoutingRule*);
const JsonType* JsonTypeOf(const PortConfig*);
const JsonType* JsonTypeOf(const ContainerRoutingData*);
const JsonType* JsonTypeOf(const DatabaseRoutingData*);
const JsonType* JsonTypeOf(const RoutingData*);
const JsonType* JsonTypeOf(const RuleHealthCheck*);
const JsonType* JsonTypeOf(const RuleOptions*);
const JsonType* JsonTypeOf(const RuleError*);
const JsonType* JsonTypeOf(const RuleMetadata*);
const JsonType* JsonTypeOf(const Rule*);
const JsonType* JsonTypeOf(const RuleDependency*);
const JsonType* JsonTypeOf(const RuleSaveRequest*);
const JsonType* JsonTypeOf(const AccessPoint*);
const JsonType* JsonTypeOf(const Org*);
const JsonType* JsonTypeOf(const Machine*);

}  // namespace client

#endif  // PKG_CLIENT_RULE_RECORDS_H_
