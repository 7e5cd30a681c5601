add_executable(gateway_read_bench ${CMAKE_CURRENT_LIST_DIR}/gateway_read_bench.cc)
target_link_libraries(gateway_read_bench PRIVATE provider_tf framework_plugin_testing standin_server)
target_compile_definitions(gateway_read_bench PRIVATE
  PROVIDER_EXECUTABLE="$<TARGET_FILE:terraform-provider-marlock-rvo>")
add_dependencies(gateway_read_bench terraform-provider-marlock-rvo)
