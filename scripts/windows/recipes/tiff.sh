PKG=tiff BINPKG=libtiff6 DEPS=(zlib libjpeg-turbo xz zstd libwebp libdeflate)
build() {
  win_cmake "$S" -Dtiff-tools=OFF -Dtiff-tests=OFF -Dtiff-contrib=OFF -Dtiff-docs=OFF -Dcxx=OFF \
    -Djbig=OFF -Dlerc=OFF -Djpeg12=OFF -Dlibdeflate=ON -Dzstd=ON -Dwebp=ON -Dlzma=ON -Djpeg=ON -Dzlib=ON
}
