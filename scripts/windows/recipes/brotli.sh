PKG=brotli BINPKG=libbrotli1 DEPS=()
build() {
  win_cmake "$S" -DBROTLI_DISABLE_TESTS=ON -DBROTLI_BUNDLED_MODE=OFF
  # The static variants are built as well; leave only the DLLs to link against.
  rm -f "$WIN_PREFIX"/lib/libbrotli*-static.a
}
