PKG=qt6-multimedia BINPKG=libqt6multimedia6 DEPS=(qtbase qtshadertools)
build() {
  # The Windows Media Foundation backend; no FFmpeg backend, no QML.
  win_cmake "$S" -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
    -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DFEATURE_ffmpeg=OFF -DFEATURE_gstreamer=OFF \
    -DCMAKE_DISABLE_FIND_PACKAGE_Qt6Quick=ON -DCMAKE_DISABLE_FIND_PACKAGE_Qt6Qml=ON
}
