#!/usr/bin/env bash
# Converts the whole shared corpus with the AddressSanitizer+UBSan build of imgconv, two files at
# once, to every output type, with no single allocation allowed above CAP megabytes:
#   scripts/sanitize-corpus.sh [CAP_MB=8] [TYPE...]
# Prints per type the outputs written, the files refused and the sanitizer reports; the exit
# status is 1 when any type drew a report. Logs stay in $SANITIZE_WORK (default build-asan/corpus-run),
# the converted files only with SANITIZE_KEEP=1.
set -euo pipefail
cd "$(dirname "$0")/.."
cap=${1:-8}
shift || true
types=("$@")
[ ${#types[@]} -gt 0 ] || types=(bmp jpg png tif gif pcx tga webp jxl avif)
corpus="$(cd .. && pwd)/shared/corpus"
work=${SANITIZE_WORK:-build-asan/corpus-run}

IE_TARGETS=imgconv ./scripts/build.sh build-asan -DIE_SANITIZE=ON -DIE_BUILD_BENCH=OFF -DIE_BUILD_GUI=OFF \
  -DCMAKE_BUILD_TYPE=Debug >/dev/null

export ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1:max_allocation_size_mb=$cap
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
found=0
printf '%-5s %8s %8s %8s %8s  %s\n' type outputs refused reports seconds log
for t in "${types[@]}"; do
  out="$work/$t"
  rm -rf "$out"
  mkdir -p "$out/files"
  log="$out/run.log"
  start=$(date +%s)
  status=0
  ./build-asan/bin/imgconv --jobs 2 --to "$t" -o "$out/files" --overwrite "$corpus" >"$log" 2>&1 || status=$?
  seconds=$(($(date +%s) - start))
  outputs=$(find "$out/files" -type f | wc -l)
  refused=$(grep -c '^Error\|could not be\|not supported' "$log" || true)
  reports=$(grep -cE '^==[0-9]+==ERROR|runtime error:|^SUMMARY: ' "$log" || true)
  # Exit 0 or 1 (some files refused) are the run's own; anything else ended it early.
  if [ "$reports" -gt 0 ] || [ "$status" -gt 1 ]; then found=1; fi
  printf '%-5s %8s %8s %8s %8s  %s\n' "$t" "$outputs" "$refused" "$reports" "$seconds" "$log (exit $status)"
  [ "${SANITIZE_KEEP:-0}" = 1 ] || rm -rf "$out/files"
done
exit $found
