#!/bin/sh
# The main job: build klycam and download every file of the built-in sample camera into
# a folder (default: ./klycam-out): pictures as JPEG, clips as the camera's AVI and as a
# playable Motion-JPEG AVI, every thumbnail and a contact sheet of them.
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
out="${1:-$PWD/klycam-out}"
"$here/scripts/install-deps.sh"
cmake -S "$here" -B "$here/build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKLY_BUILD_TESTS=OFF -DKLY_BUILD_BENCHMARKS=OFF >/dev/null
cmake --build "$here/build" --target klycam
mkdir -p "$out"
"$here/build/tools/klycam" get --all --playable --force -o "$out"
"$here/build/tools/klycam" thumbs --all --force -o "$out/thumbs" --sheet "$out/contact-sheet.bmp"
