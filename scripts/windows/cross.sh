# The cross environment every recipe builds in: compilers, pkg-config, and the configure lines of
# the build systems the sources use. Part of every library's stamp key.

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
