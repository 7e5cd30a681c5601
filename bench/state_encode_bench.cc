// Prints the cost of writing a list of blocks into resource data with Set
// and encoding the resulting state as msgpack, for lists of 1,000, 10,000
// and 100,000 blocks of 11 attributes each (the shape of a gateway
// listing). The cost per block should stay flat as the list grows. The
// list is handed over by move, as a data source hands over a decoded answer.
#include <chrono>
#include <cstdio>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

#include "framework/sdk/resource_data.h"
#include "framework/sdk/schema.h"
#include "framework/values/msgpack_codec.h"

namespace {

using framework::Block;
using framework::Schema;
using framework::Value;
using framework::ValueType;
using Clock = std::chrono::steady_clock;

Block ListingBlock() {
  return Block{
      {"id", Schema::String().Optional().Computed()},
      {"gateways",
       Schema::ListOfBlocks(Block{
                                {"id", Schema::Int().Computed()},
                                {"name", Schema::String().Computed()},
                                {"fulfilment", Schema::String().Computed()},
                                {"kind", Schema::String().Computed()},
                                {"org_id", Schema::Int().Computed()},
                                {"idle_time_mins", Schema::Int().Computed()},
                                {"host_name", Schema::String().Computed()},
                                {"custom_domains", Schema::ListOf(ValueType::kString).Computed()},
                                {"match_all_subdomains", Schema::Bool().Computed()},
                                {"disabled", Schema::Bool().Computed()},
                                {"created_by", Schema::Int().Computed()},
                            })
           .Computed()},
  };
}

// One item as a decoded JSON answer holds it: numbers as doubles, tables
// as maps.
Value Item(int i) {
  return Value::Map({
      {"id", Value::Double(1000.0 + i)},
      {"name", Value::String("rule-" + std::to_string(i))},
      {"fulfilment", Value::String("ondemand")},
      {"kind", Value::String("instance")},
      {"org_id", Value::Double(42)},
      {"idle_time_mins", Value::Double(15)},
      {"host_name", Value::String("gw-" + std::to_string(i) + ".example.com")},
      {"custom_domains",
       Value::List({Value::String("a.example.com"), Value::String("b.example.com")})},
      {"match_all_subdomains", Value::Bool(i % 2 == 0)},
      {"disabled", Value::Bool(false)},
      {"created_by", Value::Double(7)},
  });
}

double Ns(Clock::duration d) { return std::chrono::duration<double, std::nano>(d).count(); }

// CPU time of this thread, so that figures stay meaningful on a busy machine.
double ThreadCpuNs() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return ts.tv_sec * 1e9 + ts.tv_nsec;
}

}  // namespace

int main() {
  const Block block = ListingBlock();
  const framework::Type type = block.ImpliedType();
  std::printf("%8s %12s %12s %12s %12s %8s %14s %12s\n", "blocks", "set cpu ms", "enc cpu ms",
              "total cpu ms", "cpu ns/block", "wall ms", "set ns/block", "state bytes");
  for (int n : {1000, 10000, 100000}) {
    Value::Elements items;
    items.reserve(n);
    for (int i = 0; i < n; ++i) items.push_back(Item(i));
    Value list = Value::List(std::move(items));

    framework::ResourceData data(block, Value::Object({}), Value());
    const double cpu0 = ThreadCpuNs();
    auto t0 = Clock::now();
    framework::Status s = data.Set("gateways", std::move(list));
    const double cpu1 = ThreadCpuNs();
    data.SetId("1700000000");
    Value state = data.TakeState();
    std::string bytes;
    bytes.reserve(static_cast<size_t>(n) * 160);
    framework::Status e = framework::EncodeMsgpack(state, type, &bytes);
    auto t2 = Clock::now();
    const double cpu2 = ThreadCpuNs();
    const double cpu = cpu2 - cpu0;
    if (!s.ok() || !e.ok()) {
      std::fprintf(stderr, "failed: %s %s\n", s.message().c_str(), e.message().c_str());
      return 1;
    }
    std::printf("%8d %12.2f %12.2f %12.2f %12.0f %8.1f %14.0f %12zu\n", n, (cpu1 - cpu0) / 1e6,
                (cpu2 - cpu1) / 1e6, cpu / 1e6, cpu / n, Ns(t2 - t0) / 1e6, (cpu1 - cpu0) / n,
                bytes.size());
  }
  return 0;
}
