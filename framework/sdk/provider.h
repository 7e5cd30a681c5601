// The definitions a provider hands to the framework: its provider block
// schema and configure function, and its resource types and data sources
// with their operations.
//
// The configured value returned by ConfigureFunc is untyped; operations
// check that it holds the record they expect (std::any_cast).
//
// Thread-safety: immutable once built. Operations may run concurrently for
// different resources, so they must not share mutable state.
#ifndef FRAMEWORK_SDK_PROVIDER_H_
#define FRAMEWORK_SDK_PROVIDER_H_

#include <any>
#include <functional>
#include <map>
#include <string>
#include <utility>

#include "framework/sdk/context.h"
#include "framework/sdk/diagnostics.h"
#include "framework/sdk/resource_data.h"
#include "framework/sdk/schema.h"

namespace framework {

// Create, read, update and delete operations of a resource, and the read of
// a data source.
using CrudFunc =
    std::function<Diagnostics(const Context&, ResourceData&, const std::any& configured)>;
using ReadFunc = CrudFunc;
// Brings an object that exists outside Terraform under management. The
// resource data starts with no values and its ID set to the text the user
// gave to `terraform import` (or an `import` block); the function checks
// that text, looks the object up and writes everything it holds, setting
// the ID to the object's canonical one. Leaving the ID empty or returning
// an error imports nothing. Terraform reads the resource right after.
using ImportFunc = CrudFunc;
// What the host says about itself when it configures the provider.
struct ConfigureRequest {
  // The version of Terraform that configures the provider, as it gives it
  // ("1.11.4"); empty when it gives none.
  std::string terraform_version;
};
// Turns the provider block into the configured value.
using ConfigureFunc = std::function<std::pair<std::any, Diagnostics>(const Context&, ResourceData&,
                                                                     const ConfigureRequest&)>;
// Checks a resource's configuration beyond its schema, at validation, before
// anything is planned or applied. It gets the configuration with defaults
// applied and no configured value (Terraform validates before it configures
// the provider). Unknown values read as unset there, so the framework drops
// every error whose path leads to or into a value that is not yet known:
// the apply checks those. A check that depends on another attribute must
// itself look whether that one is known (ResourceData::Raw), and so must one
// that reports an error without a path.
using ValidateFunc = std::function<Diagnostics(ResourceData& config)>;

struct Resource {
  // The resource's attributes; the framework adds the string attribute `id`
  // (optional and computed).
  Block schema;
  // What the type is for, shown by editors and `terraform providers schema`.
  std::string description;
  int64_t schema_version = 0;
  // Optional: configuration checks beyond the schema.
  ValidateFunc validate;
  CrudFunc create;
  CrudFunc read;
  CrudFunc update;
  CrudFunc del;
  // Empty: the type refuses import.
  ImportFunc import_state;
};

struct DataSource {
  // The framework adds the string attribute `id` (optional and computed)
  // unless the block declares its own; one of another type is not the ID's
  // mirror, and the read writes it like any other attribute.
  Block schema;
  std::string description;
  // Optional: configuration checks beyond the schema, as for a resource
  // (such as "exactly one of these two").
  ValidateFunc validate;
  ReadFunc read;
};

struct Provider {
  Block schema;
  std::string description;
  std::map<std::string, Resource, std::less<>> resources;
  std::map<std::string, DataSource, std::less<>> data_sources;
  ConfigureFunc configure;
};

}  // namespace framework

#endif  // FRAMEWORK_SDK_PROVIDER_H_
