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

case "${1:-}" in
  "")
    packages=(
      build-essential cmake ninja-build ccache pkg-config
      libgrpc++-dev protobuf-compiler-grpc libprotobuf-dev protobuf-compiler
      libssl-dev libcurl4-openssl-dev nlohmann-json3-dev libtomlplusplus-dev
      libmsgpack-cxx-dev libcpp-httplib-dev libgtest-dev libgmock-dev zlib1g-dev
      clang libclang-rt-14-dev lld valgrind
      zip unzip gnupg
    )
    ;;
  arm64)
    # The -dev packages are "Multi-Arch: same": their versions must equal the
    # build machine's, which installing both in one go lets apt arrange.
    if ! dpkg --print-foreign-architectures | grep -qx arm64; then
      $sudo dpkg --add-architecture arm64
      $sudo apt-get update -qq
    fi
    packages=(
      g++-aarch64-linux-gnu qemu-user libc6:arm64
      libgrpc++-dev:arm64 libprotobuf-dev:arm64 libssl-dev:arm64 zlib1g-dev:arm64
      libgrpc++-dev libprotobuf-dev libssl-dev zlib1g-dev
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
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
