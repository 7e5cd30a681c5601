#!/usr/bin/env bash
# build-windows-deps.sh [--if-built | --if-packed | --pack DIR]
#
# Cross-builds, for windows_amd64 with MinGW-w64 (posix threads), the
# libraries the provider links and Debian ships no MinGW builds of: zlib,
# OpenSSL, c-ares, abseil, RE2, protobuf, gRPC and libcurl, each from
# Debian's own source package, static and Release. They go into a prefix
# outside the clone, named after a hash of the source versions, the compiler
# version and the recipe revision below, so later runs (and other clones)
# reuse it while none of these change. Each library is stamped when
# installed, so an interrupted run resumes with the next one. Prints the
# prefix on its last line.
#
# Building takes an hour or more on two cores, so a prefix built elsewhere
# may be supplied packed: when the prefix is missing and the archive
# directory (WINDOWS_DEPS_ARCHIVES, by default shared/windows-deps beside the
# clone, i.e. ../shared/windows-deps from its root) holds <hash>.tar.xz with
# a <hash>.sha256 that verifies it, that is unpacked into the cache instead
# of building. Which of the three happened (reused, unpacked, built) is said
# on standard error.
#
#   --if-built   only tells: the prefix and status 0 when it is complete,
#                status 1 otherwise; installs and builds nothing
#   --if-packed  reuses the prefix or unpacks a matching archive, but never
#                builds: status 1, with the reason, when neither is there
#                (at once, installing nothing, when the archive directory
#                holds no archive at all)
#
# An archive named after this fingerprint that cannot be used (its checksum
# does not verify, it does not unpack, or it holds another fingerprint or an
# incomplete prefix) ends any mode but --if-built with status 4, never with
# the status of a missing archive: somebody packed it for this very
# fingerprint, so a skip would hide a broken archive, and a build would
# spend an hour beside it.
#   --pack DIR   writes <hash>.tar.xz and <hash>.sha256 of the complete
#                prefix into DIR, the same bytes for the same tree, for a new
#                archive once the hash has changed
#
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
jobs=${JOBS:-2}
. "$here/lib/debian-source.sh"

usage() {
  echo "usage: $0 [--if-built | --if-packed | --pack DIR]" >&2
  exit 2
}
mode=build
case $# in
  0) ;;
  1) case $1 in --if-built) mode=if_built ;; --if-packed) mode=if_packed ;; *) usage ;; esac ;;
  2) [ "$1" = --pack ] && [ -n "$2" ] || usage; mode=pack; pack_dir=$2 ;;
  *) usage ;;
esac
if_built=false
[ $mode != if_built ] || if_built=true

archives=${WINDOWS_DEPS_ARCHIVES:-$root/../shared/windows-deps}
if [ $mode = if_packed ] && ! compgen -G "$archives/*.tar.xz" >/dev/null; then
  echo "Windows dependencies: no packed prefix at all in $archives" \
       "(set WINDOWS_DEPS_ARCHIVES to use another directory)" >&2
  exit 1
fi

host=x86_64-w64-mingw32
if $if_built; then
  command -v $host-g++-posix >/dev/null && [ -f /etc/apt/sources.list.d/provider-release-src.sources ] ||
    exit 1
else
  # Status 3 when installing fails, so that --if-packed's callers tell a
  # broken machine from a missing archive (status 1). The helper runs in a
  # shell of its own, where set -e holds although it is called in a list.
  "$here/setup.sh" windows >&2 || exit 3
  bash -c 'set -euo pipefail; . "$1"; debian_source_enable' _ "$here/lib/debian-source.sh" >&2 ||
    exit 3
fi

toolchain=$root/cmake/x86_64-w64-mingw32.cmake
packages=(zlib openssl c-ares abseil re2 protobuf grpc curl)
# Raise when a change below alters what is built.
recipe=1

# A version that cannot be read would give a hash that matches nothing, and
# a build or an archive named after it.
fingerprint=
for p in "${packages[@]}"; do
  version=$(debian_source_version "$p")
  if [ -z "$version" ]; then
    echo "no Debian source version of $p: are the deb-src entries there?" >&2
    $if_built && exit 1
    exit 3
  fi
  fingerprint+="$p $version"$'\n'
done
fingerprint+="recipe $recipe"$'\n'$($host-g++-posix -dumpfullversion)
hash=$(printf '%s\n' "$fingerprint" | sha256sum | cut -c1-16)
cache=${XDG_CACHE_HOME:-$HOME/.cache}/terraform-provider-windows-deps
prefix=$cache/$hash

# Packs the complete prefix into $pack_dir. Names sorted, owners, times and
# permission bits fixed, and xz in its multi-threaded format with a fixed
# thread count (its blocks depend on the preset alone, not on the cores), so
# that the same tree gives the same archive on any machine.
pack() {
  if [ ! -f "$prefix/.complete" ]; then
    echo "no complete prefix to pack for this fingerprint ($hash): build it first" >&2
    exit 1
  fi
  mkdir -p "$pack_dir"
  local dir
  dir=$(cd "$pack_dir" && pwd)
  tar --create --format=gnu --sort=name --owner=0 --group=0 --numeric-owner --mtime=@0 \
      --mode=u+rwX,go=rX -C "$cache" "$hash" | xz -6 -T2 >"$dir/$hash.tar.xz.part"
  mv "$dir/$hash.tar.xz.part" "$dir/$hash.tar.xz"
  (cd "$dir" && sha256sum "$hash.tar.xz" >"$hash.sha256")
  echo "Windows dependencies: packed $prefix into $dir/$hash.tar.xz" >&2
  cat "$dir/$hash.sha256" >&2
}

# Unpacks the archive of this fingerprint into the cache. Status 1, saying
# why, when there is none; status 4, saying why, when its checksum does not
# verify, or what it holds is not a complete prefix of this very fingerprint
# (the hash is short; the fingerprint itself is compared too).
unpack() {
  local archive=$archives/$hash.tar.xz sums=$archives/$hash.sha256 expected actual tmp
  local started=$SECONDS
  if [ ! -f "$archive" ] || [ ! -f "$sums" ]; then
    echo "Windows dependencies: no packed prefix for this fingerprint ($hash) in $archives" >&2
    return 1
  fi
  expected=$(awk -v f="$hash.tar.xz" '$2 == f || $2 == "*" f {print $1}' "$sums")
  actual=$(sha256sum <"$archive" | cut -d' ' -f1)
  if [ "$expected" != "$actual" ]; then
    echo "Windows dependencies: $archive does not match the checksum in $sums; not used" >&2
    return 4
  fi
  mkdir -p "$cache" && tmp=$(mktemp -d "$cache/unpack-$hash.XXXXXX") || return 4
  if ! tar --extract --xz --no-same-owner -f "$archive" -C "$tmp" ||
     [ "$(ls -A "$tmp")" != "$hash" ] || [ ! -f "$tmp/$hash/.complete" ] ||
     [ "$(cat "$tmp/$hash/.fingerprint" 2>/dev/null)" != "$fingerprint" ]; then
    rm -rf "$tmp"
    echo "Windows dependencies: $archive is not a complete prefix of this fingerprint; not used" >&2
    return 4
  fi
  # A build interrupted here before leaves a partial prefix and its work
  # directory; the archive replaces both.
  # (Called as a condition, this function does not stop at a failed command
  # by itself.)
  rm -rf "$prefix" "$cache/work-$hash" && mv "$tmp/$hash" "$prefix" && rmdir "$tmp" || return 4
  echo "Windows dependencies: unpacked $archive (checksum verified) into $prefix" \
       "in $((SECONDS - started)) s, not built" >&2
}

if [ $mode = pack ]; then
  pack
  exit 0
fi
if [ -f "$prefix/.complete" ]; then
  $if_built || echo "Windows dependencies: reusing $prefix" >&2
  echo "$prefix"
  exit 0
fi
$if_built && exit 1
unpacked=0
unpack || unpacked=$?
if ((unpacked == 0)); then
  echo "$prefix"
  exit 0
fi
if ((unpacked != 1)); then
  echo "Windows dependencies: remove or replace the archive of $hash in $archives" >&2
  exit "$unpacked"
fi
if [ $mode = if_packed ]; then
  exit 1
fi
echo "Windows dependencies: building them from source into $prefix" \
     "(an hour or more on two cores)" >&2
mkdir -p "$prefix/lib" "$prefix/include" "$prefix/.stamps"
printf '%s\n' "$fingerprint" >"$prefix/.fingerprint"
work=$cache/work-$hash
mkdir -p "$work"
launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi

step() {  # step NAME: true when NAME still has to be built
  [ ! -f "$prefix/.stamps/$1" ] || return 1
  echo "== $1 ($(date -u +%T))" >&2
  step_started=$SECONDS
}
done_step() {
  echo "== $1 built in $((SECONDS - step_started)) s" >&2
  touch "$prefix/.stamps/$1"
  rm -rf "$work/$1"
}
cmake_build() {  # cmake_build NAME SOURCE_DIR [cmake args...]: configure, build, install
  local name=$1 src=$2
  shift 2
  cmake -S "$src" -B "$work/$name/build" -G Ninja --log-level=WARNING \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DWINDOWS_DEPS_PREFIX="$prefix" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_INSTALL_LIBDIR=lib \
    -DBUILD_SHARED_LIBS=OFF -DBUILD_TESTING=OFF -DCMAKE_POSITION_INDEPENDENT_CODE=OFF \
    ${launcher[@]+"${launcher[@]}"} "$@" >&2
}
fetch() { debian_source_fetch "$1" "$work/$1/src"; }

if step zlib; then
  src=$(fetch zlib)
  # Debian's source leaves out zlib's Windows makefiles; the library is its
  # top-level C files.
  (
    cd "$src"
    for f in adler32 compress crc32 deflate gzclose gzlib gzread gzwrite infback inffast \
             inflate inftrees trees uncompr zutil; do
      $host-gcc-posix -O2 -c "$f.c" -o "$f.o"
    done
    $host-ar rcs libz.a ./*.o
  )
  install -m 644 "$src/libz.a" "$prefix/lib/"
  install -m 644 "$src/zlib.h" "$src/zconf.h" "$prefix/include/"
  done_step zlib
fi

if step openssl; then
  src=$(fetch openssl)
  (
    cd "$src"
    ./Configure mingw64 no-shared no-tests no-module --prefix="$prefix" --libdir=lib \
      --openssldir="C:/ProgramData/terraform-provider-marlock-rvo/ssl" \
      CC=$host-gcc-posix CXX=$host-g++-posix AR=$host-ar RANLIB=$host-ranlib RC=$host-windres >&2
    make -s -j "$jobs" build_libs >&2
    make -s install_dev >&2
  )
  done_step openssl
fi

if step c-ares; then
  src=$(fetch c-ares)
  # Debian's fix of CVE-2023-31130 uses INADDRSZ, which only POSIX systems'
  # <arpa/nameser.h> defines.
  cmake_build c-ares "$src" -DCARES_STATIC=ON -DCARES_SHARED=OFF -DCARES_BUILD_TOOLS=OFF \
    -DCARES_BUILD_TESTS=OFF -DCMAKE_C_FLAGS=-DINADDRSZ=4
  cmake --build "$work/c-ares/build" -j "$jobs" >&2
  cmake --install "$work/c-ares/build" >&2
  done_step c-ares
fi

if step abseil; then
  src=$(fetch abseil)
  cmake_build abseil "$src" -DCMAKE_CXX_STANDARD=17 -DABSL_PROPAGATE_CXX_STD=ON \
    -DABSL_ENABLE_INSTALL=ON -DABSL_BUILD_TESTING=OFF
  cmake --build "$work/abseil/build" -j "$jobs" >&2
  cmake --install "$work/abseil/build" >&2
  done_step abseil
fi

if step re2; then
  src=$(fetch re2)
  # Debian's source leaves out the generated tables; they are made again, as
  # Debian's own build does, from the Unicode data of the unicode-data package.
  (
    cd "$src"
    perl re2/make_perl_groups.pl >re2/perl_groups.cc
    python3 re2/make_unicode_casefold.py >re2/unicode_casefold.cc
    python3 re2/make_unicode_groups.py >re2/unicode_groups.cc
  )
  cmake_build re2 "$src" -DRE2_BUILD_TESTING=OFF
  cmake --build "$work/re2/build" -j "$jobs" >&2
  cmake --install "$work/re2/build" >&2
  done_step re2
fi

if step protobuf; then
  src=$(fetch protobuf)
  cmake_build protobuf "$src" -Dprotobuf_BUILD_TESTS=OFF -Dprotobuf_BUILD_PROTOC_BINARIES=OFF \
    -Dprotobuf_BUILD_LIBPROTOC=OFF -Dprotobuf_BUILD_SHARED_LIBS=OFF -Dprotobuf_WITH_ZLIB=OFF \
    -Dprotobuf_BUILD_EXAMPLES=OFF
  cmake --build "$work/protobuf/build" -j "$jobs" >&2
  cmake --install "$work/protobuf/build" >&2
  done_step protobuf
fi

if step grpc; then
  src=$(fetch grpc)
  cmake_build grpc "$src" -DCMAKE_CXX_STANDARD=17 -DgRPC_INSTALL=ON -DgRPC_BUILD_TESTS=OFF \
    -DgRPC_BUILD_CODEGEN=ON -DgRPC_BUILD_CSHARP_EXT=OFF \
    -DgRPC_BUILD_GRPC_CPP_PLUGIN=OFF -DgRPC_BUILD_GRPC_CSHARP_PLUGIN=OFF \
    -DgRPC_BUILD_GRPC_NODE_PLUGIN=OFF -DgRPC_BUILD_GRPC_OBJECTIVE_C_PLUGIN=OFF \
    -DgRPC_BUILD_GRPC_PHP_PLUGIN=OFF -DgRPC_BUILD_GRPC_PYTHON_PLUGIN=OFF \
    -DgRPC_BUILD_GRPC_RUBY_PLUGIN=OFF \
    -DgRPC_ABSL_PROVIDER=package -DgRPC_CARES_PROVIDER=package -DgRPC_PROTOBUF_PROVIDER=package \
    -DgRPC_PROTOBUF_PACKAGE_TYPE=CONFIG -DgRPC_RE2_PROVIDER=package -DgRPC_SSL_PROVIDER=package \
    -DgRPC_ZLIB_PROVIDER=package -DOPENSSL_USE_STATIC_LIBS=ON \
    -D_gRPC_PROTOBUF_WELLKNOWN_INCLUDE_DIR="$prefix/include"
  # (Without protobuf's libprotoc, gRPC does not know where protobuf's own
  # .proto files are, which the reflection service's code generation needs.)
  # Only what the provider links; gRPC's install rules still expect every
  # library it defines, so the unneeded ones (the insecure twins, channelz,
  # ALTS, ...) are installed as empty archives that nothing here links.
  cmake --build "$work/grpc/build" -j "$jobs" --target grpc++ grpc++_reflection >&2
  for target in $(ninja -C "$work/grpc/build" -t targets all |
                  sed -n 's/^\(lib[^/:]*\.a\): .*/\1/p'); do
    [ -f "$work/grpc/build/$target" ] || $host-ar rc "$work/grpc/build/$target"
  done
  cmake --install "$work/grpc/build" >&2
  done_step grpc
fi

if step curl; then
  src=$(fetch curl)
  (
    cd "$src"
    ./configure --quiet --host=$host --prefix="$prefix" --disable-shared --enable-static \
      CC=$host-gcc-posix CPPFLAGS="-I$prefix/include" LDFLAGS="-L$prefix/lib" \
      LIBS="-lcrypt32 -lws2_32 -lbcrypt" \
      --with-openssl="$prefix" --with-zlib="$prefix" --disable-ldap --disable-ldaps \
      --disable-rtsp --disable-dict --disable-telnet --disable-tftp --disable-pop3 \
      --disable-imap --disable-smb --disable-smtp --disable-gopher --disable-mqtt \
      --disable-manual --without-libpsl --without-libidn2 --without-nghttp2 \
      --without-nghttp3 --without-ngtcp2 --without-brotli --without-zstd --without-librtmp \
      --without-libssh2 --without-libssh --without-gssapi --without-libgsasl >&2
    make -s -j "$jobs" -C lib >&2
    make -s -C lib install >&2
    make -s -C include install >&2
  )
  done_step curl
fi

rm -rf "$work"
touch "$prefix/.complete"
echo "$prefix"
