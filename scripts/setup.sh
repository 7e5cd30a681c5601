#!/usr/bin/env bash
# setup.sh [arm64|windows]
#
# Installs the Debian packages that the build, the tests and the main job
# need, skipping those already present. Safe to run again. With `arm64`, it
# installs instead what cross-building and running the ARM64 release
# executable needs: the arm64 architecture's -dev packages (beside the build
# machine's own), the aarch64 cross compiler and qemu-user. With `windows`,
# what cross-building the windows_amd64 executable and its libraries
# (scripts/build-windows.sh) and running it under Wine need.
set -euo pipefail

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"

# Another install may hold the package manager's locks (two jobs set up at
# once): wait for it, up to this many seconds, rather than fail.
lock_wait=600
apt_get() {
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout="$lock_wait" "$@"
}
# DPkg::Lock::Timeout covers dpkg's locks, which install takes; update takes
# the package lists' lock instead, on which apt (2.6) does not wait: retry
# while apt says it is held, and fail at once on anything else.
apt_get_update() {
  local deadline=$((SECONDS + lock_wait)) output
  until output=$(apt_get update -qq 2>&1); do
    if ! grep -q 'Could not get lock' <<<"$output" || ((SECONDS >= deadline)); then
      printf '%s\n' "$output" >&2
      return 1
    fi
    sleep 5
  done
  if [ -n "$output" ]; then printf '%s\n' "$output"; fi
}

case "${1:-}" in
  "")
    packages=(
      build-essential cmake ninja-build ccache pkg-config
      libgrpc++-dev protobuf-compiler-grpc libprotobuf-dev protobuf-compiler
      libssl-dev libcurl4-openssl-dev nlohmann-json3-dev libtomlplusplus-dev
      libcpp-httplib-dev libgtest-dev libgmock-dev zlib1g-dev libc-ares-dev
      clang libclang-rt-14-dev lld valgrind clang-format
      zip unzip gnupg strace
    )
    ;;
  arm64)
    # The -dev packages are "Multi-Arch: same": their versions must equal the
    # build machine's, which installing both in one go lets apt arrange.
    if ! dpkg --print-foreign-architectures | grep -qx arm64; then
      $sudo dpkg --add-architecture arm64
      apt_get_update
    fi
    packages=(
      g++-aarch64-linux-gnu qemu-user libc6:arm64
      libgrpc++-dev:arm64 libprotobuf-dev:arm64 libssl-dev:arm64 zlib1g-dev:arm64
      libc-ares-dev:arm64
      libgrpc++-dev libprotobuf-dev libssl-dev zlib1g-dev libc-ares-dev
    )
    ;;
  windows)
    packages=(
      g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix wine64
      cmake ninja-build make perl python3 unicode-data dpkg-dev
      protobuf-compiler protobuf-compiler-grpc
      nlohmann-json3-dev libtomlplusplus-dev zip
    )
    ;;
  *)
    echo "usage: $0 [arm64|windows]" >&2
    exit 2
    ;;
esac

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  apt_get_update
  apt_get install -y -qq --no-install-recommends "${missing[@]}"
fi
