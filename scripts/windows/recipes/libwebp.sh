PKG=libwebp BINPKG=libwebp7 DEPS=()
build() {
  # Decoder, encoder, demuxer and muxer; no tools (they would pull image libraries in).
  win_autotools "$S" --enable-libwebpmux --enable-libwebpdemux --disable-libwebpdecoder \
    --disable-libwebpextras --disable-gif --disable-gl --disable-sdl --disable-png --disable-jpeg \
    --disable-tiff --disable-wic --enable-threading
}
