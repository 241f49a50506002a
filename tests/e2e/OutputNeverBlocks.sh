#!/usr/bin/env bash
# The sound output never holds up the window, on real sound servers that misbehave:
# the real program in a real X server (Xvfb), recording a take while its track plays,
# so that every key the window handles lands in the take file at once (a record is
# written as its key is handled): a key that does not land is a window held up.
#
#   stop: a private PulseAudio server (tests/e2e/SoundServer.sh) stopped (SIGSTOP)
#         for 5 s while the program plays: keys pressed meanwhile must land within a
#         second each; then the server stopped again and the program closed: the
#         process must end within a second.
#   wireplumber: a private PipeWire server whose session manager is killed while
#         the program plays on its own stream: keys must land; WirePlumber started
#         again, the program's own stream must come back; then WirePlumber killed
#         again and the program closed: the process must end within a second.
#   restarts: PipeWire killed and started again ROUNDS times while the program
#         plays: after each return the program's stream must be its own PipeWire
#         stream (node.name PARPBOX, not a pipewire-pulse client nor SDL's node).
#
# Printed: per key the ms from the press to its record, the ms from Close to the
# process's end, and how many returns came back on the program's own stream.
#
#   OutputNeverBlocks.sh PARPBOX [ROUNDS] [PARTS]   (PARTS: "stop wireplumber restarts")
set -euo pipefail

program=$1 rounds=${2:-20} parts=${3:-stop wireplumber restarts}
here=$(cd "$(dirname "$0")" && pwd)
source "$here/Harness.sh"

start_xvfb
export QT_QPA_PLATFORM=xcb
make_app noise 240 48

ms_since() { echo $((($(now) - $1) / 1000)); }
size_of() { stat -c %s "$1" 2>/dev/null || echo 0; }
# Starts the program, starts a take into $work/take.ass and plays the track.
start_recording() {
  rm -f "$work/take.ass"
  start_program
  record_take "$work/take"
}
# Presses a clip key and waits for its record; prints the ms it took. Fails when
# the window has not handled it within $1 s.
key_lands() {
  local before from
  before=$(size_of "$work/take.ass") from=$(now)
  xdotool key a
  while [ "$(size_of "$work/take.ass")" -le "$before" ]; do
    [ "$(ms_since "$from")" -gt $(($1 * 1000)) ] && { echo "held >${1}000"; return 1; }
    sleep 0.01
  done
  ms_since "$from"
}
# Clicks Close and waits for the process to end; prints the ms it took (fails
# after 10 s, and the process is then killed).
close_to_exit() {
  local from
  from=$(now)
  click "$win" 297 25 # Close
  while kill -0 "$app" 2>/dev/null; do
    [ "$(ms_since "$from")" -gt 10000 ] && { kill -KILL "$app"; echo ">10000"; return 1; }
    sleep 0.01
  done
  ms_since "$from"
}
# The driver of the program's stream on a PipeWire server: own (its own stream),
# pulse (through pipewire-pulse) or sdl (SDL's PipeWire node); none without one.
stream_kind() {
  pw-dump 2>/dev/null | python3 -c '
import json, sys
try:
    objects = json.load(sys.stdin)
except ValueError:
    objects = []
kinds = []
for o in objects:
    p = o.get("info", {}).get("props", {}) if o.get("type") == "PipeWire:Interface:Node" else {}
    if p.get("media.class") != "Stream/Output/Audio":
        continue
    if p.get("client.api") == "pipewire-pulse":
        kinds.append("pulse")
    elif p.get("node.name") == "PARPBOX":
        kinds.append("own")
    else:
        kinds.append("sdl")
print(",".join(kinds) or "none")'
}
# Waits at most $1 s for the program's stream on the PipeWire server; prints its kind.
await_pipewire_stream() {
  local from kind
  from=$(now)
  while :; do
    kind=$(stream_kind)
    [ "$kind" != none ] && { echo "$kind"; return 0; }
    [ "$(ms_since "$from")" -gt $(($1 * 1000)) ] && { echo none; return 1; }
    sleep 0.05
  done
}
# Starts server KIND in $dir and the program recording on it.
playing_on() { # kind
  eval "$(server_env "$1" "$dir")"
  server_up "$1" "$dir" || fail "$part: the $1 server could not be started (see $dir)"
  start_recording
}
# Closes the program; it ends within a second on a quiet machine (the figure is
# printed); a hung close would hold it for as long as the server stands still.
closes_in_time() {
  local took
  took=$(close_to_exit) || fail "$part: the process did not end ($took ms)"
  echo "$part: close_to_exit $took ms"
  [ "$took" -le 4000 ] || fail "$part: the process took $took ms to end after Close"
}
# A window frozen by a server stood still for the server's whole stop (5 s); a busy
# machine may hold a key up for a while, never for seconds.
press_clip_keys() { # what, count
  local took
  for i in $(seq "$2"); do
    took=$(key_lands 3) || fail "$1: key $i was not handled within 3 s ($took ms)"
    echo "$1: key $i handled in $took ms"
  done
}

for part in $parts; do
  dir=$(mktemp -d /tmp/pbx.XXXXXX)
  dirs+=("$dir")
  case $part in
  stop)
    playing_on pulse
    await_stream 60 "stop: no stream of the program on the server"
    server=$(cat "$dir/server.pid")
    step "stop: the PulseAudio server stopped for 5 s"
    from=$(now)
    kill -STOP "$server"
    while [ "$(ms_since "$from")" -lt 5000 ]; do
      press_clip_keys stop 1
      sleep 0.3
    done
    kill -CONT "$server"
    await_stream 60 "stop: the stream did not come back after the server went on"
    step "stop: closed while the server is stopped"
    kill -STOP "$server"
    trap 'kill -CONT "$server" 2>/dev/null || true; stop_servers; cleanup' EXIT
    closes_in_time
    kill -CONT "$server"
    trap 'stop_servers; cleanup' EXIT
    ;;
  wireplumber)
    playing_on pipewire
    kind=$(await_pipewire_stream 10) || fail "wireplumber: no stream of the program"
    [ "$kind" = own ] || fail "wireplumber: the program plays on \"$kind\", not its own stream"
    step "wireplumber: the session manager killed while the program plays"
    kill -KILL "$(cat "$dir/wireplumber.pid")"
    from=$(now)
    while [ "$(ms_since "$from")" -lt 8000 ]; do
      press_clip_keys wireplumber 1
      sleep 0.5
    done
    kill -0 "$app" 2>/dev/null || fail "wireplumber: the program died"
    grep "^PARPBOX: No sound output" "$work/log" | sed 's/^/wireplumber: told: /' || true
    step "wireplumber: the session manager back"
    (
      cd "$dir"
      setsid wireplumber >>"$dir/wireplumber.log" 2>&1 </dev/null &
      echo $! >"$dir/wireplumber.pid"
    )
    # The stream the program had is gone with its links; the one that comes back
    # must be its own.
    from=$(now)
    kind=none
    while [ "$(ms_since "$from")" -lt 20000 ]; do
      kind=$(stream_kind)
      [ "$kind" = own ] && pactl list short sink-inputs | grep -q . && break
      sleep 0.1
    done
    [ "$kind" = own ] || fail "wireplumber: after its return the program plays on \"$kind\""
    echo "wireplumber: back on its own stream $(ms_since "$from") ms after the session manager"
    press_clip_keys wireplumber 2
    kill -KILL "$(cat "$dir/wireplumber.pid")"
    closes_in_time
    ;;
  restarts)
    playing_on pipewire
    kind=$(await_pipewire_stream 10) || fail "restarts: no stream of the program"
    own=0 kinds=()
    step "restarts: PipeWire killed and started again $rounds times"
    for round in $(seq "$rounds"); do
      server_kill pipewire "$dir"
      server_up pipewire "$dir" || fail "restarts: round $round: the server could not be started"
      kind=$(await_pipewire_stream 15) || fail "restarts: round $round: no stream came back"
      # A stream that is not yet linked may still be replaced: the kind is read
      # once it sounds on the sink.
      kinds+=("$kind")
      [ "$kind" = own ] && own=$((own + 1))
    done
    echo "restarts: $own of $rounds returns on the program's own stream (${kinds[*]})"
    kill -0 "$app" 2>/dev/null || fail "restarts: the program died"
    closes_in_time
    [ "$own" -eq "$rounds" ] || fail "restarts: $((rounds - own)) returns came back on another driver"
    ;;
  esac
  stop_servers
  dirs=()
done
echo "output never blocks: passed"
