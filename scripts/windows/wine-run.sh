#!/usr/bin/env bash
# Runs a Windows program under wine64 with the cross-built libraries' DLLs on its search path, in
# a Wine prefix of the cache (created on first use, quietly). Used as CMake's cross-compiling
# emulator: scripts/windows/wine-run.sh program.exe [args...]
set -euo pipefail
source "$(dirname "$0")/lib.sh"
export WINEPREFIX=${WINEPREFIX:-$WIN_CACHE/wine}
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
# Wine's path list is separated by semicolons; MinGW's own runtime DLLs come from the compiler.
gcc_dir=$(dirname "$($WIN_HOST-gcc-posix -print-libgcc-file-name)")
export WINEPATH="$(winepath -w "$WIN_PREFIX/bin" 2>/dev/null);$(winepath -w "$gcc_dir" 2>/dev/null);$(winepath -w /usr/$WIN_HOST/lib 2>/dev/null)${WINEPATH:+;$WINEPATH}"
exec wine64 "$@"
