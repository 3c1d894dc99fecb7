PKG=qt6-base BINPKG=libqt6core6 DEPS=(zlib libpng libjpeg-turbo)
build() {
  # Debian's 6.4.2, built against the host's Qt tools of the same version (moc, rcc, uic). Only
  # what the desktop program and its tests use: no SQL, OpenGL, D-Bus, Vulkan, printing, tablets
  # or Direct2D. Fonts come from Windows' own font database, so no FreeType inside Qt; the
  # DirectWrite one stays off as 6.4 compiles it only along with Direct2D.
  win_cmake "$S" -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
    -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DQT_BUILD_BENCHMARKS=OFF \
    -DFEATURE_sql=OFF -DINPUT_opengl=no -DFEATURE_opengl=OFF -DFEATURE_dbus=OFF -DFEATURE_vulkan=OFF \
    -DFEATURE_printsupport=OFF -DFEATURE_tabletevent=OFF -DFEATURE_direct2d=OFF \
    -DFEATURE_directwrite3=OFF \
    -DFEATURE_freetype=OFF -DFEATURE_fontconfig=OFF -DFEATURE_icu=OFF -DFEATURE_openssl=OFF \
    -DFEATURE_system_zlib=ON -DFEATURE_system_png=ON -DFEATURE_system_jpeg=ON \
    -DFEATURE_system_pcre2=OFF -DFEATURE_system_harfbuzz=OFF -DFEATURE_system_doubleconversion=OFF \
    -DFEATURE_system_libb2=OFF -DFEATURE_zstd=OFF -DFEATURE_testlib=ON
}
