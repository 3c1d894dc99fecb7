PKG=libpng1.6 BINPKG=libpng16-16 DEPS=(zlib)
build() {
  win_cmake "$S" -DPNG_STATIC=OFF -DPNG_EXECUTABLES=OFF -DPNG_TESTS=OFF
}
