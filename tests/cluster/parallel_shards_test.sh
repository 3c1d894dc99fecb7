#!/usr/bin/env bash
# examples/parallel-shards.sh with four shards at once on this machine (GNU parallel's ":" login):
# the shards together write exactly the files of one run.
# Usage: parallel_shards_test.sh IMGCONV SOURCE_DIR
set -euo pipefail
imgconv=$1
src=$2
. "$src/tests/cluster/common.sh"
if ! command -v parallel >/dev/null; then
  echo "SKIP: GNU parallel is not installed (scripts/install-deps.sh installs it)"
  exit 77
fi
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cd "$tmp"
export HOME=$tmp  # parallel keeps its state under the home folder
make_tree in 40
"$imgconv" --quiet --jobs 1 --to png --out ref in
SHARDS=4 SSHLOGIN=4/: IMGCONV=$imgconv "$src/examples/parallel-shards.sh" --quiet --jobs 1 --to png --out out in
same_files ref out
# Started again, every shard finds its files there and converts nothing.
before=$(find out -type f -newer ref -printf '%T@ %p\n' | sort)
SHARDS=4 SSHLOGIN=4/: IMGCONV=$imgconv "$src/examples/parallel-shards.sh" --to png --out out in > again.log 2>&1
grep -c "0 converted, 0 failed, .* skipped" again.log | grep -qx 4 || { cat again.log; exit 1; }
[ "$before" = "$(find out -type f -newer ref -printf '%T@ %p\n' | sort)" ]
echo "ok: a second start converts nothing"
