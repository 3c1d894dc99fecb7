PKG=xz-utils BINPKG=liblzma5 DEPS=()
build() {
  win_autotools "$S" --disable-xz --disable-xzdec --disable-lzmadec --disable-lzmainfo \
    --disable-scripts --disable-doc --disable-nls --enable-threads=vista
}
