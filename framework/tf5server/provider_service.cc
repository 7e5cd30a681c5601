/*
 * Serves the tfplugin5 protocol on top of a provider definition: a request's values are decoded
 * against a schema's type, checked or handed to one of the provider's functions, and the result is
 * encoded as msgpack. Every method answers gRPC OK when it returns, and failures travel as
 * diagnostics in the response. The definition is made lazily, and what most calls derive from it
 * is computed once and shared read-only. The configured value and the contexts of running
 * operations are the state that changes between calls, both under one mutex. Configure has to
 * succeed before operations see a configured value; until then they get an empty one.
 */
#include "framework/tf5server/provider_service.h"

#include <any>
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "base/thread_annotations.h"
#include "framework/sdk/plan.h"
#include "framework/sdk/validate.h"
#include "framework/tf5server/memory_release.h"
#include "framework/tf5server/schema_proto.h"
#include "framework/tf5server/valid_utf8.h"
#include "framework/values/json_codec.h"
#include "framework/values/msgpack_codec.h"
#include "proto/descriptor_set.h"

namespace framework {
namespace {

using RepeatedDiagnostics = google::protobuf::RepeatedPtrField<tfplugin5::Diagnostic>;

// Keeps the order of the steps, names as attribute names and indexes as integer keys: {"rule", 0,
// "port"} becomes attribute "rule", element 0, attribute "port". A step that isn't a string must
// hold an int64_t, or std::get throws.
void PathToProto(const AttributePath& path, tfplugin5::AttributePath* out) {
  for (const PathStep& step : path) {
    tfplugin5::AttributePath::Step* s = out->add_steps();
    if (const auto* name = std::get_if<std::string>(&step)) {
      s->set_attribute_name(ValidUtf8(*name));
    } else {
      s->set_element_key_int(std::get<int64_t>(step));
    }
  }
}

// Every text goes through ValidUtf8: diagnostics quote input (attribute
// names, answers of the service) that may hold any bytes.
void DiagnosticsToProto(const Diagnostics& diags, RepeatedDiagnostics* out) {
  for (const Diagnostic& d : diags.items()) {
    tfplugin5::Diagnostic* p = out->Add();
    p->set_severity(d.severity == Diagnostic::Severity::kError ? tfplugin5::Diagnostic::ERROR
                                                               : tfplugin5::Diagnostic::WARNING);
    p->set_summary(ValidUtf8(d.summary));
    p->set_detail(ValidUtf8(d.detail));
    // mutable_attribute() would mark the field as present even with no steps in it, so a
    // diagnostic about nothing in particular must not reach it.
    if (!d.path.empty()) PathToProto(d.path, p->mutable_attribute());
  }
}

// An empty DynamicValue is null. Terraform sends msgpack; JSON is read only
// when the msgpack field is empty.
StatusOr<Value> Decode(const tfplugin5::DynamicValue& dv, const Type& type, const char* what) {
  // Starts out as a successful null, which is what remains when both fields are empty.
  StatusOr<Value> v = Value();
  if (!dv.msgpack().empty()) {
    v = DecodeMsgpack(dv.msgpack(), type);
  } else if (!dv.json().empty()) {
    v = DecodeJson(dv.json(), type);
  }
  if (!v.ok()) return Status::Error(std::string("invalid ") + what + ": " + v.status().message());
  return v;
}

// `out` is written only after the encoding succeeded. On failure it keeps what it held, and the
// caller has to report the returned status.
Status Encode(const Value& value, const Type& type, tfplugin5::DynamicValue* out) {
  std::string bytes;
  Status s = EncodeMsgpack(value, type, &bytes);
  if (!s.ok()) return Status::Error("encoding the result: " + s.message());
  out->set_msgpack(std::move(bytes));
  return Status::Ok();
}

// Runs one of the provider's functions; an exception becomes an error
// diagnostic instead of ending the process.
template <typename Fn>
Diagnostics Guarded(const char* what, Fn&& fn) {
  try {
    return fn();
  } catch (const std::exception& e) {
    return Diagnostics::Error(std::string(what) + " failed: " + e.what());
  } catch (...) {
    // Reached by thrown values that don't derive from std::exception, which have no text to quote.
    return Diagnostics::Error(std::string(what) + " failed");
  }
}

// Runs one operation of a type. `what` serves both messages: a missing function gives "test_thing
// has no delete operation", a throwing one "delete failed: ..." through Guarded. Calling an empty
// std::function would throw as well, but with a text that doesn't name the type.
Diagnostics RunCrud(const CrudFunc& fn, const char* what, const std::string& type_name,
                    const Context& ctx, ResourceData& data, const std::any& configured) {
  if (!fn) return Diagnostics::Error(type_name + " has no " + what + " operation");
  return Guarded(what, [&] { return fn(ctx, data, configured); });
}

// A resource or data source type as the calls use it: the schema with the id attribute added, and
// the value type that all its DynamicValues are decoded and encoded with.
struct TypeEntry {
  TypeEntry(const Block& schema)  // NOLINT
      : block(WithIdAttribute(schema)), type(block.ImpliedType()) {}
  // Must stay declared before `type`, which is computed from it; members are initialized in order
  // of declaration.
  Block block;
  Type type;
};

// The provider definition with what the calls derive from it once.
struct Definition {
  // Reads the schema through the member `provider`, since the parameter has already been moved
  // from. This too relies on the order in which the members are declared.
  explicit Definition(std::shared_ptr<const Provider> definition)
      : provider(std::move(definition)), provider_type(provider->schema.ImpliedType()) {
    for (const auto& [name, resource] : provider->resources) {
      resources.emplace(name, TypeEntry(resource.schema));
    }
    for (const auto& [name, source] : provider->data_sources) {
      data_sources.emplace(name, TypeEntry(source.schema));
    }
  }
  const std::shared_ptr<const Provider> provider;
  const Type provider_type;
  // Holds the same keys as provider->resources, and is filled only in the constructor, so pointers
  // to its entries stay valid as long as the Definition does.
  std::map<std::string, TypeEntry, std::less<>> resources;
  std::map<std::string, TypeEntry, std::less<>> data_sources;
};

// Methods may run at the same time on several threads. The definition is guarded by once-flags and
// read-only afterwards; what changes later is guarded by mu_.
class ProviderService final : public tfplugin5::Provider::Service {
 public:
  // Only stores the function. Nothing of the provider is built until a call asks for it.
  ProviderService(std::function<std::shared_ptr<const Provider>()> make_provider, LogSink* log)
      : make_provider_(std::move(make_provider)), log_(log) {}

  // Built for each call rather than kept: the host asks once per process,
  // and building it costs no more than copying it, but keeps it out of
  // start-up. It needs the provider alone, not what the other calls derive
  // from it (Def()): the host often starts a process for the schema only.
  grpc::Status GetSchema(grpc::ServerContext*, const tfplugin5::GetProviderSchema::Request*,
                         tfplugin5::GetProviderSchema::Response* resp) override {
    const Provider& provider = TheProvider();
    DescribedBlockToProto(provider.schema, provider.description,
                          resp->mutable_provider()->mutable_block());
    for (const auto& [name, resource] : provider.resources) {
      tfplugin5::Schema& schema = (*resp->mutable_resource_schemas())[name];
      schema.set_version(resource.schema_version);
      // Takes the type's own schema, without the id attribute, because TypeBlockToProto adds it.
      // The result has to agree with the block in TypeEntry, or the host would encode values for
      // another type than the one the calls decode with. The provider's own block above gets no
      // id.
      TypeBlockToProto(resource.schema, resource.description, schema.mutable_block());
    }
    for (const auto& [name, source] : provider.data_sources) {
      TypeBlockToProto(source.schema, source.description,
                       (*resp->mutable_data_source_schemas())[name].mutable_block());
    }
    return grpc::Status::OK;
  }

  grpc::Status PrepareProviderConfig(grpc::ServerContext*,
                                     const tfplugin5::PrepareProviderConfig::Request* req,
                                     tfplugin5::PrepareProviderConfig::Response* resp) override {
    const Definition& def = Def();
    Diagnostics diags;
    StatusOr<Value> config = Decode(req->config(), def.provider_type, "provider configuration");
    if (!config.ok()) {
      diags = Diagnostics::FromStatus(config.status());
    } else {
      // Defaults go in before the checks, so ValidateConfig judges the configuration that is sent
      // back. The prepared value is encoded even when the checks find errors.
      Value prepared = ApplyDefaults(*config, def.provider->schema);
      diags = ValidateConfig(def.provider->schema, prepared);
      Status s = Encode(prepared, def.provider_type, resp->mutable_prepared_config());
      if (!s.ok()) diags.AddError(s.message());
    }
    DiagnosticsToProto(diags, resp->mutable_diagnostics());
    // Called last, so that the size covers the finished response with its diagnostics.
    release_.AfterCall(req->ByteSizeLong() + resp->ByteSizeLong());
    return grpc::Status::OK;
  }

  grpc::Status Configure(grpc::ServerContext*, const tfplugin5::Configure::Request* req,
                         tfplugin5::Configure::Response* resp) override {
    const Definition& def = Def();
    Diagnostics diags;
    StatusOr<Value> config = Decode(req->config(), def.provider_type, "provider configuration");
    if (!config.ok()) {
      // A provider without a configure function accepts any configuration that decodes, and
      // configured_ stays as it was.
      diags = Diagnostics::FromStatus(config.status());
    } else if (def.provider->configure) {
      // Registered before the hook runs, so that a Stop arriving meanwhile can cancel it.
      InFlight call(this);
      // Defaults are applied here again, so the hook sees them even if the host sends a
      // configuration that never went through PrepareProviderConfig.
      ResourceData data(def.provider->schema, ApplyDefaults(*config, def.provider->schema), Value(),
                        log_);
      // Lives outside the lambda because Guarded hands back diagnostics only. The hook's value is
      // moved in here and kept just when no error came with it.
      std::any configured;
      diags = Guarded("configure", [&] {
        auto [value, d] = def.provider->configure(
            call.context(), data, ConfigureRequest{.terraform_version = req->terraform_version()});
        configured = std::move(value);
        return d;
      });
      // Warnings don't prevent the value from being stored. After an error, the value of an
      // earlier successful configure stays in use.
      if (!diags.HasError()) {
        // Allocated before locking, which leaves only a pointer assignment for the locked part.
        auto stored = std::make_shared<const std::any>(std::move(configured));
        // This lock must end before `call` does: the destructor of InFlight locks mu_ again, and
        // std::mutex is not recursive.
        std::lock_guard<std::mutex> lock(mu_);
        configured_ = std::move(stored);
      }
    }
    DiagnosticsToProto(diags, resp->mutable_diagnostics());
    release_.AfterCall(req->ByteSizeLong() + resp->ByteSizeLong());
    return grpc::Status::OK;
  }

  grpc::Status ValidateResourceTypeConfig(
      grpc::ServerContext*, const tfplugin5::ValidateResourceTypeConfig::Request* req,
      tfplugin5::ValidateResourceTypeConfig::Response* resp) override {
    ResourceEntry found = FindResource(req->type_name());
    // The arguments are evaluated before Validate can notice an unknown type, so the null pointer
    // has to be caught here. The empty function passed instead is never called.
    DiagnosticsToProto(Validate(found, "resource", req->type_name(), req->config(),
                                found.resource ? found.resource->validate : ValidateFunc()),
                       resp->mutable_diagnostics());
    release_.AfterCall(req->ByteSizeLong() + resp->ByteSizeLong());
    return grpc::Status::OK;
  }

  grpc::Status ValidateDataSourceConfig(
      grpc::ServerContext*, const tfplugin5::ValidateDataSourceConfig::Request* req,
      tfplugin5::ValidateDataSourceConfig::Response* resp) override {
    DataSourceEntry found = FindDataSource(req->type_name());
    DiagnosticsToProto(Validate(found, "data source", req->type_name(), req->config(),
                                found.source ? found.source->validate : ValidateFunc()),
                       resp->mutable_diagnostics());
    release_.AfterCall(req->ByteSizeLong() + resp->ByteSizeLong());
    return grpc::Status::OK;
  }

  grpc::Status UpgradeResourceState(grpc::ServerContext*,
                                    const tfplugin5::UpgradeResourceState::Request* req,
                                    tfplugin5::UpgradeResourceState::Response* resp) override {
    // The state version in the request isn't looked at; stored state of any version is decoded
    // with the current schema.
    Diagnostics diags = Upgrade(*req, resp);
    DiagnosticsToProto(diags, resp->mutable_diagnostics());
    release_.AfterCall(req->ByteSizeLong() + resp->ByteSizeLong());
    return grpc::Status::OK;
  }

  grpc::Status ReadResource(grpc::ServerContext*, const tfplugin5::ReadResource::Request* req,
                            tfplugin5::ReadResource::Response* resp) override {
    // Copied before the work starts, so that the private bytes go back to Terraform even when the
    // read ends early with an error.
    resp->set_private_(req->private_());
    Diagnostics diags = Read(*req, resp);
    DiagnosticsToProto(diags, resp->mutable_diagnostics());
    release_.AfterCall(req->ByteSizeLong() + resp->ByteSizeLong());
    return grpc::Status::OK;
  }

  grpc::Status PlanResourceChange(grpc::ServerContext*,
                                  const tfplugin5::PlanResourceChange::Request* req,
                                  tfplugin5::PlanResourceChange::Response* resp) override {
    // Asks Terraform to tolerate results that don't match the configuration exactly, such as a
    // planned false where the configuration has null. Set first, so that it is also there on
    // responses with errors.
    resp->set_legacy_type_system(true);
    // The private bytes pass through untouched: a plan hands on those of the prior state, and the
    // apply returns those of the plan.
    resp->set_planned_private(req->prior_private());
    Diagnostics diags = Plan(*req, resp);
    DiagnosticsToProto(diags, resp->mutable_diagnostics());
    release_.AfterCall(req->ByteSizeLong() + resp->ByteSizeLong());
    return grpc::Status::OK;
  }

  grpc::Status ApplyResourceChange(grpc::ServerContext*,
                                   const tfplugin5::ApplyResourceChange::Request* req,
                                   tfplugin5::ApplyResourceChange::Response* resp) override {
    resp->set_legacy_type_system(true);
    resp->set_private_(req->planned_private());
    Diagnostics diags = Apply(*req, resp);
    DiagnosticsToProto(diags, resp->mutable_diagnostics());
    release_.AfterCall(req->ByteSizeLong() + resp->ByteSizeLong());
    return grpc::Status::OK;
  }

  grpc::Status ImportResourceState(grpc::ServerContext*,
                                   const tfplugin5::ImportResourceState::Request* req,
                                   tfplugin5::ImportResourceState::Response* resp) override {
    Diagnostics diags = Import(*req, resp);
    DiagnosticsToProto(diags, resp->mutable_diagnostics());
    release_.AfterCall(req->ByteSizeLong() + resp->ByteSizeLong());
    return grpc::Status::OK;
  }

  grpc::Status ReadDataSource(grpc::ServerContext*, const tfplugin5::ReadDataSource::Request* req,
                              tfplugin5::ReadDataSource::Response* resp) override {
    Diagnostics diags = ReadData(*req, resp);
    DiagnosticsToProto(diags, resp->mutable_diagnostics());
    release_.AfterCall(req->ByteSizeLong() + resp->ByteSizeLong());
    return grpc::Status::OK;
  }

  grpc::Status Stop(grpc::ServerContext*, const tfplugin5::Stop::Request*,
                    tfplugin5::Stop::Response* resp) override {
    // Cancels without waiting for the operations to end. Entries stay in the map until each call's
    // InFlight removes its own, and calls that begin later get a fresh context.
    std::lock_guard<std::mutex> lock(mu_);
    for (const auto& [id, ctx] : in_flight_) ctx.Cancel();
    resp->set_error("");
    return grpc::Status::OK;
  }

 private:
  // The context of one call, cancelled by Stop while the call runs.
  class InFlight {
   public:
    // The map receives a copy of the context. Cancelling that copy has to reach the one the
    // operation holds, so this depends on copies of a Context sharing their cancellation.
    explicit InFlight(ProviderService* service)
        : service_(service), ctx_(Context::WithTimeout(kOperationTimeout)) {
      std::lock_guard<std::mutex> lock(service_->mu_);
      id_ = service_->next_call_id_++;
      service_->in_flight_.emplace(id_, ctx_);
    }
    ~InFlight() {
      std::lock_guard<std::mutex> lock(service_->mu_);
      service_->in_flight_.erase(id_);
    }
    // A copy would remove the same entry when destroyed, and the call still running could no
    // longer be stopped.
    InFlight(const InFlight&) = delete;
    InFlight& operator=(const InFlight&) = delete;
    const Context& context() const { return ctx_; }

   private:
    ProviderService* service_;
    Context ctx_;
    uint64_t id_ = 0;
  };

  // Returns shared ownership, so a value in use by an operation survives a Configure that replaces
  // it. Null until a Configure has stored something.
  std::shared_ptr<const std::any> Configured() const {
    std::lock_guard<std::mutex> lock(mu_);
    return configured_;
  }

  // Both pointers are set or both are null. They point into the Definition and stay valid as long
  // as the service.
  struct ResourceEntry {
    const Resource* resource = nullptr;
    const TypeEntry* entry = nullptr;
  };

  ResourceEntry FindResource(const std::string& name) const {
    const Definition& def = Def();
    auto it = def.resources.find(name);
    if (it == def.resources.end()) return {};
    // The second lookup can't miss: Definition made its entries from this very map, which is
    // const. The same holds for data sources below.
    return {&def.provider->resources.find(name)->second, &it->second};
  }

  struct DataSourceEntry {
    const DataSource* source = nullptr;
    const TypeEntry* entry = nullptr;
  };

  DataSourceEntry FindDataSource(const std::string& name) const {
    const Definition& def = Def();
    auto it = def.data_sources.find(name);
    if (it == def.data_sources.end()) return {};
    return {&def.provider->data_sources.find(name)->second, &it->second};
  }

  static Diagnostics UnknownType(const char* kind, const std::string& name) {
    return Diagnostics::Error(std::string("unknown ") + kind + " type \"" + name + "\"");
  }

  // The schema's checks, then (when they pass) the type's own, whose
  // errors about values not yet known wait for the apply.
  template <typename Found>
  Diagnostics Validate(const Found& found, const char* kind, const std::string& name,
                       const tfplugin5::DynamicValue& dv, const ValidateFunc& own = {}) const {
    if (found.entry == nullptr) return UnknownType(kind, name);
    StatusOr<Value> config = Decode(dv, found.entry->type, "configuration");
    if (!config.ok()) return Diagnostics::FromStatus(config.status());
    // The schema's checks see the configuration as it was written. Defaults are added only for the
    // type's own checks.
    Diagnostics diags = ValidateConfig(found.entry->block, *config);
    if (diags.HasError() || !own) return diags;
    // A null configuration becomes an empty object first, so that there is something to put the
    // defaults in.
    const Value with_defaults =
        ApplyDefaults(config->is_null() ? Value::Object({}) : *config, found.entry->block);
    ResourceData data(found.entry->block, with_defaults, Value(), log_);
    Diagnostics checked = Guarded("validate", [&] { return own(data); });
    for (const Diagnostic& d : checked.items()) {
      // An error about no attribute in particular is the hook's to judge.
      if (d.severity == Diagnostic::Severity::kError && !d.path.empty() &&
          !IsWhollyKnownAt(with_defaults, d.path)) {
        // For example, an error about {"note"} is dropped while note is unknown. An absent note is
        // a known null, so its error is kept, as are all warnings.
        continue;
      }
      diags.Add(d);
    }
    return diags;
  }

  Diagnostics Upgrade(const tfplugin5::UpgradeResourceState::Request& req,
                      tfplugin5::UpgradeResourceState::Response* resp) const {
    ResourceEntry found = FindResource(req.type_name());
    if (found.entry == nullptr) return UnknownType("resource", req.type_name());
    // Stays null when the request carries no JSON state, and goes back as null.
    Value state;
    if (!req.raw_state().json().empty()) {
      // Attributes the current schema no longer has are dropped by the
      // decoder; missing ones read as null.
      StatusOr<Value> decoded = DecodeJson(req.raw_state().json(), found.entry->type);
      if (!decoded.ok())
        return Diagnostics::Error("invalid stored state: " + decoded.status().message());
      state = std::move(decoded).value();
      FinishState(&state, found.entry->block, true);
    }
    return Diagnostics::FromStatus(
        Encode(state, found.entry->type, resp->mutable_upgraded_state()));
  }

  // Answers one of three states: the current one after an error, null when the hook emptied the ID
  // because the object is gone, and otherwise what the hook left in `data`.
  Diagnostics Read(const tfplugin5::ReadResource::Request& req,
                   tfplugin5::ReadResource::Response* resp) {
    ResourceEntry found = FindResource(req.type_name());
    if (found.entry == nullptr) return UnknownType("resource", req.type_name());
    const Type& type = found.entry->type;
    StatusOr<Value> current = Decode(req.current_state(), type, "current state");
    if (!current.ok()) return Diagnostics::FromStatus(current.status());
    // The kind is tested before Find because the state may be null. An ID that is null or unknown
    // isn't of the string kind, so it counts as missing below.
    const Value* id = current->kind() == Value::Kind::kObject ? current->Find("id") : nullptr;
    if (id == nullptr || id->kind() != Value::Kind::kString || id->string_value().empty()) {
      // Nothing to look up; hand the state back unchanged.
      return Diagnostics::FromStatus(Encode(*current, type, resp->mutable_new_state()));
    }
    // Must outlive RunCrud, which gets a reference into it. Both arms of the conditional below are
    // const lvalues, so the value isn't copied.
    std::shared_ptr<const std::any> configured = Configured();
    InFlight call(this);
    ResourceData data(found.entry->block, Value(), *current, log_);
    Diagnostics diags = RunCrud(found.resource->read, "read", req.type_name(), call.context(), data,
                                configured ? *configured : kNoConfiguredValue);
    Value state;
    if (diags.HasError()) {
      // Moving is possible because `data` isn't used again on this path. Sending null instead
      // would tell Terraform that the object is gone.
      state = std::move(current).value();
    } else if (!data.Id().empty()) {
      state = data.TakeState();
      FinishState(&state, found.entry->block, true);
    }
    Status s = Encode(state, type, resp->mutable_new_state());
    if (!s.ok()) diags.AddError(s.message());
    return diags;
  }

  // Runs none of the provider's functions, so it needs neither a context nor the configured value.
  Diagnostics Plan(const tfplugin5::PlanResourceChange::Request& req,
                   tfplugin5::PlanResourceChange::Response* resp) const {
    ResourceEntry found = FindResource(req.type_name());
    if (found.entry == nullptr) return UnknownType("resource", req.type_name());
    const Type& type = found.entry->type;
    StatusOr<Value> prior = Decode(req.prior_state(), type, "prior state");
    if (!prior.ok()) return Diagnostics::FromStatus(prior.status());
    StatusOr<Value> proposed = Decode(req.proposed_new_state(), type, "proposed new state");
    if (!proposed.ok()) return Diagnostics::FromStatus(proposed.status());
    StatusOr<Value> config = Decode(req.config(), type, "configuration");
    if (!config.ok()) return Diagnostics::FromStatus(config.status());
    Value planned;
    // A null proposal is a destroy: the plan stays null and names no paths to replace.
    if (!proposed->is_null()) {
      planned = PlanChange(found.entry->block, *prior, *proposed, *config);
      // False here, where the result is a plan and may keep unknown values, such as the ID of an
      // object not yet created. The calls that produce a state pass true.
      FinishState(&planned, found.entry->block, false);
      // Compares the finished plan, not the proposal, with the prior state, so defaults count as
      // planned values.
      for (const AttributePath& path : RequiresReplacePaths(found.entry->block, *prior, planned)) {
        PathToProto(path, resp->add_requires_replace());
      }
    }
    return Diagnostics::FromStatus(Encode(planned, type, resp->mutable_planned_state()));
  }

  // Chooses the operation by which side is null: no planned state means delete, no prior state
  // means create, and both present means update. The request's configuration isn't read.
  Diagnostics Apply(const tfplugin5::ApplyResourceChange::Request& req,
                    tfplugin5::ApplyResourceChange::Response* resp) {
    ResourceEntry found = FindResource(req.type_name());
    if (found.entry == nullptr) return UnknownType("resource", req.type_name());
    const Type& type = found.entry->type;
    const Block& block = found.entry->block;
    StatusOr<Value> prior = Decode(req.prior_state(), type, "prior state");
    if (!prior.ok()) return Diagnostics::FromStatus(prior.status());
    StatusOr<Value> planned = Decode(req.planned_state(), type, "planned state");
    if (!planned.ok()) {
      Diagnostics diags = Diagnostics::FromStatus(planned.status());
      // Hands the prior state back along with the error. A response without a state would read as
      // null, as if the object had been deleted.
      Status s = Encode(*prior, type, resp->mutable_new_state());
      if (!s.ok()) diags.AddError(s.message());
      return diags;
    }

    std::shared_ptr<const std::any> configured = Configured();
    // Refers either into `configured` or to the static empty value, so `configured` has to stay in
    // scope as long as this is used.
    const std::any& config_value = configured ? *configured : kNoConfiguredValue;
    InFlight call(this);
    Diagnostics diags;
    Value state;
    if (planned->is_null()) {
      ResourceData data(block, Value(), *prior, log_);
      diags = RunCrud(found.resource->del, "delete", req.type_name(), call.context(), data,
                      config_value);
      // A failed delete leaves the object in place.
      if (diags.HasError()) state = std::move(prior).value();
    } else {
      const bool create = prior->is_null();
      ResourceData data(block, *planned, *prior, log_);
      diags = create ? RunCrud(found.resource->create, "create", req.type_name(), call.context(),
                               data, config_value)
                     : RunCrud(found.resource->update, "update", req.type_name(), call.context(),
                               data, config_value);
      // A failed create isn't caught here. If it had set an ID, say "made-1", the object may exist
      // and is recorded below, so that Terraform can still manage it; without an ID the state
      // stays null.
      if (diags.HasError() && !create) {
        // Record nothing that may not have happened.
        state = std::move(prior).value();
      } else if (!data.Id().empty()) {
        state = data.TakeState();
        FinishState(&state, block, true);
      }
    }
    Status s = Encode(state, type, resp->mutable_new_state());
    if (!s.ok()) diags.AddError(s.message());
    return diags;
  }

  // The resource's import hook, run on data that holds only the ID. A
  // failed import answers no resource, so Terraform records nothing.
  Diagnostics Import(const tfplugin5::ImportResourceState::Request& req,
                     tfplugin5::ImportResourceState::Response* resp) {
    ResourceEntry found = FindResource(req.type_name());
    if (found.entry == nullptr) return UnknownType("resource", req.type_name());
    if (!found.resource->import_state) {
      return Diagnostics::Error("resource " + req.type_name() + " doesn't support import");
    }
    std::shared_ptr<const std::any> configured = Configured();
    InFlight call(this);
    ResourceData data(found.entry->block, Value(), Value(), log_);
    data.SetId(req.id());
    Diagnostics diags =
        RunCrud(found.resource->import_state, "import", req.type_name(), call.context(), data,
                configured ? *configured : kNoConfiguredValue);
    if (diags.HasError()) return diags;
    // Clearing the ID is how a hook says that there is no such object.
    if (data.Id().empty()) {
      diags.AddError("importing " + req.type_name() + " \"" + req.id() + "\" found no object");
      return diags;
    }
    Value state = data.TakeState();
    FinishState(&state, found.entry->block, true);
    // Filled on the side and added to the response only once the state is encoded, so an encoding
    // error leaves no half-made resource behind.
    tfplugin5::ImportResourceState::ImportedResource imported;
    imported.set_type_name(req.type_name());
    Status s = Encode(state, found.entry->type, imported.mutable_state());
    if (!s.ok()) {
      diags.AddError(s.message());
      return diags;
    }
    *resp->add_imported_resources() = std::move(imported);
    return diags;
  }

  Diagnostics ReadData(const tfplugin5::ReadDataSource::Request& req,
                       tfplugin5::ReadDataSource::Response* resp) {
    DataSourceEntry found = FindDataSource(req.type_name());
    if (found.entry == nullptr) return UnknownType("data source", req.type_name());
    const Type& type = found.entry->type;
    StatusOr<Value> config = Decode(req.config(), type, "configuration");
    if (!config.ok()) return Diagnostics::FromStatus(config.status());
    std::shared_ptr<const std::any> configured = Configured();
    InFlight call(this);
    Value current =
        ApplyDefaults(config->is_null() ? Value::Object({}) : *config, found.entry->block);
    ResourceData data(found.entry->block, std::move(current), Value(), log_);
    Diagnostics diags = RunCrud(found.source->read, "read", req.type_name(), call.context(), data,
                                configured ? *configured : kNoConfiguredValue);
    Value state;
    if (!diags.HasError()) {
      if (data.Id().empty()) data.SetId("-");
      state = data.TakeState();
      FinishState(&state, found.entry->block, true);
    }
    // Runs after a failed read too and then encodes null.
    Status s = Encode(state, type, resp->mutable_state());
    if (!s.ok()) diags.AddError(s.message());
    return diags;
  }

  // Passed to operations before any successful Configure. It is empty, so the pointer form of
  // std::any_cast gives a hook nullptr for whatever type it asks for.
  static inline const std::any kNoConfiguredValue;

  // The provider, made on the first call that needs it.
  const Provider& TheProvider() const {
    // Callers arriving together wait until the first has finished. If make_provider_ throws, the
    // exception reaches the caller, the flag stays unset, and the next call tries again.
    std::call_once(provider_once_, [this] { provider_ = make_provider_(); });
    return *provider_;
  }
  // What the calls but GetSchema derive from it, likewise.
  const Definition& Def() const {
    std::call_once(definition_once_, [this] {
      // Needed before provider_ is read, as GetSchema may not have been called. The flags are
      // taken in this order only; TheProvider never calls Def, so the two can't block each other.
      TheProvider();
      definition_ = std::make_unique<const Definition>(provider_);
    });
    return *definition_;
  }

  const std::function<std::shared_ptr<const Provider>()> make_provider_;
  // These are mutable because const methods fill them. After its call_once each pointer is only
  // read, so no lock is needed.
  mutable std::once_flag provider_once_;
  mutable std::shared_ptr<const Provider> provider_;
  mutable std::once_flag definition_once_;
  mutable std::unique_ptr<const Definition> definition_;
  LogSink* const log_;  // not owned; may be null

  // After every large call, not only data source reads: plans and applies
  // of large configurations leave as much behind.
  MemoryRelease release_;

  // Held only for short bookkeeping and never while one of the provider's functions runs.
  // Otherwise Stop would have to wait for the operation it is meant to cancel.
  mutable std::mutex mu_;
  std::shared_ptr<const std::any> configured_ GUARDED_BY(mu_);
  // The contexts of the operations now running, by call number. Numbers aren't reused, so an
  // InFlight can remove no entry but its own.
  std::map<uint64_t, Context> in_flight_ GUARDED_BY(mu_);
  uint64_t next_call_id_ GUARDED_BY(mu_) = 0;
};

}  // namespace

std::unique_ptr<tfplugin5::Provider::Service> NewProviderService(
    std::shared_ptr<const Provider> provider, LogSink* log) {
  // The lambda's copy of the pointer keeps the provider alive. Even here the types derived from it
  // are computed on the first call that needs them.
  return std::make_unique<ProviderService>([provider] { return provider; }, log);
}

// The function is called later, so whatever it captures by reference must still exist at the first
// call.
std::unique_ptr<tfplugin5::Provider::Service> NewLazyProviderService(
    std::function<std::shared_ptr<const Provider>()> make_provider, LogSink* log) {
  return std::make_unique<ProviderService>(std::move(make_provider), log);
}

std::string_view ProviderServiceName() { return tfplugin5::Provider::service_full_name(); }

std::string_view ProviderServiceDescriptors() { return proto::DescriptorSet(); }

}  // namespace framework
