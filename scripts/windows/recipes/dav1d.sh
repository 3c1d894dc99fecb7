PKG=dav1d BINPKG=libdav1d6 DEPS=()
build() {
  win_meson "$S" -Denable_tools=false -Denable_tests=false -Denable_asm=true
}
