# Shared helpers of the Windows cross build: paths, the source fetch, the stamp check and the
# cross environment each recipe builds in. Sourced by build.sh.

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

win_source_dir() { echo "$WIN_SRC/${1}_${2//:/%}"; }

# Everything a recipe's configure step needs to find the compilers and the libraries built before.
win_cross_env() {
  export PKG_CONFIG_LIBDIR=$WIN_PREFIX/lib/pkgconfig:$WIN_PREFIX/share/pkgconfig
  export PKG_CONFIG_PATH=
  export PKG_CONFIG_SYSROOT_DIR=
  export CC=$WIN_HOST-gcc-posix CXX=$WIN_HOST-g++-posix
  export AR=$WIN_HOST-ar RANLIB=$WIN_HOST-ranlib STRIP=$WIN_HOST-strip WINDRES=$WIN_HOST-windres
  export RC=$WIN_HOST-windres NM=$WIN_HOST-nm DLLTOOL=$WIN_HOST-dlltool LD=$WIN_HOST-ld
  export CFLAGS="-O2" CXXFLAGS="-O2"
  export CPPFLAGS="-I$WIN_PREFIX/include" LDFLAGS="-L$WIN_PREFIX/lib"
}

# Common configure lines of the three build systems the sources use.
win_cmake() {  # win_cmake <srcdir> [args...]: configures, builds and installs into the prefix
  local src=$1; shift
  cmake -S "$src" -B "$B" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$WIN_TOOLCHAIN" \
    -DKORVANTO_WIN_PREFIX="$WIN_PREFIX" -DCMAKE_INSTALL_PREFIX="$WIN_PREFIX" \
    -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=ON -DCMAKE_PREFIX_PATH="$WIN_PREFIX" "$@"
  cmake --build "$B" -j "$WIN_JOBS"
  cmake --install "$B"
}

win_meson() {  # win_meson <srcdir> [args...]
  local src=$1; shift
  meson setup "$B" "$src" --cross-file "$WIN_CACHE/meson-cross.ini" --prefix "$WIN_PREFIX" \
    --libdir lib --buildtype release --default-library shared "$@"
  ninja -C "$B" -j "$WIN_JOBS"
  ninja -C "$B" install
}

win_autotools() {  # win_autotools <srcdir> [configure args...]: out-of-tree where the source allows
  local src=$1; shift
  mkdir -p "$B"
  (cd "$B" && "$src/configure" --host=$WIN_HOST --prefix="$WIN_PREFIX" --enable-shared --disable-static "$@")
  make -C "$B" -j "$WIN_JOBS"
  make -C "$B" install
}

win_write_meson_cross() {
  mkdir -p "$WIN_CACHE"
  cat >"$WIN_CACHE/meson-cross.ini.tmp" <<INI
[binaries]
c = '$WIN_HOST-gcc-posix'
cpp = '$WIN_HOST-g++-posix'
ar = '$WIN_HOST-ar'
strip = '$WIN_HOST-strip'
windres = '$WIN_HOST-windres'
pkg-config = 'pkg-config'
exe_wrapper = 'wine64'

[properties]
pkg_config_libdir = '$WIN_PREFIX/lib/pkgconfig'

[host_machine]
system = 'windows'
cpu_family = 'x86_64'
cpu = 'x86_64'
endian = 'little'
INI
  mv "$WIN_CACHE/meson-cross.ini.tmp" "$WIN_CACHE/meson-cross.ini"
}
