#include "pkg/client/rule_records.h"

namespace client {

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

CLIENT_JSON_RECORD(ServiceHealthCheck, JsonMember<&ServiceHealthCheck::Protocol>("protocol"),
                   JsonMember<&ServiceHealthCheck::Path>("path"),
                   JsonMember<&ServiceHealthCheck::Port>("port"),
                   JsonMember<&ServiceHealthCheck::Timeout>("timeout"),
                   JsonMember<&ServiceHealthCheck::StatusCodeFrom>("status_code_from"),
                   JsonMember<&ServiceHealthCheck::StatusCodeTo>("status_code_to"))

CLIENT_JSON_RECORD(ServiceOpts, JsonMember<&ServiceOpts::PreservePrivateIP>("preserve_private_ip"),
                   JsonMember<&ServiceOpts::DeleteCloudResources>("delete_cloud_resources"),
                   JsonMember<&ServiceOpts::AlwaysUsePrivateIP>("always_use_private_ip"),
                   JsonMember<&ServiceOpts::AccessDetails>("access_details"))

CLIENT_JSON_RECORD(ServiceError, JsonMember<&ServiceError::Action>("action"),
                   JsonMember<&ServiceError::Error>("error"))

CLIENT_JSON_RECORD(ServiceMetadata,
                   JsonMember<&ServiceMetadata::TargetGroupDetails>("target_group_details"),
                   JsonMember<&ServiceMetadata::AccessDetails>("access_details"),
                   JsonMember<&ServiceMetadata::ProviderDetails>("cloud_provider_details"),
                   JsonMember<&ServiceMetadata::Errors>("service_errors"))

CLIENT_JSON_RECORD(ServiceDefinition, JsonMember<&ServiceDefinition::ID>("id"),
                   JsonMember<&ServiceDefinition::Name>("name"),
                   JsonMember<&ServiceDefinition::Fulfillment>("fulfilment"),
                   JsonMember<&ServiceDefinition::Kind>("kind"),
                   JsonMember<&ServiceDefinition::CloudAccountID>("cloud_account_id"),
                   JsonMember<&ServiceDefinition::IdleTimeMins>("idle_time_mins"),
                   JsonMember<&ServiceDefinition::HostName>("host_name"),
                   JsonMember<&ServiceDefinition::CustomDomains>("custom_domains"),
                   JsonMember<&ServiceDefinition::MatchAllSubdomains>("match_all_subdomains"),
                   JsonMember<&ServiceDefinition::Disabled>("disabled"),
                   JsonMember<&ServiceDefinition::CreatedBy>("created_by"),
                   JsonMember<&ServiceDefinition::Routing>("routing"),
                   JsonMember<&ServiceDefinition::HealthCheck>("health_check"),
                   JsonMember<&ServiceDefinition::Opts>("opts"),
                   JsonMember<&ServiceDefinition::Metadata>("metadata"),
                   JsonMember<&ServiceDefinition::AccessPointID>("access_point_id"),
                   JsonMember<&ServiceDefinition::CreatedAt>("created_at"),
                   JsonMember<&ServiceDefinition::UpdatedAt>("updated_at"),
                   JsonMember<&ServiceDefinition::RemoteAccountID>("account_identifier"))

CLIENT_JSON_RECORD(ServiceDep, JsonMember<&ServiceDep::ServiceID>("service_id"),
                   JsonMember<&ServiceDep::DepServiceID>("dep_id"),
                   JsonMember<&ServiceDep::DelaySecs>("delay_secs"),
                   JsonMember<&ServiceDep::CreatedAt>("created_at"),
                   JsonMember<&ServiceDep::UpdatedAt>("updated_at"))

CLIENT_JSON_RECORD(ManagedServiceSaveReq, JsonMember<&ManagedServiceSaveReq::Service>("service"),
                   JsonMember<&ManagedServiceSaveReq::Deps>("deps"),
                   JsonMember<&ManagedServiceSaveReq::ApplyNow>("apply_now"))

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
