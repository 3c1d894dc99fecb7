#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the benchmarks use. Idempotent: when
# everything is present it only checks and returns.
set -euo pipefail

PACKAGES=(
  # build
  cmake ninja-build g++ clang libclang-rt-14-dev pkg-config ccache
  # image libraries
  libjpeg62-turbo-dev libpng-dev zlib1g-dev libdeflate-dev libopenjp2-7-dev liblcms2-dev
  libfreetype-dev libfontconfig-dev fonts-dejavu-core libraw-dev
  # TIFF LZMA, Zstandard and WebP strips, the SGILog codec of TIFF LogLuv pages, DICOM JPEG-LS frames
  liblzma-dev libzstd-dev libwebp-dev libtiff-dev libcharls-dev
  # WebP, HEIC, AVIF (libavif with dav1d; libheif writes AVIF) and JPEG XL files
  libheif-dev libavif-dev libjxl-dev
  # AVI frames in the codecs of video tools (Cinepak, HuffYUV, MPEG-4, H.264 ...): the decoders,
  # the pixel conversion, and the table of the codes AVI files name them by
  libavcodec-dev libavutil-dev libavformat-dev libswscale-dev
  # default CMYK press profile of the colour management (ICC data files only)
  libgs-common
  # desktop program
  qt6-base-dev qt6-multimedia-dev
  # tests and benchmarks (libaom: AV1 streams for AVIF files the example encoders cannot make)
  libgtest-dev libgmock-dev libbenchmark-dev time libaom-dev
  # the word list the caption spelling test reads
  wamerican
  # reference decoders and peers for interoperability checks and benchmarks
  libjpeg-turbo-progs netpbm libtiff-tools giflib-tools imagemagick python3-pil libvips-tools hyperfine
  graphicsmagick parallel pngcheck jpegoptim optipng
  icoutils dcmtk python3-pydicom
  libopenjp2-tools ffmpeg libwmf-bin gsfonts
  # pictographs and signs of metafile text in symbol fonts (Wingdings, Webdings, Symbol)
  fonts-symbola
  webp libheif-examples libavif-bin libjxl-tools libimage-exiftool-perl
  # the desktop program driven as a user would under a headless X server: window manager, input,
  # window lookup, and the check of its desktop entry
  xvfb xauth openbox xdotool wmctrl x11-utils desktop-file-utils
  # batches beyond one machine (the cluster recipes and their tests), the Debian packages
  parallel slurm-wlm munge dpkg-dev man-db
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: all ${#PACKAGES[@]} packages present"
  exit 0
fi

echo "install-deps: installing ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
