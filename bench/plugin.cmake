# Start-up of the provider process: time to the handshake line, the first
# GetSchema with its TLS set-up, and the resident memory afterwards.
add_executable(plugin_startup_bench ${CMAKE_CURRENT_LIST_DIR}/plugin_startup_bench.cc)
target_link_libraries(plugin_startup_bench PRIVATE framework_plugin_testing)
target_compile_definitions(plugin_startup_bench PRIVATE
  DEFAULT_PROVIDER_PATH="$<TARGET_FILE:terraform-provider-marlock-rvo>")
add_dependencies(plugin_startup_bench terraform-provider-marlock-rvo)
