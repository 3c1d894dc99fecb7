#!/usr/bin/env bash
# Cross build for 64-bit Windows: the third-party libraries and Qt from Debian's sources into a
# cache outside the repository, then the project against them.
#
#   scripts/windows/build.sh [--deps-only] [--force LIB]... [LIB...]
#
# With LIBs, only those (and what they need) are looked at. A library is rebuilt only when its
# Debian source version, its recipe, the shared helpers or a library it needs changed: each has a
# stamp in $KORVANTO_WIN_CACHE/stamps. Default cache: ${XDG_CACHE_HOME:-~/.cache}/korvanto-windows.
# The project builds in $KORVANTO_WIN_BUILD (default: build-windows in the source tree).
set -euo pipefail
source "$(dirname "$0")/lib.sh"

# Build order; each recipe names what it needs, which must come earlier here.
ALL_LIBS=(zlib libjpeg-turbo libpng libdeflate xz zstd libwebp tiff openjpeg charls lcms2 freetype
          libraw libde265 dav1d aom libheif highway brotli libjxl libavif ffmpeg
          googletest qtbase qtshadertools qtmultimedia)

deps_only=0
force=()
wanted=()
while [ $# -gt 0 ]; do
  case $1 in
    --deps-only) deps_only=1 ;;
    --force) force+=("$2"); shift ;;
    -h|--help) sed -n '2,11p' "$0"; exit 0 ;;
    *) wanted+=("$1") ;;
  esac
  shift
done
[ ${#wanted[@]} -gt 0 ] || wanted=("${ALL_LIBS[@]}")

mkdir -p "$WIN_SRC" "$WIN_BUILD" "$WIN_PREFIX" "$WIN_STAMPS" "$WIN_LOGS"
win_write_meson_cross

declare -A KEY=()      # library -> key of what it was built from
declare -A FAILED=()

# Key of a library: source version, recipe, cross environment, toolchain, and its needs' keys.
lib_key() {
  local lib=$1 ver=$2; shift 2
  {
    echo "version $ver"
    sha256sum "$WIN_SCRIPTS/recipes/$lib.sh" "$WIN_SCRIPTS/cross.sh" "$WIN_TOOLCHAIN" | cut -d' ' -f1
    local d
    for d in "$@"; do echo "dep $d ${KEY[$d]:-missing}"; done
  } | sha256sum | cut -d' ' -f1
}

build_lib() {
  local lib=$1 recipe=$WIN_SCRIPTS/recipes/$1.sh
  [ -n "${KEY[$lib]:-}" ] && return 0
  [ -n "${FAILED[$lib]:-}" ] && return 1
  [ -f "$recipe" ] || { win_log "$lib: no recipe"; FAILED[$lib]=1; return 1; }
  local PKG="" BINPKG="" DEPS=() UNAVAILABLE="" ORIG_FROM_SUITE=""
  # shellcheck disable=SC1090
  source "$recipe"
  local d
  for d in "${DEPS[@]}"; do
    build_lib "$d" || { win_log "$lib: skipped, needs $d"; FAILED[$lib]=1; return 1; }
  done
  PKG="" BINPKG="" DEPS=() UNAVAILABLE="" ORIG_FROM_SUITE=""
  source "$recipe"
  if [ -n "$UNAVAILABLE" ]; then
    win_log "$lib: not available: $UNAVAILABLE"; FAILED[$lib]=1; return 1
  fi
  local ver
  if ! ver=$(win_resolve_source "$PKG" "$BINPKG" 2>/dev/null); then
    if [ -n "$ORIG_FROM_SUITE" ] && ver=$(win_resolve_source_orig "$PKG" "$ORIG_FROM_SUITE"); then
      [ -f "$WIN_STAMPS/$lib.stamp" ] ||
        win_log "$lib: $PKG taken from $ORIG_FROM_SUITE's upstream tarball ($ver): this release's source is gone"
    else
      win_log "$lib: no version of source package $PKG can be fetched whole from the archive (or deb-src entries are missing: run install-deps.sh)"
      FAILED[$lib]=1; return 1
    fi
  fi
  local key
  key=$(lib_key "$lib" "$ver" "${DEPS[@]}")
  local stamp=$WIN_STAMPS/$lib.stamp
  local f forced=0
  for f in "${force[@]}"; do [ "$f" = "$lib" ] && forced=1; done
  # One builder per library at a time: two runs may share the cache.
  local lock
  exec {lock}>"$WIN_STAMPS/$lib.lock"
  flock "$lock"
  if [ $forced -eq 0 ] && [ -f "$stamp" ] && [ "$(sed -n 's/^key //p' "$stamp")" = "$key" ]; then
    exec {lock}>&-
    KEY[$lib]=$key
    return 0
  fi
  win_log "$lib: building from $PKG $ver (log: $WIN_LOGS/$lib.log)"
  local S B
  S=$(win_source_dir "$PKG" "$ver")
  B=$WIN_BUILD/$lib
  export S B
  rm -f "$stamp"
  # A CMake tree left by an interrupted build of the same key is picked up where it stopped (Qt
  # takes long enough for that to matter); anything else starts clean.
  if [ -f "$B/CMakeCache.txt" ] && [ "$(cat "$B/.korvanto-key" 2>/dev/null)" = "$key" ]; then
    win_log "$lib: resuming the build tree of an earlier run"
  else
    rm -rf "$B"
    mkdir -p "$B"
    echo "$key" >"$B/.korvanto-key"
  fi
  local t0 times
  t0=$(date +%s.%N)
  times=$(mktemp)
  # The recipe runs in its own shell: errexit holds there (an if around a subshell would lift it).
  local rc=0
  TIMEFORMAT='%U %S'
  { time bash -c 'set -euo pipefail; source "$1"; source "$2"; win_cross_env; cd "$B"; build' \
      build "$WIN_SCRIPTS/lib.sh" "$recipe" >"$WIN_LOGS/$lib.log" 2>&1; } 2>"$times" || rc=$?
  if [ $rc -eq 0 ]; then
    local wall cpu
    wall=$(echo "$(date +%s.%N) - $t0" | bc)
    cpu=$(awk '{print $1 + $2}' "$times")
    printf 'key %s\nsource %s %s\nbuilt %s\nwall %.0f\ncpu %.0f\n' "$key" "$PKG" "$ver" "$(date -u +%FT%TZ)" \
      "$wall" "$cpu" >"$stamp"
    printf '%s\t%s\t%s\t%.0f\t%.0f\n' "$(date -u +%FT%TZ)" "$lib" "$ver" "$wall" "$cpu" >>"$WIN_CACHE/times.tsv"
    win_log "$lib: done in $(printf %.0f "$wall") s wall, $(printf %.0f "$cpu") s CPU"
    rm -f "$times"
    [ -n "${KORVANTO_WIN_KEEP_BUILD:-}" ] || rm -rf "$B"
    KEY[$lib]=$key
  else
    rm -f "$times"
    win_log "$lib: FAILED, last lines of $WIN_LOGS/$lib.log:"
    tail -n 25 "$WIN_LOGS/$lib.log" >&2
    FAILED[$lib]=1
    exec {lock}>&-
    return 1
  fi
  exec {lock}>&-
}

status=0
for lib in "${wanted[@]}"; do
  build_lib "$lib" || status=1
done

if [ ${#FAILED[@]} -gt 0 ]; then
  win_log "not built: ${!FAILED[*]}"
fi
if [ $deps_only -eq 0 ]; then
  "$WIN_SCRIPTS/build-project.sh" || status=1
fi
exit $status
