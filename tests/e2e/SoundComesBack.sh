#!/usr/bin/env bash
# The sound output comes back by itself, on real sound servers: the real program in
# a real X server (Xvfb), its sound on a private PulseAudio server
# (tests/e2e/SoundServer.sh) or a private PipeWire server (tests/e2e/PipeWireServer.sh,
# reached through the program's own PipeWire stream, its default there, and through
# pipewire-pulse; pipewire-sdl: SDL's native PipeWire driver).
#
# On each server: the program plays its track (quiet noise, so that its stream is
# never silent); the server is killed (SIGKILL) and started again on the same socket
# once the program has told that its output is gone, ROUNDS times; after each return the program's stream must be back on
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
source "$(dirname "$0")/Harness.sh"

start_xvfb
export QT_QPA_PLATFORM=xcb
make_app noise 240 48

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
summary() { # name values...: median and largest
  local name=$1
  shift
  printf '%s\n' "$@" | sort -n | awk -v n="$name" '{v[NR]=$1} END {printf "%s: median %.0f ms, largest %.0f ms, %d returns\n", n, v[int((NR+1)/2)], v[NR], NR}'
}
sink_of_stream() { pactl list short sink-inputs | awk '{print $2}' | head -1; }
sink_present() { pactl list short sinks | awk -v s="$1" '$2 == s' | grep -q .; }

for kind in $servers; do
  dir=$(mktemp -d /tmp/pbx.XXXXXX)
  dirs+=("$dir")
  eval "$(server_env "$kind" "$dir")"
  step "$kind: killed and started again, $rounds times"
  server_up "$kind" "$dir" || fail "$kind: the server could not be started (see $dir)"
  start_program
  click_button play
  await_face open disabled # playing
  await_stream 60
  streams=() sounds=()
  for round in $(seq "$rounds"); do
    server_kill "$kind" "$dir"
    await_told "$round"
    server_up "$kind" "$dir" || fail "$kind: the server could not be started again (see $dir)"
    record_from_now "$work/back.raw"
    await_stream 60 "$kind: round $round: the program's stream did not come back"
    streams+=("$((took / 1000))")
    await_sound "$work/back.raw" 100
    end_recording
    sounds+=("$(first_sound_ms "$work/back.raw" | cut -d. -f1)")
  done
  summary "$kind return_to_stream" "${streams[@]}"
  summary "$kind return_to_first_sample" "${sounds[@]}"

  if [ "$kind" = pulse ]; then
    step "$kind: the sink unloaded and loaded again"
    module=$(pactl list short modules | awk '$2 == "module-null-sink" {print $1}')
    pactl unload-module "$module"
    await_no_stream 60
    pactl load-module module-null-sink sink_name=box rate=44100 channels=2 format=float32le >/dev/null
    pactl set-default-sink box
    await_stream 60 "$kind: no stream after the sink came back"
  fi
  # A stream that pins no sink moves to the new default (on PipeWire, its session
  # manager moves it): the program must keep it so.
  step "$kind: a new default sink is followed"
  pactl load-module module-null-sink sink_name=other rate=44100 channels=2 format=float32le >/dev/null
  await 60 "the sink \"other\" did not come up" sink_present other
  pactl set-default-sink other
  other=$(pactl list short sinks | awk '$2 == "other" {print $1}')
  from=$(now)
  await 60 "$kind: the stream stayed on sink $(sink_of_stream), not the new default $other" \
    test "$(sink_of_stream)" = "$other"
  echo "$kind new_default_to_stream_moved: $((($(now) - from) / 1000)) ms"
  record_from_now "$work/other.raw" other
  await_sound "$work/other.raw" 100
  end_recording
  pactl set-default-sink box
  stop_program 0

  # The program started in the second after the server was killed (its sockets
  # left behind), the server back once it has told that there is no output: it
  # must run on and sound, and end cleanly.
  step "$kind: started just after the server was killed, three times"
  for delay in 0.2 0.5 1.0; do
    server_kill "$kind" "$dir"
    sleep "$delay" # how long after the kill the program starts
    start_program "$work/log-early"
    await_told 1
    kill -0 "$app" 2>/dev/null || fail "$kind: the program died when started $delay s after the server was killed"
    server_up "$kind" "$dir" || fail "$kind: the server could not be started again (see $dir)"
    await_stream 60 "$kind: started $delay s after the kill: no stream once the server was back"
    stop_program 0
  done

  step "$kind: started with no server; a take recorded across the outage; the server later"
  server_kill "$kind" "$dir"
  start_program "$work/log"
  await_told 1
  record_take "$work/take-$kind"
  press_keys 0.25 a b c >/dev/null
  server_up "$kind" "$dir" || fail "$kind: the server could not be started (see $dir)"
  await_stream 60 "$kind: no stream after the server came up"
  echo "$kind start_without_server_then_server_to_stream: $((took / 1000)) ms"
  press_keys 0.25 d e f >/dev/null
  server_kill "$kind" "$dir"
  await_told 2
  press_keys 0.25 g h >/dev/null
  server_up "$kind" "$dir" || fail "$kind: the server could not be started again (see $dir)"
  await_stream 60 "$kind: no stream after the second return"
  press_keys 0.25 i j >/dev/null
  stop_take "$work/take-$kind.ass" 10
  stop_program 0
  told=$(grep -c "^PARPBOX: No sound output (tried " "$log" || true)
  [ "$told" -eq 2 ] || fail "$kind: the missing output was told $told times for two outages"
  grep -v "^PARPBOX: No sound output" "$log" | grep -q . &&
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
done
echo "sound comes back: passed"
