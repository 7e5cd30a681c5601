#!/usr/bin/env bash
# check-format-test.sh: check-format.sh judges the C++ files of a clone that
# git tracks and those it does not know yet, and leaves ignored ones alone.
# Runs the real script in a small repository of its own. Registered with
# ctest (scripts_check_format_test); skipped (status 77) without
# clang-format.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
command -v "${CLANG_FORMAT:-clang-format}" >/dev/null || { echo "no clang-format" >&2; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

mkdir -p "$work/scripts" "$work/build"
cp "$root/scripts/check-format.sh" "$work/scripts/"
cp "$root/.clang-format" "$work/"
printf '/build*/\n' >"$work/.gitignore"
git -C "$work" init -q
printf 'int tracked();\n' >"$work/tracked.h"
git -C "$work" add .gitignore .clang-format tracked.h scripts/check-format.sh
# Ignored, and badly formatted: a build tree's generated code.
printf 'int   generated ( ) ;\n' >"$work/build/generated.h"

failures=0
check() {  # check NAME WANT_STATUS TEXT
  local status=0 out
  out=$(bash "$work/scripts/check-format.sh" 2>&1) || status=$?
  if [ "$status" != "$2" ] || [[ $out != *"$3"* ]]; then
    echo "FAIL: $1: status $status (want $2), output lacks \"$3\":"$'\n'"$out" >&2
    failures=$((failures + 1))
  fi
}

check "tracked and formatted, the ignored file left alone" 0 "check-format: ok (1 files)"
printf 'int   fresh ( ) ;\n' >"$work/fresh.cc"
check "a new file not yet added" 1 "not formatted: fresh.cc"
printf 'int fresh();\n' >"$work/fresh.cc"
check "the new file formatted" 0 "check-format: ok (2 files)"

((failures == 0)) || exit 1
echo "check-format: all cases passed"
