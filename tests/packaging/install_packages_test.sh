#!/bin/sh
# The Debian packages as a user gets them: built (scripts/make-debian-packages.sh),
# checked with lintian, installed on this machine with apt-get, then used with nothing
# of the build on the path and no CAMLIBS: the manual page, klycam from /usr/bin, the
# stock gphoto2 reaching the virtual USB camera through the installed driver with the
# ids that 'klycam setup' wrote, byte for byte what klycam downloads; a program built
# against libkly4qzt-dev with find_package and with pkg-config. Then the packages are
# removed and purged and nothing of them may be left.
#
#   tests/packaging/install_packages_test.sh [BUILD_DIR]
#
# BUILD_DIR (default: build) is a host build with klycam-vcam, the virtual camera.
# Installing changes the machine for everyone on it (a USB id in /etc/kly4qzt/usb.conf
# makes every klycam use the USB camera), so the installed time is kept short and the
# packages, the setting and the udev rule are always taken away on exit. Needs root or
# sudo. A machine that has any of it already is refused, not changed.
set -eu
here=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$here/build}" && pwd)
vcam="$build/tools/klycam_vcam/klycam-vcam"
packages="klycam libgphoto2-kly4qzt libkly4qzt-dev libkly4qzt0"
ids=ffff:4b51  # vendor 0xffff is never assigned; the virtual camera takes any ids
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
driverdir=$(pkg-config --variable=driverdir libgphoto2)
work=$(mktemp -d "${TMPDIR:-/tmp}/kly-packages.XXXXXX")
fail() { echo "FAIL: $*" >&2; exit 1; }
[ -x "$vcam" ] || fail "no klycam-vcam in $build"

echo "-- building the packages"
"$here/scripts/make-debian-packages.sh" "$here/build-deb" >"$work/make.log" 2>&1 ||
  { tail -30 "$work/make.log"; fail "the packages did not build"; }
debs=$(ls "$here"/build-deb/packages/*.deb)
for p in $packages; do
  echo "$debs" | grep -q "/${p}_" || fail "no package $p among: $debs"
done

echo "-- lintian"
# No errors and no warnings; what is overridden is explained in the override file.
# shellcheck disable=SC2086
lintian --fail-on error,warning $debs >"$work/lintian.txt" 2>&1 ||
  { grep -v 'root privileges' "$work/lintian.txt"; fail "lintian found errors or warnings"; }

# What a user's machine holds of us must come from the packages alone.
for p in $packages; do
  ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q installed ||
    fail "$p is installed already; this test would take it away"
done
for f in /etc/kly4qzt /etc/udev/rules.d/70-kly4qzt.rules /usr/bin/klycam "$driverdir/kly4qzt.so"; do
  [ ! -e "$f" ] || fail "$f is there already; this test would change or remove it"
done

cleanup() {
  # shellcheck disable=SC2086
  $SUDO flock /tmp/apt.lock dpkg --purge $packages >/dev/null 2>&1 || true
  $SUDO rm -rf /etc/kly4qzt /etc/udev/rules.d/70-kly4qzt.rules
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

echo "-- installing"
set --
for d in $debs; do set -- "$@" "$d"; done
$SUDO flock /tmp/apt.lock env DEBIAN_FRONTEND=noninteractive \
  apt-get install -y -qq --no-install-recommends "$@" >"$work/apt.log" 2>&1 ||
  { cat "$work/apt.log"; fail "apt-get install failed"; }

# As a user runs things: the system's folders only, a home of its own, no test variables.
mkdir -p "$work/home" "$work/tmp"
user() {
  env -i PATH=/usr/local/bin:/usr/bin:/bin HOME="$work/home" TMPDIR="$work/tmp" LANG=C.UTF-8 "$@"
}

echo "-- the manual page, klycam, the completion"
page=$(user man -w klycam) || fail "man -w klycam finds no page"
[ "$page" = /usr/share/man/man1/klycam.1.gz ] || fail "man -w klycam: $page"
[ "$(user sh -c 'command -v klycam')" = /usr/bin/klycam ] || fail "klycam is not /usr/bin/klycam"
version=$(user klycam --version)
[ "$version" = "klycam $(sed -n 's/^project(Kly4qzt VERSION \([0-9.]*\).*/\1/p' "$here/CMakeLists.txt") (Kly4qzt library)" ] ||
  fail "klycam --version: $version"
user klycam info >"$work/info.txt" || fail "klycam info on the installed sample camera failed"
grep -q "the built-in sample camera" "$work/info.txt" && grep -q "^files *11$" "$work/info.txt" ||
  fail "klycam info: $(cat "$work/info.txt")"
user bash -c '. /usr/share/bash-completion/bash_completion; _completion_loader klycam
  COMP_WORDS=(klycam se); COMP_CWORD=1; COMP_LINE="klycam se"; COMP_POINT=9; _klycam; [ "${COMPREPLY[*]}" = setup ]' ||
  fail "bash does not complete klycam's commands from the installed completion"

echo "-- a consumer of libkly4qzt-dev, with find_package and with pkg-config"
user cmake -S "$here/tests/install/consumer" -B "$work/consumer" -G Ninja >/dev/null &&
  user cmake --build "$work/consumer" >/dev/null || fail "the find_package consumer did not build"
for exe in consumer consumer_static; do
  user "$work/consumer/$exe" >/dev/null || fail "$exe failed"
done
lib=$(ldd "$work/consumer/consumer" | sed -n 's/.*libkly4qzt.so.0 => \([^ ]*\) .*/\1/p')
[ -n "$lib" ] && dpkg -S "$(readlink -f "$lib")" | grep -q '^libkly4qzt0:' ||
  fail "the consumer does not use the packaged library: $(ldd "$work/consumer/consumer")"
# shellcheck disable=SC2046
user cc "$here/tests/install/consumer/main.c" $(user pkg-config --cflags --libs kly4qzt) \
  -o "$work/pkgconfig_consumer" || fail "the pkg-config consumer did not build"
user "$work/pkgconfig_consumer" >/dev/null || fail "the pkg-config consumer failed"

echo "-- klycam setup $ids, then gphoto2 against the virtual camera"
$SUDO env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin klycam setup "$ids" >"$work/setup.txt" ||
  { cat "$work/setup.txt"; fail "klycam setup failed"; }
cat "$work/setup.txt"
grep -qx "$ids" /etc/kly4qzt/usb.conf || fail "usb.conf: $(cat /etc/kly4qzt/usb.conf)"
[ -f /etc/udev/rules.d/70-kly4qzt.rules ] || fail "no udev rule installed"
mkdir -p "$work/gphoto2" "$work/klycam"
# klycam-vcam names the camera in KLY4QZT_USB for its child; taken away here, so that
# the ids come from the system's setting, which setup wrote. The virtual clock counts
# the library's waits in the driver instead of sleeping them (only inside the testbed).
user "$vcam" --usb "$ids" -- env -u KLY4QZT_USB KLY4QZT_VIRTUAL_CLOCK=1 sh -c '
  set -e
  gphoto2 --auto-detect > "$0/detect.txt"
  cd "$0/gphoto2" && gphoto2 --get-all-files > "$0/gphoto2.log"
  klycam --usb get --all -o "$0/klycam" > "$0/klycam.log"' "$work" ||
  fail "gphoto2 or klycam on the virtual camera failed: $(cat "$work"/*.log 2>/dev/null)"
grep -q "^Kly4qzt camera *usb:" "$work/detect.txt" || fail "gphoto2 --auto-detect: $(cat "$work/detect.txt")"
count=$(ls "$work/gphoto2" | wc -l)
[ "$count" -eq 11 ] || fail "gphoto2 got $count files"
diff -r "$work/gphoto2" "$work/klycam" || fail "gphoto2's files differ from klycam's"
echo "gphoto2 --get-all-files: $count files, the same bytes as klycam get --all"

echo "-- removing and purging"
$SUDO flock /tmp/apt.lock dpkg --remove klycam >/dev/null
[ -f /etc/kly4qzt/usb.conf ] || fail "removing klycam (not purging) took its setting away"
# shellcheck disable=SC2086
$SUDO flock /tmp/apt.lock dpkg --purge $packages >/dev/null
for p in $packages; do
  ! dpkg -L "$p" >/dev/null 2>&1 || fail "dpkg still lists the files of $p"
done
for f in /etc/kly4qzt /etc/udev/rules.d/70-kly4qzt.rules /usr/bin/klycam "$driverdir/kly4qzt.so" \
  /usr/share/kly4qzt /usr/include/kly4qzt /usr/share/man/man1/klycam.1.gz; do
  [ ! -e "$f" ] || fail "$f is left after purging"
done
! ls /usr/lib/*/libkly4qzt* /usr/lib/*/cmake/Kly4qzt >/dev/null 2>&1 || fail "library files are left"
! user man -w klycam >/dev/null 2>&1 || fail "man still finds klycam's page"
echo "-- packages built, lintian clean, installed, used and purged"
