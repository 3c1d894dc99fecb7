#!/usr/bin/env bash
# What a new user runs first. Installs what is missing and builds only the programs it runs, then:
# with a display (DISPLAY or WAYLAND_DISPLAY set) it opens the desktop program with the bundled
# samples/ in its list; without one, or with --headless, it converts samples/ into ./out and prints
# the conversion log (the exit status is then imgconv's: non-zero when a sample could not be converted).
set -euo pipefail
cd "$(dirname "$0")"

headless=0
case "${1:-}" in
  --headless) headless=1 ;;
  "") ;;
  *) echo "usage: ./run.sh [--headless]" >&2; exit 2 ;;
esac
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then headless=1; fi

./scripts/install-deps.sh

if [ "$headless" = 0 ]; then
  IE_TARGETS="imgconv-gui" ./scripts/build.sh build
  if [ -x build/bin/imgconv-gui ]; then
    echo "== opening the desktop program with samples/ in its list"
    exec ./build/bin/imgconv-gui samples
  fi
  echo "== the desktop program could not be built here; converting headless instead"
fi

IE_TARGETS="imgconv" ./scripts/build.sh build
rm -rf out && mkdir -p out  # a fresh folder each run, so names show the collision numbering only within a run
echo "== converting samples/ into out/"
status=0
./build/bin/imgconv --to jpg --out out samples || status=$?
echo "== out/ now holds:"
ls -l out
exit "$status"
