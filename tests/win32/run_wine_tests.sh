#!/bin/sh
# Cross-builds Kly4qzt.dll (mingw-w64, i686) with its Windows tests, klycam.exe and the VIDezodar
# viewer, builds the host half of the byte comparison, and runs the Windows test
# program under Wine, inside Xvfb for the window tests; then the 64-bit DLL (x86_64, the
# camera on WinUSB only) with its tests under a 64-bit prefix.
#   tests/win32/run_wine_tests.sh
# Build folders: build-win32 and build-win64 (cross) and build-win32host (host scenario),
# beside the sources unless KLY_WIN32_BUILD / KLY_WIN64_BUILD / KLY_WIN32_HOST_BUILD say
# otherwise. Needs g++-mingw-w64-i686, g++-mingw-w64-x86-64, wine, wine32:i386, wine64,
# xvfb and xauth (scripts/install-deps.sh --all).
set -eu
here=$(cd "$(dirname "$0")/../.." && pwd)
cross=${KLY_WIN32_BUILD:-$here/build-win32}
host=${KLY_WIN32_HOST_BUILD:-$here/build-win32host}
cross64=${KLY_WIN64_BUILD:-$here/build-win64}
jobs=$(nproc 2>/dev/null || echo 2)

echo "-- cross build: Kly4qzt.dll, win32_tests.exe, VIDezodar.exe, klycam.exe"
cmake -S "$here" -B "$cross" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$here/cmake/toolchain-i686-mingw.cmake" >/dev/null
cmake --build "$cross" -j "$jobs" --target kly4qzt win32_tests videzodar_win klycam_win winusb_stand_in \
  camera_injection

dll="$cross/bin/Kly4qzt.dll"
echo "-- $(basename "$dll"): exports and imported DLLs"
i686-w64-mingw32-objdump -p "$dll" |
  sed -n -e '/^\[Ordinal\/Name Pointer\] Table/,/^$/p' -e '/DLL Name:/p'

# Each run has temporary folders of its own, on the host and under Wine: the library
# keeps its thumbnail cache there, and another program using the library at the same
# time would otherwise change what the scenario reads from the camera.
scratch=$(mktemp -d "${TMPDIR:-/tmp}/kly-win32-run.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
mkdir "$scratch/host" "$scratch/wine"

echo "-- host build: the same scenario on the sample camera"
cmake -S "$here/tests/win32/host" -B "$host" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$host" -j "$jobs" --target host_scenario
rm -rf "$host/scenario-host"
TMPDIR="$scratch/host" "$host/host_scenario" "$host/scenario_camera.img" "$host/scenario-host"

echo "-- Windows tests under Wine"
WINEPREFIX="$cross/wineprefix"
WINEDEBUG=-all
# winusb=n: the stand-in winusb.dll below, not Wine's own (which aborts on Initialize).
WINEDLLOVERRIDES="mscoree,mshtml=;winusb=n"
export WINEPREFIX WINEDEBUG WINEDLLOVERRIDES
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  wineboot -i >/dev/null 2>&1 || true
  wineserver -w
fi
# The system folder of 32-bit programs: syswow64 in a 64-bit prefix.
system32="$WINEPREFIX/drive_c/windows/system32"
[ -d "$WINEPREFIX/drive_c/windows/syswow64" ] && system32="$WINEPREFIX/drive_c/windows/syswow64"
cp "$cross/bin/winusb.dll" "$system32/winusb.dll"
KLY_WINUSB_STAND_IN=1
export KLY_WINUSB_STAND_IN
# Wine's drive Z: is the Unix root. (Not winepath: a Wine process started outside Xvfb
# would leave the session's desktop without a display.)
windows_path() { printf 'Z:%s' "$1" | tr / '\\'; }
KLY_SCENARIO_IMAGE=$(windows_path "$host/scenario_camera.img")
KLY_SCENARIO_HOST=$(windows_path "$host/scenario-host")
KLY_TEST_TEMP=$(windows_path "$scratch/wine")
export KLY_SCENARIO_IMAGE KLY_SCENARIO_HOST KLY_TEST_TEMP
status=0
xvfb-run -a wine "$cross/bin/win32_tests.exe" || status=$?
wineserver -w

echo "-- benchmark: the WinUSB route on the timed link, every file (docs/benchmarks.md)"
wine "$cross/bin/win32_tests.exe" --child-winusb_link_bench "$KLY_SCENARIO_IMAGE" \
  "$KLY_TEST_TEMP" || status=$?
wineserver -w

echo "-- cross build: the 64-bit Kly4qzt.dll, win32_tests.exe, klycam.exe"
cmake -S "$here" -B "$cross64" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$here/cmake/toolchain-x86_64-mingw.cmake" >/dev/null
cmake --build "$cross64" -j "$jobs" --target kly4qzt win32_tests videzodar_win klycam_win \
  winusb_stand_in
echo "-- the release zip, unpacked; its klycam.exe on the emulated camera"
KLY_WIN32_BUILD="$cross" KLY_WIN64_BUILD="$cross64" "$here/scripts/make-windows-release.sh" \
  "$scratch/release" >/dev/null
mkdir "$scratch/unpacked"
(cd "$scratch/unpacked" && unzip -q "$scratch"/release/Kly4qzt-*-windows.zip)
release=$(echo "$scratch"/unpacked/Kly4qzt-*-windows)
for f in GUIDE.txt driver/kly4qzt-winusb.inf include/kly4qzt/kly4qzt.h \
  x86/Kly4qzt.dll x86/Kly4qzt.lib x86/klycam.exe x86/VIDezodar.exe \
  x64/Kly4qzt.dll x64/Kly4qzt.lib x64/klycam.exe x64/VIDezodar.exe; do
  [ -f "$release/$f" ] || { echo "the release has no $f"; status=1; }
done
# The DLLs shipped are the ones tested here.
cmp "$release/x86/Kly4qzt.dll" "$cross/bin/Kly4qzt.dll" || status=1
cmp "$release/x64/Kly4qzt.dll" "$cross64/bin/Kly4qzt.dll" || status=1
KLY_RELEASE_KLYCAM=$(windows_path "$release/x86/klycam.exe")
export KLY_RELEASE_KLYCAM
xvfb-run -a wine "$cross/bin/win32_tests.exe" ReleaseKlycam || status=$?
wineserver -w

echo "-- 64-bit tests under Wine: the DLL's tables, and the camera on WinUSB"
WINEPREFIX="$cross64/wineprefix"
WINEARCH=win64
export WINEPREFIX WINEARCH
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  wineboot -i >/dev/null 2>&1 || true
  wineserver -w
fi
cp "$cross64/bin/winusb.dll" "$WINEPREFIX/drive_c/windows/system32/winusb.dll"
xvfb-run -a wine "$cross64/bin/win32_tests.exe" \
  "ExportTable,DllImportsOnly,DeviceCallsAndSleep,EachLoad,WinUsb,LastingNames" || status=$?
wine "$release/x64/klycam.exe" --version || status=$?
wineserver -w
exit "$status"
