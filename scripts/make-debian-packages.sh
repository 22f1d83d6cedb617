#!/bin/sh
# Builds the Debian packages (libkly4qzt0, libkly4qzt-dev, klycam, libgphoto2-kly4qzt)
# with dpkg-buildpackage, from a clean copy of the tree in a folder of their own
# (default: build-deb), and lists them:  scripts/make-debian-packages.sh [BUILD_DIR]
# DEB_BUILD_OPTIONS is passed on (nocheck, noopt, nostrip, parallel=N); without
# parallel=N it builds on up to four cores. The build log is BUILD_DIR/build.log.
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
build="${1:-$here/build-deb}"
mkdir -p "$build"
build=$(cd "$build" && pwd)
"$here/scripts/install-deps.sh" --packages
version=$(dpkg-parsechangelog -l "$here/debian/changelog" -S Version)
source="$build/source/kly4qzt-$version"
rm -rf "$build/source" "$build/packages"
mkdir -p "$source" "$build/packages"
# The tree as committed plus what is changed or added and not ignored: no build folder
# of the developer's gets in.
if git -C "$here" rev-parse --show-toplevel >/dev/null 2>&1 &&
   [ "$(git -C "$here" rev-parse --show-toplevel)" = "$here" ]; then
  git -C "$here" ls-files -z --cached --others --exclude-standard |
    (cd "$here" && xargs -0 sh -c 'for f; do [ -e "$f" ] || [ -L "$f" ] && printf "%s\0" "$f"; done' sh) |
    (cd "$here" && tar --null -T - -cf -) | tar -C "$source" -xf -
else
  (cd "$here" && tar --exclude='./build*' --exclude=./.git -cf - .) | tar -C "$source" -xf -
fi
case " ${DEB_BUILD_OPTIONS:-} " in
  *" parallel="*) ;;
  *) jobs=$(nproc 2>/dev/null || echo 2)
     [ "$jobs" -gt 4 ] && jobs=4
     DEB_BUILD_OPTIONS="${DEB_BUILD_OPTIONS:-} parallel=$jobs" ;;
esac
export DEB_BUILD_OPTIONS
(cd "$source" && dpkg-buildpackage -us -uc -b) >"$build/build.log" 2>&1 ||
  { tail -40 "$build/build.log" >&2; echo "dpkg-buildpackage failed; the log is $build/build.log" >&2; exit 1; }
for f in "$build"/source/*.deb "$build"/source/*.changes "$build"/source/*.buildinfo; do
  mv "$f" "$build/packages/"
done
ls "$build"/packages/*.deb
