# Schemas, resource data and the tfplugin5 Provider service.
add_library(framework_protocol STATIC
  ${CMAKE_CURRENT_LIST_DIR}/context.cc
  ${CMAKE_CURRENT_LIST_DIR}/diagnostics.cc
  ${CMAKE_CURRENT_LIST_DIR}/plan.cc
  ${CMAKE_CURRENT_LIST_DIR}/provider_service.cc
  ${CMAKE_CURRENT_LIST_DIR}/resource_data.cc
  ${CMAKE_CURRENT_LIST_DIR}/schema.cc
  ${CMAKE_CURRENT_LIST_DIR}/schema_proto.cc
  ${CMAKE_CURRENT_LIST_DIR}/validate.cc)
target_include_directories(framework_protocol PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(framework_protocol PUBLIC framework_values framework_base tfplugin_proto Threads::Threads)

if(PROVIDER_BUILD_TESTS)
  add_executable(framework_protocol_test
    ${CMAKE_CURRENT_LIST_DIR}/resource_data_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/provider_service_test.cc)
  target_link_libraries(framework_protocol_test PRIVATE framework_protocol GTest::gtest_main GTest::gmock)
  gtest_discover_tests(framework_protocol_test)
endif()
