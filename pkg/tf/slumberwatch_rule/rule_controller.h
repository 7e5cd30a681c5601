// RuleController: the work behind the slumberwatch rule operations. It
// builds the service's rule record from a resource's configuration, posts
// and deletes rules, and reads a rule back into state.
//
// A controller is made for one operation from a copy of the configured
// value and the operation's context; every request it makes goes through a
// client of that operation, so Terraform's Stop ends it.
//
// Thread-safety: one operation owns it; distinct controllers share nothing
// mutable.
#ifndef PKG_TF_SLUMBERWATCH_RULE_RULE_CONTROLLER_H_
#define PKG_TF_SLUMBERWATCH_RULE_RULE_CONTROLLER_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/status.h"
#include "framework/sdk/context.h"
#include "framework/sdk/diagnostics.h"
#include "framework/sdk/resource_data.h"
#include "pkg/client/client.h"
#include "pkg/client/rule_records.h"
#include "pkg/tf/provider_config.h"

namespace tf {

// The id of the first access point whose host name equals `load_balancer`
// once every space (U+0020 only) is removed from both; "" when none does.
std::string FindAccessPointId(const std::vector<client::AccessPoint>& access_points,
                              std::string_view load_balancer);

// The configuration errors of a rule that apply would find before any
// request, for validation: at most one, the first the build meets, with its
// text and the path of its attribute; none while `kind` is not known.
framework::Diagnostics CheckRuleConfiguration(framework::ResourceData& config);

class RuleController {
 public:
  RuleController(ProviderConfig c, framework::Context ctx)
      : config_(std::move(c)), ctx_(std::move(ctx)) {}

  // Posts the rule built from `d` with its dependencies and sets the ID to
  // the id the service answers with. Fails before any request on a
  // configuration error. A create whose outcome is unknown
  // (kOutcomeUnknown) fails with what PointAtPossibleRule adds.
  base::Status Save(framework::ResourceData& d) const;
  // `lost`, the failure of the create of `sent` whose outcome is unknown,
  // with a pointer to what may exist: unless the operation was stopped, one
  // lookup by name (a read, sent once) tells whether the service has a rule
  // of that name and whether its definition is the one sent, and with
  // which number to import it. A rule found is never adopted here: one of
  // the same name may be someone else's. Keeps `lost`'s code.
  base::Status PointAtPossibleRule(const base::Status& lost, const client::Rule& sent) const;
  // Deletes the rule whose number is `d`'s ID. Sends only the id.
  base::Status Delete(framework::ResourceData& d) const;
  // Fetches rule `id` and writes what the service holds into `d`: the
  // attributes every rule has, and the blocks of the kind it reports.
  // Nothing is written when the fetch fails.
  base::Status Read(int64_t id, framework::ResourceData& d) const;
  // Fetches rule `id` for an import into `d`, which holds nothing yet, and
  // writes what Read writes and everything else the rule and its
  // dependencies hold; where the service keeps a normalised form, the form
  // a configuration written by hand most likely has. Sets the ID. A rule
  // the service does not know fails with kNotFound; only reads are sent.
  base::Status Import(int64_t id, framework::ResourceData& d) const;
  // For a data source: the same requests as Import, and everything the
  // service holds as it holds it, where Import leaves out what a
  // configuration leaves out: the single default port rule as one
  // `routing` block, a health check's status codes of 0 as 0, and the
  // empty filter text of a clusters rule as one empty `filter` block. A
  // rule the service does not know fails with kNotFound and the text "no
  // rule ID in account ACCOUNT" followed by `when_unknown`.
  base::Status ReadComplete(int64_t id, framework::ResourceData& d,
                            std::string_view when_unknown = "") const;
  // The number of the account's rule named `name`, as the service's lookup
  // by name answers; kNotFound "no rule named \"NAME\" in account ACCOUNT"
  // when it knows none. Other failures are the client's.
  base::StatusOr<int64_t> FindRuleNumber(std::string_view name) const;

  // The rule record of `d`; `api` lists the access points when
  // `load_balancer` is set. The first failed check ends the build.
  base::StatusOr<client::Rule> BuildRule(framework::ResourceData& d,
                                         const client::Client& api) const;
  // The rule record as far as the configuration alone decides it: every
  // check of BuildRule that needs no request, with the same texts; no
  // access point and no id. On failure `failed_at`, when given, names the
  // attribute the error is about.
  base::StatusOr<client::Rule> BuildRuleFromConfiguration(
      framework::ResourceData& d, framework::AttributePath* failed_at = nullptr) const;
  // One dependency per `depends` block, in order; empty but present.
  client::JsonList<client::RuleDependency> BuildDependencies(framework::ResourceData& d) const;

 private:
  // Each names in `failed_at` (when not null) the attribute a failure is
  // about.
  base::StatusOr<std::string> BuildKind(framework::ResourceData& d,
                                        framework::AttributePath* failed_at) const;
  base::StatusOr<std::string> BuildFilterText(framework::ResourceData& d,
                                              framework::AttributePath* failed_at) const;
  client::JsonList<client::PortConfig> BuildPorts(framework::ResourceData& d) const;
  base::StatusOr<std::optional<client::ScalingGroup>> BuildScalingGroup(
      framework::ResourceData& d, framework::AttributePath* failed_at) const;
  base::StatusOr<client::ContainerRoutingData> BuildContainer(
      framework::ResourceData& d, framework::AttributePath* failed_at) const;
  base::StatusOr<client::DatabaseRoutingData> BuildDatabase(
      framework::ResourceData& d, framework::AttributePath* failed_at) const;
  std::optional<client::RuleHealthCheck> BuildHealthCheck(framework::ResourceData& d) const;
  base::StatusOr<client::JsonMap<client::JsonMap<client::JsonValue>>> BuildCustomDomainProviders(
      framework::ResourceData& d, framework::AttributePath* failed_at) const;

  // How a read shows the values a configuration most likely leaves out.
  enum class Reading {
    kAsConfigured,  // left out too, as a refresh or an import keeps them
    kAsHeld,        // as the service holds them
  };

  // Import and ReadComplete: the fetch and what both write.
  base::Status ReadWhole(int64_t id, framework::ResourceData& d, Reading reading,
                         std::string_view when_unknown) const;
  // What a refresh writes of a fetched rule.
  base::Status WriteRule(const client::Rule& rule, framework::ResourceData& d,
                         Reading reading = Reading::kAsConfigured) const;
  // What only a whole read writes: what a refresh leaves to the prior state.
  base::Status WriteImportedOnly(const client::RuleWithDependencies& fetched,
                                 const client::Client& api, framework::ResourceData& d,
                                 Reading reading) const;

  ProviderConfig config_;
  framework::Context ctx_;
};

}  // namespace tf

#endif  // PKG_TF_SLUMBERWATCH_RULE_RULE_CONTROLLER_H_
