# Shared helpers of the Windows cross build: paths and the source fetch. Sourced by build.sh; the
# cross environment the recipes build in is cross.sh (a change there rebuilds every library, a
# change here none).

WIN_HOST=x86_64-w64-mingw32
WIN_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
WIN_SCRIPTS=$WIN_ROOT/scripts/windows
WIN_CACHE=${KORVANTO_WIN_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/korvanto-windows}
WIN_SRC=$WIN_CACHE/src          # unpacked Debian sources, one folder per source package and version
WIN_BUILD=$WIN_CACHE/build      # build trees, one per library (dropped after a good install)
WIN_PREFIX=$WIN_CACHE/prefix    # what the project links: bin/*.dll, lib/*.dll.a, include, lib/pkgconfig
WIN_STAMPS=$WIN_CACHE/stamps    # <lib>.stamp: source version, recipe hash, dependency stamps
WIN_LOGS=$WIN_CACHE/logs
WIN_TOOLCHAIN=$WIN_ROOT/cmake/toolchain-mingw64.cmake
WIN_JOBS=${WIN_JOBS:-$(nproc)}

win_log() { printf '[%s] %s\n' "$(date +%T)" "$*" >&2; }

# Source versions apt knows for a source package, newest first.
win_source_versions() {
  apt-cache showsrc --only-source "$1" 2>/dev/null | awk '$1=="Version:"{print $2}' | sort -u \
    | while read -r v; do printf '%s\n' "$v"; done \
    | sort -u | python3 -c '
import sys, functools, subprocess
vs = [l.strip() for l in sys.stdin if l.strip()]
def cmp(a, b):
    if a == b: return 0
    return -1 if subprocess.run(["dpkg", "--compare-versions", a, "lt", b]).returncode == 0 else 1
print("\n".join(sorted(vs, key=functools.cmp_to_key(cmp), reverse=True)))'
}

# Unpacks one version of a Debian source (Debian's patches applied) once. Fails when the archive
# does not have all of its files; the failure is remembered so later runs do not ask again.
win_fetch_version() {
  local pkg=$1 ver=$2
  local dir=$WIN_SRC/${pkg}_${ver//:/%}
  [ -f "$dir/.unpacked" ] && return 0
  [ -f "$dir.unavailable" ] && return 1
  local tmp
  tmp=$(mktemp -d "$WIN_SRC/.fetch.XXXXXX")
  if ! (cd "$tmp" && apt-get source -q --only-source "$pkg=$ver" >"$tmp/apt.log" 2>&1); then
    grep -E '^E:' "$tmp/apt.log" >"$dir.unavailable" || true
    rm -rf "$tmp"
    return 1
  fi
  rm -rf "$dir"
  mv "$(find "$tmp" -mindepth 1 -maxdepth 1 -type d | head -1)" "$dir"
  rm -rf "$tmp"
  touch "$dir/.unpacked"
}

# The version a library is built from: the one the Linux build's binary package came from when
# the archive still has its source, else the newest version whose source can be had. Prints it.
win_resolve_source() {
  local pkg=$1 binpkg=${2:-} installed="" v
  if [ -n "$binpkg" ]; then
    installed=$(dpkg-query -W -f='${source:Version}' "$binpkg" 2>/dev/null || true)
  fi
  for v in $installed $(win_source_versions "$pkg"); do
    if win_fetch_version "$pkg" "$v"; then echo "$v"; return 0; fi
  done
  echo "no version of source package $pkg can be fetched whole from the archive (or deb-src entries missing: run install-deps.sh)" >&2
  return 1
}

# Last resort for a source the release's archive no longer holds whole: the upstream tarball of the
# given later Debian release, as apt-get source fetches it, without Debian's changes (their .dsc is
# gone too). Apt's own state is left alone: the suite's source index lives in the cache. Prints
# "<version>+orig".
win_resolve_source_orig() {
  local pkg=$1 suite=$2
  local apt=$WIN_CACHE/apt-$suite
  local opts=(-o "Dir::Etc::sourcelist=$apt/sources.list" -o Dir::Etc::sourceparts=- -o "Dir::State::Lists=$apt/lists"
              -o "Dir::Cache=$apt/cache")
  mkdir -p "$apt/lists/partial" "$apt/cache/archives/partial"
  local mirror
  mirror=$(sed -n 's/^URIs: *//p' /etc/apt/sources.list.d/debian.sources 2>/dev/null | head -1)
  echo "deb-src ${mirror:-http://deb.debian.org/debian} $suite main" >"$apt/sources.list"
  if [ ! -f "$apt/updated" ]; then
    apt-get "${opts[@]}" update -q >/dev/null 2>&1 || { echo "apt-get update of $suite failed" >&2; return 1; }
    touch "$apt/updated"
  fi
  local ver
  ver=$(apt-cache "${opts[@]}" showsrc --only-source "$pkg" | awk '$1=="Version:"{print $2}' | head -1)
  [ -n "$ver" ] || return 1
  local dir
  dir=$(win_source_dir "$pkg" "$ver+orig")
  if [ ! -f "$dir/.unpacked" ]; then
    local tmp
    tmp=$(mktemp -d "$WIN_SRC/.fetch.XXXXXX")
    (cd "$tmp" && apt-get "${opts[@]}" source -q --download-only --only-source "$pkg=$ver" >apt.log 2>&1) || true
    local orig
    orig=$(find "$tmp" -maxdepth 1 -name "${pkg}_*.orig.tar.*" ! -name '*.asc' | head -1)
    if [ -z "$orig" ]; then rm -rf "$tmp"; return 1; fi
    mkdir -p "$tmp/x" && tar -xf "$orig" -C "$tmp/x"
    rm -rf "$dir"
    mv "$(find "$tmp/x" -mindepth 1 -maxdepth 1 -type d | head -1)" "$dir"
    rm -rf "$tmp"
    touch "$dir/.unpacked"
  fi
  echo "$ver+orig"
}

win_source_dir() { echo "$WIN_SRC/${1}_${2//:/%}"; }

source "$WIN_SCRIPTS/cross.sh"
