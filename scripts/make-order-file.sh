#!/usr/bin/env bash
# make-order-file.sh [RELEASE_EXECUTABLE]
#
# Regenerates scripts/startup-order.txt, the order in which the release link
# lays out functions: those that start-up and the first calls run, so that
# they share as few code pages as possible. It profiles the release
# executable (default build-release/terraform-provider-marlock-rvo; x86-64)
# under callgrind while the normal build's benchmarks drive it as Terraform
# does: start, handshake and GetSchema (plugin_startup_bench), then
# configure, plan, create, read and delete of a rule (rule_ops_bench). The
# functions start-up runs come first, then those only the later calls run,
# each group sorted by name so that the file changes only when a group does.
#
# Needs valgrind and the normal build's benchmarks (build/, or BENCH_BUILD).
# Rebuild the release afterwards: ./scripts/build-release.sh
set -euo pipefail
cd "$(dirname "$0")/.."
binary=$(realpath "${1:-build-release/terraform-provider-marlock-rvo}")
bench=${BENCH_BUILD:-build}
out=scripts/startup-order.txt
command -v valgrind >/dev/null || { echo "make-order-file.sh: needs valgrind" >&2; exit 1; }
for b in plugin_startup_bench rule_ops_bench; do
  [ -x "$bench/bench/$b" ] || { echo "make-order-file.sh: build $bench/bench/$b first" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The benchmarks start this in the provider's place; it profiles into $1.
wrap_provider() {
  mkdir -p "$1"
  cat >"$work/provider" <<SCRIPT
#!/bin/sh
exec valgrind --tool=callgrind --demangle=no --compress-strings=no --compress-pos=no \
  --callgrind-out-file="$1/profile.\$\$" "$binary" "\$@"
SCRIPT
  chmod +x "$work/provider"
}

# Every function a profile names ran (fn= as caller, cfn= as callee). Keep
# only plain symbol names: callgrind marks recursion levels with '2 and
# names code without a symbol by its address.
functions() {
  sed -n 's/^c\?fn=//p' "$@" |
    sed "s/'[0-9]*\$//" |
    grep -E '^[A-Za-z_][A-Za-z0-9_.$]*$' |
    LC_ALL=C sort -u
}
wrap_provider "$work/startup"
"$bench/bench/plugin_startup_bench" "$work/provider" - 1 >/dev/null
wrap_provider "$work/calls"
"$bench/bench/rule_ops_bench" "$work/provider" 3 >/dev/null
functions "$work"/startup/profile.* >"$work/startup.txt"
functions "$work"/calls/profile.* >"$work/calls.txt"
{
  cat "$work/startup.txt"
  LC_ALL=C comm -13 "$work/startup.txt" "$work/calls.txt"
} >"$out.new"
mv "$out.new" "$out"
echo "$out: $(wc -l <"$out") functions"
