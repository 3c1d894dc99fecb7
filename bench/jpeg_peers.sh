#!/usr/bin/env bash
# Times the JPEG adapter against the library's own command-line tools (djpeg, cjpeg) on the same
# 12-megapixel photo-like image at quality 90 with default settings, and prints the adapter's
# cost as a ratio. The tools' times include process start and file output (a few milliseconds);
# the in-process ratio against bare libjpeg calls is printed too.
#
# Usage: bench/jpeg_peers.sh [build-dir]   (needs bench_jpeg built, hyperfine, djpeg, cjpeg)
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build}"
bench="$build/bin/bench_jpeg"
[ -x "$bench" ] || { echo "no $bench: ninja -C $build bench_jpeg" >&2; exit 1; }
for tool in hyperfine djpeg cjpeg python3; do
  command -v "$tool" >/dev/null || { echo "missing $tool" >&2; exit 1; }
done

tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
IE_JPEG_BENCH_DUMP="$tmp" "$bench" >/dev/null

hyperfine --warmup 2 --runs 15 --export-json "$tmp/peers.json" \
  -n djpeg "djpeg -outfile /dev/null $tmp/photo.jpg" \
  -n cjpeg "cjpeg -quality 90 -outfile /dev/null $tmp/photo.ppm"

"$bench" --benchmark_repetitions=7 --benchmark_report_aggregates_only=true \
  --benchmark_format=json --benchmark_out="$tmp/ours.json" --benchmark_out_format=json >/dev/null

python3 - "$tmp/peers.json" "$tmp/ours.json" <<'EOF'
import json, sys
peers = {r["command"]: r for r in json.load(open(sys.argv[1]))["results"]}
ours = {}
for b in json.load(open(sys.argv[2]))["benchmarks"]:
    if b.get("aggregate_name") == "median":
        ours[b["run_name"]] = b["real_time"]  # milliseconds
tool = {"djpeg": peers["djpeg"]["median"] * 1000, "cjpeg": peers["cjpeg"]["median"] * 1000}
print()
print(f"{'work':8} {'adapter ms':>11} {'bare lib ms':>12} {'tool ms':>8} {'vs lib':>7} {'vs tool':>8}")
for work, a, l, t in (("decode", "BM_DecodeAdapter", "BM_DecodeLibrary", "djpeg"),
                      ("encode", "BM_EncodeAdapter", "BM_EncodeLibrary", "cjpeg")):
    print(f"{work:8} {ours[a]:11.1f} {ours[l]:12.1f} {tool[t]:8.1f} {ours[a] / ours[l]:7.3f} {ours[a] / tool[t]:8.3f}")
EOF
