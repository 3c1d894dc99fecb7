#!/bin/sh
# PNG -> WebP side by side with the reference encoder: 20 photo-like 1600 x 1200 PNGs encoded at
# the same quality by imgconv (--jobs 1) and by cwebp (one after the other), then the total size
# and time of each.
#
#   bench/webp_peers.sh [build-dir]        (default: build)
#
# Environment: WORK (scratch folder, default /tmp/korvanto-webp-peers; the inputs are made once and
# kept there), RUNS (timed runs per command, default 3), QUALITY (default 75), LOSSLESS (1: both
# lossless).
set -eu

BUILD=${1:-build}
WORK=${WORK:-/tmp/korvanto-webp-peers}
RUNS=${RUNS:-3}
QUALITY=${QUALITY:-75}
LOSSLESS=${LOSSLESS:-0}
IMGCONV="$BUILD/bin/imgconv"
IN="$WORK/in"

for tool in hyperfine convert cwebp; do
  command -v "$tool" >/dev/null || { echo "missing $tool" >&2; exit 1; }
done
[ -x "$IMGCONV" ] || { echo "no $IMGCONV: build first" >&2; exit 1; }

mkdir -p "$IN" "$WORK/cfg"
i=1
while [ $i -le 20 ]; do
  f="$IN/photo$(printf %02d $i).png"
  [ -s "$f" ] || convert -size 1600x1200 -seed $i plasma:fractal -blur 0x1.2 -depth 8 "PNG24:$f"
  i=$((i + 1))
done

flags="-q $QUALITY"
icflags="--quality $QUALITY"
if [ "$LOSSLESS" = 1 ]; then
  flags="-lossless"
  icflags="--webp-lossless"
fi
prepare="rm -rf '$WORK/ours' '$WORK/ref' && mkdir -p '$WORK/ours' '$WORK/ref'"
ours="XDG_CONFIG_HOME='$WORK/cfg' HOME='$WORK/cfg' '$IMGCONV' --jobs 1 --to webp $icflags --out '$WORK/ours' --quiet '$IN'"
ref="for f in '$IN'/*.png; do cwebp -quiet $flags \"\$f\" -o '$WORK/ref'/\$(basename \"\$f\" .png).webp; done"

hyperfine --style none --runs "$RUNS" --warmup 1 --prepare "$prepare" --export-json "$WORK/times.json" \
  -n imgconv "$ours" -n cwebp "$ref" >/dev/null 2>&1
mean() { sed -n 's/.*"mean": *\([0-9.]*\).*/\1/p' "$WORK/times.json" | sed -n "${1}p"; }
size() { du -cb "$1"/*.webp | tail -1 | cut -f1; }
eval "$ours"  # leaves both sets of files for the size comparison
sh -c "$ref"
t1=$(mean 1)
t2=$(mean 2)
s1=$(size "$WORK/ours")
s2=$(size "$WORK/ref")
printf '%-8s %8s s %12s bytes\n' imgconv "$(printf %.2f "$t1")" "$s1" cwebp "$(printf %.2f "$t2")" "$s2"
awk -v a="$t1" -v b="$t2" -v c="$s1" -v d="$s2" \
  'BEGIN { printf "imgconv / cwebp: time %.3f, size %.4f\n", a / b, c / d }'
