#!/usr/bin/env bash
# Converts 40 photo-sized JPEGs with imgconv --jobs 1 and --jobs 2, checks that both runs leave the
# same files (names and bytes) and times them with hyperfine.
#   bench/imgconv_jobs.sh [BUILD_DIR] [COUNT] [WIDTHxHEIGHT]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
count=${2:-40}
size=${3:-2048x1536}
imgconv="$PWD/$build/bin/imgconv"
[ -x "$imgconv" ] || { echo "no $imgconv; build first" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/in" "$work/cfg"
export XDG_CONFIG_HOME="$work/cfg"  # the desktop settings of this user stay out of it

# Photo-like content: smooth light, fine texture and edges, so the codec works as on real photos.
/usr/bin/python3 - "$work/in" "$count" "$size" <<'PY'
import random, sys
from PIL import Image, ImageDraw, ImageFilter
out, count, size = sys.argv[1], int(sys.argv[2]), sys.argv[3]
w, h = (int(v) for v in size.split("x"))
for i in range(count):
    rnd = random.Random(i)
    base = Image.linear_gradient("L").resize((w, h)).convert("RGB")
    tint = Image.new("RGB", (w, h), (rnd.randrange(256), rnd.randrange(256), rnd.randrange(256)))
    img = Image.blend(base, tint, 0.5)
    d = ImageDraw.Draw(img)
    for _ in range(60):
        x, y = rnd.randrange(w), rnd.randrange(h)
        r = rnd.randrange(20, w // 6)
        d.ellipse((x - r, y - r, x + r, y + r), fill=tuple(rnd.randrange(256) for _ in range(3)))
    img = img.filter(ImageFilter.GaussianBlur(2))
    noise = Image.effect_noise((w, h), 24).convert("RGB")
    img = Image.blend(img, noise, 0.15)
    img.save(f"{out}/photo{i:02d}.jpg", quality=90)
PY
echo "== $count JPEGs of $size in $(du -sh "$work/in" | cut -f1)"

for j in 1 2; do
  "$imgconv" --quiet --to jpg --quality 90 --out "$work/out$j" --jobs "$j" "$work/in"
done
if diff -r "$work/out1" "$work/out2" >/dev/null; then
  echo "== --jobs 1 and --jobs 2 wrote the same $(ls "$work/out1" | wc -l) files, byte for byte"
else
  echo "== outputs differ between --jobs 1 and --jobs 2" >&2
  exit 1
fi

# How much two busy processes gain here: shared or packed virtual cores show no gain for anybody.
busy() { head -c 400M /dev/zero | sha256sum >/dev/null; }
t0=$(date +%s.%N); busy; t1=$(date +%s.%N); busy & busy & wait; t2=$(date +%s.%N)
echo "== machine: two busy processes take $(printf '%.2f' "$(echo "($t2 - $t1) / ($t1 - $t0)" | bc -l)")x the time of one" \
  "(1.0 = two free cores, 2.0 = one core's worth)"

hyperfine --warmup 1 --runs "${RUNS:-5}" \
  --prepare "rm -rf '$work/out'" \
  -n "jobs 1" "'$imgconv' --quiet --to jpg --quality 90 --out '$work/out' --jobs 1 '$work/in'" \
  -n "jobs 2" "'$imgconv' --quiet --to jpg --quality 90 --out '$work/out' --jobs 2 '$work/in'"
