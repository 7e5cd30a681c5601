# Whole Terraform runs (apply, plan, destroy) against the TLS stand-in with a
# simulated round trip; needs `terraform` on the PATH (or TF_ACC_TERRAFORM).
if(TARGET provider_acceptance)
  add_executable(terraform_latency_bench ${CMAKE_CURRENT_LIST_DIR}/terraform_latency_bench.cc)
  target_link_libraries(terraform_latency_bench PRIVATE
    provider_acceptance test_support PkgConfig::CPP_HTTPLIB OpenSSL::SSL OpenSSL::Crypto)
  target_compile_definitions(terraform_latency_bench PRIVATE
    DEFAULT_PROVIDER_PATH="$<TARGET_FILE:terraform-provider-marlock-rvo>"
    DEFAULT_STANDIN_PATH="$<TARGET_FILE:service-standin>"
    PROVIDER_ADDRESS="${PROVIDER_REGISTRY_HOST}/${PROVIDER_NAMESPACE}/marlock-rvo")
  add_dependencies(terraform_latency_bench terraform-provider-marlock-rvo service-standin)
endif()
