PKG=qt6-multimedia BINPKG=libqt6multimedia6 DEPS=(qtbase qtshadertools)
build() {
  # Audio and the Windows Media Foundation backend; no FFmpeg or GStreamer backend, no QML. The
  # module's finder asks for Mf, Mfplat... by their Windows spelling; MinGW's import libraries are
  # lower case, which a case-sensitive file system does not match.
  local lib=/usr/$WIN_HOST/lib wmf=() name
  for name in MF:mf MFUUID:mfuuid MFPLAT:mfplat MFCORE:mfcore PROPSYS:propsys; do
    wmf+=("-DWMF_${name%%:*}_LIBRARY=$lib/lib${name#*:}.a")
  done
  win_cmake "$S" -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
    -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DFEATURE_ffmpeg=OFF -DFEATURE_gstreamer=OFF \
    -DCMAKE_DISABLE_FIND_PACKAGE_Qt6Quick=ON -DCMAKE_DISABLE_FIND_PACKAGE_Qt6Qml=ON "${wmf[@]}"
  grep -q 'Windows Media Foundation .* yes' "$B/config.summary" || { echo "WMF backend not configured" >&2; exit 1; }
}
