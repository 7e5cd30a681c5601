#!/usr/bin/env bash
# startup_instructions.sh [PROVIDER_EXECUTABLE [STARTUP_BENCH]]
#
# Counts the instructions the provider executes (callgrind) as Terraform
# starts it: from exec to the handshake line, and from the line to the end
# of the first GetSchema (its TLS handshake and the rest of start-up behind
# the line included; it stops where the server begins to shut down, at the
# host's Shutdown).
# plugin_startup_bench drives the process once; counts do not depend on the
# machine's speed or load, so they compare builds made on different days.
# Defaults: build/terraform-provider-marlock-rvo and
# build/bench/plugin_startup_bench. Needs valgrind.
set -euo pipefail
cd "$(dirname "$0")/.."
binary=$(realpath "${1:-build/terraform-provider-marlock-rvo}")
bench=$(realpath "${2:-build/bench/plugin_startup_bench}")
command -v valgrind >/dev/null || { echo "startup_instructions.sh: needs valgrind" >&2; exit 1; }

work=$(mktemp -d)
trap '[ -n "${KEEP:-}" ] || rm -rf "$work"' EXIT
cat >"$work/provider" <<SCRIPT
#!/bin/sh
exec valgrind --tool=callgrind --callgrind-out-file="$work/profile.%p" \
  --dump-after='framework::plugin::HandshakeLine*' \
  --dump-before='grpc::Server::ShutdownInternal*' \
  "$binary" "\$@" 2>"$work/valgrind.log"
SCRIPT
chmod +x "$work/provider"
"$bench" "$work/provider" - 1 >/dev/null

# Each dump's "summary:" (or "totals:") line holds its instruction count;
# dump 1 ends after the line, dump 2 where Shutdown begins.
count() {
  local file
  file=$(ls "$work"/profile.*."$1" 2>/dev/null | head -n1)
  [ -n "$file" ] || { echo "startup_instructions.sh: no dump $1 (see $work/valgrind.log)" >&2; cat "$work/valgrind.log" >&2; exit 1; }
  awk '/^(summary|totals):/ { print $2; exit }' "$file"
}
to_line=$(count 1)
schema=$(count 2)
printf '%-50s %12s\n' "instructions, exec to the handshake line" "$to_line"
printf '%-50s %12s\n' "instructions, line to the end of the first GetSchema" "$schema"
