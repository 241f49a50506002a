#!/usr/bin/env bash
# The sound output comes back by itself, on real sound servers: the real program in
# a real X server (Xvfb), its sound on a private PulseAudio server
# (tests/e2e/SoundServer.sh) or a private PipeWire server (tests/e2e/PipeWireServer.sh,
# reached through the program's own PipeWire stream, its default there, and through
# pipewire-pulse; pipewire-sdl: SDL's native PipeWire driver).
#
# On each server: the program plays its track (quiet noise, so that its stream is
# never silent); the server is killed (SIGKILL) and started again on the same socket
# 3 s later, ROUNDS times; after each return the program's stream must be back on
# the server with the track sounding. Printed per return: the time from the server's
# return to the program's stream on it and to its first sample at the sink. Then:
# the program started 0.2 to 1 s after the server was killed, three times (it
# must run on, sound once the server is back, and end cleanly); the program
# started with no server at all (it must say so once on stderr, play on silently
# and record), the server started later (time to sound); on PulseAudio
# also the sink unloaded and loaded again; on each server a new default sink
# followed (the stream moves to it and sounds there); and a
# recording run across an outage, whose take must hold every key pressed, in
# order, with its end marker.
#
# A server that cannot be started fails the test with its reason.
#
#   SoundComesBack.sh PARPBOX [ROUNDS] [SERVERS]   (SERVERS: "pulse pipewire pipewire-pulse")
set -euo pipefail

program=$1 rounds=${2:-2} servers=${3:-pulse pipewire pipewire-pulse}
here=$(cd "$(dirname "$0")" && pwd)
source "$here/Harness.sh"

start_xvfb
export QT_QPA_PLATFORM=xcb
mkdir "$work/app"
cp "$program" "$work/app/parpbox"
sox -V1 -R -n -r 44100 -c 2 -b 16 -t wav - synth 240 whitenoise vol 0.05 |
  lame --quiet -b 48 - "$work/app/Orvin Quillet - Gridrunner.mp3"

source "$here/Servers.sh"
# Records the sink's monitor for $1 s into $2 (float32 stereo 44100 Hz).
record() { timeout "$1" parec -d box.monitor --raw --format=float32le --rate=44100 --channels=2 >"$2" || true; }
# The first sounding sample of a recording, in ms from its start (-1: silent throughout).
first_sound_ms() {
  python3 - "$1" <<'PY'
import array, sys
data = open(sys.argv[1], 'rb').read()
a = array.array('f')
a.frombytes(data[:len(data) // 8 * 8])
i = next((k for k, x in enumerate(a) if x != 0.0), -1)
print(-1 if i < 0 else round(i / 2 / 44.1, 1))
PY
}
start_program() { # log file
  "$work/app/parpbox" >"$1" 2>&1 &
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
summary() { # name values...: median and largest
  local name=$1
  shift
  printf '%s\n' "$@" | sort -n | awk -v n="$name" '{v[NR]=$1} END {printf "%s: median %.0f ms, largest %.0f ms, %d returns\n", n, v[int((NR+1)/2)], v[NR], NR}'
}

for kind in $servers; do
  dir=$(mktemp -d /tmp/pbx.XXXXXX)
  dirs+=("$dir")
  eval "$(server_env "$kind" "$dir")"
  step "$kind: killed and started again, $rounds times"
  server_up "$kind" "$dir" || fail "$kind: the server could not be started (see $dir)"
  start_program "$work/log"
  click "$win" 81 195 # Play
  await_stream 10 >/dev/null || fail "$kind: no stream of the program on the server"
  streams=() sounds=()
  for round in $(seq "$rounds"); do
    server_kill "$kind" "$dir"
    sleep 3
    server_up "$kind" "$dir" || fail "$kind: the server could not be started again (see $dir)"
    record 4 "$work/back.raw" &
    rec=$!
    took=$(await_stream 10) || fail "$kind: round $round: the program's stream did not come back"
    wait "$rec"
    sound=$(first_sound_ms "$work/back.raw")
    [ "$sound" = -1 ] && fail "$kind: round $round: the stream is back but silent"
    streams+=("$((took / 1000))") sounds+=("${sound%.*}")
  done
  summary "$kind return_to_stream" "${streams[@]}"
  summary "$kind return_to_first_sample" "${sounds[@]}"

  if [ "$kind" = pulse ]; then
    step "$kind: the sink unloaded and loaded again"
    module=$(pactl list short modules | awk '$2 == "module-null-sink" {print $1}')
    pactl unload-module "$module"
    sleep 1.5
    pactl load-module module-null-sink sink_name=box rate=44100 channels=2 format=float32le >/dev/null
    pactl set-default-sink box
    await_stream 10 >/dev/null || fail "$kind: no stream after the sink came back"
  fi
  # A stream that pins no sink moves to the new default (on PipeWire, its session
  # manager moves it): the program must keep it so.
  step "$kind: a new default sink is followed"
  pactl load-module module-null-sink sink_name=other rate=44100 channels=2 format=float32le >/dev/null
  for _ in $(seq 50); do pactl list short sinks | awk '$2 == "other"' | grep -q . && break; sleep 0.1; done
  pactl set-default-sink other
  other=$(pactl list short sinks | awk '$2 == "other" {print $1}')
  from=$(now)
  on=
  while [ $(($(now) - from)) -lt 5000000 ]; do
    on=$(pactl list short sink-inputs | awk '{print $2}' | head -1)
    [ "$on" = "$other" ] && break
    sleep 0.02
  done
  [ "$on" = "$other" ] || fail "$kind: the stream stayed on sink $on, not the new default $other"
  echo "$kind new_default_to_stream_moved: $((($(now) - from) / 1000)) ms"
  timeout 2 parec -d other.monitor --latency-msec=20 --raw --format=float32le --rate=44100 --channels=2 \
    >"$work/other.raw" || true
  [ "$(first_sound_ms "$work/other.raw")" = -1 ] && fail "$kind: the stream is on the new default sink but silent there"
  pactl set-default-sink box
  stop_program

  # The program started in the second after the server was killed (its sockets
  # left behind), the server back a moment later: it must run on and sound, and
  # end cleanly.
  step "$kind: started just after the server was killed, three times"
  for delay in 0.2 0.5 1.0; do
    server_kill "$kind" "$dir"
    sleep "$delay"
    start_program "$work/log-early"
    sleep 0.5
    kill -0 "$app" 2>/dev/null || fail "$kind: the program died when started $delay s after the server was killed"
    server_up "$kind" "$dir" || fail "$kind: the server could not be started again (see $dir)"
    await_stream 10 >/dev/null || fail "$kind: started $delay s after the kill: no stream once the server was back"
    stop_program
    wait "$app" || fail "$kind: started $delay s after the kill: the program ended with status $?"
  done

  step "$kind: started with no server; a take recorded across the outage; the server later"
  server_kill "$kind" "$dir"
  sleep 0.5
  start_program "$work/log"
  click "$win" 161 195 # Rec
  wait_window "Enter the ASS name to save your farts in!" >/dev/null || fail "no save dialog"
  sleep 0.3
  xdotool type --delay 5 "$work/take-$kind"
  xdotool key Return
  sleep 0.5
  xdotool windowactivate "$win" 2>/dev/null || true
  click "$win" 81 195 # Play
  sleep 0.3
  for k in a b c; do xdotool key "$k"; sleep 0.25; done
  server_up "$kind" "$dir" || fail "$kind: the server could not be started (see $dir)"
  took=$(await_stream 10) || fail "$kind: no stream after the server came up"
  echo "$kind start_without_server_then_server_to_stream: $((took / 1000)) ms"
  for k in d e f; do xdotool key "$k"; sleep 0.25; done
  server_kill "$kind" "$dir"
  sleep 1
  for k in g h; do xdotool key "$k"; sleep 0.25; done
  server_up "$kind" "$dir" || fail "$kind: the server could not be started again (see $dir)"
  await_stream 10 >/dev/null || fail "$kind: no stream after the second return"
  for k in i j; do xdotool key "$k"; sleep 0.25; done
  click "$win" 33 195 # Stop
  sleep 0.3
  stop_program
  told=$(grep -c "^PARPBOX: No sound output (tried " "$work/log" || true)
  [ "$told" -ge 1 ] || fail "$kind: the missing output was not told"
  [ "$told" -le 2 ] || fail "$kind: the missing output was told $told times for two outages"
  grep -v "^PARPBOX: No sound output" "$work/log" | grep -q . &&
    fail "$kind: the sound libraries wrote to stderr"
  python3 - "$work/take-$kind.ass" <<'PY' || fail "$kind: the take across the outages is wrong"
import struct, sys
data = open(sys.argv[1], 'rb').read()
records = [struct.unpack('<iB3x', data[i:i + 8]) for i in range(0, len(data), 8)]
codes = [c for _, c in records]
positions = [p for p, _ in records]
want = [11 + i for i in range(10)] + [255, 255]
assert codes == want, f'codes {codes}, expected {want}'
assert positions == sorted(positions) and positions[0] > 0, f'positions {positions}'
print('take across the outages: %d records, positions %s' % (len(records), positions))
PY
  stop_servers
  dirs=()
done
echo "sound comes back: passed"
