#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, ASan + UBSan, their own build tree) and runs them in turn:
#   scripts/fuzz.sh [SECONDS=60] [FORMAT|all]
# FORMAT is a reader (tiff, png, dcx, ... as in build-fuzz/fuzz-readers.txt), "detect" (content
# detection and the reader it picks) or "write" (every writer and back through its reader); "all"
# runs every reader, then detect and write, SECONDS each. Prints executions a second and coverage
# per format. Each format keeps its growing corpus in $FUZZ_WORK/<format>/corpus (default
# build-fuzz/run); crashes, leaks and slow inputs land in $FUZZ_WORK/<format>/artifacts/.
# Inputs are at most $FUZZ_MAX_LEN bytes (16384). The exit status is 1 when any format found
# something.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
which=${2:-all}
work=${FUZZ_WORK:-build-fuzz/run}
corpus="$(cd .. && pwd)/shared/corpus"
findings="$(cd .. && pwd)/shared/fuzz-findings"

if [ ! -f build-fuzz/build.ninja ]; then
  launcher=()
  if command -v ccache >/dev/null 2>&1; then
    launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  fi
  cmake -S . -B build-fuzz -G Ninja "${launcher[@]}" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DIE_FUZZ=ON -DIE_SANITIZE=ON -DIE_BUILD_GUI=OFF -DIE_BUILD_BENCH=OFF \
    -DIE_BUILD_TESTS=OFF >/dev/null
fi
cmake -S . -B build-fuzz >/dev/null  # picks up readers declared since the last run
mapfile -t readers < build-fuzz/fuzz-readers.txt
if [ "$which" = all ]; then
  formats=("${readers[@]}" detect write)
else
  formats=("$which")
fi
targets=()
for f in "${formats[@]}"; do
  case "$f" in
    detect | write) targets+=("fuzz_$f") ;;
    *)
      if ! printf '%s\n' "${readers[@]}" | grep -qx "$f"; then
        echo "unknown format $f: one of ${readers[*]} detect write all" >&2
        exit 2
      fi
      targets+=("fuzz_read_$f") ;;
  esac
done
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$(cd .. && pwd)}
export CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-1}
ninja -C build-fuzz -j "${FUZZ_BUILD_JOBS:-2}" "${targets[@]}" >/dev/null

# The corpus folders that hold files of a format, and the extensions of its broken files.
seed_folders() {
  case "$1" in
    pxm) echo pnm ;;
    jp2 | j2k) echo jp2 ;;
    raw) echo tiff ;;
    detect) ls "$corpus" ;;
    write) ;;
    *) echo "$1" ;;
  esac
}
seed_pattern() {
  case "$1" in
    tiff | raw) echo '.*\.\(tif\|tiff\|dng\)' ;;
    jpeg) echo '.*\.\(jpg\|jpeg\)' ;;
    pxm) echo '.*\.\(pbm\|pgm\|ppm\|pnm\|pam\|pfm\)' ;;
    jp2) echo '.*\.jp2' ;;
    j2k) echo '.*\.\(j2k\|jpc\|j2c\)' ;;
    dicom) echo '.*\.\(dcm\|dicom\)' ;;
    detect) echo '.*' ;;
    *) echo ".*\.$1" ;;
  esac
}

# Small files only: the fuzzer's inputs stay under max_len and every execution stays short.
seed() {
  local f=$1 dest=$2 pattern
  pattern=$(seed_pattern "$f")
  mkdir -p "$dest"
  for d in $(seed_folders "$f"); do
    [ -d "$corpus/$d" ] || continue
    if [ "$f" = detect ]; then
      # sed reads to the end: head would stop early and fail the pipeline under pipefail.
      find "$corpus/$d" -maxdepth 1 -type f -size -32k | sort | sed -n 1,3p
    else
      find "$corpus/$d" -maxdepth 1 -type f -size -64k
    fi
  done | while read -r s; do cp -n "$s" "$dest/"; done
  if [ "$f" != write ] && [ "$f" != detect ]; then
    # Fixtures of the tests (the AVI frames of other codecs, ...).
    [ -d "tests/fixtures/$f" ] && find "tests/fixtures/$f" -maxdepth 1 -type f -size -64k -iregex "$pattern" \
      -exec cp -n {} "$dest/" \;
    for d in "$corpus/bad" "$findings"; do
      [ -d "$d" ] && find "$d" -maxdepth 1 -type f -size -64k -iregex "$pattern" -exec cp -n {} "$dest/" \;
    done
  fi
  return 0
}

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:allocator_may_return_null=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
found=0
# execs/s is libFuzzer's own figure (wall clock); cpu-s counts executions a second of the
# processor time the target got, which stays meaningful on a machine shared with other work.
printf '%-8s %10s %8s %8s %8s %8s  %s\n' format execs/s cpu-s cov features corpus result
for i in "${!formats[@]}"; do
  f=${formats[$i]}
  dir="$work/$f"
  mkdir -p "$dir/artifacts"
  seed "$f" "$dir/corpus"
  dict=()
  [ -f "fuzz/dict/$f.dict" ] && dict=(-dict="fuzz/dict/$f.dict")
  log="$dir/last.log"
  status=0
  /usr/bin/time -f '%U %S' -o "$dir/cpu.txt" "./build-fuzz/bin/${targets[$i]}" "$dir/corpus" "${dict[@]}" -max_total_time="$seconds" -timeout=10 \
    -max_len="${FUZZ_MAX_LEN:-16384}" -rss_limit_mb=2048 -malloc_limit_mb=512 -print_final_stats=1 \
    -artifact_prefix="$dir/artifacts/" >"$log" 2>&1 || status=$?
  execs=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -n 1)
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  perCpu=$(awk -v n="${runs:-0}" 'END { t = $1 + $2; if (t > 0 && n > 0) printf "%d", n / t }' "$dir/cpu.txt")
  stats=$(grep -E '^#[0-9]+' "$log" | grep -E 'cov: ' | tail -n 1 || true)
  cov=$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<<"$stats")
  ft=$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<<"$stats")
  units=$(sed -n 's/.* corp: \([0-9]*\).*/\1/p' <<<"$stats")
  result=ok
  if [ "$status" -ne 0 ]; then
    found=1
    result="FOUND: $(grep -m1 -oE 'ERROR: [A-Za-z]+: [^ ]+|runtime error: .*|ERROR: libFuzzer: [a-z-]+' "$log" || echo "exit $status") (see $log)"
  fi
  printf '%-8s %10s %8s %8s %8s %8s  %s\n' "$f" "${execs:-?}" "${perCpu:-?}" "${cov:-?}" "${ft:-?}" "${units:-?}" \
    "$result"
done
exit $found
