// Memory handed back after a large call, seen from outside the plugin
// process as Terraform runs it.
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "framework/plugin/testing/plugin_client.h"
#include "gtest/gtest.h"
#include "proto/tfplugin5.grpc.pb.h"

namespace framework {
namespace {

using namespace std::chrono_literals;

// A field of /proc/PID/status in kilobytes ("VmRSS", "VmHWM"), -1 if absent.
long StatusKb(pid_t pid, const std::string& field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
  }
  return -1;
}

// The msgpack of {"id": null, "items": [{}, {}, ...]}: one byte per item,
// each of which decodes into an object of eleven null attributes.
std::string BulkConfig(size_t items) {
  std::string out = "\x82\xa2id\xc0\xa5items\xdd";
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>(items >> shift));
  out.append(items, '\x80');
  return out;
}

TEST(MemoryReleaseProcessTest, PlanOfALargeConfigurationHandsMemoryBack) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's allocator keeps freed memory by design";
#endif
  auto client = plugin::testing::PluginClient::Start(BULK_PLUGIN_PATH);
  ASSERT_TRUE(client.ok()) << client.status().message();
  const pid_t pid = (*client)->process().pid();
  const long before_kb = StatusKb(pid, "VmRSS");

  // 60,000 items: 60 KB of each value on the wire, hundreds of megabytes
  // once decoded (configuration and proposed state, as Terraform sends both,
  // and the planned state).
  tfplugin5::PlanResourceChange::Request request;
  request.set_type_name("bulk_thing");
  const std::string config = BulkConfig(60000);
  request.mutable_config()->set_msgpack(config);
  request.mutable_proposed_new_state()->set_msgpack(config);
  tfplugin5::PlanResourceChange::Response response;
  grpc::ClientContext context;
  grpc::Status status = (*client)->provider().PlanResourceChange(&context, request, &response);
  ASSERT_TRUE(status.ok()) << status.error_message();
  ASSERT_EQ(response.diagnostics_size(), 0) << response.diagnostics(0).summary();

  const long grown_kb = StatusKb(pid, "VmHWM") - before_kb;
  ASSERT_GT(grown_kb, 100 * 1024) << "the call did not need much memory; the test shows nothing";
  long kept_kb = StatusKb(pid, "VmRSS") - before_kb;
  for (auto deadline = std::chrono::steady_clock::now() + 10s;
       kept_kb > grown_kb / 5 && std::chrono::steady_clock::now() < deadline;
       std::this_thread::sleep_for(50ms)) {
    kept_kb = StatusKb(pid, "VmRSS") - before_kb;
  }
  EXPECT_LE(kept_kb, grown_kb / 5)
      << "peak growth " << grown_kb << " kB, still resident " << kept_kb << " kB";
  ASSERT_TRUE((*client)->Shutdown().ok());
  EXPECT_EQ(*(*client)->Wait(), 0);
}

}  // namespace
}  // namespace framework
