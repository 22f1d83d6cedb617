#!/bin/sh
# The main job: build klycam and download every file of the built-in sample camera into
# a folder (default: ./klycam-out): pictures as JPEG, clips as the camera's AVI and as a
# playable Motion-JPEG AVI, every thumbnail and a contact sheet of them.
# The folder is the user's: a file there of a name it writes is never replaced (a copy
# identical to the camera's is kept as it is, so running the job again is harmless).
# KLYCAM=PATH uses that klycam (and the sample camera beside it) instead of building one.
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
out="${1:-$PWD/klycam-out}"
klycam="${KLYCAM:-}"
if [ -z "$klycam" ]; then
  "$here/scripts/install-deps.sh"
  cmake -S "$here" -B "$here/build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKLY_BUILD_TESTS=OFF -DKLY_BUILD_BENCHMARKS=OFF >/dev/null
  cmake --build "$here/build" --target klycam
  klycam="$here/build/tools/klycam"
fi
# The sample camera by name, as klycam finds it beside itself (installed, or in the build
# tree): a USB camera named in the machine's USB id setting is not what this job means.
bin=$(cd "$(dirname "$(command -v "$klycam")")" && pwd)
sample="$bin/../share/kly4qzt/sample-camera.klycam"
[ -f "$sample" ] || sample="$bin/../sim/sample-camera.klycam"
mkdir -p "$out"
"$klycam" --camera "$sample" get --all --playable -o "$out"
"$klycam" --camera "$sample" thumbs --all -o "$out/thumbs" --sheet "$out/contact-sheet.bmp"
