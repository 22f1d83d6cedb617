#!/bin/sh
# Every test: the host build's unit and integration tests, the Debian packages built,
# installed, used and purged, the same tests under ASan/UBSan, the fuzzers for a bounded
# time, and the Windows DLL's tests under Wine.
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc 2>/dev/null || echo 2)
"$here/scripts/install-deps.sh" --all

echo "== host build and tests"
cmake -S "$here" -B "$here/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKLY_BUILD_TESTS=ON >/dev/null
cmake --build "$here/build" -j "$jobs"
ctest --test-dir "$here/build" --output-on-failure -j "$jobs"
# Once more in sight: its seed, calls and faults per second; then a long run on a seed of
# this run's own (printed: KLY_FAULT_SEED=<seed> KLY_FAULT_CALLS=<calls> replays it).
"$here/build/tests/integration_tests" --gtest_filter='RandomFaultRun.*' --gtest_brief=1
seed=${KLY_FAULT_SEED:-$(od -An -N4 -tu4 /dev/urandom | tr -d ' ')}
echo "-- random fault run: KLY_FAULT_SEED=$seed KLY_FAULT_CALLS=${KLY_FAULT_CALLS:-100000}"
KLY_FAULT_SEED=$seed KLY_FAULT_CALLS=${KLY_FAULT_CALLS:-100000} \
  "$here/build/tests/integration_tests" --gtest_filter='RandomFaultRun.*' --gtest_brief=1

echo "== the decoder as 32-bit code, as the DLL runs it"
KLY_DECODER32_BUILD="$here/build-decoder32" "$here/scripts/test-decoder-32.sh"

echo "== Debian packages (built twice and compared, lintian, blhc; in a throw-away root: installed, upgraded, used, purged)"
"$here/tests/packaging/install_packages_test.sh" "$here/build"

echo "== sanitizers (ASan, UBSan)"
cmake -S "$here" -B "$here/build-asan" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKLY_SANITIZE=ON \
  -DKLY_BUILD_BENCHMARKS=OFF >/dev/null
cmake --build "$here/build-asan" -j "$jobs"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir "$here/build-asan" --output-on-failure -j "$jobs"

echo "== fuzzers (bounded)"
CC=clang CXX=clang++ cmake -S "$here" -B "$here/build-fuzz" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DKLY_BUILD_FUZZERS=ON -DKLY_SANITIZE=ON -DKLY_BUILD_BENCHMARKS=OFF >/dev/null
cmake --build "$here/build-fuzz" -j "$jobs"
ctest --test-dir "$here/build-fuzz" --output-on-failure -j "$jobs" -R '_fuzz_corpus$'
# KLY_FUZZ_BUDGET seconds of wall time (960 by default) for every *_fuzz target, two at a
# time on their own cores: on CI's two cores each target gets about four minutes, where
# the targets' coverage has levelled off when started from the committed corpus.
targets=$(find "$here/build-fuzz/tests" -maxdepth 1 -name '*_fuzz' -type f -perm -u+x | sort)
count=$(echo "$targets" | grep -c . || true)
[ "$count" -gt 0 ] || { echo "no fuzz targets"; exit 1; }
seconds=$(( ${KLY_FUZZ_BUDGET:-960} / ((count + 1) / 2) ))
fuzz_one() {
  f=$1
  name=$(basename "$f")
  # A scratch corpus seeded from the committed one, so the seeds stay as they are.
  corpus="$here/build-fuzz/corpus-$name"
  rm -rf "$corpus" && mkdir -p "$corpus"
  [ -d "$here/tests/fuzz/corpus/$name" ] && cp "$here/tests/fuzz/corpus/$name"/* "$corpus"/
  # Inputs as large as the camera's own: a full directory of 1,024 records, a directory
  # of 255 records beside a real picture's data, a frame of a large picture.
  case $name in
    directory_walk_fuzz) max_len=262148 ;;
    file_exports_fuzz | decode_frame_fuzz) max_len=327680 ;;
    *) max_len=0 ;;  # libFuzzer's own choice, from the corpus
  esac
  # Under set -e a failing target would end this subshell before its result is kept.
  rc=0
  "$f" "$corpus" -max_total_time="$seconds" -max_len="$max_len" -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$here/build-fuzz/$name-" > "$corpus.log" 2>&1 || rc=$?
  echo "$rc" > "$corpus.rc"
}
set -- $targets
while [ $# -gt 0 ]; do
  fuzz_one "$1" &
  if [ $# -gt 1 ]; then fuzz_one "$2" & fi
  wait
  for f in "$1" ${2:+"$2"}; do
    name=$(basename "$f")
    corpus="$here/build-fuzz/corpus-$name"
    [ "$(cat "$corpus.rc")" = 0 ] || { tail -40 "$corpus.log"; exit 1; }
    awk -v name="$name" -v s="$seconds" '
      /stat::number_of_executed_units:/ { runs = $2 }
      /stat::average_exec_per_sec:/ { rate = $2 }
      END { printf "-- %-24s %8d exec/s %10d executions in %d s\n", name, rate, runs, s }' "$corpus.log"
  done
  shift
  if [ $# -gt 0 ]; then shift; fi
done

if [ -x "$here/tests/win32/run_wine_tests.sh" ]; then
  echo "== Windows DLL under Wine"
  "$here/tests/win32/run_wine_tests.sh"
fi
echo "== all tests passed"
