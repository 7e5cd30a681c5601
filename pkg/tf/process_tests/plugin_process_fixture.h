// PluginProcessTest: a test fixture that drives the provider as Terraform
// does, through the plugin process over mutual TLS. Each test gets a fresh
// process; the suite shares one stand-in of the service, whose recorded
// requests and scripted answers are cleared before each test.
//
// The process is the executable named by PROVIDER_EXECUTABLE_UNDER_TEST when
// set (so the release build can be checked), else the build's own, which the
// test target passes as the PROVIDER_EXECUTABLE definition.
//
// Thread-safety: as any gtest fixture, used by the test's thread only.
#ifndef PKG_TF_PROCESS_TESTS_PLUGIN_PROCESS_FIXTURE_H_
#define PKG_TF_PROCESS_TESTS_PLUGIN_PROCESS_FIXTURE_H_

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <utility>

#include "framework/plugin/testing/plugin_client.h"
#include "standin/standin_server.h"

namespace tf::testing {

// The API key the suite's stand-in accepts.
inline constexpr char kStandinApiKey[] = "secret-key";

class PluginProcessTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    standin::Options options;
    options.api_key = kStandinApiKey;
    std::string error;
    standin_ = standin::Server::Start(options, &error).release();
    ASSERT_NE(standin_, nullptr) << error;
  }
  static void TearDownTestSuite() {
    delete standin_;
    standin_ = nullptr;
  }

  void SetUp() override {
    const char* override_path = std::getenv("PROVIDER_EXECUTABLE_UNDER_TEST");
    auto client = framework::plugin::testing::PluginClient::Start(
        override_path != nullptr && *override_path != '\0' ? override_path : PROVIDER_EXECUTABLE);
    ASSERT_TRUE(client.ok()) << client.status().message();
    plugin_ = std::move(client).value();
    standin_->ClearRequests();
    standin_->ClearScriptedResponses();
  }

  // The process survived whatever the test did, and stops cleanly.
  void TearDown() override {
    if (plugin_ == nullptr) return;
    EXPECT_TRUE(plugin_->Shutdown().ok());
    auto status = plugin_->Wait();
    ASSERT_TRUE(status.ok()) << status.status().message();
    EXPECT_EQ(*status, 0);
  }

  inline static standin::Server* standin_ = nullptr;  // Owned; lives for the suite.
  std::unique_ptr<framework::plugin::testing::PluginClient> plugin_;
};

}  // namespace tf::testing

#endif  // PKG_TF_PROCESS_TESTS_PLUGIN_PROCESS_FIXTURE_H_
