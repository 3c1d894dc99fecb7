PKG=libraw BINPKG=libraw20 DEPS=(zlib libjpeg-turbo lcms2)
build() {
  # The source carries configure.ac only; both libraw and the thread-safe libraw_r are built.
  # No OpenMP: conversions already run one image per worker.
  cp -a "$S/." "$B/"
  (cd "$B" && autoreconf -fi)
  (cd "$B" && ./configure --host=$WIN_HOST --prefix="$WIN_PREFIX" --enable-shared --disable-static \
     --disable-openmp --enable-jpeg --enable-lcms --disable-jasper --disable-examples)
  make -C "$B" -j "$WIN_JOBS"
  make -C "$B" install
}
