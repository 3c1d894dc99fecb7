PKG=qt6-multimedia BINPKG=libqt6multimedia6 DEPS=(qtbase qtshadertools)
build() {
  # Audio and the Windows Media Foundation backend; no FFmpeg or GStreamer backend, no QML. The
  # module's finder asks for Mf, Mfplat... by their Windows spelling; MinGW's import libraries are
  # lower case, which a case-sensitive file system does not match.
  local lib=/usr/$WIN_HOST/lib wmf=() name
  for name in MF:mf MFUUID:mfuuid MFPLAT:mfplat MFCORE:mfcore PROPSYS:propsys; do
    wmf+=("-DWMF_${name%%:*}_LIBRARY=$lib/lib${name#*:}.a")
  done
  # The Windows sources spell some headers as a case-insensitive file system allows (Mferror.h,
  # "QUrl.h"); MinGW and Qt ship them in lower case. Forwarding headers, searched last, bridge that.
  local alias=$B/case-aliases h lower
  mkdir -p "$alias"
  for h in $(grep -rhoE '#\s*include\s*[<"][A-Z][A-Za-z0-9_]*\.h[>"]' "$S/src/multimedia/windows" \
               "$S/src/plugins/multimedia/windows" | sed -E 's/.*[<"](.*)[>"]/\1/' | sort -u); do
    lower=${h,,}
    if [ -e "/usr/$WIN_HOST/include/$lower" ]; then
      echo "#include <$lower>" >"$alias/$h"
    elif [ -e "$WIN_PREFIX/include/QtCore/$lower" ]; then
      echo "#include <QtCore/$lower>" >"$alias/$h"
    fi
  done
  win_cmake "$S" -DCMAKE_CXX_FLAGS="$CXXFLAGS -idirafter $alias" -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
    -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DFEATURE_ffmpeg=OFF -DFEATURE_gstreamer=OFF \
    -DCMAKE_DISABLE_FIND_PACKAGE_Qt6Quick=ON -DCMAKE_DISABLE_FIND_PACKAGE_Qt6Qml=ON "${wmf[@]}"
  grep -q 'Windows Media Foundation .* yes' "$B/config.summary" || { echo "WMF backend not configured" >&2; exit 1; }
}
