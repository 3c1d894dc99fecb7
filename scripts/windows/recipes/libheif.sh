PKG=libheif BINPKG=libheif1 DEPS=(libde265 dav1d aom)
build() {
  # HEIC decoding through libde265, AVIF decoding through dav1d and encoding through aom, all built
  # in (no plugin folder to ship). No HEVC encoder: the program writes AVIF only.
  win_cmake "$S" -DWITH_EXAMPLES=OFF -DENABLE_PLUGIN_LOADING=OFF -DWITH_LIBDE265=ON -DWITH_DAV1D=ON \
    -DWITH_AOM_ENCODER=ON -DWITH_AOM_DECODER=OFF -DWITH_X265=OFF -DWITH_RAV1E=OFF -DWITH_SvtEnc=OFF \
    -DWITH_LIBDE265_PLUGIN=OFF -DWITH_DAV1D_PLUGIN=OFF -DWITH_AOM_ENCODER_PLUGIN=OFF -DBUILD_TESTING=OFF
}
