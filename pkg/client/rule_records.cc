/*
 * Maps each record that crosses the wire to its JSON form by pairing every C++ member with the key
 * it is read from and written to. The generic codec walks these descriptions, reaching them
 * through the JsonTypeOf overloads declared in the header, so no record has parsing code of its
 * own. Records nest: a Rule holds RoutingData, which can hold a ScalingGroup by way of its
 * instance data, which in turn lists TargetGroups, and each level is handled by its own
 * description. RuleWithDependencies has no entry because GetRuleWithDependencies assembles it from
 * two separately decoded parts.
 */
#include "pkg/client/rule_records.h"

namespace client {

// In all these descriptions the quoted key is the wire contract, while the member name is free to
// differ: Fulfillment travels as "fulfilment", DepServiceID as "dep_id" and RemoteAccountID as
// "account_identifier". A member added to a struct is compared by its defaulted operator== but is
// neither sent nor read until it is listed here. The same key can carry different types:
// "cloud_account_id" is a string in Rule and AccessPoint but an integer in Machine, and
// "created_by" is a string in Rule but an integer in Org. Likewise "scale_group" holds a whole
// record, whereas "scaling_group" is a plain string.
CLIENT_JSON_RECORD(TargetGroup, JsonMember<&TargetGroup::ID>("id"),
                   JsonMember<&TargetGroup::Port>("port"),
                   JsonMember<&TargetGroup::Protocol>("protocol"))

CLIENT_JSON_RECORD(ScalingGroup, JsonMember<&ScalingGroup::ID>("id"),
                   JsonMember<&ScalingGroup::Name>("name"),
                   JsonMember<&ScalingGroup::Desired>("desired"),
                   JsonMember<&ScalingGroup::Max>("max"), JsonMember<&ScalingGroup::Min>("min"),
                   JsonMember<&ScalingGroup::TargetGroups>("target_groups"),
                   JsonMember<&ScalingGroup::Region>("region"))

CLIENT_JSON_RECORD(InstanceBasedRoutingData,
                   JsonMember<&InstanceBasedRoutingData::FilterText>("filter_text"),
                   JsonMember<&InstanceBasedRoutingData::ScaleGroup>("scale_group"))

CLIENT_JSON_RECORD(
    LoadBalancedRoutingData, JsonMember<&LoadBalancedRoutingData::LoadBalancer>("load_balancer"),
    JsonMember<&LoadBalancedRoutingData::LoadBalancerFilterText>("load_balancer_filter_text"),
    JsonMember<&LoadBalancedRoutingData::InstancesFilterText>("instances_filter_text"),
    JsonMember<&LoadBalancedRoutingData::ELBLoadBalancerURL>("loadbalancer_url"),
    JsonMember<&LoadBalancedRoutingData::ScalingGroup>("scaling_group"),
    JsonMember<&LoadBalancedRoutingData::DesiredCapacity>("desired_capacity"))

CLIENT_JSON_RECORD(RoutingRule, JsonMember<&RoutingRule::PathMatch>("path_match"))

CLIENT_JSON_RECORD(PortConfig, JsonMember<&PortConfig::Protocol>("protocol"),
                   JsonMember<&PortConfig::TargetProtocol>("target_protocol"),
                   JsonMember<&PortConfig::Port>("port"),
                   JsonMember<&PortConfig::TargetPort>("target_port"),
                   JsonMember<&PortConfig::ServerName>("server_name"),
                   JsonMember<&PortConfig::Action>("action"),
                   JsonMember<&PortConfig::RedirectURL>("redirect_url"),
                   JsonMember<&PortConfig::RoutingRules>("routing_rules"))

CLIENT_JSON_RECORD(ContainerRoutingData, JsonMember<&ContainerRoutingData::Cluster>("cluster"),
                   JsonMember<&ContainerRoutingData::Service>("service"),
                   JsonMember<&ContainerRoutingData::Region>("region"),
                   JsonMember<&ContainerRoutingData::TaskCount>("task_count"))

CLIENT_JSON_RECORD(DatabaseRoutingData, JsonMember<&DatabaseRoutingData::ID>("id"),
                   JsonMember<&DatabaseRoutingData::Region>("region"))

CLIENT_JSON_RECORD(RoutingData, JsonMember<&RoutingData::Instance>("instance"),
                   JsonMember<&RoutingData::LB>("lb"), JsonMember<&RoutingData::Ports>("ports"),
                   JsonMember<&RoutingData::CustomDomainProviders>("custom_domain_providers"),
                   JsonMember<&RoutingData::CS>("container_svc"),
                   JsonMember<&RoutingData::Database>("database"))

CLIENT_JSON_RECORD(RuleHealthCheck, JsonMember<&RuleHealthCheck::Protocol>("protocol"),
                   JsonMember<&RuleHealthCheck::Path>("path"),
                   JsonMember<&RuleHealthCheck::Port>("port"),
                   JsonMember<&RuleHealthCheck::Timeout>("timeout"),
                   JsonMember<&RuleHealthCheck::StatusCodeFrom>("status_code_from"),
                   JsonMember<&RuleHealthCheck::StatusCodeTo>("status_code_to"))

CLIENT_JSON_RECORD(RuleOptions, JsonMember<&RuleOptions::PreservePrivateIP>("preserve_private_ip"),
                   JsonMember<&RuleOptions::DeleteCloudResources>("delete_cloud_resources"),
                   JsonMember<&RuleOptions::AlwaysUsePrivateIP>("always_use_private_ip"),
                   JsonMember<&RuleOptions::AccessDetails>("access_details"))

CLIENT_JSON_RECORD(RuleError, JsonMember<&RuleError::Action>("action"),
                   JsonMember<&RuleError::Error>("error"))

CLIENT_JSON_RECORD(RuleMetadata,
                   JsonMember<&RuleMetadata::TargetGroupDetails>("target_group_details"),
                   JsonMember<&RuleMetadata::AccessDetails>("access_details"),
                   JsonMember<&RuleMetadata::ProviderDetails>("cloud_provider_details"),
                   JsonMember<&RuleMetadata::Errors>("service_errors"))

CLIENT_JSON_RECORD(
    Rule, JsonMember<&Rule::ID>("id"), JsonMember<&Rule::Name>("name"),
    JsonMember<&Rule::Fulfillment>("fulfilment"), JsonMember<&Rule::Kind>("kind"),
    JsonMember<&Rule::CloudAccountID>("cloud_account_id"),
    JsonMember<&Rule::IdleTimeMins>("idle_time_mins"), JsonMember<&Rule::HostName>("host_name"),
    JsonMember<&Rule::CustomDomains>("custom_domains"),
    JsonMember<&Rule::MatchAllSubdomains>("match_all_subdomains"),
    JsonMember<&Rule::Disabled>("disabled"), JsonMember<&Rule::CreatedBy>("created_by"),
    JsonMember<&Rule::Routing>("routing"), JsonMember<&Rule::HealthCheck>("health_check"),
    JsonMember<&Rule::Opts>("opts"), JsonMember<&Rule::Metadata>("metadata"),
    JsonMember<&Rule::AccessPointID>("access_point_id"), JsonMember<&Rule::CreatedAt>("created_at"),
    JsonMember<&Rule::UpdatedAt>("updated_at"),
    JsonMember<&Rule::RemoteAccountID>("account_identifier"))

CLIENT_JSON_RECORD(RuleDependency, JsonMember<&RuleDependency::ServiceID>("service_id"),
                   JsonMember<&RuleDependency::DepServiceID>("dep_id"),
                   JsonMember<&RuleDependency::DelaySecs>("delay_secs"),
                   JsonMember<&RuleDependency::CreatedAt>("created_at"),
                   JsonMember<&RuleDependency::UpdatedAt>("updated_at"))

CLIENT_JSON_RECORD(RuleSaveRequest, JsonMember<&RuleSaveRequest::Service>("service"),
                   JsonMember<&RuleSaveRequest::Deps>("deps"),
                   JsonMember<&RuleSaveRequest::ApplyNow>("apply_now"))

CLIENT_JSON_RECORD(AccessPoint, JsonMember<&AccessPoint::ID>("id"),
                   JsonMember<&AccessPoint::Name>("name"),
                   JsonMember<&AccessPoint::AccountID>("account_id"),
                   JsonMember<&AccessPoint::CloudAccountID>("cloud_account_id"),
                   JsonMember<&AccessPoint::HostName>("host_name"),
                   JsonMember<&AccessPoint::Region>("region"), JsonMember<&AccessPoint::Vpc>("vpc"),
                   JsonMember<&AccessPoint::Metadata>("metadata"),
                   JsonMember<&AccessPoint::Type>("type"),
                   JsonMember<&AccessPoint::Status>("status"),
                   JsonMember<&AccessPoint::CreatedAt>("created_at"),
                   JsonMember<&AccessPoint::UpdatedAt>("updated_at"))

CLIENT_JSON_RECORD(Org, JsonMember<&Org::ID>("id"), JsonMember<&Org::Name>("name"),
                   JsonMember<&Org::LogoUrl>("logo_url"), JsonMember<&Org::CreatedBy>("created_by"),
                   JsonMember<&Org::CreatedAt>("created_at"),
                   JsonMember<&Org::UpdatedAt>("updated_at"))

CLIENT_JSON_RECORD(
    Machine, JsonMember<&Machine::ID>("id"), JsonMember<&Machine::Name>("name"),
    JsonMember<&Machine::Region>("region"),
    JsonMember<&Machine::AvailabilityZone>("availability_zone"),
    JsonMember<&Machine::Status>("status"), JsonMember<&Machine::Type>("type"),
    JsonMember<&Machine::LaunchTime>("launch_time"), JsonMember<&Machine::Ipv4>("ipv4"),
    JsonMember<&Machine::PrivateIpv4>("private_ipv4"), JsonMember<&Machine::Tags>("tags"),
    JsonMember<&Machine::ResourceType>("resource_type"),
    JsonMember<&Machine::ProviderName>("provider_name"), JsonMember<&Machine::IsSpot>("is_spot"),
    JsonMember<&Machine::Platform>("platform"),
    JsonMember<&Machine::CloudAccountID>("cloud_account_id"),
    JsonMember<&Machine::Metadata>("metadata"), JsonMember<&Machine::ProviderType>("provider_type"))

}  // namespace client
