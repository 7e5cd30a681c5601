#!/usr/bin/env bash
# check-c-library-only.sh EXECUTABLE TRIPLET LOADER
#
# Fails unless EXECUTABLE is an ELF file for TRIPLET's machine whose only
# dynamic dependencies are the C library's own parts and whose interpreter is
# LOADER. Reads the ELF headers instead of running ldd, so that it also checks
# executables for another architecture.
set -euo pipefail
binary=$1 triplet=$2 loader=$3

case "$triplet" in
  x86_64-linux-gnu) machine="Advanced Micro Devices X86-64" ;;
  aarch64-linux-gnu) machine="AArch64" ;;
  *) echo "unknown triplet $triplet" >&2; exit 2 ;;
esac

header=$(readelf -h "$binary")
if ! grep -q "Machine: *$machine\$" <<<"$header"; then
  echo "$binary is not built for $machine:" >&2
  grep 'Machine:' <<<"$header" >&2
  exit 1
fi
interpreter=$(readelf -l "$binary" | sed -n 's/.*\[Requesting program interpreter: \(.*\)\]/\1/p')
if [ "$interpreter" != "$loader" ]; then
  echo "$binary asks for the interpreter '$interpreter' instead of $loader" >&2
  exit 1
fi
needed=$(readelf -d "$binary" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
if [ -z "$needed" ]; then
  echo "$binary names no shared libraries: readelf found no NEEDED entries" >&2
  exit 1
fi
unexpected=$(grep -Ev '^(lib(c|m|dl|pthread|rt)\.so\.[0-9]+|ld-linux-(x86-64|aarch64)\.so\.[12])$' \
  <<<"$needed" || true)
if [ -n "$unexpected" ]; then
  echo "$binary links shared libraries beyond the C library:" >&2
  echo "$unexpected" >&2
  exit 1
fi
echo "$binary ($machine) needs only: $(tr '\n' ' ' <<<"$needed")"
