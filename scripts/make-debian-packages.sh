#!/bin/sh
# Builds the Debian packages (libkly4qzt0, libkly4qzt-dev, klycam, libgphoto2-kly4qzt) in a
# build folder of their own (default: build-deb), with Debian's compiler and linker flags,
# and lists them:  scripts/make-debian-packages.sh [BUILD_DIR]
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
build="${1:-$here/build-deb}"
jobs=$(nproc 2>/dev/null || echo 2)
[ "$jobs" -gt 4 ] && jobs=4
"$here/scripts/install-deps.sh" --packages
# Hardening as Debian builds its packages, all of it (bindnow too), and the
# preprocessor's flags as well: CMake reads no CPPFLAGS.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cppflags=$(dpkg-buildflags --get CPPFLAGS)
ldflags=$(dpkg-buildflags --get LDFLAGS)
# Given on the command line, not through CFLAGS and friends, which CMake reads only when
# it first configures a folder.
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=/usr \
  -DKLY_BUILD_TESTS=OFF -DKLY_BUILD_BENCHMARKS=OFF \
  -DCMAKE_C_FLAGS="$(dpkg-buildflags --get CFLAGS) $cppflags" \
  -DCMAKE_CXX_FLAGS="$(dpkg-buildflags --get CXXFLAGS) $cppflags" \
  -DCMAKE_EXE_LINKER_FLAGS="$ldflags" -DCMAKE_SHARED_LINKER_FLAGS="$ldflags" \
  -DCMAKE_MODULE_LINKER_FLAGS="$ldflags" >/dev/null
rm -rf "$build/packages"
cmake --build "$build" -j "$jobs" --target package >/dev/null
ls "$build"/packages/*.deb
