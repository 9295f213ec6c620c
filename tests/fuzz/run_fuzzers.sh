#!/usr/bin/env bash
# Builds the fuzz targets with clang and runs each over its seed corpus for
# a while; fails on the first finding (a crash, a sanitizer report, a leak,
# a hang or a failed check).
#
#   tests/fuzz/run_fuzzers.sh [SECONDS] [TARGET...]
#
# SECONDS per target, default 30.  The build goes to build-fuzz (or
# $FUZZ_BUILD_DIR); new inputs and any crashing input are kept under it, the
# committed seed corpus is only read.
set -euo pipefail
cd "$(dirname "$0")/../.."

seconds=${1:-30}
shift || true
build=$(realpath -m "${FUZZ_BUILD_DIR:-build-fuzz}")
# The targets work in a scratch directory of their own: absolute paths only.
corpus=$(pwd)/tests/fuzz/corpus

cmake -S . -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DTALVENS_FUZZ=ON \
  -DTALVENS_TESTS=OFF -DTALVENS_WERROR=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -- -j2 >/dev/null

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for dir in tests/fuzz/corpus/*/; do targets+=("$(basename "$dir")"); done
fi

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
for target in "${targets[@]}"; do
  work="$build/fuzz-work/$target"
  artifacts="$build/fuzz-artifacts/$target"
  mkdir -p "$work" "$artifacts"
  echo "== $target: $seconds s"
  if ! "$build/tests/fuzz/fuzz_$target" -max_total_time="$seconds" -timeout=10 \
      -max_len=65536 -print_final_stats=1 -artifact_prefix="$artifacts/" \
      "$work" "$corpus/$target" >"$build/fuzz-$target.log" 2>&1; then
    tail -60 "$build/fuzz-$target.log"
    echo "FAILED: $target (inputs in $artifacts)"
    exit 1
  fi
  grep -E '^stat::number_of_executed_units' "$build/fuzz-$target.log" || true
done
echo "fuzzing clean: ${#targets[@]} targets"
