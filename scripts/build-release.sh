#!/usr/bin/env bash
# build-release.sh [amd64|arm64]
#
# Builds the release executable for Linux on x86-64 (build-release/, the
# default) or ARM64 (build-release-arm64/, cross-built with Debian's
# multiarch packages), fully static, and checks that it depends on nothing
# but the kernel and that it runs (the ARM64 one under qemu-user).
#
# libcurl is built here from the distribution's own source package, reduced
# to OpenSSL, zlib and c-ares: the distribution's static archive needs
# GSSAPI, SASL and PKCS#11 libraries that ship no archives, and resolves
# names through the C library, which a static executable can do only with
# the name-service modules of the very C library it was built with. c-ares
# reads /etc/hosts and /etc/resolv.conf itself. No default trust store is
# built in: the provider looks for the distribution's own
# (pkg/client/trust_store.h).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
arch=${1:-amd64}
jobs=${JOBS:-2}

case "$arch" in
  amd64)
    out=$root/build-release
    triplet=x86_64-linux-gnu
    cmake_cross=()
    curl_cross=()
    run=()
    ;;
  arm64)
    out=$root/build-release-arm64
    triplet=aarch64-linux-gnu
    cmake_cross=(-DCMAKE_TOOLCHAIN_FILE="$root/cmake/aarch64-linux-gnu.cmake")
    curl_cross=(--host=aarch64-linux-gnu CC=aarch64-linux-gnu-gcc
                PKG_CONFIG=aarch64-linux-gnu-pkg-config)
    run=("$root/scripts/run-arm64.sh")
    ;;
  *)
    echo "usage: $0 [amd64|arm64]" >&2
    exit 2
    ;;
esac

./scripts/setup.sh
[ "$arch" = amd64 ] || ./scripts/setup.sh "$arch"
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"

curl_prefix=$out/curl
curl_options=(
  --disable-shared --enable-static
  --with-openssl --with-zlib --enable-ares --disable-netrc
  --without-ca-bundle --without-ca-path --without-ca-fallback
  --disable-ldap --disable-ldaps --disable-rtsp
  --disable-dict --disable-telnet --disable-tftp --disable-pop3 --disable-imap
  --disable-smb --disable-smtp --disable-gopher --disable-mqtt --disable-manual
  --without-libpsl --without-libidn2 --without-nghttp2 --without-nghttp3
  --without-ngtcp2 --without-brotli --without-zstd --without-librtmp
  --without-libssh2 --without-libssh --without-gssapi --without-libgsasl
)
# A libcurl configured otherwise (an older checkout's) is built again.
curl_stamp="${curl_options[*]} ${curl_cross[*]+${curl_cross[*]}}"
if [ ! -f "$curl_prefix/lib/libcurl.a" ] ||
  [ "$(cat "$curl_prefix/configure-options" 2>/dev/null)" != "$curl_stamp" ]; then
  rm -rf "$curl_prefix"
  # Source packages come from the same mirrors and suites as the binaries.
  src_list=/etc/apt/sources.list.d/provider-release-src.sources
  if [ ! -f "$src_list" ]; then
    sed 's/^Types: deb$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources | $sudo tee "$src_list" >/dev/null
    $sudo apt-get update -qq
  fi
  missing=()
  for p in dpkg-dev zlib1g-dev libc-ares-dev make perl; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  if ((${#missing[@]})); then
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
  fi

  rm -rf "$out/curl-src"
  mkdir -p "$out/curl-src"
  (cd "$out/curl-src" && apt-get source -qq curl >/dev/null)
  src=$(find "$out/curl-src" -mindepth 1 -maxdepth 1 -type d -name 'curl-*' | head -n 1)
  (
    cd "$src"
    ./configure --quiet --prefix="$curl_prefix" "${curl_options[@]}" \
      ${curl_cross[@]+"${curl_cross[@]}"}
    make -s -j "$jobs" -C lib
    make -s -C lib install
    make -s -C include install
  )
  printf '%s\n' "$curl_stamp" >"$curl_prefix/configure-options"
fi

cmake -S . -B "$out" -G Ninja \
  ${cmake_cross[@]+"${cmake_cross[@]}"} \
  -DCMAKE_BUILD_TYPE=Release \
  -DPROVIDER_WERROR="${PROVIDER_WERROR:-OFF}" \
  -DPROVIDER_STATIC=ON \
  -DPROVIDER_BUILD_TESTS=OFF \
  -DPROVIDER_BUILD_BENCHMARKS=OFF \
  -DPROVIDER_BUILD_TOOLS=OFF \
  -DCURL_NO_CURL_CMAKE=ON \
  -DCURL_INCLUDE_DIR="$curl_prefix/include" \
  -DCURL_LIBRARY="$curl_prefix/lib/libcurl.a" >/dev/null
cmake --build "$out" -j "$jobs" --target terraform-provider-marlock-rvo
binary=$out/terraform-provider-marlock-rvo

./scripts/check-static.sh "$binary" "$triplet"
# It runs: started outside Terraform it refuses with status 1.
set +e
${run[@]+"${run[@]}"} "$binary" >/dev/null 2>&1
status=$?
set -e
if [ "$status" -ne 1 ]; then
  echo "release executable ($arch) ended with status $status instead of 1" >&2
  exit 1
fi
ls -l "$binary"
