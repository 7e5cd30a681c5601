#!/usr/bin/env bash
# Installs what is missing, builds, and runs the tests.
#
#   scripts/test.sh            every phase, in the order below
#   scripts/test.sh PHASE      one phase alone:
#     unit        the normal build and its tests (acceptance tests excluded)
#     asan        the AddressSanitizer/UndefinedBehaviorSanitizer build and its tests
#     release     the static release executable: its link check, then the
#                 end-to-end provider tests run against it
#     acceptance  the acceptance tests (ctest label `acceptance`): real
#                 Terraform against the provider and the in-process stand-in;
#                 they need `terraform` (on the PATH, or TF_ACC_TERRAFORM),
#                 are skipped without it, and fail without it when CI=true
#     fuzz        a short run (FUZZ_SECONDS each, default 10) of every fuzz
#                 target, in a small clang build of its own (scripts/fuzz.sh)
#
# Each phase configures and builds its build directory once.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=${JOBS:-2}
build() {  # build DIR [cmake options...]
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
}

phase_unit() {
  build build -DCMAKE_BUILD_TYPE=RelWithDebInfo
  ctest --test-dir build --output-on-failure -j "$jobs" -LE acceptance
}

phase_asan() {
  build build-asan -DCMAKE_BUILD_TYPE=Debug -DPROVIDER_SANITIZE=ON -DPROVIDER_BUILD_BENCHMARKS=OFF
  ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --test-dir build-asan --output-on-failure -j "$jobs" -LE acceptance
}

phase_release() {
  ./scripts/build-release.sh
  build build -DCMAKE_BUILD_TYPE=RelWithDebInfo
  PROVIDER_EXECUTABLE_UNDER_TEST=$PWD/build-release/terraform-provider-marlock-rvo \
    ctest --test-dir build --output-on-failure -j "$jobs" -R '^(GatewayTest|HostileInputTest)\.'
}

phase_acceptance() {
  build build -DCMAKE_BUILD_TYPE=RelWithDebInfo
  ctest --test-dir build --output-on-failure -j "$jobs" -L acceptance
}

phase_fuzz() {
  ./scripts/fuzz.sh "${FUZZ_SECONDS:-10}"
}

phases=(unit asan release acceptance fuzz)
if (($# > 1)); then
  echo "usage: $0 [${phases[*]// /|}]" >&2
  exit 2
fi
if (($# == 1)); then
  case " ${phases[*]} " in
    *" $1 "*) phases=("$1") ;;
    *) echo "unknown phase '$1'; one of: ${phases[*]}" >&2; exit 2 ;;
  esac
fi

./scripts/setup.sh
for phase in "${phases[@]}"; do
  echo "== $phase"
  "phase_$phase"
done
