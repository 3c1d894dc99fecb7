PKG=charls BINPKG=libcharls2 DEPS=()
# The archive lost bookworm's 2.4.1 tarball; the next release's 2.4.2 is the same interface.
ORIG_FROM_SUITE=trixie
build() {
  win_cmake "$S" -DCHARLS_BUILD_TESTS=OFF -DCHARLS_BUILD_SAMPLES=OFF -DCHARLS_BUILD_FUZZ_TEST=OFF \
    -DCHARLS_INSTALL=ON
  # On Windows the library is charls-2-x64.dll; charls.pc asks for -lcharls.
  cp "$WIN_PREFIX/lib/libcharls-2-x64.dll.a" "$WIN_PREFIX/lib/libcharls.dll.a"
}
