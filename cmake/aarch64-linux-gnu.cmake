# Cross-building for Linux on ARM64 with Debian's multiarch packages: the
# aarch64 cross compiler, and the arm64 architecture's -dev packages, which
# install beside the build machine's own under /usr/lib/aarch64-linux-gnu.
# Programs that run during the build (protoc, grpc_cpp_plugin) stay the
# build machine's.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)
set(PKG_CONFIG_EXECUTABLE aarch64-linux-gnu-pkg-config CACHE FILEPATH "pkg-config for arm64")

set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
# The build machine's libraries and headers sit beside the arm64 ones; a
# package's own search hints could still lead there, and an x86-64 library
# would only fail at link time.
set(CMAKE_IGNORE_PATH /usr/lib/x86_64-linux-gnu /lib/x86_64-linux-gnu
    /usr/include/x86_64-linux-gnu)
