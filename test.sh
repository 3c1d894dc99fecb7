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
corpus="$(cd .. && pwd)/shared/corpus"
if [ -d "$corpus" ]; then
  ./build-asan/bin/fuzz_replay "$corpus"
else
  echo "no corpus at $corpus; replaying samples/ only"
  ./build-asan/bin/fuzz_replay samples
fi
echo "== all tests passed"
