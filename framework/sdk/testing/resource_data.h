// Resource data for unit tests of operations, built the way the server
// builds it, without a provider process:
//
//   const Block schema = tf::RuleResource().schema;
//   CapturedLog log;
//   ResourceData d = NewResourceData(schema, ObjectFromJson(schema, R"({"name": "web"})"),
//                                    Value(), &log);
//   ASSERT_EQ(d.String("idle_time_mins_text"), ...);
//
// Thread-safety: CapturedLog is thread-safe; the functions are pure.
#ifndef FRAMEWORK_SDK_TESTING_RESOURCE_DATA_H_
#define FRAMEWORK_SDK_TESTING_RESOURCE_DATA_H_

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/thread_annotations.h"
#include "framework/log_sink.h"
#include "framework/sdk/resource_data.h"
#include "framework/sdk/schema.h"
#include "framework/values/value.h"

namespace framework::testing {

// A value of `schema`'s type from JSON text: absent attributes null, blocks
// as JSON arrays of objects (a single block as a one-item array), numbers as
// numbers, JSON null as null. A name the schema lacks, a value of the wrong
// JSON kind or text that is not JSON throws SchemaMismatch naming the path.
Value ObjectFromJson(const Block& schema, std::string_view json);

// Resource data as the server hands it to an operation. With a non-null
// `config` it is planned as for a create (`prior` null) or an update:
// defaults applied, computed attributes the configuration leaves unset
// unknown on create and at their prior value on update. For a read pass a
// null `config` and the state as `prior`. The framework's `id` attribute is
// added to `schema` as the server does. Setting-state errors go to `log`
// (dropped when null).
ResourceData NewResourceData(const Block& schema, const Value& config, const Value& prior,
                             LogSink* log = nullptr);

// Resource data for a data source read: the configuration with defaults
// applied, no prior state.
ResourceData NewDataSourceData(const Block& schema, const Value& config, LogSink* log = nullptr);

// Keeps every line written to it.
class CapturedLog final : public LogSink {
 public:
  void Write(std::string_view line) override;
  std::vector<std::string> lines() const;

 private:
  mutable std::mutex mu_;
  std::vector<std::string> lines_ GUARDED_BY(mu_);
};

}  // namespace framework::testing

#endif  // FRAMEWORK_SDK_TESTING_RESOURCE_DATA_H_
