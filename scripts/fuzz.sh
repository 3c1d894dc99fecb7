#!/usr/bin/env bash
# Builds the libFuzzer target with ASan+UBSan and runs it for a while:
#   scripts/fuzz.sh [SECONDS=120] [WORK_DIR=build-fuzz/run]
# The work folder keeps the growing corpus between runs; crashes land in WORK_DIR/artifacts/.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-120}
work=${2:-build-fuzz/run}

if [ ! -f build-fuzz/build.ninja ]; then
  cmake -S . -B build-fuzz -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DIE_FUZZ=ON -DIE_SANITIZE=ON -DIE_BUILD_GUI=OFF -DIE_BUILD_BENCH=OFF >/dev/null
fi
ninja -C build-fuzz -j2 fuzz_load

# Seeds: a few small files of every corpus folder, broken ones included.
mkdir -p "$work/corpus" "$work/artifacts"
corpus="$(cd .. && pwd)/shared/corpus"
if [ -d "$corpus" ]; then
  for d in "$corpus"/*/; do
    find "$d" -maxdepth 1 -type f -size -64k | sort | head -n 4 | while read -r f; do
      cp -n "$f" "$work/corpus/$(basename "$d")_$(basename "$f")"
    done
  done
fi

export ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
./build-fuzz/bin/fuzz_load -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
  -artifact_prefix="$work/artifacts/" "$work/corpus"
