#!/usr/bin/env bash
# windows-deps-archives-test.sh: build-windows-deps.sh meets archives of its
# own fingerprint that cannot be used, and must fail rather than skip (status
# 1) or build. Runs the real script from a copy whose helpers are stand-ins:
# setup.sh and the Debian source lookup do nothing but answer, and the MinGW
# compiler on the PATH prints a version, so that no toolchain, package list
# or network is needed. Registered with ctest (scripts_windows_deps_test).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

mkdir -p "$work/scripts/lib" "$work/bin" "$work/archives" "$work/cache"
cp "$root/scripts/build-windows-deps.sh" "$work/scripts/"
printf '#!/bin/sh\nexit 0\n' >"$work/scripts/setup.sh"
cat >"$work/scripts/lib/debian-source.sh" <<'EOF'
debian_source_enable() { :; }
debian_source_version() { echo "1.0-1"; }
EOF
printf '#!/bin/sh\necho 12-posix\n' >"$work/bin/x86_64-w64-mingw32-g++-posix"
chmod +x "$work/scripts/setup.sh" "$work/scripts/build-windows-deps.sh" \
  "$work/bin/x86_64-w64-mingw32-g++-posix"

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# Runs the script with MODE (or none) against the archive directory; sets
# status and err (its standard error).
run() {
  status=0
  err=$(PATH="$work/bin:$PATH" XDG_CACHE_HOME="$work/cache" WINDOWS_DEPS_ARCHIVES="$work/archives" \
        "$work/scripts/build-windows-deps.sh" "$@" 2>&1 >/dev/null) || status=$?
}

expect() {  # expect NAME STATUS TEXT MODE...
  local name=$1 want=$2 text=$3
  shift 3
  run "$@"
  if [ "$status" != "$want" ]; then
    fail "$name: status $status, want $want; output:"$'\n'"$err"
  elif [[ $err != *"$text"* ]]; then
    fail "$name: output lacks \"$text\":"$'\n'"$err"
  fi
  if compgen -G "$work/cache/terraform-provider-windows-deps/*/.complete" >/dev/null; then
    fail "$name: a prefix was left in the cache"
  fi
}

# An archive of another fingerprint only: nothing to unpack, the one skip.
echo garbage >"$work/archives/0000000000000000.tar.xz"
expect "another fingerprint's archive" 1 "no packed prefix for this fingerprint" --if-packed
hash=$(sed -n 's/.*no packed prefix for this fingerprint (\([0-9a-f]*\)).*/\1/p' <<<"$err")
if [ -z "$hash" ]; then
  fail "no hash in: $err"
  exit 1
fi
archive=$work/archives/$hash.tar.xz
sums=$work/archives/$hash.sha256
seal() { (cd "$work/archives" && sha256sum "$hash.tar.xz" >"$hash.sha256"); }

# Garbage whose checksum does not verify.
echo "not an archive" >"$archive"
echo "0000000000000000000000000000000000000000000000000000000000000000  $hash.tar.xz" >"$sums"
expect "checksum mismatch" 4 "does not match the checksum" --if-packed
# A build must not start beside it either (the stand-in helpers would let it).
expect "checksum mismatch, build mode" 4 "does not match the checksum"

# Garbage with a checksum that verifies: not an archive at all.
seal
expect "verified garbage" 4 "is not a complete prefix of this fingerprint" --if-packed

# A real archive of this hash holding another fingerprint.
mkdir -p "$work/pack/$hash"
echo "zlib 0.9" >"$work/pack/$hash/.fingerprint"
touch "$work/pack/$hash/.complete"
tar --create --xz -C "$work/pack" -f "$archive" "$hash"
seal
expect "wrong fingerprint" 4 "is not a complete prefix of this fingerprint" --if-packed

# Without the archive of this hash the skip is back.
rm "$archive" "$sums"
expect "archive removed" 1 "no packed prefix for this fingerprint ($hash)" --if-packed

if ((failures)); then
  echo "$failures failure(s)" >&2
  exit 1
fi
echo "windows-deps archives: all cases passed"
