PKG=lcms2 BINPKG=liblcms2-2 DEPS=()
build() {
  win_autotools "$S" --without-jpeg --without-tiff --without-zlib
}
