#!/usr/bin/env bash
# Installs what is missing, builds, and converts the bundled samples headless into ./out, printing
# the conversion log. The exit status is imgconv's: non-zero when a sample could not be converted.
set -euo pipefail
cd "$(dirname "$0")"

./scripts/install-deps.sh
./scripts/build.sh build
rm -rf out && mkdir -p out  # a fresh folder each run, so names show the collision numbering only within a run
echo "== converting samples/ into out/"
status=0
./build/bin/imgconv --to jpg --out out samples || status=$?
echo "== out/ now holds:"
ls -l out
exit "$status"
