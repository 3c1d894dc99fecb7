#!/usr/bin/env bash
# Lossless size options against the optimisers people run after converting, each optimiser run on
# our plain output:
#   JPEG  imgconv --jpeg-optimize       vs  imgconv + jpegoptim --all-normal
#         imgconv --jpeg-progressive    vs  imgconv + jpegoptim --all-progressive
#   PNG   imgconv --png-filter adaptive --png-reduce  vs  imgconv --png-filter adaptive + optipng -o2
# on the corpus photos (../shared/corpus/jpeg) and on a set of generated screenshots and graphics
# (text pages, user interfaces, charts, pixel art, icons with transparency, line drawings). Prints,
# from one run, our bytes and time as ratios of theirs (time: ours against plain conversion plus
# optimiser), and checks that every optimised file holds the plain file's pixels (JPEG: the same
# coefficients, as jpegtran recodes both to identical bytes; PNG: the same RGBA through PIL).
#
#   bench/optimise.sh [build-dir]        (default: build)
#
# Environment: WORK (scratch folder, default /tmp/korvanto-optimise; the inputs are made once and
# kept there), RUNS (timed runs per command, default 3), CORPUS (default ../shared/corpus),
# SETS ("photos graphics").
set -euo pipefail
cd "$(dirname "$0")/.."

BUILD=${1:-build}
WORK=${WORK:-/tmp/korvanto-optimise}
RUNS=${RUNS:-3}
CORPUS=${CORPUS:-../shared/corpus}
SETS=${SETS:-photos graphics}
IMGCONV="$(pwd)/$BUILD/bin/imgconv"

for tool in hyperfine convert jpegoptim optipng jpegtran /usr/bin/python3; do
  command -v "$tool" >/dev/null || { echo "missing $tool (scripts/install-deps.sh)" >&2; exit 1; }
done
[ -x "$IMGCONV" ] || { echo "no $IMGCONV: build first" >&2; exit 1; }
mkdir -p "$WORK/cfg"

make_photos() {
  mkdir -p "$1"
  find "$CORPUS/jpeg" -maxdepth 1 -type f \( -name '*.jpg' -o -name '*.jpeg' \) -exec cp {} "$1" \;
}

# Screenshots and graphics: few colours, flat areas, text.
make_graphics() {
  local out=$1
  mkdir -p "$out"
  local words=(lorem ipsum dolor sit amet consectetur adipiscing elit sed do eiusmod tempor incididunt ut labore
               et dolore magna aliqua enim ad minim veniam quis nostrud exercitation ullamco laboris nisi aliquip)
  lines() {  # count, words a line, seed
    local i k
    for ((i = 0; i < $1; i++)); do
      for ((k = 0; k < $2; k++)); do printf '%s ' "${words[$(((i * 7 + k * 13 + $3) % ${#words[@]}))]}"; done
      echo
    done
  }
  local page side body term
  page=$(lines 34 12 0)
  side=$(lines 30 2 5)
  body=$(lines 28 11 3)
  term=$(lines 37 14 1)
  convert -size 1280x800 xc:white -font DejaVu-Sans -pointsize 16 -fill black -interline-spacing 4 \
    -annotate +40+40 "$page" "PNG24:$out/doc-text.png"
  convert -size 1280x800 xc:white +antialias -font DejaVu-Sans -pointsize 16 -fill black -interline-spacing 4 \
    -annotate +40+40 "$page" "PNG24:$out/doc-mono.png"
  local name aa
  for name in flat:+antialias smooth:-antialias; do
    aa=${name#*:}
    convert -size 1280x800 xc:'#f3f3f3' "$aa" \
      -fill '#2b579a' -draw 'rectangle 0,0 1279,56' -fill '#e1e1e1' -draw 'rectangle 0,57 220,799' \
      -fill '#ffffff' -draw 'rectangle 240,80 1260,780' -fill '#0078d4' -draw 'roundrectangle 1100,730 1240,766 6,6' \
      -fill '#d83b01' -draw 'circle 1230,28 1242,28' \
      -font DejaVu-Sans -pointsize 15 -fill white -annotate +20+34 'Document   Home   Insert   Layout   Review   View' \
      -fill '#333333' -annotate +20+90 "$side" -fill black -annotate +260+110 "$body" \
      -fill white -annotate +1128+754 'Convert' "PNG24:$out/ui-${name%%:*}.png"
  done
  convert -size 1280x800 xc:white -stroke black -strokewidth 2 -draw 'line 80,720 1240,720' -draw 'line 80,720 80,60' \
    -stroke none -fill '#4472c4' -draw 'rectangle 120,300 220,719' -fill '#ed7d31' -draw 'rectangle 260,180 360,719' \
    -fill '#a5a5a5' -draw 'rectangle 400,420 500,719' -fill '#ffc000' -draw 'rectangle 540,250 640,719' \
    -fill '#5b9bd5' -draw 'rectangle 680,500 780,719' -fill '#70ad47' -draw 'rectangle 820,150 920,719' \
    -fill none -stroke '#c00000' -strokewidth 3 \
    -draw 'polyline 170,280 310,160 450,400 590,230 730,480 870,130 1010,300' \
    -stroke none -fill black -font DejaVu-Sans -pointsize 18 -annotate +500+40 'Quarterly results' "PNG24:$out/chart.png"
  convert -size 40x25 xc: -seed 5 +noise Random -colors 16 -filter point -resize 3200% "PNG24:$out/pixel-art.png"
  convert -size 1280x800 -seed 3 plasma:fractal -blur 0x2 +dither -colors 48 "PNG24:$out/poster.png"
  convert -size 512x512 xc:none -fill '#1e88e5' -draw 'roundrectangle 40,40 472,472 80,80' -fill white \
    -draw 'polygon 200,150 380,256 200,362' -fill '#ffb300' -draw 'circle 420,92 450,92' "PNG32:$out/icon-alpha.png"
  convert -size 512x512 xc:none +antialias -fill '#43a047' -draw 'circle 256,256 256,40' -fill white \
    -draw 'rectangle 150,230 362,282' -draw 'rectangle 230,150 282,362' "PNG32:$out/icon-flat-alpha.png"
  convert -size 1280x800 xc:'#1e1e1e' -font DejaVu-Sans-Mono -pointsize 14 -fill '#d4d4d4' -interline-spacing 3 \
    -annotate +12+24 "$term" -fill '#6a9955' -annotate +12+785 '$ imgconv --to png --png-reduce shots/' \
    "PNG24:$out/terminal.png"
  convert -size 1280x800 xc:white -stroke black -strokewidth 1 +antialias -fill none \
    -draw 'rectangle 100,100 1180,700' -draw 'line 100,100 1180,700' -draw 'line 100,700 1180,100' \
    -draw 'circle 640,400 640,150' -draw 'ellipse 640,400 400,120 0,360' "PNG24:$out/line-drawing.png"
  convert -size 800x1280 gradient:black-white -rotate 90 "PNG24:$out/grey-ramp.png"
}

[ -d "$WORK/in/photos" ] || make_photos "$WORK/in/photos"
[ -d "$WORK/in/graphics" ] || make_graphics "$WORK/in/graphics"

run_imgconv() {  # out-folder set flags...
  local out=$1 set=$2
  shift 2
  echo "rm -rf '$WORK/$out' && XDG_CONFIG_HOME='$WORK/cfg' HOME='$WORK/cfg' '$IMGCONV' --jobs 1 --quiet --out '$WORK/$out' $* '$WORK/in/$set'"
}
sizes() { du -cb "$@" | tail -1 | cut -f1; }

# Bytes of ours over theirs, file by file and in all: "total worst".
ratios() {  # ours-folder theirs-folder
  local f n worst=0 r
  for f in "$1"/*; do
    n=$(basename "$f")
    r=$(awk -v a="$(stat -c %s "$f")" -v b="$(stat -c %s "$2/$n")" 'BEGIN { printf "%.4f", a / b }')
    worst=$(awk -v a="$r" -v b="$worst" 'BEGIN { print (a > b ? a : b) }')
  done
  awk -v a="$(sizes "$1")" -v b="$(sizes "$2")" -v w="$worst" 'BEGIN { printf "%.3f %.3f", a / b, w }'
}

same_jpeg() {  # plain ours: files whose coefficients differ
  local f n bad=0
  for f in "$1"/*.jpg; do
    n=$(basename "$f")
    cmp -s <(jpegtran -copy none -optimize "$f") <(jpegtran -copy none -optimize "$2/$n") || bad=$((bad + 1))
  done
  echo $bad
}

same_png() {  # plain ours: files whose RGBA differs
  /usr/bin/python3 - "$1" "$2" <<'EOF'
import os, sys
from PIL import Image
bad = 0
for n in os.listdir(sys.argv[1]):
    a, b = (Image.open(os.path.join(d, n)).convert('RGBA').tobytes() for d in sys.argv[1:3])
    bad += a != b
print(bad)
EOF
}

printf '%-9s %-30s %-40s %7s %7s %7s %s\n' set ours theirs bytes worst time pixels
for set in $SETS; do
  count=$(find "$WORK/in/$set" -type f | wc -l)
  cmds=(
    -n jpg "$(run_imgconv jpg "$set" --to jpg --quality 90)"
    -n jpg-opt "$(run_imgconv jpg-opt "$set" --to jpg --quality 90 --jpeg-optimize)"
    -n jpg-prog "$(run_imgconv jpg-prog "$set" --to jpg --quality 90 --jpeg-progressive)"
    -n png "$(run_imgconv png "$set" --to png --png-filter adaptive)"
    -n png-red "$(run_imgconv png-red "$set" --to png --png-filter adaptive --png-reduce)"
  )
  # -i: imgconv says 1 when a corpus file cannot be read; the others are converted all the same.
  hyperfine -i --style none --runs "$RUNS" --warmup 1 --export-json "$WORK/ours.json" "${cmds[@]}" >/dev/null 2>&1
  # The optimisers work in place on copies of the plain outputs made above (one --prepare each).
  hyperfine -i --style none --runs "$RUNS" --warmup 1 --export-json "$WORK/theirs.json" \
    --prepare "rm -rf '$WORK/jn' && cp -r '$WORK/jpg' '$WORK/jn'" \
    --prepare "rm -rf '$WORK/jp' && cp -r '$WORK/jpg' '$WORK/jp'" \
    --prepare "rm -rf '$WORK/op' && cp -r '$WORK/png' '$WORK/op'" \
    -n jpegoptim-normal "jpegoptim -q --all-normal '$WORK/jn'/*" \
    -n jpegoptim-progressive "jpegoptim -q --all-progressive '$WORK/jp'/*" \
    -n optipng "optipng -quiet -o2 '$WORK/op'/*" >/dev/null 2>&1
  mean() {  # file name
    /usr/bin/python3 -c "import json,sys; print([r['mean'] for r in json.load(open(sys.argv[1]))['results'] if r['command'] == sys.argv[2]][0])" "$1" "$2"
  }
  t() { mean "$WORK/ours.json" "$1"; }
  p() { mean "$WORK/theirs.json" "$1"; }
  row() {  # ours-label theirs-label ours-folder theirs-folder ours-time plain-time peer-time pixels-differing
    printf '%-9s %-30s %-40s %7s %7s %7s %s\n' "$set" "$1" "$2" $(ratios "$3" "$4") \
      "$(awk -v a="$5" -v b="$6" -v c="$7" 'BEGIN { printf "%.3f", a / (b + c) }')" \
      "$([ "$8" = 0 ] && echo "same ($count)" || echo "$8 DIFFER")"
  }
  row "--jpeg-optimize" "imgconv + jpegoptim --all-normal" "$WORK/jpg-opt" "$WORK/jn" "$(t jpg-opt)" "$(t jpg)" \
    "$(p jpegoptim-normal)" "$(same_jpeg "$WORK/jpg" "$WORK/jpg-opt")"
  row "--jpeg-progressive" "imgconv + jpegoptim --all-progressive" "$WORK/jpg-prog" "$WORK/jp" "$(t jpg-prog)" "$(t jpg)" \
    "$(p jpegoptim-progressive)" "$(same_jpeg "$WORK/jpg" "$WORK/jpg-prog")"
  row "--png-reduce (adaptive)" "imgconv (adaptive) + optipng -o2" "$WORK/png-red" "$WORK/op" "$(t png-red)" "$(t png)" \
    "$(p optipng)" "$(same_png "$WORK/png" "$WORK/png-red")"
  printf '%-9s plain outputs: jpg %s bytes in %.2f s, png %s bytes in %.2f s; ours: jpg %s / %s, png %s bytes\n' "$set" \
    "$(sizes "$WORK/jpg")" "$(t jpg)" "$(sizes "$WORK/png")" "$(t png)" "$(sizes "$WORK/jpg-opt")" "$(sizes "$WORK/jpg-prog")" \
    "$(sizes "$WORK/png-red")"
done
echo "bytes: ours / theirs in all (worst: the largest ratio of one file); time: ours / (plain conversion + optimiser)"
