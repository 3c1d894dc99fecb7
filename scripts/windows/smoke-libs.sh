#!/usr/bin/env bash
# Builds scripts/windows/smoke/libs.cpp against the cache's libraries and runs it under Wine.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
export PKG_CONFIG_LIBDIR=$WIN_PREFIX/lib/pkgconfig:$WIN_PREFIX/share/pkgconfig PKG_CONFIG_PATH=
out=$WIN_CACHE/smoke
mkdir -p "$out"
mods="zlib libpng libjpeg libdeflate liblzma libzstd libwebp libwebpdemux libwebpmux libtiff-4 libopenjp2 charls lcms2
      freetype2 libraw_r libheif libjxl libjxl_threads libavcodec libavutil"
# shellcheck disable=SC2046
$WIN_HOST-g++-posix -std=c++20 -O1 -DCMS_NO_REGISTER_KEYWORD -o "$out/libs.exe" "$WIN_SCRIPTS/smoke/libs.cpp" $(pkg-config --cflags --libs $mods)
"$WIN_SCRIPTS/wine-run.sh" "$out/libs.exe"
