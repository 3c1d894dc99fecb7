#!/usr/bin/env bash
# A tree of many small pictures with equal names in different folders converts with --keep-tree
# into the same tree; stopped with SIGTERM part way and started again with --skip-existing, the run
# ends with every file there once, none numbered as a duplicate, nothing partial, and the bytes of an
# uninterrupted run.
#
#   scripts/keep-tree-resume.sh [COUNT] [IMGCONV]     (default 20000 files, build/bin/imgconv)
set -euo pipefail
count=${1:-20000}
imgconv=$(realpath "${2:-$(dirname "$0")/../build/bin/imgconv}")
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cd "$tmp"

# photos/yY/mM/imgNN.ppm: a hundred names repeated in every month folder.
python3 - "$count" <<'PY'
import os, random, sys
count = int(sys.argv[1])
rnd = random.Random(15)
for i in range(count):
    folder = "photos/y%02d/m%d" % (i // 1000, i // 100 % 10)
    os.makedirs(folder, exist_ok=True)
    w, h = 4 + i % 5, 3 + i % 3
    with open("%s/img%02d.ppm" % (folder, i % 100), "wb") as f:
        f.write(b"P6\n%d %d\n255\n" % (w, h) + rnd.randbytes(w * h * 3))
PY
convert=("$imgconv" --quiet --to png --keep-tree)
start=$(date +%s%N)
"${convert[@]}" --out reference photos
echo "uninterrupted: $count files in $((($(date +%s%N) - start) / 1000000)) ms"

# Stopped once a third of the outputs are in place (small trees: the first one); a run so fast
# that it ends first is tried again.
stop_at=$((count >= 3000 ? count / 3 : 1))
for attempt in 1 2 3 4 5; do
  rm -rf out
  "${convert[@]}" --jobs 2 --out out photos &
  pid=$!
  until [ "$(find out -name '[!.]*.png' 2>/dev/null | head -n $stop_at | wc -l)" -ge $stop_at ] ||
    ! kill -0 $pid 2>/dev/null; do sleep 0.005; done
  kill -TERM $pid 2>/dev/null || true
  status=0
  wait $pid || status=$?
  [ $status -eq 130 ] && break
  echo "attempt $attempt: the run ended (status $status) before the stop; again"
done
[ $status -eq 130 ] || { echo "FAIL: never stopped part way"; exit 1; }
done_before=$(find out -type f | wc -l)
leftovers=$(find out -name '.*' | wc -l)
echo "stopped with status 130 after $done_before of $count files, $leftovers temporaries left"
[ "$leftovers" -eq 0 ] || { echo "FAIL: temporaries left behind"; exit 1; }
[ "$done_before" -lt "$count" ] || { echo "FAIL: the stop came too late to test a resume"; exit 1; }

"$imgconv" --to png --keep-tree --skip-existing --out out photos 2> resume.err > /dev/null
tail -1 resume.err
grep -qx "imgconv: $((count - done_before)) converted, 0 failed, $done_before skipped (output exists)" resume.err ||
  { echo "FAIL: the resumed run did not convert exactly what was missing"; exit 1; }

# The same tree: one output for every source at its place, nothing numbered, nothing hidden.
diff <(cd photos && find . -type f | sed 's/\.ppm$//' | sort) <(cd out && find . -type f | sed 's/\.png$//' | sort) ||
  { echo "FAIL: the output tree differs from the source tree"; exit 1; }
diff -r reference out || { echo "FAIL: resumed files differ from an uninterrupted run"; exit 1; }
echo "ok: $count files, the same tree, the bytes of an uninterrupted run"
