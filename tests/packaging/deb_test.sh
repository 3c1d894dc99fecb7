#!/usr/bin/env bash
# The Debian packages as a user gets them: made by CPack from this build tree, unpacked with
# dpkg-deb -x into a temporary folder; imgconv runs from there, the man page shows, the bash
# completion knows every flag, and the dependencies come from the shared-library scan and are
# installed here.
# Usage: deb_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$1
src=$2
for tool in cpack dpkg-deb dpkg-shlibdeps man; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
done
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() {
  echo "FAIL: $*"
  exit 1
}

(cd "$build" && cpack -G DEB -B "$tmp/pkg") > "$tmp/cpack.log" 2>&1 || { cat "$tmp/cpack.log"; fail "cpack"; }
deb=$(ls "$tmp"/pkg/korvanto-imgconv_*.deb)
dpkg-deb -x "$deb" "$tmp/root"
bin=$tmp/root/usr/bin

depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
for lib in libjpeg62-turbo libpng16-16 liblcms2-2 libopenjp2-7 libfreetype6 libraw; do
  [[ $depends == *"$lib"* ]] || fail "$lib missing from the dependencies"
done
# Every dependency is satisfied by what is installed here.
IFS=',' read -ra entries <<< "$depends"
for entry in "${entries[@]}"; do
  read -r name op version <<< "$(sed -E 's/^ *([^ (]+) *(\(([<>=]+) *([^)]+)\))?.*/\1 \3 \4/' <<< "$entry")"
  installed=$(dpkg-query -W -f '${Version}' "$name" 2>/dev/null) || fail "$name is not installed"
  if [ -n "$op" ]; then
    dpkg --compare-versions "$installed" "$(sed 's/>=/ge/;s/<=/le/;s/>>/gt/;s/<</lt/;s/=/eq/' <<< "$op")" "$version" ||
      fail "$name $installed does not satisfy $op $version"
  fi
done

"$bin/imgconv" --version | grep -q "^Korvanto Image Converter $(dpkg-deb -f "$deb" Version)$" || fail "--version"
"$bin/imgconv" --quiet --to png --out "$tmp/out" "$src/samples/sunset.jpg" "$src/samples/shapes.bmp" || fail "conversion"
[ "$(head -c 8 "$tmp/out/sunset.png" | od -An -tx1 | tr -d ' \n')" = 89504e470d0a1a0a ] || fail "no PNG written"
[ -s "$tmp/out/shapes.png" ] || fail "no PNG written"

page=$(MANPATH=$tmp/root/usr/share/man MANWIDTH=100 man -P cat imgconv 2>&1) || fail "man imgconv: $page"
grep -q "^IMGCONV(1)" <<< "$page" || fail "man imgconv shows no page"

completion=$tmp/root/usr/share/bash-completion/completions/imgconv
complete_word() {
  PATH=$bin:$PATH bash -c '. "$1"; shift; COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); _imgconv; printf "%s\n" "${COMPREPLY[@]}"' \
    _ "$completion" imgconv "$@"
}
flags=$("$bin/imgconv" --help | grep -o -- '--[a-z0-9][a-z0-9-]*' | sort -u)
for flag in $flags; do
  grep -qF -- "$flag" <<< "$page" || fail "the man page does not mention $flag"
  # Captured first: grep -q leaving early would break the pipe of a longer reply under pipefail.
  words=$(complete_word "$flag")
  grep -qx -- "$flag" <<< "$words" || fail "completion does not know $flag"
done
[ "$(complete_word --to t)" = $'tif\ntga' ] || fail "completion of --to values"
echo "ok: $(wc -w <<< "$flags") flags in man page and completion"

if gui=$(ls "$tmp"/pkg/korvanto-imgconv-gui_*.deb 2>/dev/null); then
  [[ $(dpkg-deb -f "$gui" Depends) == *"korvanto-imgconv (= "*"libqt6widgets6"* ]] || fail "desktop package dependencies"
  dpkg-deb -x "$gui" "$tmp/root"
  [ -x "$bin/imgconv-gui" ] || fail "no imgconv-gui"
  entry=$tmp/root/usr/share/applications/korvanto-imgconv.desktop
  [ -f "$entry" ] || fail "no desktop entry"
  if command -v desktop-file-validate >/dev/null; then desktop-file-validate "$entry" || fail "desktop entry"; fi
  icon=$(sed -n 's/^Icon=//p' "$entry")
  [ -f "$tmp/root/usr/share/icons/hicolor/scalable/apps/$icon.svg" ] || fail "no icon $icon"
fi
echo "ok: packages $(cd "$tmp/pkg" && ls *.deb | tr '\n' ' ')"
