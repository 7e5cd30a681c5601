#!/usr/bin/env bash
# build-windows.sh
#
# Cross-builds the windows_amd64 executable,
# build-windows/terraform-provider-marlock-rvo.exe, with Debian's MinGW-w64
# toolchain, and checks that it imports only Windows system DLLs.
#
# The first run builds the libraries it links (scripts/build-windows-deps.sh,
# long: gRPC above all) into a prefix outside the clone; later runs reuse
# them and compile only the project. Header-only libraries (nlohmann-json,
# toml++) are the build machine's, used as they are.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
out=$root/build-windows
jobs=${JOBS:-2}
host=x86_64-w64-mingw32

started=$SECONDS
prefix=$(./scripts/build-windows-deps.sh | tail -n 1)
echo "Windows dependencies ready in $((SECONDS - started)) s: $prefix"

# The header-only libraries' headers and CMake package, seen from a prefix of
# their own so that the build machine's other headers stay out of sight.
headers=$out/header-only
rm -rf "$headers"
mkdir -p "$headers/include" "$headers/share/cmake"
ln -s /usr/include/nlohmann /usr/include/toml++ "$headers/include/"
cp -r /usr/share/cmake/nlohmann_json "$headers/share/cmake/"

project_started=$SECONDS
cmake -S . -B "$out" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/$host.cmake" \
  -DWINDOWS_DEPS_PREFIX="$prefix;$headers" \
  -DCMAKE_CXX_STANDARD_INCLUDE_DIRECTORIES="$headers/include" \
  -DCMAKE_BUILD_TYPE=Release \
  -DPROVIDER_WERROR="${PROVIDER_WERROR:-OFF}" \
  -DPROVIDER_BUILD_TESTS=OFF \
  -DPROVIDER_BUILD_BENCHMARKS=OFF \
  -DPROVIDER_BUILD_TOOLS=OFF \
  -DOPENSSL_USE_STATIC_LIBS=ON \
  -DOPENSSL_ROOT_DIR="$prefix" \
  -DCURL_NO_CURL_CMAKE=ON \
  -DCURL_INCLUDE_DIR="$prefix/include" \
  -DCURL_LIBRARY="$prefix/lib/libcurl.a" >/dev/null
cmake --build "$out" -j "$jobs" --target terraform-provider-marlock-rvo fake_provider_plugin \
  framework_plugin_platform_test
exe=$out/terraform-provider-marlock-rvo.exe
echo "Project compiled and linked in $((SECONDS - project_started)) s"

# Only DLLs that every Windows has: the system's own and the C runtime.
imports=$($host-objdump -p "$exe" "$out/framework/plugin/fake_provider_plugin.exe" | sed -n 's/^\s*DLL Name: //p' | sort -u)
echo "Imported DLLs: $(echo $imports)"
unexpected=$(echo "$imports" | grep -viE '^(kernel32|user32|advapi32|ws2_32|crypt32|bcrypt|msvcrt|ntdll|secur32|shell32|ole32|iphlpapi|dbghelp|userenv|rpcrt4|wldap32|normaliz|shlwapi|gdi32)\.dll$' || true)
if [ -n "$unexpected" ]; then
  echo "the executable imports DLLs that are not part of Windows: $unexpected" >&2
  exit 1
fi
ls -l "$exe"
echo "Windows build done in $((SECONDS - started)) s"
