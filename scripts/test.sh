#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the normal build,
# the AddressSanitizer/UndefinedBehaviorSanitizer build, and the release (the
# static executables for x86-64 and ARM64, their archives, checksums and
# signature, and Terraform installing them; see scripts/check-release.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh

jobs=${JOBS:-2}
build() {  # build DIR [cmake options...]
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
}

build build -DCMAKE_BUILD_TYPE=RelWithDebInfo
ctest --test-dir build --output-on-failure -j "$jobs"

build build-asan -DCMAKE_BUILD_TYPE=Debug -DPROVIDER_SANITIZE=ON -DPROVIDER_BUILD_BENCHMARKS=OFF
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-asan --output-on-failure -j "$jobs"

# Release: the static executables for x86-64 and ARM64, the release files made
# from them and checked as Terraform and gpg use them (check-release.sh runs
# the end-to-end tests against both executables, the ARM64 one under qemu).
timed() {  # timed LABEL COMMAND...: prints how long COMMAND took
  local label=$1 started=$SECONDS; shift
  "$@"
  echo "== $label: $((SECONDS - started)) s"
}
timed "release build, amd64" ./scripts/build-release.sh amd64
timed "arm64 packages" ./scripts/setup.sh arm64
timed "release build, arm64" ./scripts/build-release.sh arm64
timed "release checks" ./scripts/check-release.sh
