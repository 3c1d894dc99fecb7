#!/usr/bin/env bash
# Installs what is missing, builds, and converts the bundled samples headless into ./out, printing
# the conversion log.
set -euo pipefail
cd "$(dirname "$0")"

./scripts/install-deps.sh
./scripts/build.sh build
mkdir -p out
echo "== converting samples/ into out/"
./build/bin/imgconv --to jpg --out out --overwrite samples
echo "== out/ now holds:"
ls -l out
