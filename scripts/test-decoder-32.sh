#!/bin/sh
# The decoder's unit tests built and run as 32-bit x86 code, as the shipped DLL runs
# them: 32-bit pointers and the 32-bit bit reader, SSE2 and AVX2 only where the processor
# has them. Google Test is built from its packaged sources for the same target.
#   scripts/test-decoder-32.sh          (needs g++-multilib and libgtest-dev)
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
out=${KLY_DECODER32_BUILD:-$here/build-decoder32}
gtest=/usr/src/googletest/googletest
jobs=$(nproc 2>/dev/null || echo 2)
mkdir -p "$out/obj"
flags="-m32 -O2 -std=c++20 -DKLY_BUILDING_LIBRARY -I$here/src -I$here/include -I$here/tests"
# One object per source, in parallel (all again each time: no header tracking); one link.
sources="$gtest/src/gtest-all.cc $gtest/src/gtest_main.cc"
for f in "$here"/src/decoder/*.cpp "$here"/tests/unit/decoder/*.cpp; do sources="$sources $f"; done
printf '%s\n' $sources | xargs -P "$jobs" -I{} sh -c '
  g++ $1 -I'"$gtest"' -I'"$gtest"'/include -c "{}" -o "$0/obj/$(echo "{}" | tr / _).o"' "$out" "$flags"
g++ -m32 "$out"/obj/*.o -lpthread -o "$out/unit_decoder32"
# The ELF class byte: 1 for 32-bit code.
[ "$(od -An -tx1 -j4 -N1 "$out/unit_decoder32" | tr -d ' ')" = 01 ] || { echo "not 32-bit code"; exit 1; }
"$out/unit_decoder32" --gtest_brief=1
