#!/usr/bin/env bash
# imgconv side by side with ImageMagick, GraphicsMagick and libvips on seven batch jobs, every tool
# given the same two cores (imgconv --jobs 2; the peers as one single-threaded process per file,
# two at a time through GNU parallel), on photo-like files it generates itself:
#
#   J1  JPEG -> PNG (level 6)           20 JPEGs of 2000x1500
#   J2  JPEG -> JPEG quality 90         the same 20 JPEGs
#   J3  Lanczos3 50% (JPEG quality 90)  20 JPEGs of 3000x2000
#   J4  PNG -> GIF, 256 colours         20 PNGs of 1600x1200
#   J5  PNG -> TIFF LZW                 the same 20 PNGs
#   J6  PNG -> BMP 24-bit               the same 20 PNGs
#   J7  JPEG -> 2000x1500 PNG (level 6) 10 JPEGs of 8000x6000
#
# For each job and tool: the median wall time of RUNS runs (hyperfine), the output bytes and the
# peak memory (resident set of the whole process tree, sampled every 5 ms in a separate run), each
# also as a ratio to the best peer. imgconv runs as it is and, where they apply, with the options
# that trade exactness for speed or size (--png-filter, --shrink-on-load).
#
#   bench/peers.sh [BUILD_DIR]      RUNS=3 JOBS="J1 J7" WORK=/tmp/korvanto-peers IMGCONV=path BASELINE=path
#
# WORK keeps the generated inputs between runs. IMGCONV points at another build's imgconv;
# BASELINE at an older one, whose plain runs then join every job as "imgconv (baseline)".
# Needs the packages of scripts/install-deps.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
runs=${RUNS:-3}
jobs=${JOBS:-J1 J2 J3 J4 J5 J6 J7}
work=${WORK:-/tmp/korvanto-peers}
imgconv=${IMGCONV:-$PWD/$build/bin/imgconv}
[ -x "$imgconv" ] || { echo "no $imgconv; build it first" >&2; exit 1; }
# A copied binary without its product file (ieCore.dll) beside it refuses to start.
for prog in "$imgconv" ${BASELINE:-}; do
  "$prog" --version >/dev/null 2>&1 || { echo "$prog does not start (is ieCore.dll beside it?)" >&2; exit 1; }
done
# The Debian binaries by full path: another "convert" may come first in PATH.
im=/usr/bin/convert gm=/usr/bin/gm py=/usr/bin/python3
for tool in $im $gm vips vipsthumbnail parallel hyperfine $py; do
  command -v "$tool" >/dev/null || { echo "missing $tool (scripts/install-deps.sh)" >&2; exit 1; }
done

mkdir -p "$work/cfg"
out="$work/out"
# Single-threaded peers; two of them at a time make the two cores.
export MAGICK_THREAD_LIMIT=1 OMP_NUM_THREADS=1 VIPS_CONCURRENCY=1
# A fresh configuration so the desktop program's settings stay out of it.
export XDG_CONFIG_HOME="$work/cfg" HOME="$work/cfg"
par="parallel --will-cite -j 2"

# ------------------------------------------------------------------------------------ inputs
# Photo-like content: smooth light, shapes with soft edges and fine noise.
make_inputs() {  # folder count WxH jpg|png
  [ "$(find "$1" -name "*.$4" 2>/dev/null | wc -l)" -eq "$2" ] && return
  rm -rf "$1" && mkdir -p "$1"
  $py - "$@" <<'PY'
import random, sys
from PIL import Image, ImageDraw, ImageFilter
out, count, size, kind = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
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
    if kind == "jpg":
        img.save(f"{out}/photo{i:02d}.jpg", quality=90)
    else:
        img.save(f"{out}/photo{i:02d}.png", compress_level=6)
PY
}

# ------------------------------------------------------------------------------------ runners
# Peak resident memory of a command's whole process tree (all processes of its session).
peak_mib() {  # command
  $py - "$1" <<'PY'
import os, subprocess, sys, time
page = os.sysconf("SC_PAGE_SIZE")
p = subprocess.Popen(sys.argv[1], shell=True, start_new_session=True,
                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
peak = 0
while p.poll() is None:
    total = 0
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            with open(f"/proc/{pid}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            if int(fields[3]) != p.pid:  # session id
                continue
            with open(f"/proc/{pid}/statm") as f:
                total += int(f.read().split()[1]) * page
        except (OSError, IndexError, ValueError):
            pass
    peak = max(peak, total)
    time.sleep(0.005)
print(f"{peak / 1048576:.0f}")
PY
}

results="$work/results.tsv"
: >"$results"

# Times a command with hyperfine, then measures its outputs and memory in one more run.
run() {  # job label command
  local job=$1 label=$2 cmd=$3 json="$work/t.json"
  rm -rf "$out" && mkdir -p "$out"
  # A failing tool (or an older imgconv without an option) is reported and left out.
  sh -c "$cmd" >/dev/null 2>&1 || { echo "$job $label: the command failed: $cmd" >&2; return 0; }
  local files
  files=$(find "$out" -type f | wc -l)
  [ "$files" -eq "$expect" ] || { echo "$job $label: $files outputs, expected $expect" >&2; return 0; }
  hyperfine --style none --runs "$runs" --warmup 0 --prepare "rm -rf '$out' && mkdir -p '$out'" \
    --export-json "$json" "$cmd" >/dev/null 2>&1
  local secs bytes mem
  secs=$($py -c 'import json,sys; print(json.load(open(sys.argv[1]))["results"][0]["median"])' "$json")
  bytes=$(du -cb "$out" | tail -1 | cut -f1)
  rm -rf "$out" && mkdir -p "$out"
  mem=$(peak_mib "$cmd")
  printf '%s\t%s\t%s\t%s\t%s\n' "$job" "$label" "$secs" "$bytes" "$mem" >>"$results"
}

ic="'$imgconv' --quiet --jobs 2 --overwrite --out '$out'"
baseline=${BASELINE:-}

# imgconv as it is, and the older build on the same command.
plain() {  # job arguments
  run "$1" "imgconv" "$ic $2"
  if [ -n "$baseline" ]; then run "$1" "imgconv (baseline)" "'$baseline' --quiet --jobs 2 --overwrite --out '$out' $2"; fi
}

for job in $jobs; do
  case $job in
    J1 | J2) in="$work/jpg2000x1500"; make_inputs "$in" 20 2000x1500 jpg; expect=20 ;;
    J3) in="$work/jpg3000x2000"; make_inputs "$in" 20 3000x2000 jpg; expect=20 ;;
    J4 | J5 | J6) in="$work/png1600x1200"; make_inputs "$in" 20 1600x1200 png; expect=20 ;;
    J7) in="$work/jpg8000x6000"; make_inputs "$in" 10 8000x6000 jpg; expect=10 ;;
    *) echo "unknown job $job" >&2; exit 2 ;;
  esac
  list="ls '$in'/* | $par"
  case $job in
    J1)
      plain J1 "--to png --png-level 6 '$in'"
      run J1 "imgconv --png-filter adaptive" "$ic --to png --png-level 6 --png-filter adaptive '$in'"
      run J1 "ImageMagick" "$list $im {} -quality 65 '$out/{/.}.png'"
      run J1 "GraphicsMagick" "$list $gm convert {} -quality 65 '$out/{/.}.png'"
      run J1 "libvips" "$list vips pngsave {} '$out/{/.}.png' --compression 6 --filter all"
      ;;
    J2)
      plain J2 "--to jpg --quality 90 '$in'"
      run J2 "ImageMagick" "$list $im {} -quality 90 '$out/{/.}.jpg'"
      run J2 "GraphicsMagick" "$list $gm convert {} -quality 90 '$out/{/.}.jpg'"
      run J2 "libvips" "$list vips jpegsave {} '$out/{/.}.jpg' --Q 90"
      ;;
    J3)
      fx="--to jpg --quality 90 --resize 50% --filter Lanczos3"
      plain J3 "$fx '$in'"
      run J3 "imgconv --shrink-on-load" "$ic $fx --shrink-on-load '$in'"
      run J3 "ImageMagick" "$list $im {} -filter Lanczos -resize 50% -quality 90 '$out/{/.}.jpg'"
      run J3 "GraphicsMagick" "$list $gm convert {} -filter Lanczos -resize 50% -quality 90 '$out/{/.}.jpg'"
      run J3 "libvips resize" "$list vips resize {} \"'$out/{/.}.jpg[Q=90]'\" 0.5 --kernel lanczos3"
      run J3 "vipsthumbnail" "$list vipsthumbnail {} -s 1500x1000 -o \"'$out/%s.jpg[Q=90]'\""
      ;;
    J4)
      plain J4 "--to gif --colors 256 '$in'"
      run J4 "ImageMagick" "$list $im {} +dither -colors 256 '$out/{/.}.gif'"
      run J4 "GraphicsMagick" "$list $gm convert {} +dither -colors 256 '$out/{/.}.gif'"
      run J4 "libvips" "$list vips gifsave {} '$out/{/.}.gif'"
      ;;
    J5)
      plain J5 "--to tif --tiff lzw '$in'"
      run J5 "ImageMagick" "$list $im {} -compress lzw '$out/{/.}.tif'"
      run J5 "GraphicsMagick" "$list $gm convert {} -compress LZW '$out/{/.}.tif'"
      run J5 "libvips" "$list vips tiffsave {} '$out/{/.}.tif' --compression lzw"
      ;;
    J6)
      plain J6 "--to bmp --colors 24 '$in'"
      run J6 "ImageMagick" "$list $im {} '$out/{/.}.bmp'"
      run J6 "GraphicsMagick" "$list $gm convert {} '$out/{/.}.bmp'"
      run J6 "libvips" "$list vips magicksave {} '$out/{/.}.bmp'"
      ;;
    J7)
      fx="--to png --png-level 6 --resize 2000x1500 --filter Lanczos3"
      plain J7 "$fx '$in'"
      run J7 "imgconv --shrink-on-load" "$ic $fx --shrink-on-load '$in'"
      run J7 "imgconv --shrink-on-load --jobs 1" "${ic/--jobs 2/--jobs 1} $fx --shrink-on-load '$in'"
      run J7 "ImageMagick" "$list $im {} -filter Lanczos -resize 2000x1500 -quality 65 '$out/{/.}.png'"
      run J7 "GraphicsMagick" "$list $gm convert {} -filter Lanczos -resize 2000x1500 -quality 65 '$out/{/.}.png'"
      run J7 "vipsthumbnail" "$list vipsthumbnail {} -s 2000x1500 -o '$out/%s.png'"
      ;;
  esac
done

# ------------------------------------------------------------------------------------ report
$py - "$results" "$runs" <<'PY'
import collections, sys
rows = collections.OrderedDict()
for line in open(sys.argv[1]):
    job, label, secs, size, mem = line.rstrip("\n").split("\t")
    rows.setdefault(job, []).append((label, float(secs), int(size), float(mem)))
load = open("/proc/loadavg").read().split()[:3]
print(f"Two cores for every tool; median of {sys.argv[2]} runs; load average at the end {' '.join(load)}.")
print("Ratios are to the best peer (below 1: imgconv is faster, smaller or lighter).")
for job, entries in rows.items():
    peers = [e for e in entries if not e[0].startswith("imgconv")]
    best = [min(e[i] for e in peers) if peers else 0 for i in (1, 2, 3)]
    print(f"\n{job}  {'':38} {'seconds':>8} {'ratio':>6} {'bytes':>12} {'ratio':>6} {'peak MiB':>9} {'ratio':>6}")
    for label, secs, size, mem in entries:
        r = [v / b if b else 0 for v, b in zip((secs, size, mem), best)]
        print(f"    {label:38} {secs:8.2f} {r[0]:6.2f} {size:12d} {r[1]:6.2f} {mem:9.0f} {r[2]:6.2f}")
PY
