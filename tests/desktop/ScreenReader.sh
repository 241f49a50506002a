#!/usr/bin/env bash
# What a screen reader hears of the real program: PARPBOX under Xvfb on a private
# session bus with the accessibility bus (AT-SPI) on, read and driven through AT-SPI
# alone (tests/desktop/ScreenReader.py), as Orca reads it through Qt's bridge.
#
#   ScreenReader.sh PARPBOX
#
# Every control a user can reach has a name that says what it does and its hint,
# without markup, as its description; the hidden Pause button is not there at all;
# the About window opens and closes through the buttons' own actions, and the focus
# comes back to the main window; started without sound, the no-sound note is there to
# be read, with what was tried as its description.
set -euo pipefail

program=$1
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../e2e/Harness.sh"

python=
for candidate in python3 /usr/bin/python3; do
  if "$candidate" -c 'import gi; gi.require_version("Atspi", "2.0")' 2>/dev/null; then
    python=$candidate
    break
  fi
done
[ -n "$python" ] || fail "no python3 with AT-SPI (python3-gi, gir1.2-atspi-2.0; scripts/setup installs them)"
reader() { "$python" "$here/ScreenReader.py" "$@"; }

start_xvfb
export QT_QPA_PLATFORM=xcb
# The session's runtime folder and bus are the test's own: the accessibility bus that
# the session bus starts on demand puts its socket there too.
export XDG_RUNTIME_DIR=$work/rt
mkdir -m 700 "$XDG_RUNTIME_DIR"
export DBUS_SESSION_BUS_ADDRESS=unix:path=$XDG_RUNTIME_DIR/bus
dbus-daemon --session --address="$DBUS_SESSION_BUS_ADDRESS" --nofork --nopidfile \
  >"$work/dbus.log" 2>&1 </dev/null &
pids+=($!)
await 60 "the session bus to start ($(cat "$work/dbus.log"))" test -S "$XDG_RUNTIME_DIR/bus"
reader enable || fail "accessibility could not be turned on"

make_app silence 3 128

start() {  # SDL_AUDIODRIVER
  SDL_AUDIODRIVER=$1 "$work/app/parpbox" >"$work/log" 2>&1 &
  app=$!
  pids+=("$app")
  await_window PARPBOX
}
expect() {  # window title, then the lines it must read as
  local title=$1
  shift
  printf '%s\n' "$@" >"$work/expected"
  reader expect "$title" "$work/expected" || fail "$title does not read as it should"
}
finish() {  # presses Close; the program ends with status 0
  reader press PARPBOX Close || fail "Close could not be pressed"
  await 60 "the program to end on Close" gone "$app"
  local rc=0
  wait "$app" || rc=$?
  [ "$rc" -eq 0 ] || fail "exit status $rc after Close"
}

state='[enabled showing visible]'
control='[enabled focusable showing visible]'
focused='[enabled focusable focused showing visible]'
main_window() {  # the state of Close
  expect PARPBOX \
    "frame \"PARPBOX\" \"\" $state" \
    "  filler \"\" \"\" $state" \
    "  push button \"Close\" \"Exit PARPBOX\" $1" \
    "  push button \"Play\" \"Play Orvin's Gridrunner Remix\" $control" \
    "  push button \"Stop\" \"Stop (and Rewind) the Remix\" $control" \
    "  push button \"About\" \"What the blinking flip is this all about?\" $control" \
    "  push button \"Record\" \"Click to set up a recording. If this button is glowing, a recording will start when you press the PLAY button.\" $control" \
    "  push button \"Open\" \"Play back a file you've previously recorded.\" $control" \
    "${@:2}"
}

step "the main window: six named buttons with their hints, Close focused, no Pause"
start dummy
main_window "$focused"

step "About, pressed through AT-SPI: its window, its Close button focused"
reader press PARPBOX About || fail "About could not be pressed"
await_window "About PARPBOX"
expect "About PARPBOX" \
  "frame \"About PARPBOX\" \"\" $state" \
  "  filler \"\" \"\" $state" \
  "  push button \"Close\" \"Close the About window\" $focused"

step "the About window's Close: the window goes, the focus is back on the main window"
reader press "About PARPBOX" Close || fail "the About window's Close could not be pressed"
reader gone "About PARPBOX" || fail "the About window did not close"
main_window "$focused"
finish

step "no sound output: the note is read, with what was tried as its description"
start parpbox-no-such-driver
main_window "$focused" \
  "  label \"No sound output. PARPBOX plays on silently and keeps trying.\" \"Tried parpbox-no-such-driver: *.\" $state"
finish
echo "PASS"
