PKG=libdeflate BINPKG=libdeflate0 DEPS=()
build() {
  # 1.14 builds with its own Makefile only; it knows MinGW (libdeflate.dll, libdeflate.lib).
  cp -a "$S/." "$B/"
  make -C "$B" -j "$WIN_JOBS" CC="$CC" AR="$AR" libdeflate.dll
  install -D -m644 "$B/libdeflate.h" "$WIN_PREFIX/include/libdeflate.h"
  install -D -m755 "$B/libdeflate.dll" "$WIN_PREFIX/bin/libdeflate.dll"
  install -D -m644 "$B/libdeflate.lib" "$WIN_PREFIX/lib/libdeflate.dll.a"
  local version
  version=$(sed -n 's/^#define LIBDEFLATE_VERSION_STRING[^"]*"\(.*\)"/\1/p' "$B/libdeflate.h")
  mkdir -p "$WIN_PREFIX/lib/pkgconfig"
  sed -e "s|@PREFIX@|$WIN_PREFIX|" -e "s|@LIBDIR@|$WIN_PREFIX/lib|" -e "s|@INCDIR@|$WIN_PREFIX/include|" \
      -e "s|@VERSION@|$version|" "$B/libdeflate.pc.in" >"$WIN_PREFIX/lib/pkgconfig/libdeflate.pc"
}
