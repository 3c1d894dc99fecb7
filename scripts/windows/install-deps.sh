#!/usr/bin/env bash
# Host packages of the Windows cross build: the MinGW-w64 compilers (posix threads), Wine to run
# what they make, the assemblers and build tools the third-party sources want, Qt's host tools,
# and the deb-src entries apt-get source needs. Not part of the Linux build's installer: CI never
# builds for Windows. Idempotent.
set -euo pipefail

PACKAGES=(
  # compilers, resource compiler, MinGW import-library tools
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 mingw-w64-tools
  # running and packaging the result
  wine wine64 nsis zip
  # build systems and tools the sources use
  cmake ninja-build meson pkg-config make nasm autoconf automake libtool gettext autopoint perl
  python3 dpkg-dev patch xz-utils bc util-linux
  # Qt cross builds run the host's moc, rcc, uic and shader baker; host and target must match
  qt6-base-dev qt6-base-dev-tools qt6-shader-baker qt6-shadertools-dev qt6-multimedia-dev
)

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive

# apt-get source needs source entries beside the binary ones.
need_update=0
if ! grep -rqs '^Types:.*deb-src' /etc/apt/sources.list.d/*.sources \
   && ! grep -qs '^deb-src ' /etc/apt/sources.list /etc/apt/sources.list.d/*.list; then
  if [ -f /etc/apt/sources.list.d/debian.sources ]; then
    $SUDO sed -i 's/^Types: deb$/Types: deb deb-src/' /etc/apt/sources.list.d/debian.sources
  else
    grep -h '^deb ' /etc/apt/sources.list | sed 's/^deb /deb-src /' | $SUDO tee /etc/apt/sources.list.d/korvanto-src.list >/dev/null
  fi
  need_update=1
fi

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -gt 0 ] || [ $need_update -eq 1 ]; then
  $SUDO apt-get update -q
fi
if [ ${#missing[@]} -gt 0 ]; then
  echo "windows/install-deps: installing ${missing[*]}"
  $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
else
  echo "windows/install-deps: all ${#PACKAGES[@]} packages present"
fi
