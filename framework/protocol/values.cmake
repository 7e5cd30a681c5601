# Terraform values, their types and their msgpack and JSON encodings.
add_library(framework_values STATIC
  ${CMAKE_CURRENT_LIST_DIR}/number.cc
  ${CMAKE_CURRENT_LIST_DIR}/type.cc
  ${CMAKE_CURRENT_LIST_DIR}/value.cc
  ${CMAKE_CURRENT_LIST_DIR}/msgpack_codec.cc
  ${CMAKE_CURRENT_LIST_DIR}/json_codec.cc)
target_include_directories(framework_values PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(framework_values PRIVATE nlohmann_json::nlohmann_json)
# GCC 12 reports std::variant moves inside StatusOr<Value> as possibly
# uninitialised; the warning is spurious and would bury real ones.
target_compile_options(framework_values PUBLIC $<$<CXX_COMPILER_ID:GNU>:-Wno-maybe-uninitialized>)

if(PROVIDER_BUILD_TESTS)
  add_executable(framework_values_test
    ${CMAKE_CURRENT_LIST_DIR}/number_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/type_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/value_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/msgpack_codec_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/json_codec_test.cc)
  target_link_libraries(framework_values_test PRIVATE
    framework_values nlohmann_json::nlohmann_json GTest::gtest_main GTest::gmock)
  target_compile_definitions(framework_values_test PRIVATE
    VALUES_TESTDATA_DIR="${CMAKE_CURRENT_LIST_DIR}/testdata")
  gtest_discover_tests(framework_values_test)
endif()
