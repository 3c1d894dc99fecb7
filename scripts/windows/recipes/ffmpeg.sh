PKG=ffmpeg BINPKG=libavcodec59 DEPS=(zlib)
build() {
  # libavcodec and libavutil with every decoder and nothing else: no encoders, muxers, network,
  # devices, filters or programs, and nothing picked up from the host by autodetection.
  "$S/configure" --prefix="$WIN_PREFIX" --target-os=mingw32 --arch=x86_64 --enable-cross-compile \
    --cross-prefix=$WIN_HOST- --cc="$CC" --cxx="$CXX" --pkg-config=pkg-config \
    --enable-shared --disable-static --disable-programs --disable-doc --disable-network \
    --disable-autodetect --enable-zlib --enable-w32threads \
    --disable-avdevice --disable-avformat --disable-avfilter --disable-swscale --disable-swresample \
    --disable-postproc --disable-encoders --disable-muxers --disable-demuxers --disable-protocols \
    --disable-devices --disable-filters --disable-hwaccels --disable-debug \
    --extra-cflags="-I$WIN_PREFIX/include" --extra-ldflags="-L$WIN_PREFIX/lib"
  make -j "$WIN_JOBS"
  make install
}
