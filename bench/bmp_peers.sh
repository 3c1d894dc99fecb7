#!/bin/sh
# PNG -> BMP side by side with peers: 40 photo-like 1600 x 1200 PNGs converted to 24-bit BMP and
# to 256-colour BMP by imgconv (--jobs 2), ImageMagick and libvips, each given two processes.
#
#   bench/bmp_peers.sh [build-dir]        (default: build)
#
# Environment: WORK (scratch folder, default /tmp/korvanto-bmp-peers; the 40 inputs are made once
# and kept there), RUNS (timed runs per command, default 3), IMGCONV_24 / IMGCONV_256 (the imgconv
# flags choosing the depth; 24 bits is the default colour setting of a fresh configuration).
set -eu

BUILD=${1:-build}
WORK=${WORK:-/tmp/korvanto-bmp-peers}
RUNS=${RUNS:-3}
IMGCONV="$BUILD/bin/imgconv"
IMGCONV_24=${IMGCONV_24:-}
IMGCONV_256=${IMGCONV_256:---colors 256}
IN="$WORK/in"
OUT="$WORK/out"

for tool in hyperfine convert mogrify vips; do
  command -v "$tool" >/dev/null || { echo "missing $tool" >&2; exit 1; }
done

mkdir -p "$IN" "$WORK/cfg"
i=1
while [ $i -le 40 ]; do
  f="$IN/photo$(printf %02d $i).png"
  # Plasma softened a little looks like a photograph to a codec: smooth areas and fine noise.
  [ -s "$f" ] || convert -size 1600x1200 -seed $i plasma:fractal -blur 0x1.2 -depth 8 "PNG24:$f"
  i=$((i + 1))
done

# Every peer gets the same two processes, single-threaded each.
export MAGICK_THREAD_LIMIT=1 VIPS_CONCURRENCY=1 OMP_NUM_THREADS=1
prepare="rm -rf '$OUT' && mkdir -p '$OUT'"
im24="ls '$IN'/*.png | xargs -P 2 -n 10 mogrify -path '$OUT' -format bmp"
im256="ls '$IN'/*.png | xargs -P 2 -n 10 mogrify -path '$OUT' -format bmp +dither -colors 256 -type palette"
vips24="ls '$IN'/*.png | xargs -P 2 -I{} sh -c 'vips copy {} \"$OUT/\$(basename {} .png).bmp\"'"
vips256="ls '$IN'/*.png | xargs -P 2 -I{} sh -c 'vips magicksave {} \"$OUT/\$(basename {} .png).bmp\" --bitdepth 8'"
# A fresh configuration folder so that the settings of the desktop program do not leak in.
ic="XDG_CONFIG_HOME='$WORK/cfg' HOME='$WORK/cfg' '$IMGCONV' --jobs 2 --to bmp --out '$OUT' --overwrite --quiet"
ic24="$ic $IMGCONV_24 '$IN'"
ic256="$ic $IMGCONV_256 '$IN'"

run() {  # name, command...
  name=$1
  shift
  hyperfine --style none --runs "$RUNS" --warmup 1 --prepare "$prepare" --export-json "$WORK/$name.json" "$@" \
    >/dev/null 2>&1 || { echo "$name: failed" >&2; return 1; }
}

mean() { printf %.2f "$(sed -n 's/.*"mean": *\([0-9.]*\).*/\1/p' "$WORK/$1.json" | head -1)"; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.1f", a / b }'; }

have_imgconv=0
[ -x "$IMGCONV" ] && have_imgconv=1

for depth in 24 256; do
  eval "run im$depth \"\$im$depth\""
  eval "run vips$depth \"\$vips$depth\""
  if [ $have_imgconv = 1 ]; then eval "run ic$depth \"\$ic$depth\""; fi
done

echo "40 photo-like 1600 x 1200 PNGs to BMP, two processes each, mean of $RUNS runs (seconds)"
echo
echo "| target | imgconv --jobs 2 | ImageMagick | libvips | ImageMagick / imgconv | libvips / imgconv |"
echo "|---|---|---|---|---|---|"
for depth in 24 256; do
  label="24-bit"
  [ $depth = 256 ] && label="256-colour"
  im=$(mean im$depth)
  vp=$(mean vips$depth)
  if [ $have_imgconv = 1 ]; then
    ic=$(mean ic$depth)
    echo "| $label | $ic | $im | $vp | $(ratio "$im" "$ic") | $(ratio "$vp" "$ic") |"
  else
    echo "| $label | (no $IMGCONV) | $im | $vp | | |"
  fi
done

# Our codecs' share of one file, measured in process.
if [ -x "$BUILD/bin/bench_png" ]; then
  echo
  "$BUILD/bin/bench_png" --benchmark_filter='PngDecode|ReduceColors|BmpEncode|PngToBmp' 2>/dev/null |
    grep -E '^BM_'
fi
