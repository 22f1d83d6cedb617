#!/bin/sh
# The release for Windows users: one zip with both DLLs (32- and 64-bit) and their import
# libraries, the header, klycam.exe and VIDezodar.exe of both widths, the WinUSB INF
# template and the guide.
#   scripts/make-windows-release.sh [output folder]     (default build-release)
# Cross-builds in build-win32 and build-win64 (KLY_WIN32_BUILD / KLY_WIN64_BUILD say
# otherwise). Needs g++-mingw-w64-i686, g++-mingw-w64-x86-64 and zip.
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-$here/build-release}
cross32=${KLY_WIN32_BUILD:-$here/build-win32}
cross64=${KLY_WIN64_BUILD:-$here/build-win64}
jobs=$(nproc 2>/dev/null || echo 2)
version=$(sed -n 's/^project(Kly4qzt VERSION \([0-9.]*\).*/\1/p' "$here/CMakeLists.txt")
name="Kly4qzt-$version-windows"

build() { # folder toolchain
  cmake -S "$here" -B "$1" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$here/cmake/$2" >/dev/null
  cmake --build "$1" -j "$jobs" --target kly4qzt klycam_win videzodar_win
}
build "$cross32" toolchain-i686-mingw.cmake
build "$cross64" toolchain-x86_64-mingw.cmake

mkdir -p "$out"
stage=$(mktemp -d "${TMPDIR:-/tmp}/kly-release.XXXXXX")
trap 'rm -rf "$stage"' EXIT
root="$stage/$name"
mkdir -p "$root/x86" "$root/x64" "$root/include/kly4qzt" "$root/driver"
for width in x86:"$cross32" x64:"$cross64"; do
  folder=${width%%:*}
  build=${width#*:}
  cp "$build/bin/Kly4qzt.dll" "$build/lib/Kly4qzt.lib" "$build/bin/klycam.exe" \
    "$build/bin/VIDezodar.exe" "$root/$folder/"
done
cp "$here/include/kly4qzt/kly4qzt.h" "$root/include/kly4qzt/"
cp "$here/packaging/windows/kly4qzt-winusb.inf" "$root/driver/"
cp "$here/packaging/windows/GUIDE.txt" "$root/"
# Windows' own line ends for the texts a user opens in Notepad.
for t in "$root/GUIDE.txt" "$root/driver/kly4qzt-winusb.inf"; do
  sed 's/$/\r/' "$t" >"$t.crlf" && mv "$t.crlf" "$t"
done
# The same bytes from the same build: the last commit's time (zip keeps no time before
# 1980), sorted names.
when=${SOURCE_DATE_EPOCH:-$(git -C "$here" log -1 --format=%ct 2>/dev/null || echo 315532800)}
find "$root" -exec touch -d "@$when" {} +
rm -f "$out/$name.zip"
(cd "$stage" && find "$name" | LC_ALL=C sort | zip -X -q -D "$out/$name.zip" -@)
echo "$out/$name.zip"
