add_executable(rule_ops_bench ${CMAKE_CURRENT_LIST_DIR}/rule_ops_bench.cc)
target_link_libraries(rule_ops_bench PRIVATE provider_tf framework_plugin_testing standin_server)
target_compile_definitions(rule_ops_bench PRIVATE
  PROVIDER_EXECUTABLE="$<TARGET_FILE:terraform-provider-marlock-rvo>")
add_dependencies(rule_ops_bench terraform-provider-marlock-rvo)
