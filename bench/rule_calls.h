// RuleCalls: the protocol calls Terraform makes for a
// marlock-rvo_slumberwatch_rule, sent to a provider plugin process, for the
// benchmarks that drive one. Any failed call ends the program with its error.
//
// Thread-safety: one thread at a time; the plugin client must outlive it.
#ifndef BENCH_RULE_CALLS_H_
#define BENCH_RULE_CALLS_H_

#include <cstdio>
#include <cstdlib>
#include <string>

#include "framework/plugin/testing/plugin_client.h"
#include "framework/sdk/schema.h"
#include "framework/values/msgpack_codec.h"
#include "pkg/tf/provider.h"

namespace bench {

// Serves both as the key for the schema lookup in the provider's resources and as the type name in
// each plan, apply and read request, so the two cannot drift apart.
inline constexpr char kRuleType[] = "marlock-rvo_slumberwatch_rule";

// std::exit does not unwind the stack, so destructors of the callers' local objects do not run.
[[noreturn]] inline void Die(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  std::exit(1);
}

// The type steers the encoding, so pass the implied type of the schema that the receiver will
// decode with. An encoding error ends the program, so a returned string is a complete encoding.
inline std::string Msgpack(const framework::Value& value, const framework::Type& type) {
  std::string out;
  framework::Status status = framework::EncodeMsgpack(value, type, &out);
  if (!status.ok()) Die("encode: " + status.message());
  return out;
}

// Stricter than looking for errors: a diagnostic of any severity, even a warning, counts as
// failure. Only the first one's summary is printed, after the RPC's own error message, which is
// empty if the call itself went through.
template <typename Response>
void Check(const grpc::Status& rpc, const Response& response, const char* what) {
  if (rpc.ok() && response.diagnostics_size() == 0) return;
  Die(std::string(what) + " failed: " + rpc.error_message() + " " +
      (response.diagnostics_size() ? response.diagnostics(0).summary() : ""));
}

// The rule's block as state holds it, with the id attribute.
inline framework::Block RuleBlock() {
  // This is a copy, so adding the id below leaves the provider's own schema as it was.
  framework::Block block = tf::Provider().resources.at(kRuleType).schema;
  block.Add("id", framework::Schema::String().Optional().Computed());
  return block;
}

// A rule of kind "instance" with a tag filter; every other attribute null.
inline framework::Value::Attributes InstanceRuleConfig(const framework::Block& block) {
  using framework::Value;
  Value::Attributes config;
  // Gives each top-level attribute of the block an explicit null, so that the object has the full
  // set its type names. With RuleBlock() that includes id.
  for (const auto& [name, schema] : block.attributes()) config[name] = Value();
  config["name"] = Value::String("bench");
  config["kind"] = Value::String("instance");
  config["cloud_account_id"] = Value::String("ca-1");
  // The loop above reaches only top-level attributes, so the null resource_id inside the filter
  // has to be spelled out here.
  config["filter"] = Value::List({Value::Object(
      {{"resource_id", Value()},
       {"tag", Value::List({Value::Object(
                   {{"key", Value::String("env")}, {"value", Value::String("bench")}})})}})});
  return config;
}

// The constructor configures and plans once; Create then applies that stored plan, and the state
// it returns is what Read and Delete take. Calling Create again sends the same plan again, for one
// more rule.
class RuleCalls {
 public:
  // Configures the provider for `api_url` and plans the create of `config`.
  RuleCalls(framework::plugin::testing::PluginClient* plugin, const std::string& api_url,
            const std::string& token, const std::string& account,
            const framework::Value::Attributes& config)
      : plugin_(*plugin), rule_type_(RuleBlock().ImpliedType()) {
    using framework::Value;
    config_ = Msgpack(Value::Object(config), rule_type_);
    null_ = Msgpack(Value(), rule_type_);
    {
      // A ClientContext serves a single RPC, hence this scope and a new context for each later
      // call.
      grpc::ClientContext ctx;
      tfplugin5::Configure::Request req;
      tfplugin5::Configure::Response resp;
      req.mutable_config()->set_msgpack(
          Msgpack(Value::Object({{"token", Value::String(token)},
                                 {"api_url", Value::String(api_url)},
                                 {"account_identifier", Value::String(account)}}),
                  tf::Provider().schema.ImpliedType()));
      Check(plugin_.provider().Configure(&ctx, req, &resp), resp, "configure");
    }
    grpc::ClientContext ctx;
    tfplugin5::PlanResourceChange::Request req;
    tfplugin5::PlanResourceChange::Response resp;
    req.set_type_name(kRuleType);
    // A null prior state makes this the plan of a create.
    req.mutable_prior_state()->set_msgpack(null_);
    req.mutable_proposed_new_state()->set_msgpack(config_);
    req.mutable_config()->set_msgpack(config_);
    Check(plugin_.provider().PlanResourceChange(&ctx, req, &resp), resp, "plan");
    planned_ = resp.planned_state().msgpack();
  }

  const framework::Type& rule_type() const { return rule_type_; }

  // Applies the planned create; returns the new state.
  tfplugin5::DynamicValue Create() {
    grpc::ClientContext ctx;
    tfplugin5::ApplyResourceChange::Request req;
    tfplugin5::ApplyResourceChange::Response resp;
    req.set_type_name(kRuleType);
    req.mutable_prior_state()->set_msgpack(null_);
    req.mutable_planned_state()->set_msgpack(planned_);
    req.mutable_config()->set_msgpack(config_);
    Check(plugin_.provider().ApplyResourceChange(&ctx, req, &resp), resp, "create");
    return resp.new_state();
  }

  // Refreshes `state`; returns the state read.
  tfplugin5::DynamicValue Read(const tfplugin5::DynamicValue& state) {
    grpc::ClientContext ctx;
    tfplugin5::ReadResource::Request req;
    tfplugin5::ReadResource::Response resp;
    req.set_type_name(kRuleType);
    *req.mutable_current_state() = state;
    Check(plugin_.provider().ReadResource(&ctx, req, &resp), resp, "read");
    return resp.new_state();
  }

  void Delete(const tfplugin5::DynamicValue& state) {
    grpc::ClientContext ctx;
    tfplugin5::ApplyResourceChange::Request req;
    tfplugin5::ApplyResourceChange::Response resp;
    req.set_type_name(kRuleType);
    *req.mutable_prior_state() = state;
    // The reverse of Create: the prior state is set and the planned state is null, which is how
    // the protocol's apply call expresses a delete.
    req.mutable_planned_state()->set_msgpack(null_);
    req.mutable_config()->set_msgpack(null_);
    Check(plugin_.provider().ApplyResourceChange(&ctx, req, &resp), resp, "delete");
  }

 private:
  framework::plugin::testing::PluginClient& plugin_;
  framework::Type rule_type_;
  // These three are encoded msgpack, filled in by the constructor and only read afterwards, so
  // Create and Delete do no value encoding of their own.
  std::string config_;
  std::string null_;
  std::string planned_;
};

}  // namespace bench

#endif  // BENCH_RULE_CALLS_H_
