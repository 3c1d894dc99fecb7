PKG=zlib BINPKG=zlib1g DEPS=()
build() {
  # Debian's source drops win32/, whose resource script only carries the version: a short one
  # stands in.
  cp -a "$S" "$B/src"
  mkdir -p "$B/src/win32"
  cat >"$B/src/win32/zlib1.rc" <<'RC'
#include <winver.h>
#include "../zlib.h"
1 VERSIONINFO
  FILEVERSION ZLIB_VER_MAJOR,ZLIB_VER_MINOR,ZLIB_VER_REVISION,0
  PRODUCTVERSION ZLIB_VER_MAJOR,ZLIB_VER_MINOR,ZLIB_VER_REVISION,0
  FILETYPE VFT_DLL
BEGIN
  BLOCK "StringFileInfo"
  BEGIN
    BLOCK "040904E4"
    BEGIN
      VALUE "FileDescription", "zlib data compression library\0"
      VALUE "FileVersion", ZLIB_VERSION "\0"
      VALUE "OriginalFilename", "zlib1.dll\0"
    END
  END
END
RC
  S=$B/src B=$B/build win_cmake "$B/src"
  # Windows names it zlib1.dll with libzlib.dll.a; zlib.pc and every consumer ask for -lz.
  cp "$WIN_PREFIX/lib/libzlib.dll.a" "$WIN_PREFIX/lib/libz.dll.a"
  rm -f "$WIN_PREFIX/lib/libzlibstatic.a"
}
