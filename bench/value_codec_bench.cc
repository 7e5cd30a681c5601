// Prints the cost of encoding and decoding a large data source state: one
// object holding a list of N blocks of 11 attributes, as the gateway listing
// produces. Figures are per block and per scalar; the allocation count shows
// whether the msgpack encoder allocates per value (it should not). Times are
// thread CPU time.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <new>
#include <string>

#include "framework/values/json_codec.h"
#include "framework/values/msgpack_codec.h"

namespace {

size_t allocations = 0;

}  // namespace

void* operator new(size_t size) {
  ++allocations;
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }

namespace {

using framework::Type;
using framework::Value;

Type BlockType() {
  return Type::Object({{"id", Type::Number()},
                       {"name", Type::String()},
                       {"fulfilment", Type::String()},
                       {"kind", Type::String()},
                       {"org_id", Type::Number()},
                       {"idle_time_mins", Type::Number()},
                       {"host_name", Type::String()},
                       {"custom_domains", Type::List(Type::String())},
                       {"match_all_subdomains", Type::Bool()},
                       {"disabled", Type::Bool()},
                       {"created_by", Type::String()}});
}

Value Block(int i) {
  return Value::Object({{"id", Value::Int(100000 + i)},
                        {"name", Value::String("rule-" + std::to_string(i))},
                        {"fulfilment", Value::String("ondemand")},
                        {"kind", Value::String("instance")},
                        {"org_id", Value::Int(42)},
                        {"idle_time_mins", Value::Int(15)},
                        {"host_name", Value::String("host-" + std::to_string(i) + ".example.com")},
                        {"custom_domains", Value::List({Value::String("a.example.com")})},
                        {"match_all_subdomains", Value::Bool(false)},
                        {"disabled", Value::Bool(i % 2 == 0)},
                        {"created_by", Value::String("someone@example.com")}});
}

// CPU time of this thread: the machine is shared, and wall time would
// count the other processes' turns.
double ThreadSeconds() {
  timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

double SecondsSince(double start) { return ThreadSeconds() - start; }

void Run(int blocks) {
  const Type type = Type::Object({{"id", Type::String()}, {"gateways", Type::List(BlockType())}});
  Value::Elements list;
  list.reserve(blocks);
  for (int i = 0; i < blocks; ++i) list.push_back(Block(i));
  const Value state =
      Value::Object({{"id", Value::String("-")}, {"gateways", Value::List(std::move(list))}});
  const double scalars = blocks * 12.0;  // 11 attributes and one list element

  // The first pass also pays for faulting in the fresh buffer; later passes
  // reuse it, which shows the encoder's own cost.
  std::string bytes;
  bytes.reserve(static_cast<size_t>(blocks) * 256);
  double first_encode = 0;
  double encode = 1e9;
  size_t encode_allocations = 0;
  framework::Status s;
  for (int pass = 0; pass < 5; ++pass) {
    bytes.clear();
    const size_t allocations_before = allocations;
    const double start = ThreadSeconds();
    s = framework::EncodeMsgpack(state, type, &bytes);
    const double seconds = SecondsSince(start);
    encode_allocations = std::max(encode_allocations, allocations - allocations_before);
    if (pass == 0) first_encode = seconds;
    encode = std::min(encode, seconds);
  }
  if (!s.ok()) {
    std::printf("encode failed: %s\n", s.message().c_str());
    return;
  }
  double start = ThreadSeconds();

  start = ThreadSeconds();
  framework::StatusOr<Value> decoded = framework::DecodeMsgpack(bytes, type);
  const double decode = SecondsSince(start);
  if (!decoded.ok() || !(*decoded == state)) {
    std::printf("decode failed\n");
    return;
  }

  std::string json;
  json.reserve(static_cast<size_t>(blocks) * 320);
  start = ThreadSeconds();
  s = framework::EncodeJson(state, type, &json);
  const double json_encode = SecondsSince(start);
  start = ThreadSeconds();
  framework::StatusOr<Value> from_json = framework::DecodeJson(json, type);
  const double json_decode = SecondsSince(start);
  if (!s.ok() || !from_json.ok()) {
    std::printf("json failed\n");
    return;
  }

  std::printf(
      "%7d blocks, %8zu msgpack bytes: encode %7.2f ms (first pass %7.2f ms), %6.1f ns/block, "
      "%5.1f ns/scalar, %zu allocations; decode %7.2f ms, %6.1f ns/block; JSON encode %7.2f ms, "
      "decode %7.2f ms\n",
      blocks, bytes.size(), encode * 1e3, first_encode * 1e3, encode * 1e9 / blocks,
      encode * 1e9 / scalars, encode_allocations, decode * 1e3, decode * 1e9 / blocks,
      json_encode * 1e3, json_decode * 1e3);
}

}  // namespace

int main() {
  for (int blocks : {1000, 10000, 100000}) Run(blocks);
  return 0;
}
