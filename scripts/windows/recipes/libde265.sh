PKG=libde265 BINPKG=libde265-0 DEPS=()
build() {
  win_autotools "$S" --disable-dec265 --disable-sherlock265 --disable-encoder
}
