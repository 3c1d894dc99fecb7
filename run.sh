#!/usr/bin/env bash
# Installs what is missing, builds, and converts the bundled samples headless into ./out.
set -euo pipefail
cd "$(dirname "$0")"

./scripts/install-deps.sh
./scripts/build.sh build
mkdir -p out
echo "== converting samples/ into out/"
./build/bin/imgconv --to jpg --out out samples
