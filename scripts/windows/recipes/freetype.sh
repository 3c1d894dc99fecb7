PKG=freetype BINPKG=libfreetype6 DEPS=(zlib libpng)
build() {
  # No fontconfig on Windows: fonts are looked up through the platform layer.
  win_cmake "$S" -DFT_DISABLE_HARFBUZZ=ON -DFT_DISABLE_BROTLI=ON -DFT_DISABLE_BZIP2=ON \
    -DFT_REQUIRE_ZLIB=ON -DFT_REQUIRE_PNG=ON
}
