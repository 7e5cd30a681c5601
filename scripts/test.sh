#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the normal build,
# the AddressSanitizer/UndefinedBehaviorSanitizer build, and the static
# release executable (its link check, then the end-to-end provider tests
# and the acceptance tests run against it).
#
#   scripts/test.sh              everything
#   scripts/test.sh acceptance   only the acceptance tests (real Terraform),
#                                in the normal build
#
# The acceptance tests need `terraform` (on the PATH, or TF_ACC_TERRAFORM);
# without it they are skipped, and fail when CI=true.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh

jobs=${JOBS:-2}
build() {  # build DIR [cmake options...]
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
}

case "${1:-all}" in
  all) ;;
  acceptance)
    build build -DCMAKE_BUILD_TYPE=RelWithDebInfo
    exec ctest --test-dir build --output-on-failure -j "$jobs" -L acceptance ;;
  *)
    echo "usage: $0 [acceptance]" >&2
    exit 2 ;;
esac

build build -DCMAKE_BUILD_TYPE=RelWithDebInfo
ctest --test-dir build --output-on-failure -j "$jobs"

build build-asan -DCMAKE_BUILD_TYPE=Debug -DPROVIDER_SANITIZE=ON -DPROVIDER_BUILD_BENCHMARKS=OFF
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-asan --output-on-failure -j "$jobs"

./scripts/build-release.sh
PROVIDER_EXECUTABLE_UNDER_TEST=$PWD/build-release/terraform-provider-marlock-rvo \
  ctest --test-dir build --output-on-failure -j "$jobs" -R '^GatewayTest\.'
PROVIDER_EXECUTABLE_UNDER_TEST=$PWD/build-release/terraform-provider-marlock-rvo \
  ctest --test-dir build --output-on-failure -j "$jobs" -L acceptance
