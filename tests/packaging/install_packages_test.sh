#!/bin/sh
# The Debian packages as a Debian developer and a user get them, without touching this
# machine's own root:
#   - built twice with dpkg-buildpackage (scripts/make-debian-packages.sh) from clean
#     copies in two different folders: the packages must be byte for byte the same;
#   - checked with lintian --pedantic (no error, no warning) and blhc (full hardening);
#   - installed into a throw-away Debian root made with mmdebstrap (bookworm, variant
#     apt), over the same packages relabelled as the version before, used there with the
#     stock gphoto2 and klycam on the virtual USB camera and from C, C++98 and CMake,
#     then purged package by package (tests/packaging/in_root_test.sh).
#
#   tests/packaging/install_packages_test.sh [BUILD_DIR]
#
# BUILD_DIR (default: build) is a host build with klycam-vcam, the virtual camera's
# runner, which is copied into the root. Needs root (mmdebstrap and chroot); the root
# is made in a temporary folder and removed afterwards, along with the package builds.
# KLY_DEBIAN_MIRROR names another mirror for the root (a sources file or URL);
# by default mmdebstrap's own, then this machine's apt sources.
set -eu
here=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$here/build}" && pwd)
vcam="$build/tools/klycam_vcam/klycam-vcam"
packages="klycam libgphoto2-kly4qzt libkly4qzt-dev libkly4qzt0"
fail() { echo "FAIL: $*" >&2; exit 1; }
[ "$(id -u)" -eq 0 ] || fail "needs root, for mmdebstrap and chroot"
[ -x "$vcam" ] || fail "no klycam-vcam in $build"
work=$(mktemp -d "${TMPDIR:-/tmp}/kly-packages.XXXXXX")
trap 'rm -rf "$work"' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# This machine before: what the packages would change if they were installed here.
machine_state() {
  for p in $packages; do dpkg-query -W -f='${binary:Package} ${db:Status-Abbrev}\n' "$p" 2>/dev/null || true; done
  ls -la /etc/kly4qzt /etc/udev/rules.d/70-kly4qzt.rules /usr/bin/klycam 2>&1 || true
  cat /etc/kly4qzt/usb.conf 2>/dev/null || true
}
machine_state >"$work/machine-before.txt"

echo "-- building the packages twice, in two folders"
for b in a b; do
  DEB_BUILD_OPTIONS="nocheck ${DEB_BUILD_OPTIONS:-}" \
    "$here/scripts/make-debian-packages.sh" "$work/build-$b" >"$work/make-$b.log" 2>&1 ||
    { tail -30 "$work/make-$b.log"; fail "the packages did not build in $work/build-$b"; }
done
debs=$(ls "$work"/build-a/packages/*.deb)
for p in $packages; do
  echo "$debs" | grep -q "/${p}_" || fail "no package $p among: $debs"
done
for d in $debs; do
  cmp -s "$d" "$work/build-b/packages/$(basename "$d")" ||
    fail "$(basename "$d") differs between two builds in two folders (not reproducible)"
done
echo "$(echo "$debs" | wc -l) packages, byte for byte the same from both folders"

echo "-- DEB_BUILD_OPTIONS=noopt nostrip"
DEB_BUILD_OPTIONS="nocheck noopt nostrip" \
  "$here/scripts/make-debian-packages.sh" "$work/build-noopt" >"$work/make-noopt.log" 2>&1 ||
  { tail -30 "$work/make-noopt.log"; fail "the packages did not build with noopt nostrip"; }
compiles=$(grep -E ' -c [^ ]+\.(c|cpp)$' "$work/build-noopt/build.log")
[ -n "$compiles" ] || fail "no compiler call in the noopt build's log"
echo "$compiles" | grep -v -q -e '-O0' && fail "noopt: a file was compiled without -O0"
echo "$compiles" | grep -q -e '-O[1-3s]' && fail "noopt: a file was compiled with optimisation"
dpkg-deb -x "$work"/build-noopt/packages/klycam_*.deb "$work/noopt-klycam"
readelf -S "$work/noopt-klycam/usr/bin/klycam" | grep -q '\.debug_info' ||
  fail "nostrip: /usr/bin/klycam was stripped"
! ls "$work"/build-noopt/packages/*-dbgsym_*.deb >/dev/null 2>&1 || fail "nostrip: debug symbol packages made"

echo "-- lintian --pedantic, blhc"
lintian --pedantic --fail-on error,warning "$work"/build-a/packages/*.changes >"$work/lintian.txt" 2>&1 ||
  { grep -v 'root privileges' "$work/lintian.txt"; fail "lintian found errors or warnings"; }
blhc --all "$work/build-a/build.log" >"$work/blhc.txt" 2>&1 ||
  { head -20 "$work/blhc.txt"; fail "blhc: compiler or linker flags are missing"; }

echo "-- a throw-away root (mmdebstrap bookworm)"
# What the test runs in the root, and what the packages and the virtual camera's runner
# need, installed with the root so that the rest needs no download.
need="gphoto2 umockdev man-db bash-completion cmake make gcc g++ pkgconf passwd"
for d in $debs; do
  need="$need $(dpkg-deb -f "$d" Depends | tr ',|' '\n\n' | sed 's/^ *//; s/[( :].*//' |
    grep -v -e '^$' -e '^libkly4qzt' -e '^libgphoto2-kly4qzt' -e '^klycam' | tr '\n' ' ')"
done
# What the autopkgtests depend on.
need="$need $(awk '/^Depends:/ { d = 1; sub(/^Depends:/, "") } /^[A-Z][A-Za-z-]*:/ && !/^Depends:/ { d = 0 }
  d { print }' "$here/debian/tests/control" | tr ',' '\n' | sed 's/^ *//; s/[( ].*//' |
  grep -v -e '^$' -e '^libkly4qzt' -e '^libgphoto2-kly4qzt' -e '^klycam' | tr '\n' ' ')"
for lib in $(ldd "$vcam" | awk '$3 ~ /^\// { print $3 }'); do
  need="$need $(dpkg-query -S "$(readlink -f "$lib")" 2>/dev/null | sed 's/[:,].*//')"
done
include=$(echo "$need" | tr ' ' '\n' | grep . | sort -u | tr '\n' ',' | sed 's/,$//')
root="$work/root"
made=0
for mirror in "${KLY_DEBIAN_MIRROR:-}" /etc/apt/sources.list.d/debian.sources /etc/apt/sources.list; do
  if [ -n "$mirror" ] && [ ! -e "$mirror" ] && [ "${mirror#/}" != "$mirror" ]; then continue; fi
  rm -rf "$root"
  # shellcheck disable=SC2086
  if mmdebstrap --variant=apt --include="$include" bookworm "$root" $mirror >"$work/mmdebstrap.log" 2>&1; then
    made=1
    break
  fi
done
[ "$made" = 1 ] || { tail -20 "$work/mmdebstrap.log"; fail "mmdebstrap could not make a root"; }

mkdir -p "$root/kly-test/old" "$root/kly-test/new" "$work/relabel"
cp "$here/tests/packaging/in_root_test.sh" "$vcam" "$root/kly-test/"
cp -r "$here/tests/install/consumer" "$root/kly-test/consumer"
mkdir -p "$root/kly-test/source"
(cd "$work/build-a/source"/kly4qzt-* && tar --exclude='./obj-*' -cf - .) | tar -C "$root/kly-test/source" -xf -
for p in $packages; do cp "$work"/build-a/packages/"${p}"_*.deb "$root/kly-test/new/"; done
# The version before: the same packages under a lower version, so that the upgrade runs
# every maintainer script of both.
version=$(dpkg-deb -f "$(ls "$root"/kly-test/new/klycam_*.deb)" Version)
for d in "$root"/kly-test/new/*.deb; do
  x="$work/relabel/$(basename "$d")"
  dpkg-deb -R "$d" "$x"
  sed -i "s/^Version: .*/Version: $version~before/; s/(\([=>]*\) $version)/(\1 $version~before)/g" "$x/DEBIAN/control"
  dpkg-deb --root-owner-group -b "$x" "$root/kly-test/old/" >/dev/null
done

# In a mount namespace of its own, with its own /proc: nothing is mounted on this
# machine, and everything goes when the test ends.
unshare --mount --pid --fork --mount-proc="$root/proc" \
  chroot "$root" /bin/sh /kly-test/in_root_test.sh || fail "the test in the throw-away root failed"

machine_state >"$work/machine-after.txt"
diff "$work/machine-before.txt" "$work/machine-after.txt" || fail "this machine's root was changed"
echo "-- packages built reproducibly, lintian and blhc clean, installed, upgraded, used and purged in a throw-away root; this machine untouched"
