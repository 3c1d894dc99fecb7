#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the normal build through CTest, then the
# same tests and a replay of the whole image corpus under AddressSanitizer + UBSan.
set -euo pipefail
cd "$(dirname "$0")"

./scripts/install-deps.sh

echo "== build (release with debug info)"
./scripts/build.sh build
echo "== tests"
(cd build && ctest --output-on-failure -j "$(nproc)" --timeout 600)

echo "== build (AddressSanitizer + UndefinedBehaviorSanitizer)"
./scripts/build.sh build-asan -DIE_SANITIZE=ON -DIE_BUILD_BENCH=OFF -DIE_BUILD_GUI=OFF -DCMAKE_BUILD_TYPE=Debug
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:allocator_may_return_null=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
echo "== tests under sanitizers"
(cd build-asan && ctest --output-on-failure -j "$(nproc)" --timeout 900)
echo "== corpus replay under sanitizers"
# Broken files and fuzz findings may cost little memory whatever they claim; good files are held
# to what their pictures need.
corpus="$(cd .. && pwd)/shared/corpus"
findings="$(cd .. && pwd)/shared/fuzz-findings"
if [ -d "$corpus" ]; then
  extra=()
  [ -d "$findings" ] && extra=("$findings")
  ./build-asan/bin/fuzz_replay --heap-limit-mb 100 "$corpus/bad" tests/fixtures/fuzz "${extra[@]}"
  ./build-asan/bin/fuzz_replay --heap-limit-mb 512 "$corpus"
  echo "== the corpus converted to every type under sanitizers, two at once, no allocation above 8 MB"
  ./scripts/sanitize-corpus.sh 8
else
  echo "no corpus at $corpus; replaying samples/ and the fuzz findings only"
  ./build-asan/bin/fuzz_replay --heap-limit-mb 100 samples tests/fixtures/fuzz
fi
echo "== all tests passed"
