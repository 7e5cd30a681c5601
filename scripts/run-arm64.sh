#!/usr/bin/env bash
# run-arm64.sh EXECUTABLE [ARGS...]
#
# Runs a Linux ARM64 executable on this machine under qemu-user, with the
# arm64 C library of Debian's multiarch packages (libc6:arm64, which the
# arm64 -dev packages bring). qemu-aarch64 is called directly since binfmt
# handlers are not set up everywhere.
#
# The loader and the C library must come from the same package: the cross
# toolchain's sysroot (/usr/aarch64-linux-gnu, libc6-arm64-cross) may hold an
# older Debian revision, and its loader with the multiarch libc.so.6 (which
# the loader finds through /etc/ld.so.cache) hangs in the first
# pthread_create. With the root as prefix, both are the multiarch ones.
exec qemu-aarch64 -L / "$@"
