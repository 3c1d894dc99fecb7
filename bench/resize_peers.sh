#!/usr/bin/env bash
# Lanczos3 resizing side by side with peers on the same files:
#  1. COUNT (40) photo-like 3000x2000 JPEGs halved to JPEG quality 90: imgconv --jobs 2 against
#     vips resize and vipsthumbnail (two files at a time) and ImageMagick's mogrify; wall times
#     from hyperfine and each peer's time as a ratio of imgconv's.
#  2. BIG_COUNT (10) JPEGs of 8000x6000 resized to 2000x1500, one file at a time: wall time and
#     peak resident memory of each tool.
#   bench/resize_peers.sh [BUILD_DIR]        RUNS=3 COUNT=40 BIG_COUNT=10 to change the runs
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
runs=${RUNS:-3}
count=${COUNT:-40}
big_count=${BIG_COUNT:-10}
imgconv="$PWD/$build/bin/imgconv"
[ -x "$imgconv" ] || { echo "no $imgconv; build it first" >&2; exit 1; }
for tool in vips vipsthumbnail hyperfine /usr/bin/mogrify /usr/bin/identify; do
  command -v "$tool" >/dev/null || { echo "missing $tool" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export XDG_CONFIG_HOME="$work/cfg"  # the desktop settings of this user stay out of it
mkdir -p "$work/cfg"

# Photo-like content: smooth light, shapes with soft edges and fine noise, saved at quality 90.
make_jpegs() {  # folder count WxH
  mkdir -p "$1"
  /usr/bin/python3 - "$@" <<'PY'
import random, sys
from PIL import Image, ImageDraw, ImageFilter
out, count, size = sys.argv[1], int(sys.argv[2]), sys.argv[3]
w, h = (int(v) for v in size.split("x"))
for i in range(count):
    rnd = random.Random(i)
    base = Image.linear_gradient("L").resize((w, h)).convert("RGB")
    tint = Image.new("RGB", (w, h), tuple(rnd.randrange(256) for _ in range(3)))
    img = Image.blend(base, tint, 0.5)
    d = ImageDraw.Draw(img)
    for _ in range(60):
        x, y, r = rnd.randrange(w), rnd.randrange(h), rnd.randrange(20, w // 6)
        d.ellipse((x - r, y - r, x + r, y + r), fill=tuple(rnd.randrange(256) for _ in range(3)))
    img = img.filter(ImageFilter.GaussianBlur(2))
    img = Image.blend(img, Image.effect_noise((w, h), 24).convert("RGB"), 0.15)
    img.save(f"{out}/photo{i:02d}.jpg", quality=90)
PY
}

# Every output of a run must exist at the expected size.
check_outputs() {  # folder count WxH
  local n
  n=$(find "$1" -name '*.jpg' | wc -l)
  [ "$n" -eq "$2" ] || { echo "$1: $n files, expected $2" >&2; exit 1; }
  if /usr/bin/identify -format '%wx%h\n' "$1"/*.jpg | grep -vqx "$3"; then
    echo "$1: sizes other than $3:" >&2
    /usr/bin/identify -format '%f %wx%h\n' "$1"/*.jpg | grep -v " $3\$" | head -3 >&2
    exit 1
  fi
}

# ---------------------------------------------------------------- 1. halving 3000x2000
in1="$work/in1"
make_jpegs "$in1" "$count" 3000x2000
echo "== $count JPEGs of 3000x2000, $(du -sh "$in1" | cut -f1)"

out="$work/out"
cmd_imgconv="'$imgconv' --quiet --to jpg --quality 90 --resize 50% --filter Lanczos3 --out '$out' --jobs 2 '$in1'"
cmd_vips="ls '$in1'/*.jpg | xargs -P 2 -I{} sh -c 'vips resize {} \"$out/\$(basename {})[Q=90]\" 0.5 --kernel lanczos3'"
cmd_thumb="ls '$in1'/*.jpg | xargs -P 2 -n $(((count + 1) / 2)) vipsthumbnail -s 1500x1000 -o '$out/%s.jpg[Q=90]'"
cmd_magick="/usr/bin/mogrify -path '$out' -filter Lanczos -resize 50% -quality 90 '$in1'/*.jpg"

for name in imgconv vips thumb magick; do
  var="cmd_$name"
  rm -rf "$out" && mkdir -p "$out"
  sh -c "${!var}"
  check_outputs "$out" "$count" 1500x1000
done

hyperfine --warmup 1 --runs "$runs" --export-json "$work/halve.json" \
  --prepare "rm -rf '$out' && mkdir -p '$out'" \
  -n "imgconv --jobs 2" "$cmd_imgconv" \
  -n "vips resize (2 at a time)" "$cmd_vips" \
  -n "vipsthumbnail (2 at a time)" "$cmd_thumb" \
  -n "ImageMagick mogrify" "$cmd_magick"

# Fastest run and CPU time (user + system) as well: on a busy machine they vary far less than
# the mean wall time.
/usr/bin/python3 - "$work/halve.json" <<'PY'
import json, sys
res = json.load(open(sys.argv[1]))["results"]
wall0, min0, cpu0 = res[0]["mean"], res[0]["min"], res[0]["user"] + res[0]["system"]
print("\n== halving: each tool's time, and its ratio to imgconv's")
print(f"  {'':<30} {'mean s':>8} {'ratio':>6} {'min s':>8} {'ratio':>6} {'cpu s':>8} {'ratio':>6}")
for r in res:
    cpu = r["user"] + r["system"]
    print(f"  {r['command']:<30} {r['mean']:8.2f} {r['mean'] / wall0:6.2f} {r['min']:8.2f} {r['min'] / min0:6.2f}"
          f" {cpu:8.2f} {cpu / cpu0:6.2f}")
PY

# ------------------------------------------------------- 2. 8000x6000 to 2000x1500
in2="$work/in2"
rm -rf "$in1"
make_jpegs "$in2" "$big_count" 8000x6000
echo
echo "== $big_count JPEGs of 8000x6000, $(du -sh "$in2" | cut -f1); one file at a time"

big_imgconv="'$imgconv' --quiet --to jpg --quality 90 --resize 2000x1500 --filter Lanczos3 --out '$out' --jobs 1 '$in2'"
big_vips="ls '$in2'/*.jpg | xargs -P 1 -I{} sh -c 'vips resize {} \"$out/\$(basename {})[Q=90]\" 0.25 --kernel lanczos3'"
big_thumb="vipsthumbnail -s 2000x1500 -o '$out/%s.jpg[Q=90]' '$in2'/*.jpg"
big_magick="/usr/bin/mogrify -path '$out' -filter Lanczos -resize 2000x1500 -quality 90 '$in2'/*.jpg"

printf '  %-22s %9s %9s %14s\n' tool "wall s" "cpu s" "peak RSS MiB"
for name in imgconv vips thumb magick; do
  var="big_$name"
  rm -rf "$out" && mkdir -p "$out"
  # GNU time: the largest resident set of the command or any process it waited for.
  /usr/bin/time -f '%e %U %S %M' -o "$work/time" sh -c "${!var}"
  check_outputs "$out" "$big_count" 2000x1500
  read -r secs user sys kib <"$work/time"
  printf '  %-22s %9.2f %9.2f %14.1f\n' "$name" "$secs" "$(echo "$user + $sys" | bc -l)" "$(echo "$kib / 1024" | bc -l)"
done
