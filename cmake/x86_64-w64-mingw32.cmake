# Cross-building for windows_amd64 with Debian's MinGW-w64 toolchain, the
# posix-threads variant (std::thread and std::mutex need its winpthreads).
# WINDOWS_DEPS_PREFIX lists the prefixes of the cross-built libraries
# (scripts/build-windows-deps.sh) and of the header-only ones
# (scripts/build-windows.sh); only they and the toolchain's own root are
# searched for headers, libraries and packages, never the build machine's.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
set(CMAKE_AR x86_64-w64-mingw32-ar CACHE FILEPATH "")
set(CMAKE_RANLIB x86_64-w64-mingw32-ranlib CACHE FILEPATH "")

list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES WINDOWS_DEPS_PREFIX)
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32 ${WINDOWS_DEPS_PREFIX})
# Programs (protoc, grpc_cpp_plugin) run here, so they come from the build machine.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# The libraries' own CMake packages, where they install one, describe their
# static link dependencies; the find modules do not.
set(CMAKE_FIND_PACKAGE_PREFER_CONFIG ON)
# localtime_r and gmtime_r, which the C runtime offers under this name only.
add_compile_definitions(_POSIX_THREAD_SAFE_FUNCTIONS=200112L)
