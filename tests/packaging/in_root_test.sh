#!/bin/sh
# Run by install_packages_test.sh as root inside the throw-away Debian root, from
# /kly-test: old/ the packages relabelled as the version before, new/ this version's,
# consumer/ the consumers' sources, klycam-vcam the virtual USB camera's runner, source/
# the source tree (for debian/tests).
# Installs the old packages, names a camera with klycam setup, upgrades, uses everything
# as a user would (the stock gphoto2 and klycam on the virtual camera, the -dev package
# from C, C++98 and CMake), then purges package by package: the USB id setting stays
# until the last package that reads it goes, and nothing of ours is left.
set -eu
t=/kly-test
packages="klycam libgphoto2-kly4qzt libkly4qzt-dev libkly4qzt0"
ids=ffff:4b51  # vendor 0xffff is never assigned; the virtual camera takes any ids
fail() { echo "FAIL: $*" >&2; exit 1; }
apt_install() {
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
    -o Dpkg::Use-Pty=0 "$@" >"$t/apt.log" 2>&1 || { cat "$t/apt.log"; fail "apt-get install $*"; }
}
# As a user runs things: a user of its own, the system's folders, no test variables.
useradd --create-home --shell /bin/sh ann >/dev/null 2>&1 || true
user() {
  setpriv --reuid=ann --regid=ann --init-groups \
    env -i PATH=/usr/local/bin:/usr/bin:/bin HOME=/home/ann LANG=C.UTF-8 "$@"
}
mkdir -p /tmp/ann && chown ann:ann /tmp/ann
version=$(dpkg-deb -f "$(ls $t/new/klycam_*.deb)" Version)

echo "-- installing the version before, then klycam setup $ids"
apt_install $t/old/*.deb
env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin klycam setup "$ids" >"$t/setup.txt" ||
  { cat "$t/setup.txt"; fail "klycam setup failed"; }
grep -qx "$ids" /etc/kly4qzt/usb.conf || fail "usb.conf: $(cat /etc/kly4qzt/usb.conf)"
[ -f /etc/udev/rules.d/70-kly4qzt.rules ] || fail "no udev rule installed"

echo "-- upgrading to $version"
apt_install $t/new/*.deb
for p in $packages; do
  [ "$(dpkg-query -W -f='${Version}' "$p")" = "$version" ] || fail "$p was not upgraded"
done
grep -qx "$ids" /etc/kly4qzt/usb.conf || fail "the upgrade changed the USB id setting"
# shellcheck disable=SC2086
dpkg --verify $packages || fail "dpkg --verify: installed files differ from the packages'"

echo "-- the manual page, klycam, the completion, the sample camera"
[ "$(user man -w klycam)" = /usr/share/man/man1/klycam.1.gz ] || fail "man -w klycam"
[ "$(user sh -c 'command -v klycam')" = /usr/bin/klycam ] || fail "klycam is not /usr/bin/klycam"
[ "$(user klycam --version)" = "klycam $version (Kly4qzt library)" ] ||
  fail "klycam --version: $(user klycam --version)"
user klycam --camera /usr/share/kly4qzt/sample-camera.klycam info >"$t/info.txt" ||
  fail "klycam info on the installed sample camera failed"
grep -q "^files *11$" "$t/info.txt" || fail "klycam info: $(cat "$t/info.txt")"
user bash -c '. /usr/share/bash-completion/bash_completion; _completion_loader klycam
  COMP_WORDS=(klycam se); COMP_CWORD=1; COMP_LINE="klycam se"; COMP_POINT=9; _klycam; [ "${COMPREPLY[*]}" = setup ]' ||
  fail "bash does not complete klycam's commands from the installed completion"
# The installed sample is read-only to everyone, root too, under any name.
ln -s /usr/share/kly4qzt/sample-camera.klycam /tmp/sample-link.klycam
for name in /usr/share/kly4qzt/sample-camera.klycam /tmp/sample-link.klycam \
  /usr/share/kly4qzt/../kly4qzt/sample-camera.klycam; do
  for cmd in snap "delete --all --yes"; do
    # shellcheck disable=SC2086
    if env -i PATH=/usr/bin:/bin klycam --camera "$name" $cmd >"$t/snap.txt" 2>&1; then
      fail "root changed the sample camera as $name with $cmd: $(cat "$t/snap.txt")"
    fi
  done
done
dpkg --verify klycam || fail "the installed sample camera was changed"

echo "-- the shared library's exports, and consumers of libkly4qzt-dev"
lib=$(readlink -f /usr/lib/*/libkly4qzt.so.0)
nm -D --defined-only "$lib" | awk '{ print $3 }' |
  grep -v -e '^KLY_' -e '^_ZN3kly4host' -e '^KLY4QZT_0$' >"$t/other-exports.txt" &&
  fail "libkly4qzt.so.0 exports more than its API: $(head "$t/other-exports.txt")"
cp -r "$t/consumer" /tmp/ann/src && chown -R ann:ann /tmp/ann/src
user cmake -S /tmp/ann/src -B /tmp/ann/build >"$t/cmake.log" 2>&1 &&
  user cmake --build /tmp/ann/build >>"$t/cmake.log" 2>&1 || { cat "$t/cmake.log"; fail "the CMake consumers did not build"; }
for exe in consumer consumer_static consumer_cxx98; do
  user /tmp/ann/build/$exe >/dev/null || fail "$exe failed"
done
used=$(ldd /tmp/ann/build/consumer | sed -n 's/.*libkly4qzt.so.0 => \([^ ]*\) .*/\1/p')
[ -n "$used" ] && [ "$(readlink -f "$used")" = "$lib" ] && dpkg -S "$lib" | grep -q '^libkly4qzt0:' ||
  fail "the consumer does not use the packaged library: $(ldd /tmp/ann/build/consumer)"
# shellcheck disable=SC2046
user cc -std=c99 -pedantic -Wall -Wextra -Werror /tmp/ann/src/main.c \
  $(user pkg-config --cflags --libs kly4qzt) -o /tmp/ann/pkgconfig_consumer ||
  fail "the pkg-config consumer did not build"
user /tmp/ann/pkgconfig_consumer >/dev/null || fail "the pkg-config consumer failed"
[ "$(user pkg-config --variable=prefix kly4qzt)" = /usr ] || fail "kly4qzt.pc: prefix is not /usr"
[ -z "$(user pkg-config --cflags kly4qzt)" ] || fail "pkg-config gives system folders: $(user pkg-config --cflags kly4qzt)"

echo "-- gphoto2 and klycam on the virtual camera, with the ids setup wrote"
mkdir -p /tmp/ann/gphoto2 /tmp/ann/klycam && chown ann:ann /tmp/ann/gphoto2 /tmp/ann/klycam
# klycam-vcam names the camera in KLY4QZT_USB for its child; taken away here, so that
# the ids come from the system's setting. The virtual clock counts the library's waits
# in the driver instead of sleeping them (only inside the testbed).
user "$t/klycam-vcam" --camera /usr/share/kly4qzt/sample-camera.klycam --usb "$ids" -- \
  env -u KLY4QZT_USB KLY4QZT_VIRTUAL_CLOCK=1 sh -c '
  set -e
  gphoto2 --auto-detect > /tmp/ann/detect.txt
  cd /tmp/ann/gphoto2 && gphoto2 --get-all-files > /tmp/ann/gphoto2.log
  klycam --usb get --all -o /tmp/ann/klycam > /tmp/ann/klycam.log
  /tmp/ann/build/usb_consumer "$0" > /tmp/ann/usb_consumer.log' "$ids" ||
  fail "gphoto2, klycam or the C consumer on the virtual camera failed: $(cat /tmp/ann/*.log 2>/dev/null)"
grep -q "^Kly4qzt camera *usb:" /tmp/ann/detect.txt || fail "gphoto2 --auto-detect: $(cat /tmp/ann/detect.txt)"
count=$(ls /tmp/ann/gphoto2 | wc -l)
[ "$count" -eq 11 ] || fail "gphoto2 got $count files"
diff -r /tmp/ann/gphoto2 /tmp/ann/klycam || fail "gphoto2's files differ from klycam's"
[ "$(cat /tmp/ann/usb_consumer.log)" = "files 11" ] || fail "usb_consumer: $(cat /tmp/ann/usb_consumer.log)"
echo "gphoto2 --get-all-files: $count files, the same bytes as klycam get --all; C: files 11"

echo "-- the autopkgtests (debian/tests), as a user, on the installed packages"
cp -r "$t/source" /tmp/ann/source && chown -R ann:ann /tmp/ann/source
for test in $(sed -n 's/^Tests: *//p' /tmp/ann/source/debian/tests/control); do
  mkdir -p "/tmp/ann/autopkgtest/$test" && chown -R ann:ann /tmp/ann/autopkgtest
  (cd /tmp/ann/source && user env AUTOPKGTEST_TMP="/tmp/ann/autopkgtest/$test" \
    "./debian/tests/$test") >"$t/autopkgtest-$test.log" 2>&1 ||
    { tail -30 "$t/autopkgtest-$test.log"; fail "autopkgtest $test failed"; }
  echo "$test: $(tail -1 "$t/autopkgtest-$test.log")"
done

echo "-- removing and purging, one package at a time"
dpkg --remove klycam >/dev/null
[ -f /etc/kly4qzt/usb.conf ] || fail "removing klycam (not purging) took the setting away"
dpkg --purge klycam >/dev/null
[ -f /etc/kly4qzt/usb.conf ] || fail "purging klycam took the setting the driver reads"
dpkg --purge libgphoto2-kly4qzt >/dev/null
[ -f /etc/kly4qzt/usb.conf ] || fail "purging the driver took the setting the library reads"
dpkg --purge libkly4qzt-dev libkly4qzt0 >/dev/null
for p in $packages; do
  ! dpkg -L "$p" >/dev/null 2>&1 || fail "dpkg still lists the files of $p"
done
for f in /etc/kly4qzt /etc/udev/rules.d/70-kly4qzt.rules /usr/bin/klycam /usr/share/kly4qzt \
  /usr/include/kly4qzt /usr/share/man/man1/klycam.1.gz /usr/share/doc/klycam; do
  [ ! -e "$f" ] || fail "$f is left after purging"
done
! ls /usr/lib/*/libkly4qzt* /usr/lib/*/cmake/Kly4qzt /usr/lib/*/libgphoto2/*/kly4qzt.so \
  >/dev/null 2>&1 || fail "library files are left"
echo "-- installed, upgraded, used and purged in the throw-away root"
