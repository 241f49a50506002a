#!/usr/bin/env bash
# The real program as a native Wayland client of a headless Weston (pixman renderer,
# desktop shell on a black background, no panel), at output scales 1 and 2, and through
# Qt's wayland-egl plugin as well as its plain one: the compositor receives the app id
# org.parpbox.Parpbox (read from Weston's own protocol log, so it is what reached the
# server), and its screenshot shows a window of 320 x 240 logical pixels holding the main
# picture and the button faces drawn for that scale.
#
#   Wayland.sh PARPBOX PICTURE_FOLDER
set -euo pipefail

program=$1 pictures=$2
source "$(dirname "$0")/Harness.sh"

command -v weston >/dev/null || fail "weston is not installed (scripts/setup installs it)"
export XDG_RUNTIME_DIR="$work/runtime"
mkdir -m 700 "$XDG_RUNTIME_DIR"
unset DISPLAY

mkdir "$work/app" "$work/shots"
cp "$program" "$work/app/parpbox"
sox -V1 -n -r 44100 -c 2 -b 16 -t wav - trim 0 3 |
  lame --quiet -b 128 - "$work/app/Orvin Quillet - Gridrunner.mp3"

# A plain black desktop without a panel or animations, so that the window is all
# that is not black in a screenshot.
cat >"$work/weston.ini" <<'EOF'
[core]
idle-time=0
[shell]
background-image=/nonexistent.png
background-color=0xff000000
panel-position=none
locking=false
animation=none
startup-animation=none
close-animation=none
focus-animation=none
EOF

start_weston() {  # scale
  local socket="parpbox-$$-$1"
  # --debug lets weston-screenshooter and weston-debug in.
  weston --backend=headless-backend.so --use-pixman --config="$work/weston.ini" \
    --width=800 --height=600 --scale="$1" --socket="$socket" --debug \
    --log="$work/weston-$1.log" 2>/dev/null &
  pids+=($!)
  weston_pid=$!
  await 60 "weston opened no socket" weston_up "$socket"
  export WAYLAND_DISPLAY=$socket
}
weston_up() { # socket
  kill -0 "$weston_pid" 2>/dev/null ||
    fail "weston could not start: $(tail -5 "$work/weston-$1.log" 2>/dev/null)"
  [ -S "$XDG_RUNTIME_DIR/$1" ]
}

# The window's rectangle in a screenshot: everything that is not the black of the
# desktop. Prints WIDTHxHEIGHT+X+Y.
window_box() {
  convert "$1" -format '%@' info: 2>/dev/null || true
}

# Pixels of `shot` (device pixels, window at x0, y0) that differ from `picture` in the
# rectangle w x h at (x, y) of the picture.
differing() {  # shot x0 y0 picture x y w h
  convert "$1" -crop "$7x$8+$(($2 + $5))+$(($3 + $6))" +repage "$work/got.png"
  convert "$4" -crop "$7x$8+$5+$6" +repage "$work/want.png"
  compare -metric AE -fuzz 2% "$work/got.png" "$work/want.png" null: 2>&1 || true
}

app_id_sent() { # protocol log
  kill -0 "$app" 2>/dev/null || fail "the program ended"
  grep -q 'set_app_id' "$1" 2>/dev/null
}
# Takes a screenshot ($shot) and finds the window in it ($box): true once it has
# its size.
window_shown() { # expected size
  rm -f "$work"/shots/*.png
  (cd "$work/shots" && weston-screenshooter >/dev/null 2>&1) || true
  shot=$(ls "$work"/shots/*.png 2>/dev/null | head -1 || true)
  [ -n "$shot" ] || return 1
  box=$(window_box "$shot")
  [ "${box%%+*}" = "$1" ]
}

for run in "1 wayland" "2 wayland" "1 wayland-egl"; do
  read -r scale platform <<<"$run"
  step "at output scale $scale through Qt's $platform plugin"
  start_weston "$scale"
  proto="$work/proto-$scale-$platform.log"
  weston-debug proto -o "$proto" &
  pids+=($!)
  # Once subscribed, weston-debug's own requests are the stream's first lines.
  await_size "$proto" 1 "weston-debug did not subscribe to the protocol stream"
  QT_QPA_PLATFORM=$platform SDL_AUDIODRIVER=dummy "$work/app/parpbox" >"$log" 2>&1 &
  pids+=($!)
  app=$!

  step "the app id reaches the compositor"
  await 60 "no app id reached the compositor" app_id_sent "$proto"
  grep -o 'set_app_id([^)]*)' "$proto" | sort -u >"$work/appid"
  [ "$(cat "$work/appid")" = 'set_app_id("org.parpbox.Parpbox")' ] ||
    fail "app ids sent: $(cat "$work/appid" | tr '\n' ' ')"

  step "the window shows 320 x 240 logical pixels with its pictures"
  expected="$((320 * scale))x$((240 * scale))"
  box="" shot=""
  await 60 "no window of $expected device pixels in the screenshots (last: ${box:-none})" \
    window_shown "$expected"
  read -r x0 y0 <<<"$(echo "$box" | sed -E 's/^[^+]*\+([0-9]+)\+([0-9]+)$/\1 \2/')"
  suffix=""
  [ "$scale" -ne 1 ] && suffix="@${scale}x"
  s=$scale
  # The title and the instruction card, clear of every button.
  n=$(differing "$shot" "$x0" "$y0" "$pictures/main$suffix.png" $((20 * s)) $((46 * s)) \
    $((240 * s)) $((120 * s)))
  [ "$n" = 0 ] || fail "$n pixels of the main picture differ at scale $scale"
  # The Stop button's face inside its outline: drawn for this scale, one to one.
  outline=$s
  face=$(identify -format '%w' "$pictures/stop_up$suffix.png")
  n=$(differing "$shot" $((x0 + 16 * s + outline)) $((y0 + 178 * s + outline)) \
    "$pictures/stop_up$suffix.png" 0 0 "$face" "$face")
  [ "$n" = 0 ] || fail "$n pixels of the Stop face differ at scale $scale"

  kill "$app" "$weston_pid" 2>/dev/null || true
  wait "$app" 2>/dev/null || true
  wait "$weston_pid" 2>/dev/null || true
done
echo "PASS"
