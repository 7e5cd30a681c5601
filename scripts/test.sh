#!/usr/bin/env bash
# Installs what is missing, builds, and runs the tests.
#
#   scripts/test.sh            every phase, in the order below
#   scripts/test.sh PHASE      one phase alone:
#     unit        the include-layer and format checks (check-layers.sh,
#                 check-format.sh), then the normal build and its tests
#                 (acceptance tests excluded)
#     asan        the AddressSanitizer/UndefinedBehaviorSanitizer build and its tests
#     release     the static release executables for x86-64 and ARM64, the
#                 release files made from them with a throw-away key and
#                 checked as gpg and Terraform use them (check-release.sh:
#                 link checks, the end-to-end tests against both executables,
#                 the ARM64 one under qemu, terraform init from the packed
#                 archives, a plan of examples/); prints each step's time
#     acceptance  the acceptance tests (ctest label `acceptance`): real
#                 Terraform against the provider and the in-process stand-in,
#                 in the normal build, then in the sanitizer build;
#                 they need `terraform` (on the PATH, or TF_ACC_TERRAFORM),
#                 are skipped without it, and fail without it when CI=true
#     fuzz        a short run (FUZZ_SECONDS each, default 10) of every fuzz
#                 target, in a small clang build of its own (scripts/fuzz.sh)
#     windows     the windows_amd64 executable (scripts/build-windows.sh) and
#                 its check under Wine (ctest label `windows`); without the
#                 phase named, only when the cross-built libraries are already
#                 in place or a packed prefix of their fingerprint is there to
#                 unpack (WINDOWS_DEPS_ARCHIVES, by default
#                 ../shared/windows-deps), since building them takes an hour
#                 or more on a small machine; named, it builds them when
#                 neither is there (see contributing/windows.md)
#
# Each phase configures and builds its build directory once.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=${JOBS:-2}
# Every build of the tests fails on a compiler warning: these ones, and the
# release, fuzz and Windows builds that their scripts make.
export PROVIDER_WERROR=ON
build() {  # build DIR [cmake options...]
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja -DPROVIDER_WERROR=ON "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
}

phase_unit() {
  ./scripts/check-layers.sh
  ./scripts/check-format.sh
  build build -DCMAKE_BUILD_TYPE=RelWithDebInfo
  ctest --test-dir build --output-on-failure -j "$jobs" -LE 'acceptance|windows'
}

phase_asan() {
  build build-asan -DCMAKE_BUILD_TYPE=Debug -DPROVIDER_SANITIZE=ON -DPROVIDER_BUILD_BENCHMARKS=OFF
  ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --test-dir build-asan --output-on-failure -j "$jobs" -LE acceptance
}

timed() {  # timed LABEL COMMAND...: prints how long COMMAND took
  local label=$1 started=$SECONDS; shift
  "$@"
  echo "== $label: $((SECONDS - started)) s"
}

phase_release() {
  timed "release build, amd64" ./scripts/build-release.sh amd64
  timed "arm64 packages" ./scripts/setup.sh arm64
  timed "release build, arm64" ./scripts/build-release.sh arm64
  # The stand-in and the end-to-end tests that check-release.sh runs.
  timed "normal build" build build -DCMAKE_BUILD_TYPE=RelWithDebInfo
  timed "release checks" ./scripts/check-release.sh
}

phase_acceptance() {
  build build -DCMAKE_BUILD_TYPE=RelWithDebInfo
  ctest --test-dir build --output-on-failure -j "$jobs" -L acceptance
  # Again with the sanitizer build's provider: Terraform drives it through
  # every step, and a sanitizer report of any provider process fails the test.
  build build-asan -DCMAKE_BUILD_TYPE=Debug -DPROVIDER_SANITIZE=ON -DPROVIDER_BUILD_BENCHMARKS=OFF
  ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --test-dir build-asan --output-on-failure -j "$jobs" -L acceptance
}

phase_fuzz() {
  ./scripts/fuzz.sh "${FUZZ_SECONDS:-10}"
}

phase_windows() {
  # Without the phase named, the libraries are not built here (an hour or
  # more on two cores): the phase runs when they are in place or a packed
  # prefix of this fingerprint can be unpacked (scripts/build-windows-deps.sh
  # says which, or why not).
  if ((!windows_named)) && ! ./scripts/build-windows-deps.sh --if-built >/dev/null; then
    # Status 1: nothing to unpack; any other failure (installing the
    # toolchain, say, or an archive of this fingerprint that does not verify
    # or holds another fingerprint) fails the phase rather than passing for
    # a skip.
    local status=0
    ./scripts/build-windows-deps.sh --if-packed >/dev/null || status=$?
    if ((status == 1)); then
      echo "== windows: skipped, the cross-built libraries are not built and no packed prefix" \
           "matches their fingerprint (why: the line above; scripts/test.sh windows builds" \
           "them, contributing/windows.md tells how to pack them)"
      return 0
    fi
    ((status == 0)) || return "$status"
  fi
  timed "windows build" ./scripts/build-windows.sh
  build build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPROVIDER_WINDOWS_BUILD_DIR="$PWD/build-windows"
  timed "wine check" ctest --test-dir build --output-on-failure -L windows
}

phases=(unit asan release acceptance fuzz windows)
windows_named=0
if (($# > 1)); then
  echo "usage: $0 [${phases[*]// /|}]" >&2
  exit 2
fi
if (($# == 1)); then
  case " ${phases[*]} " in
    *" $1 "*) phases=("$1"); [ "$1" != windows ] || windows_named=1 ;;
    *) echo "unknown phase '$1'; one of: ${phases[*]}" >&2; exit 2 ;;
  esac
fi

./scripts/setup.sh
for phase in "${phases[@]}"; do
  echo "== $phase"
  "phase_$phase"
done
