#!/usr/bin/env bash
# Playback and recording without a sound server, on real sound servers: the real
# program in a real X server (Xvfb), its sound on a private PulseAudio server
# (tests/e2e/SoundServer.sh) or a private PipeWire server (tests/e2e/PipeWireServer.sh).
#
# On each server:
# - A take recorded with sound is played back while the server is killed (SIGKILL)
#   and started again 2 s later. The server's monitor is recorded from its return;
#   take_timing --late finds every clip of the playback that falls after the
#   return on its recorded frame (the clips during the outage are not heard); on
#   PipeWire, whose graph resamples, where the clip fits best (--resampled).
# - A take recorded with no server at all (the program started with none): every
#   key holds its record, positions increasing, the end marker written, and the
#   positions' differences match the differences of the key press times (the
#   program's own clock runs at the track's pace). Then a server is started and
#   the take played back: every clip on its recorded frame.
#
# A server that cannot be started fails the test with its reason.
#
#   PlaybackAcrossOutage.sh PARPBOX TAKE_TIMING CLIP_FOLDER [SERVERS]   (SERVERS: "pulse pipewire")
set -euo pipefail

program=$1 take_timing=$2 clips=$3 servers=${4:-pulse pipewire}
here=$(cd "$(dirname "$0")" && pwd)
source "$here/Harness.sh"

start_xvfb
export QT_QPA_PLATFORM=xcb
mkdir "$work/app"
cp "$program" "$work/app/parpbox"
# A quiet noise for a track: never silent, and low enough that track and clips add
# up exactly, so that each clip can be placed on the track to the sample.
track="$work/app/Orvin Quillet - Gridrunner.mp3"
sox -V1 -R -n -r 44100 -c 2 -b 16 -t wav - synth 14 whitenoise vol 0.05 |
  lame --quiet -b 192 - "$track"

source "$here/Servers.sh"
start_program() {
  "$work/app/parpbox" >"$work/log" 2>&1 &
  app=$!
  pids+=("$app")
  win=$(wait_window PARPBOX) || fail "no main window"
  xdotool windowactivate "$win" 2>/dev/null || true
  sleep 0.5
}
stop_program() {
  click "$win" 297 25 # Close
  for _ in $(seq 50); do kill -0 "$app" 2>/dev/null || return 0; sleep 0.1; done
  fail "the program did not end"
}
rec_take() { # take
  click "$win" 161 195 # Rec
  wait_window "Enter the ASS name to save your farts in!" >/dev/null || fail "no save dialog"
  sleep 0.3
  xdotool type --delay 5 "$1"
  xdotool key Return
  sleep 0.5
  xdotool windowactivate "$win" 2>/dev/null || true
  click "$win" 81 195 # Play
}
open_take() { # take.ass
  click "$win" 209 195 # Open
  wait_window "Choose an ASS file to play back!" >/dev/null || fail "no open dialog"
  sleep 0.3
  xdotool type --delay 5 "$1"
  xdotool key Return
}
end_ms() { od -v -An -td4 -w8 "$1" | awk 'END {print $1}'; }
# Short clips (a c e h i j: 0.35 to 0.9 s), so that none rings far into the next.
# Presses keys through XTEST, one every GAP seconds, and prints each key-down's
# moment (CLOCK_MONOTONIC, ms) right after the X server has it.
press_keys() { # gap keys...
  python3 - "$@" <<'PY'
import ctypes, sys, time
x11 = ctypes.CDLL('libX11.so.6')
xtst = ctypes.CDLL('libXtst.so.6')
x11.XOpenDisplay.restype = ctypes.c_void_p
x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
x11.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
x11.XStringToKeysym.restype = ctypes.c_ulong
x11.XStringToKeysym.argtypes = [ctypes.c_char_p]
x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
display = x11.XOpenDisplay(None)
if not display:
    sys.exit('no X display')
gap = float(sys.argv[1])
for key in sys.argv[2:]:
    code = x11.XKeysymToKeycode(display, x11.XStringToKeysym(key.encode()))
    xtst.XTestFakeKeyEvent(display, code, 1, 0)
    x11.XSync(display, 0)
    print('%.3f' % (time.monotonic_ns() / 1e6), flush=True)
    time.sleep(0.02)
    xtst.XTestFakeKeyEvent(display, code, 0, 0)
    x11.XSync(display, 0)
    time.sleep(gap)
PY
}
codes_of() { # keys... -> their codes (a = 11)
  for k in "$@"; do printf '%d ' $(($(printf '%d' "'$k") - 97 + 11)); done
}

for kind in $servers; do
  dir=$(mktemp -d /tmp/pbx.XXXXXX)
  dirs+=("$dir")
  eval "$(server_env "$kind" "$dir")"
  # PipeWire's graph resamples the program's samples: a clip is placed where it
  # fits best, not where track and clip add up exactly.
  exact=
  [ "$kind" = pulse ] || exact=--resampled

  step "$kind: a take played back across an outage"
  server_up "$kind" "$dir" || fail "$kind: the server could not be started (see $dir)"
  start_program
  rec_take "$work/across-$kind"
  sleep 0.4
  press_keys 0.25 a c e h >/dev/null # before the outage of the playback
  sleep 6.5
  press_keys 0.4 i j a c e h i j >/dev/null # after it
  sleep 0.3
  click "$win" 33 195 # Stop
  sleep 1
  [ -f "$work/across-$kind.ass" ] || fail "$kind: no take written"
  open_take "$work/across-$kind.ass"
  opened=$(now)
  sleep 2.5
  server_kill "$kind" "$dir"
  sleep 2
  server_up "$kind" "$dir" || fail "$kind: the server could not be started again (see $dir)"
  record_from_now "$work/back-$kind.raw"
  took=$(await_stream 10) || fail "$kind: the program's stream did not come back during the playback"
  echo "$kind playback_return_to_stream: $((took / 1000)) ms"
  end=$(end_ms "$work/across-$kind.ass")
  rest=$(($(now) - opened))
  sleep "$(awk -v ms="$end" -v us="$rest" 'BEGIN {s = ms / 1000 + 1.5 - us / 1e6; print (s > 0 ? s : 0)}')"
  end_recording
  stop_program
  [ -n "${KEEP_TIMING:-}" ] && cp "$work/back-$kind.raw" "$work/across-$kind.ass" "$track" "$KEEP_TIMING/"
  "$take_timing" --late $exact "$work/back-$kind.raw" "$work/across-$kind.ass" "$track" "$clips" ||
    fail "$kind: the playback across the outage is out of time"

  step "$kind: a take recorded with no server at all, played back with one"
  server_kill "$kind" "$dir"
  sleep 0.5
  start_program
  rec_take "$work/silent-$kind"
  sleep 0.4
  keys=(a c e h i j a c)
  mapfile -t press < <(press_keys 0.3 "${keys[@]}")
  [ "${#press[@]}" -eq "${#keys[@]}" ] || fail "$kind: the keys could not be pressed"
  click "$win" 33 195 # Stop
  sleep 0.5
  [ -f "$work/silent-$kind.ass" ] || fail "$kind: no take written without a server"
  python3 - "$work/silent-$kind.ass" "$(codes_of "${keys[@]}")" "${press[@]}" <<'PY' ||
import struct, sys
data = open(sys.argv[1], 'rb').read()
records = [struct.unpack('<iB3x', data[i:i + 8]) for i in range(0, len(data), 8)]
codes = [c for _, c in records]
positions = [p for p, _ in records]
want = [int(c) for c in sys.argv[2].split()]
assert codes[:len(want)] == want and set(codes[len(want):]) == {255}, f'codes {codes}, expected {want} and the end'
assert positions == sorted(positions) and positions[0] > 0, f'positions {positions}'
# A clock at the track's pace puts every record at the same offset from its key's
# moment: how far the offsets spread is how far the positions stray from the presses.
pressed = [float(t) for t in sys.argv[3:]]
offsets = [p - t for p, t in zip(positions, pressed)]
spread = max(offsets) - min(offsets)
pace = (positions[len(want) - 1] - positions[0]) / (pressed[-1] - pressed[0])
print('take without a server: %d records, positions %s' % (len(records), positions))
print('no_server_positions_vs_presses: spread %.1f ms over %d keys, pace %.4f' % (spread, len(want), pace))
assert spread <= 5, f'the positions stray from the key presses by {spread:.1f} ms'
PY
    fail "$kind: the take recorded without a server is wrong"
  server_up "$kind" "$dir" || fail "$kind: the server could not be started (see $dir)"
  sleep 1.5
  record_from_now "$work/silent-$kind.raw"
  open_take "$work/silent-$kind.ass"
  end=$(end_ms "$work/silent-$kind.ass")
  sleep "$(awk -v ms="$end" 'BEGIN {print ms / 1000 + 1.5}')"
  end_recording
  stop_program
  "$take_timing" --late $exact "$work/silent-$kind.raw" "$work/silent-$kind.ass" "$track" "$clips" ||
    fail "$kind: the take recorded without a server is played out of time"
  grep -v "^PARPBOX: No sound output" "$work/log" | grep -q . &&
    fail "$kind: the sound libraries wrote to stderr"
  stop_servers
  dirs=()
done
echo "playback across outages: passed"
