// The health and reflection services against a client of the generated
// stubs, in-process.
#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <grpcpp/server.h>
#include <grpcpp/server_builder.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "framework/plugin/health_service.h"
#include "framework/plugin/reflection_service.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "proto/descriptor_set.h"

namespace framework::plugin {
namespace {

using grpc::health::v1::HealthCheckRequest;
using grpc::health::v1::HealthCheckResponse;
using grpc::reflection::v1alpha::ServerReflectionRequest;
using grpc::reflection::v1alpha::ServerReflectionResponse;
using ::testing::ElementsAre;

// Runs both services in one gRPC server with no listening port, reached only through an in-process
// channel. Each test gets its own fixture, so closing the health service in one test cannot affect
// another.
class StandardServicesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    grpc::ServerBuilder builder;
    builder.RegisterService(&health_);
    builder.RegisterService(&reflection_);
    server_ = builder.BuildAndStart();
    ASSERT_NE(server_, nullptr);
    channel_ = server_->InProcessChannel(grpc::ChannelArguments());
  }
  void TearDown() override {
    // Closing first ends the Watch streams that are still held open, so the shutdown has no
    // waiting handler to sit out. The health tests have already closed the service by this point,
    // so a second Close must be harmless. The shutdown deadline is the present moment: calls still
    // in flight are cancelled, not waited for.
    health_.Close();
    server_->Shutdown(std::chrono::system_clock::now());
  }

  // Sends `requests` on one reflection stream and returns the answers.
  std::vector<ServerReflectionResponse> Reflect(
      const std::vector<ServerReflectionRequest>& requests) {
    auto stub = grpc::reflection::v1alpha::ServerReflection::NewStub(channel_);
    grpc::ClientContext context;
    auto stream = stub->ServerReflectionInfo(&context);
    std::vector<ServerReflectionResponse> responses;
    // Writes and reads alternate, so the answer at index i belongs to request i; this relies on
    // the service giving exactly one answer per request. A failed write or read is recorded and
    // the loop goes on with a default response, which keeps the indexes aligned.
    for (const ServerReflectionRequest& request : requests) {
      EXPECT_TRUE(stream->Write(request));
      ServerReflectionResponse response;
      EXPECT_TRUE(stream->Read(&response));
      responses.push_back(response);
    }
    // Tells the service that no more requests will come, so that its side of the stream can end
    // and Finish can return. Finish must report OK even when single answers carried errors, since
    // those travel inside the responses.
    stream->WritesDone();
    EXPECT_TRUE(stream->Finish().ok());
    return responses;
  }

  HealthService health_;
  // Only these two names are listed, but the descriptor set describes more services. Listing
  // follows the names while symbol and file lookups follow the set, which is why tests below can
  // find tfplugin5 and plugin symbols.
  ReflectionService reflection_{
      {"grpc.health.v1.Health", "grpc.reflection.v1alpha.ServerReflection"},
      proto::DescriptorSet()};
  // Declared after the services because the builder takes plain pointers to them without owning
  // them: members are destroyed in reverse order, so the server goes before the services it calls.
  std::unique_ptr<grpc::Server> server_;
  std::shared_ptr<grpc::Channel> channel_;
};

// The names of the files in a file descriptor answer, in order.
std::vector<std::string> FileNames(const ServerReflectionResponse& response) {
  std::vector<std::string> names;
  // An error answer has no file descriptor response; the accessor then yields an empty default,
  // and the result is an empty list.
  for (const std::string& bytes : response.file_descriptor_response().file_descriptor_proto()) {
    google::protobuf::FileDescriptorProto file;
    EXPECT_TRUE(file.ParseFromString(bytes));
    names.push_back(file.name());
  }
  return names;
}

TEST_F(StandardServicesTest, HealthCheckServesThePluginAndTheServerUntilClosed) {
  auto stub = grpc::health::v1::Health::NewStub(channel_);
  auto check = [&](const std::string& service, HealthCheckResponse* response) {
    // A ClientContext is good for one call only, so each check makes its own.
    grpc::ClientContext context;
    HealthCheckRequest request;
    request.set_service(service);
    return stub->Check(&context, request, response);
  };
  for (const char* service : {"", "plugin"}) {
    SCOPED_TRACE(service);
    HealthCheckResponse response;
    ASSERT_TRUE(check(service, &response).ok());
    EXPECT_EQ(response.status(), HealthCheckResponse::SERVING);
  }
  HealthCheckResponse response;
  // The provider is not a name the health service knows. Check reports this as a failed call,
  // whereas Watch, tested below, sends SERVICE_UNKNOWN as a message on a healthy stream.
  EXPECT_EQ(check("tfplugin5.Provider", &response).error_code(), grpc::StatusCode::NOT_FOUND);

  health_.Close();
  // After Close the server itself still runs, so the call succeeds and only the reported status
  // changes.
  ASSERT_TRUE(check("plugin", &response).ok());
  EXPECT_EQ(response.status(), HealthCheckResponse::NOT_SERVING);
}

TEST_F(StandardServicesTest, HealthWatchHoldsTheStreamUntilClosed) {
  auto stub = grpc::health::v1::Health::NewStub(channel_);
  // The context must stay in place and outlive its reader. Holding the pair on the heap keeps the
  // address fixed, and the member order destroys the reader first.
  struct Watch {
    grpc::ClientContext context;
    std::unique_ptr<grpc::ClientReader<HealthCheckResponse>> reader;
  };
  auto watch = [&](const std::string& service) {
    auto watch = std::make_unique<Watch>();
    HealthCheckRequest request;
    request.set_service(service);
    watch->reader = stub->Watch(&watch->context, request);
    return watch;
  };
  std::unique_ptr<Watch> plugin = watch("plugin");
  std::unique_ptr<Watch> unknown = watch("no-such-service");
  HealthCheckResponse response;
  ASSERT_TRUE(plugin->reader->Read(&response));
  EXPECT_EQ(response.status(), HealthCheckResponse::SERVING);
  ASSERT_TRUE(unknown->reader->Read(&response));
  EXPECT_EQ(response.status(), HealthCheckResponse::SERVICE_UNKNOWN);

  // Nothing more arrives while the service serves.
  std::future<bool> next =
      std::async(std::launch::async, [&] { return plugin->reader->Read(&response); });
  // A timeout here means the read is still blocked, as it should be. Until next.get() returns, the
  // other thread may write to `response`, so this thread must not touch it.
  EXPECT_EQ(next.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);

  health_.Close();
  // Close wakes the pending read with one last message; after that the stream ends with status OK.
  ASSERT_TRUE(next.get());
  EXPECT_EQ(response.status(), HealthCheckResponse::NOT_SERVING);
  EXPECT_FALSE(plugin->reader->Read(&response));
  EXPECT_TRUE(plugin->reader->Finish().ok());
  // The watch on the unknown name gets no closing message: its stream simply ends, also with OK.
  EXPECT_FALSE(unknown->reader->Read(&response));
  EXPECT_TRUE(unknown->reader->Finish().ok());
}

TEST_F(StandardServicesTest, ReflectionListsServicesAndFindsFiles) {
  std::vector<ServerReflectionRequest> requests(2);
  requests[0].set_host("localhost");
  requests[0].set_list_services("*");
  requests[1].set_file_containing_symbol("grpc.health.v1.HealthCheckResponse.ServingStatus");
  std::vector<ServerReflectionResponse> responses = Reflect(requests);

  ASSERT_EQ(responses.size(), 2u);
  // The answer echoes the host and the whole request, which lets a client match answers to what it
  // asked.
  EXPECT_EQ(responses[0].valid_host(), "localhost");
  EXPECT_EQ(responses[0].original_request().list_services(), "*");
  std::vector<std::string> services;
  for (const auto& service : responses[0].list_services_response().service()) {
    services.push_back(service.name());
  }
  EXPECT_THAT(services,
              ElementsAre("grpc.health.v1.Health", "grpc.reflection.v1alpha.ServerReflection"));
  // A symbol nested two levels down, an enum inside a message, still resolves to its file, and
  // health.proto brings no dependencies with it.
  EXPECT_THAT(FileNames(responses[1]), ElementsAre("proto/health.proto"));
}

TEST_F(StandardServicesTest, ReflectionSendsTheFileThenItsDependencies) {
  std::vector<ServerReflectionRequest> requests(3);
  requests[0].set_file_containing_symbol("plugin.GRPCStdio");
  requests[1].set_file_by_filename("proto/plugin.proto");
  requests[2].set_file_by_filename("google/protobuf/empty.proto");
  // All three go over one stream, and empty.proto appears in every answer: the service does not
  // leave out files it has already sent on that stream.
  std::vector<ServerReflectionResponse> responses = Reflect(requests);
  ASSERT_EQ(responses.size(), 3u);
  EXPECT_THAT(FileNames(responses[0]),
              ElementsAre("proto/plugin.proto", "google/protobuf/empty.proto"));
  EXPECT_THAT(FileNames(responses[1]),
              ElementsAre("proto/plugin.proto", "google/protobuf/empty.proto"));
  EXPECT_THAT(FileNames(responses[2]), ElementsAre("google/protobuf/empty.proto"));
}

TEST_F(StandardServicesTest, ReflectionErrors) {
  struct Case {
    const char* name;
    ServerReflectionRequest request;
    grpc::StatusCode code;
    const char* message;
  };
  std::vector<Case> cases(6);
  cases[0] = {"unknown file", {}, grpc::StatusCode::NOT_FOUND, "File not found."};
  cases[0].request.set_file_by_filename("no/such.proto");
  cases[1] = {"unknown symbol", {}, grpc::StatusCode::NOT_FOUND, "Symbol not found."};
  cases[1].request.set_file_containing_symbol("no.such.Symbol");
  cases[2] = {"extension of an unknown type", {}, grpc::StatusCode::NOT_FOUND, "Type not found."};
  // The extension number stays unset, as the unknown type alone decides the answer. The next case
  // names a known type, gets past that check and fails on the number.
  cases[2].request.mutable_file_containing_extension()->set_containing_type("no.such.Type");
  cases[3] = {"unknown extension", {}, grpc::StatusCode::NOT_FOUND, "Extension not found."};
  cases[3].request.mutable_file_containing_extension()->set_containing_type("tfplugin5.Schema");
  cases[3].request.mutable_file_containing_extension()->set_extension_number(54321);
  cases[4] = {"extensions of an unknown type", {}, grpc::StatusCode::NOT_FOUND, "Type not found."};
  cases[4].request.set_all_extension_numbers_of_type("no.such.Type");
  // No field of the request is set, so there is no question to answer.
  cases[5] = {"no request", {}, grpc::StatusCode::UNIMPLEMENTED, "The request is not supported."};

  std::vector<ServerReflectionRequest> requests;
  for (const Case& c : cases) requests.push_back(c.request);
  // All on one stream: an error answer does not end it.
  std::vector<ServerReflectionResponse> responses = Reflect(requests);
  ASSERT_EQ(responses.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    // The error code in an answer is a plain integer, hence the cast. An answer without an error
    // would read as code 0 with no message and fail both checks.
    EXPECT_EQ(responses[i].error_response().error_code(), static_cast<int>(cases[i].code));
    EXPECT_EQ(responses[i].error_response().error_message(), cases[i].message);
  }
}

TEST_F(StandardServicesTest, ReflectionExtensionNumbersOfAKnownType) {
  ServerReflectionRequest request;
  request.set_all_extension_numbers_of_type("tfplugin5.Schema.Block");
  ServerReflectionResponse response = Reflect({request})[0];
  // Checked first because a missing answer would also read as having zero extension numbers. A
  // known type without extensions gets an empty list, not an error.
  ASSERT_TRUE(response.has_all_extension_numbers_response());
  EXPECT_EQ(response.all_extension_numbers_response().base_type_name(), "tfplugin5.Schema.Block");
  EXPECT_EQ(response.all_extension_numbers_response().extension_number_size(), 0);
}

// Each kind of symbol protobuf names, found in the file that declares it.
TEST_F(StandardServicesTest, ReflectionFindsEveryKindOfSymbol) {
  struct Case {
    const char* symbol;
    const char* file;  // nullptr: not a symbol
  };
  const Case cases[] = {
      {"tfplugin5.Provider", "proto/tfplugin5.proto"},                        // service
      {"tfplugin5.Provider.GetSchema", "proto/tfplugin5.proto"},              // method
      {"tfplugin5.Schema", "proto/tfplugin5.proto"},                          // message
      {"tfplugin5.Schema.Block", "proto/tfplugin5.proto"},                    // nested message
      {"tfplugin5.Schema.Block.attributes", "proto/tfplugin5.proto"},         // field
      {"tfplugin5.Schema.NestedBlock.NestingMode", "proto/tfplugin5.proto"},  // nested enum
      {"tfplugin5.Schema.NestedBlock.LIST", "proto/tfplugin5.proto"},      // value, beside its enum
      {"tfplugin5.StringKind", "proto/tfplugin5.proto"},                   // top-level enum
      {"tfplugin5.MARKDOWN", "proto/tfplugin5.proto"},                     // its value
      {"tfplugin5.AttributePath.Step.selector", "proto/tfplugin5.proto"},  // oneof
      {"plugin.StdioData.Channel", "proto/plugin.proto"},
      {"google.protobuf.Empty", "google/protobuf/empty.proto"},
      {"grpc.reflection.v1alpha.ServerReflection.ServerReflectionInfo", "proto/reflection.proto"},
      {"tfplugin5.StringKind.MARKDOWN", nullptr},  // values are not under their enum
      {"tfplugin5", nullptr},                      // packages are not symbols
      {"tfplugin5.Schema.Block.no_such_field", nullptr},
  };
  std::vector<ServerReflectionRequest> requests;
  for (const Case& c : cases) {
    requests.emplace_back().set_file_containing_symbol(c.symbol);
  }
  std::vector<ServerReflectionResponse> responses = Reflect(requests);
  ASSERT_EQ(responses.size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].symbol);
    if (cases[i].file == nullptr) {
      EXPECT_EQ(responses[i].error_response().error_message(), "Symbol not found.");
    } else {
      std::vector<std::string> files = FileNames(responses[i]);
      // Guards the index below, since an error answer yields no files. Only the first file is
      // compared: it is the one that declares the symbol, and its dependencies follow.
      ASSERT_FALSE(files.empty());
      EXPECT_EQ(files[0], cases[i].file);
    }
  }
}

// What reflection sends is complete: each service's file and its
// dependencies build into a descriptor pool, and the pool finds the service
// with its methods.
TEST_F(StandardServicesTest, ReflectionFilesBuildIntoAPool) {
  const char* services[] = {"tfplugin5.Provider",    "plugin.GRPCBroker",
                            "plugin.GRPCController", "plugin.GRPCStdio",
                            "grpc.health.v1.Health", "grpc.reflection.v1alpha.ServerReflection"};
  for (const char* service : services) {
    SCOPED_TRACE(service);
    ServerReflectionRequest request;
    request.set_file_containing_symbol(service);
    // Each service is asked for on its own stream, and the answer is copied out of the temporary
    // vector so that `files` can refer into it.
    ServerReflectionResponse response = Reflect({request})[0];
    const auto& files = response.file_descriptor_response().file_descriptor_proto();
    ASSERT_GT(files.size(), 0);
    // A new pool for each service proves that each answer is complete by itself, as BuildFile
    // returns nullptr when an import is not yet in the pool. For plugin.GRPCStdio the answer is
    // plugin.proto, then empty.proto, so the loop builds index 1 before index 0.
    google::protobuf::DescriptorPool pool;
    // Dependencies come after the files that import them; build them first.
    for (int i = files.size() - 1; i >= 0; --i) {
      google::protobuf::FileDescriptorProto file;
      ASSERT_TRUE(file.ParseFromString(files[i]));
      ASSERT_NE(pool.BuildFile(file), nullptr) << file.name();
    }
    const google::protobuf::ServiceDescriptor* descriptor = pool.FindServiceByName(service);
    ASSERT_NE(descriptor, nullptr);
    EXPECT_GT(descriptor->method_count(), 0);
  }
}

}  // namespace
}  // namespace framework::plugin
