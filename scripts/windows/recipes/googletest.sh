PKG=googletest BINPKG=libgtest-dev DEPS=()
build() {
  # The test binaries' GoogleTest and GoogleMock, as DLLs like everything else here.
  win_cmake "$S" -Dgtest_disable_pthreads=OFF -DINSTALL_GTEST=ON
}
