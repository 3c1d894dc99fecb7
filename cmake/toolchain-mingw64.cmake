# 64-bit Windows with Debian's MinGW-w64 (posix threads, for std::thread). The libraries come from
# the cache scripts/windows/build.sh fills: KORVANTO_WIN_PREFIX, or the environment's, or the default.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(_triplet x86_64-w64-mingw32)

set(CMAKE_C_COMPILER ${_triplet}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_triplet}-g++-posix)
set(CMAKE_RC_COMPILER ${_triplet}-windres)
set(CMAKE_ASM_NASM_COMPILER nasm)

if(NOT KORVANTO_WIN_PREFIX)
  if(DEFINED ENV{KORVANTO_WIN_PREFIX})
    set(KORVANTO_WIN_PREFIX $ENV{KORVANTO_WIN_PREFIX})
  elseif(DEFINED ENV{KORVANTO_WIN_CACHE})
    set(KORVANTO_WIN_PREFIX $ENV{KORVANTO_WIN_CACHE}/prefix)
  elseif(DEFINED ENV{XDG_CACHE_HOME})
    set(KORVANTO_WIN_PREFIX $ENV{XDG_CACHE_HOME}/korvanto-windows/prefix)
  else()
    set(KORVANTO_WIN_PREFIX $ENV{HOME}/.cache/korvanto-windows/prefix)
  endif()
endif()
set(KORVANTO_WIN_PREFIX ${KORVANTO_WIN_PREFIX} CACHE PATH "Prefix of the cross-built libraries")
# try_compile projects see only what is passed on.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES KORVANTO_WIN_PREFIX)

set(CMAKE_FIND_ROOT_PATH ${KORVANTO_WIN_PREFIX} /usr/${_triplet})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config reads only the cache's .pc files, never the host's.
set(ENV{PKG_CONFIG_LIBDIR} ${KORVANTO_WIN_PREFIX}/lib/pkgconfig:${KORVANTO_WIN_PREFIX}/share/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")

# Programs built here (tests, generators) run under Wine with the cache's DLLs on their path.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../scripts/windows/wine-run.sh)
