#!/usr/bin/env bash
# check-static.sh EXECUTABLE TRIPLET
#
# Fails unless EXECUTABLE is an ELF executable for TRIPLET's machine that
# depends on nothing of the machine it runs on but the kernel: no program
# interpreter (dynamic loader), no dynamic section naming a shared library.
# Reads the ELF headers instead of running ldd, so that it also checks
# executables for another architecture.
set -euo pipefail
binary=$1 triplet=$2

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
type=$(sed -n 's/^ *Type: *\([A-Z]*\).*/\1/p' <<<"$header")
case "$type" in
  EXEC | DYN) ;;
  *) echo "$binary is not an executable (ELF type $type)" >&2; exit 1 ;;
esac
program_headers=$(readelf -lW "$binary")
if grep -q 'INTERP' <<<"$program_headers"; then
  echo "$binary asks for a program interpreter:" >&2
  grep -A1 'INTERP' <<<"$program_headers" >&2
  exit 1
fi
needed=$(readelf -dW "$binary" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
if [ -n "$needed" ]; then
  echo "$binary needs shared libraries:" >&2
  echo "$needed" >&2
  exit 1
fi
# The header lines themselves, as the proof.
echo "$binary ($machine, ELF type $type): no program interpreter, no needed library"
