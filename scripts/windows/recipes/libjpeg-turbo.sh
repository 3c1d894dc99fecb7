PKG=libjpeg-turbo BINPKG=libjpeg62-turbo DEPS=()
build() {
  # The libjpeg 6.2 interface as on Debian; SIMD through nasm.
  win_cmake "$S" -DENABLE_STATIC=OFF -DWITH_TURBOJPEG=OFF -DREQUIRE_SIMD=ON -DWITH_JPEG8=OFF
}
