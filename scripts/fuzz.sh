#!/usr/bin/env bash
# Builds the libFuzzer targets of the input decoders (a small clang build of
# their own, in build-fuzz) and runs each for SECONDS (default 10), starting
# from its seed corpus in fuzz/corpus. New inputs found go to a scratch
# directory, not into the repository; a crash leaves its input in build-fuzz
# and fails the script.
#
#   scripts/fuzz.sh [SECONDS] [TARGET...]     e.g. scripts/fuzz.sh 600 fuzz_type
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-10}
shift || true
targets=("$@")
if ((${#targets[@]} == 0)); then
  targets=(fuzz_msgpack_value fuzz_json_value fuzz_type fuzz_number fuzz_service_answer
           fuzz_filter_text)
fi

cmake -S . -B build-fuzz -G Ninja -DPROVIDER_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DPROVIDER_WERROR="${PROVIDER_WERROR:-OFF}" \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build build-fuzz -j "${JOBS:-2}" --target "${targets[@]}"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
for target in "${targets[@]}"; do
  echo "== $target: ${seconds}s"
  mkdir -p "$scratch/$target"
  # Inputs up to 64 KiB reach every nesting limit; leaks are
  # reported, as the decoders must free everything they build.
  rc=0
  (cd build-fuzz && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    "fuzz/$target" -max_total_time="$seconds" -max_len=65536 -rss_limit_mb=2048 \
    -print_final_stats=1 "$scratch/$target" "../fuzz/corpus/$target") >"$scratch/$target.log" 2>&1 || rc=$?
  if ((rc != 0)); then
    tail -n 60 "$scratch/$target.log"
    echo "$target failed (exit $rc)" >&2
    exit "$rc"
  fi
  grep -E '^(#[0-9]+ +DONE|stat::number_of_executed_units|stat::peak_rss_mb)' "$scratch/$target.log" || true
done
