#!/bin/sh
# Installs what building and testing Kly4qzt needs on Debian, if it is missing.
#   scripts/install-deps.sh          host build: compilers, CMake, libjpeg-turbo, tests
#   scripts/install-deps.sh --all    also clang's fuzzer runtime, mingw-w64 (32- and 64-bit), the 32-bit C++
#                                    libraries (g++-multilib), Wine, Xvfb, the USB and gphoto2
#                                    clients (libusb, umockdev, lsusb, gphoto2,
#                                    gphotofs, gvfs, python3-gphoto2, KDE's camera:/ with
#                                    kioclient5, Rapid Photo Downloader), and what builds
#                                    and checks the Debian packages
#   scripts/install-deps.sh --packages  the host build, libusb and libgphoto2, and what
#                                    builds the Debian packages
set -eu

host="cmake ninja-build g++ pkg-config libjpeg-dev libturbojpeg0-dev libpng-dev libgtest-dev libbenchmark-dev"
host="$host nlohmann-json3-dev python3"
extra="clang libclang-rt-14-dev g++-mingw-w64-i686 g++-mingw-w64-x86-64 g++-multilib xvfb xauth"
usb="libusb-1.0-0-dev umockdev libumockdev-dev usbutils"
# The desktop's clients of the driver: gvfs (gvfsd, gio, a session bus), python3-gphoto2,
# KDE's camera:/ worker (kamera) driven by kioclient5, and Rapid Photo Downloader.
gphoto="libgphoto2-dev gphoto2 gphotofs fuse3 gvfs-backends dbus-user-session python3-gphoto2 libglib2.0-bin"
gphoto="$gphoto kamera kde-cli-tools rapid-photo-downloader"
# The Debian packages: dpkg-buildpackage (dpkg-dev, debhelper), lintian and blhc,
# mmdebstrap for the throw-away root they are installed in, man and groff for the manual
# page, bash-completion for the completion's test.
packaging="dpkg-dev debhelper lintian blhc mmdebstrap man-db groff-base bash-completion"

want="$host $usb"
[ "${1:-}" = "--all" ] && want="$host $usb $extra $gphoto $packaging"
[ "${1:-}" = "--packages" ] && want="$host $usb libgphoto2-dev $packaging"

missing=""
for p in $want; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
wine_missing=0
if [ "${1:-}" = "--all" ]; then
  for w in wine32:i386 wine64; do
    dpkg-query -W -f='${Status}' "$w" 2>/dev/null | grep -q "install ok installed" || wine_missing=1
  done
fi
[ -z "$missing" ] && [ "$wine_missing" = 0 ] && exit 0

SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
if [ "$wine_missing" = 1 ]; then
  $SUDO dpkg --add-architecture i386
  missing="$missing wine wine32:i386 wine64"
fi
$SUDO apt-get update -qq
# shellcheck disable=SC2086
$SUDO apt-get install -y -qq --no-install-recommends $missing
