#!/usr/bin/env bash
# Configures and builds the project for Windows against the cache build.sh filled, with the Linux
# build's optimisation (RelWithDebInfo), so both produce the same pixels.
#   scripts/windows/build-project.sh [cmake --build args...]   (IE_TARGETS="imgconv ..." narrows;
#   IE_WIN_CMAKE_ARGS adds configure options; KORVANTO_WIN_BUILD is the build folder)
set -euo pipefail
source "$(dirname "$0")/lib.sh"
BUILD_DIR=${KORVANTO_WIN_BUILD:-$WIN_ROOT/build-windows}

if [ ! -f "$BUILD_DIR/build.ninja" ]; then
  cmake -S "$WIN_ROOT" -B "$BUILD_DIR" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$WIN_TOOLCHAIN" \
    -DKORVANTO_WIN_PREFIX="$WIN_PREFIX" -DCMAKE_BUILD_TYPE=${IE_WIN_BUILD_TYPE:-RelWithDebInfo} \
    -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
    -DIE_BUILD_BENCH=OFF ${IE_WIN_CMAKE_ARGS:-}
fi
targets=()
for t in ${IE_TARGETS:-}; do targets+=(--target "$t"); done
cmake --build "$BUILD_DIR" -j "$WIN_JOBS" "${targets[@]}" "$@"
