add_executable(rule_ops_bench ${CMAKE_CURRENT_LIST_DIR}/rule_ops_bench.cc)
target_link_libraries(rule_ops_bench PRIVATE provider_tf framework_plugin_testing standin_server)
target_compile_definitions(rule_ops_bench PRIVATE
  PROVIDER_EXECUTABLE="$<TARGET_FILE:terraform-provider-marlock-rvo>")
add_dependencies(rule_ops_bench terraform-provider-marlock-rvo)

# Many resources against a distant service: pooled against fresh connections.
add_executable(many_resources_bench ${CMAKE_CURRENT_LIST_DIR}/many_resources_bench.cc)
target_link_libraries(many_resources_bench PRIVATE
  provider_tf_testing framework_plugin_testing standin_server)
