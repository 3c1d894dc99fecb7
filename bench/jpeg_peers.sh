#!/usr/bin/env bash
# Times the JPEG adapter against the library's own command-line tools (djpeg, cjpeg) on the same
# 12-megapixel photo-like image at quality 90 with default settings, and prints the adapter's
# cost as a ratio. The tools' times include process start and file output (a few milliseconds);
# the in-process ratio against bare libjpeg calls is printed too, in wall and CPU time.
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

"$bench" --benchmark_repetitions=9 --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true \
  --benchmark_format=json --benchmark_out="$tmp/ours.json" --benchmark_out_format=json >/dev/null

python3 - "$tmp/peers.json" "$tmp/ours.json" <<'EOF'
import json, sys
peers = {r["command"]: r for r in json.load(open(sys.argv[1]))["results"]}
wall, cpu = {}, {}
for b in json.load(open(sys.argv[2]))["benchmarks"]:
    if b.get("aggregate_name") == "median":
        name = b["run_name"].split("/")[0]
        wall[name] = b["real_time"]  # milliseconds
        cpu[name] = b["cpu_time"]
# Wall time is what users see; CPU time stays meaningful when other work shares the machine.
tool_wall = {t: peers[t]["median"] * 1000 for t in ("djpeg", "cjpeg")}
tool_cpu = {t: (peers[t]["user"] + peers[t]["system"]) * 1000 for t in ("djpeg", "cjpeg")}
print()
print(f"{'':15} {'adapter':>9} {'bare lib':>9} {'tool':>8} {'adapter/lib':>12} {'adapter/tool':>13}")
# "decode/img" compares with bare calls that also fill a whole image in memory, as the adapter must.
for work, a, l, t in (("decode", "BM_DecodeAdapter", "BM_DecodeLibrary", "djpeg"),
                      ("decode/img", "BM_DecodeAdapter", "BM_DecodeLibraryToImage", "djpeg"),
                      ("encode", "BM_EncodeAdapter", "BM_EncodeLibrary", "cjpeg")):
    for kind, ours, tool in (("wall", wall, tool_wall), ("cpu", cpu, tool_cpu)):
        print(f"{work + ' ' + kind:15} {ours[a]:6.1f} ms {ours[l]:6.1f} ms {tool[t]:5.1f} ms"
              f" {ours[a] / ours[l]:12.3f} {ours[a] / tool[t]:13.3f}")
EOF
