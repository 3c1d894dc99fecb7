#!/usr/bin/env bash
# Builds the Debian packages into dist/: a release build tree of its own, then CPack, whose
# dependency lists come from dpkg-shlibdeps. Usage: scripts/package.sh [BUILD_DIR]
#   korvanto-imgconv      imgconv, its man page, bash completion and the cluster examples
#   korvanto-imgconv-gui  the desktop program (when Qt 6 is there to build it)
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build-package}
./scripts/build.sh "$dir" -DCMAKE_BUILD_TYPE=Release -DIE_BUILD_TESTS=OFF -DIE_BUILD_BENCH=OFF
rm -rf dist
(cd "$dir" && cpack -G DEB -B "$(pwd -P)/../dist")
rm -rf dist/_CPack_Packages
ls -l dist/*.deb
