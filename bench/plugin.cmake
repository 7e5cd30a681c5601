# Start-up of the provider process: time to the handshake line, the first
# GetSchema with its TLS set-up, and the resident memory afterwards.
add_executable(plugin_startup_bench ${CMAKE_CURRENT_LIST_DIR}/plugin_startup_bench.cc)
target_link_libraries(plugin_startup_bench PRIVATE framework_plugin_testing)
target_compile_definitions(plugin_startup_bench PRIVATE
  DEFAULT_PROVIDER_PATH="$<TARGET_FILE:terraform-provider-marlock-rvo>")
add_dependencies(plugin_startup_bench terraform-provider-marlock-rvo)
target_compile_definitions(plugin_startup_bench PRIVATE
  DEFAULT_FLOOR_PATH="$<TARGET_FILE:plugin_floor_server>")
add_dependencies(plugin_startup_bench plugin_floor_server)

# TLS handshakes that lead with an X25519 key share (as Terraform's Go client)
# against ones that lead with P-256.
add_executable(tls_key_share_bench ${CMAKE_CURRENT_LIST_DIR}/tls_key_share_bench.cc)
target_link_libraries(tls_key_share_bench PRIVATE framework_plugin_testing)
target_compile_definitions(tls_key_share_bench PRIVATE
  DEFAULT_PROVIDER_PATH="$<TARGET_FILE:terraform-provider-marlock-rvo>")
add_dependencies(tls_key_share_bench terraform-provider-marlock-rvo)
