#!/usr/bin/env bash
# Runs a Windows program under Wine (64-bit) with the cross-built libraries' DLLs on its search
# path, in a Wine prefix of the cache (created on first use, quietly). Used as CMake's cross-compiling
# emulator: scripts/windows/wine-run.sh program.exe [args...]
set -euo pipefail
source "$(dirname "$0")/lib.sh"
export WINEPREFIX=${WINEPREFIX:-$WIN_CACHE/wine}
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
# Wine sees the host's root as drive Z:, and its path list is separated by semicolons. MinGW's own
# runtime DLLs (libstdc++, libgcc, winpthread) come from the compiler's folders.
winpath() { local p=$1; echo "Z:${p//\//\\}"; }
gcc_dir=$(dirname "$($WIN_HOST-gcc-posix -print-libgcc-file-name)")
export WINEPATH="$(winpath "$WIN_PREFIX/bin");$(winpath "$gcc_dir");$(winpath "/usr/$WIN_HOST/lib")${WINEPATH:+;$WINEPATH}"
exec wine "$@"
