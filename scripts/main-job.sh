#!/bin/sh
# The main job: build klycam and download every file and thumbnail of the built-in
# sample camera into a folder (default: ./klycam-out).
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
out="${1:-$PWD/klycam-out}"
"$here/scripts/install-deps.sh"
cmake -S "$here" -B "$here/build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKLY_BUILD_TESTS=OFF -DKLY_BUILD_BENCHMARKS=OFF >/dev/null
cmake --build "$here/build" --target klycam
mkdir -p "$out"
"$here/build/tools/klycam" get --all --force -o "$out"
"$here/build/tools/klycam" thumbs --all --force -o "$out/thumbs"
