PKG=qt6-shadertools BINPKG=libqt6shadertools6 DEPS=(qtbase)
build() {
  # Qt Multimedia's build needs this module's CMake functions; the shaders themselves are baked by
  # the host's qsb.
  win_cmake "$S" -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
    -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF
}
