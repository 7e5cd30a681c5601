add_executable(client_bench ${CMAKE_CURRENT_LIST_DIR}/client_bench.cc)
target_link_libraries(client_bench PRIVATE provider_client standin_server)

add_executable(retry_bench ${CMAKE_CURRENT_LIST_DIR}/retry_bench.cc)
target_link_libraries(retry_bench PRIVATE provider_client standin_server)
