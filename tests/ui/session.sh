#!/usr/bin/env bash
# The desktop program as a person uses it, on a headless X server with a window manager: start it,
# add a folder of mixed images through the folder dialog, convert it to PNG, stop a second conversion
# with Esc, walk the colour schemes and touch mode through the ribbon's key tips, close it and start
# it again in the same state. Screenshots of each step go to OUTDIR.
#   tests/ui/session.sh BINDIR OUTDIR SAMPLES
set -euo pipefail
bin=$(cd "$1" && pwd); shots=$2; samples=$(cd "$3" && pwd)
mkdir -p "$shots"
shots=$(cd "$shots" && pwd)
for tool in Xvfb openbox xdotool import xdpyinfo; do
  if ! command -v "$tool" >/dev/null; then echo "session: $tool is missing; skipped"; exit 77; fi
done

work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

display=
for n in $(seq 91 160); do
  if [ ! -e "/tmp/.X$n-lock" ] && [ ! -e "/tmp/.X11-unix/X$n" ]; then display=":$n"; break; fi
done
Xvfb "$display" -screen 0 1600x1000x24 -nolisten tcp >/dev/null 2>&1 &
pids+=($!)
export DISPLAY=$display
for _ in $(seq 1 100); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
openbox >/dev/null 2>&1 &
pids+=($!)
sleep 0.5

export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config XDG_RUNTIME_DIR=$work/run
mkdir -p "$XDG_CONFIG_HOME" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
conf="$XDG_CONFIG_HOME/Korvanto Image Converter/korvantoimageconverterSystem.dat"

# A few hundred mixed images in nested folders, names repeated across folders.
images=$work/images
for i in $(seq 1 30); do
  d="$images/set$((i % 4))/part$((i % 3))"
  mkdir -p "$d"
  for f in "$samples"/*; do cp "$f" "$d/$i-$(basename "$f")"; done
done
count=$(find "$images" -type f | wc -l)
gifs=$(find "$images" -name '*.gif' | wc -l)
echo "session: $count images ($gifs GIFs) in $images"

fail() { echo "session: FAILED: $*"; import -window root "$shots/failure.png" 2>/dev/null || true; exit 1; }
shot() { sleep "${2:-0.6}"; import -window root "$shots/$1.png"; echo "session: screenshot $1.png"; }
window() {
  local w=
  for _ in $(seq 1 100); do
    w=$( (xdotool search --onlyvisible --name "$1" 2>/dev/null || true) | head -n 1)
    [ -n "$w" ] && break
    sleep 0.1
  done
  echo "$w"
}
start_app() {
  "$bin/imgconv-gui" >"$work/app.log" 2>&1 &
  app=$!
  main=$(window "^Korvanto Image Converter$")
  [ -n "$main" ] || fail "the main window did not appear"
  xdotool windowactivate --sync "$main" 2>/dev/null || xdotool windowfocus --sync "$main"
  sleep 0.5
}
keys() { xdotool key --clearmodifiers --delay 150 "$@"; }
# Closes the window with Alt+F4: the program must end, and end well (a crash on exit is a failure).
close_app() {
  xdotool windowactivate --sync "$main" 2>/dev/null || true
  keys alt+F4
  for _ in $(seq 1 100); do kill -0 "$app" 2>/dev/null || break; sleep 0.1; done
  kill -0 "$app" 2>/dev/null && fail "the window did not close"
  local rc=0
  wait "$app" || rc=$?
  [ "$rc" -eq 0 ] || { cat "$work/app.log"; fail "imgconv-gui ended with exit status $rc"; }
}
# A right click on the list, as people click: press and release in one place. The menu must stay.
right_click_menu() {
  local title=$1 shot=$2
  eval "$(xdotool getwindowgeometry --shell "$main")"
  xdotool mousemove $((X + WIDTH / 3)) $((Y + HEIGHT / 2)) click 3
  sleep 0.8
  shot "$shot" 0.2
  xdotool search --onlyvisible --name "^$title\$" >/dev/null 2>&1 || fail "the $title closed after the click that opened it"
  keys Escape
  sleep 0.4
  xdotool search --onlyvisible --name "^$title\$" >/dev/null 2>&1 && fail "Escape did not close the $title"
  return 0
}
# Alt alone shows the key tips; then each letter, with time for a busy machine to draw each level.
keytips() {
  keys alt
  sleep 0.7
  for k in "$@"; do
    keys "$k"
    sleep 0.5
  done
}

# First start: the settings file is written with its defaults. Output: PNG into a folder of its own.
start_app
[ -f "$conf" ] || fail "no settings file after the first start"
grep -q '^OutputFormat=1$' "$conf" || fail "default OutputFormat missing"
shot 01-first-start

# Add Folder (Alt+D): the folder dialog, the path typed, Enter.
keys alt+d
dialog=$(window "Select the folder")
[ -n "$dialog" ] || fail "the folder dialog did not open"
sleep 0.5
xdotool type --delay 5 "$images"
keys Return
for _ in $(seq 1 100); do
  sleep 0.2
  xdotool search --onlyvisible --name "Select the folder" >/dev/null 2>&1 || break
done
shot 02-folder-added 2

# The right-click menus stay open after a plain click, radial (the default) and mini toolbar alike.
right_click_menu "Radial Menu" 02a-radial-menu
keytips a m
right_click_menu "Mini Toolbar" 02b-mini-toolbar
keytips a r
xdotool windowactivate --sync "$main" 2>/dev/null || true

# Output folder and type: typed where a person types them (Ctrl+L, Ctrl+T), then Convert (F3).
out=$work/out
keys ctrl+l
xdotool type --delay 5 "$out"
keys Tab ctrl+t
xdotool type --delay 50 "PNG"
keys Tab
shot 03-output-set
keys F3
prompt=
for _ in $(seq 1 600); do
  prompt=$( (xdotool search --onlyvisible --name "^Conversion is complete" 2>/dev/null || true) | head -n 1)
  [ -n "$prompt" ] && break
  sleep 0.2
done
[ -n "$prompt" ] || fail "no completion prompt"
shot 04-converted-prompt
written=$(find "$out" -name '*.png' | wc -l)
[ "$written" -eq "$count" ] || fail "$written of $count files written"
# GIFs are listed and converted like every other type, to the very bytes imgconv writes from the folder.
for g in $(find "$images" -name '*.gif' -printf '%f\n'); do
  [ -f "$out/${g%.gif}.png" ] || fail "the GIF $g was not converted"
done
"$bin/imgconv" --quiet --to png --out "$work/cli" "$images" || fail "imgconv could not convert the folder"
[ "$(find "$work/cli" -type f | wc -l)" -eq "$count" ] || fail "imgconv wrote another number of files"
for f in "$work/cli"/*; do cmp -s "$f" "$out/$(basename "$f")" || fail "$(basename "$f") differs from imgconv's"; done
[ -z "$(find "$out" -name '.*')" ] || fail "temporaries left in $out"
[ "$(find "$images" -type f | wc -l)" -eq "$count" ] || fail "the source folder changed"
keys Escape  # "Cancel": the folder is not opened
sleep 0.5
status=$(window "^Status$")
[ -n "$status" ] || fail "no status window"
shot 05-status-log

# A second run of large photos stopped with Esc in the status window: it ends within moments and
# leaves nothing half-written. The list is emptied through the key tips (Alt, H, E: Remove All).
close_status() {
  xdotool windowactivate --sync "$status" 2>/dev/null || xdotool windowfocus --sync "$status" 2>/dev/null || true
  keys Return
  sleep 0.3
  xdotool windowactivate --sync "$main" 2>/dev/null || true
}
close_status
big=$work/big
mkdir -p "$big"
for i in $(seq 1 16); do convert -size 2400x1800 xc:gray +noise Random -quality 90 "$big/photo$i.jpg"; done
keytips h e
keys alt+d
[ -n "$(window "Select the folder")" ] || fail "the folder dialog did not open again"
sleep 0.5
xdotool type --delay 5 "$big"
keys Return
sleep 1.5
keys F3
for _ in $(seq 1 300); do
  [ -n "$(find "$out" -name 'photo*.png' -print -quit)" ] && break
  sleep 0.05
done
xdotool windowactivate --sync "$status" 2>/dev/null || xdotool windowfocus --sync "$status" 2>/dev/null || true
keys Escape
stopped=$(date +%s%N)
# The run has ended when nothing new appears for a second.
last=-1
for _ in $(seq 1 60); do
  now=$(find "$out" -name 'photo*' | wc -l)
  [ "$now" = "$last" ] && break
  last=$now
  sleep 1
done
echo "session: the stopped run wrote $last of 16 photos, settled $(( ($(date +%s%N) - stopped) / 1000000 )) ms after Esc"
[ "$last" -lt 16 ] || fail "the stop did not stop the run"
[ -z "$(find "$out" -name '.*')" ] || fail "temporaries left after the stop"
shot 06-cancelled 0.3
close_status

# Effects as a person sets them: Resize 50 %, a text watermark with a shadow dragged in its preview,
# Preview (before and after, zoomed together), OK, Convert; the stamp is where the preview put it.
plain=$work/plain
mkdir -p "$plain"
convert -size 2400x1600 gradient:skyblue-darkgreen -quality 92 "$plain/meadow.jpg"
keytips h e
keys alt+d
[ -n "$(window "Select the folder")" ] || fail "the folder dialog did not open for the effects run"
sleep 0.5
xdotool type --delay 5 "$plain"
keys Return
sleep 1.5
keytips h f
effects=$(window "^Effects$")
[ -n "$effects" ] || fail "the Effects dialog did not open"
sleep 0.8
eval "$(xdotool getwindowgeometry --shell "$effects")"
ex=$X; ey=$Y
at() { xdotool mousemove $((ex + $1)) $((ey + $2)) click 1; sleep 0.5; }
at 27 33                       # Resize
at 47 119                      # In Percentage
xdotool mousemove $((ex + 360)) $((ey + 111)) click --repeat 3 1
keys ctrl+a
xdotool type 50
at 610 4                       # the Watermark Text tab
at 27 34                       # Add watermark Text
at 126 135                     # Shadow
shot 08-effects-text 0.5
xdotool mousemove $((ex + 250)) $((ey + 409)) mousedown 1
for _ in $(seq 1 10); do xdotool mousemove_relative -- -5 -10; sleep 0.03; done
xdotool mouseup 1
shot 09-effects-dragged 0.5
at 576 481                     # Preview
preview=$(window "^Conversion Preview$")
[ -n "$preview" ] || fail "the Conversion Preview did not open"
sleep 2
eval "$(xdotool getwindowgeometry --shell "$preview")"
xdotool mousemove $((X + WIDTH * 3 / 4)) $((Y + HEIGHT / 2))
for _ in 1 2 3; do xdotool click 4; sleep 0.2; done
shot 10-preview-linked-zoom 0.8
wmctrl -c "Conversion Preview"
sleep 0.5
at 491 481                     # OK
xdotool windowactivate --sync "$main" 2>/dev/null || true
keys F3
for _ in $(seq 1 300); do [ -f "$out/meadow.png" ] && break; sleep 0.1; done
sleep 1.5
keys Escape
close_status
[ -f "$out/meadow.png" ] || fail "the effects run wrote nothing"
# The dialog's arithmetic: a 500 x 50 box at the bottom right of the 1200 x 800 result, moved by the
# drag's offsets (-50, -100): its left top at (650, 650).
box=$(/usr/bin/python3 - "$out/meadow.png" <<'PY'
import sys
from PIL import Image
im = Image.open(sys.argv[1]).convert("RGB")
px = im.load()
w, h = im.size
pts = [(x, y) for y in range(h) for x in range(w) if min(px[x, y]) > 225]
xs = [p[0] for p in pts]; ys = [p[1] for p in pts]
print(w, h, min(xs), min(ys), max(xs), max(ys))
PY
)
echo "session: effects output (size and stamp box): $box"
read -r ow oh x0 y0 x1 y1 <<<"$box"
[ "$ow" = 1200 ] && [ "$oh" = 800 ] || fail "resize to 50 % gave ${ow}x${oh}"
[ "$x0" -ge 650 ] && [ "$x0" -le 660 ] && [ "$y0" -ge 650 ] && [ "$y0" -le 665 ] || fail "the stamp is not where the preview put it"

# Colour schemes and touch mode through the key tips: Alt, A (Appearance), then the scheme's number.
names=(Blue Black Silver DarkGray LightGray White)
for i in 1 2 3 4 5 6; do
  keytips a "$i"
  shot "scheme-${names[$((i - 1))]}" 0.8
done
keytips h
shot keytips-home 0.4
keys Escape
keytips a 4
keytips a t
shot touch-mode-DarkGray 0.8

# Closed maximised in Dark Gray with touch mode; the next start comes back the same way.
wmctrl -i -r "$main" -b add,maximized_vert,maximized_horz
sleep 0.8
close_app
for kv in ASkinName=DarkGray TouchMode=1 OutputFormat=2 RibbonForm=1; do
  grep -q "^$kv$" "$conf" || fail "settings file lacks $kv"
done
grep -q '^maximized=1$' "$conf" || fail "settings file lacks maximized=1"
start_app
shot 07-restarted 1
close_app
grep -q '^ASkinName=DarkGray$' "$conf" && grep -q '^TouchMode=1$' "$conf" || fail "the state did not survive a restart"
# Closed at once after starting, and by the window's close button (the window manager's close
# request): a clean end each time.
start_app
close_app
start_app
wmctrl -i -c "$main"
for _ in $(seq 1 100); do kill -0 "$app" 2>/dev/null || break; sleep 0.1; done
rc=0; wait "$app" || rc=$?
[ "$rc" -eq 0 ] || fail "closing by the close button ended with exit status $rc"
echo "session: settings file after closing:"
cat "$conf"
echo "session: passed"
