#!/usr/bin/env bash
# Key to sound on real sound servers: the real program in a real X server (Xvfb),
# one clip key pressed PRESSES times at random moments through XTEST, the clip's
# first sample found at the server's null sink (tests/e2e/KeyToSound.py). On a
# private PulseAudio server ("pulse": the program's default there, its own PulseAudio
# stream; "pulse-sdl": SDL's PulseAudio driver), and on a private PipeWire server
# ("pipewire": the program's default there, its own PipeWire stream; "pipewire-sdl":
# SDL's native PipeWire driver; "pipewire-pulse": SDL's PulseAudio driver through
# pipewire-pulse). Every press must be heard; the median and the spread (p95 - p5)
# must stay within bounds that only catch a lost frame map (the figures are printed;
# the spread is measured, not judged, here). The machine is shared, so a server
# whose run misses is run once more before the test fails.
# A server that cannot be started fails the test with its reason.
#
#   KeyToSound.sh PARPBOX [PRESSES] [SERVERS]   (SERVERS: "pulse pipewire pipewire-pulse";
#   pulse-sdl and pipewire-sdl too)
set -euo pipefail

program=$1 presses=${2:-60} servers=${3:-pulse pipewire pipewire-pulse}
here=$(cd "$(dirname "$0")" && pwd)
source "$here/Harness.sh"

start_xvfb
export QT_QPA_PLATFORM=xcb
make_app noise 10 48

run_on() { # kind -> status of one run on a fresh server
  local kind=$1 dir ok=0
  dir=$(mktemp -d /tmp/pbx.XXXXXX)
  dirs+=("$dir")
  server_up "$kind" "$dir" || fail "$kind: the server could not be started"
  eval "$(server_env "$kind" "$dir")"
  start_program "${KEEP_LOG:-$work/log}"
  await_stream 60
  # The program's own streams (PipeWire's, PulseAudio's) name their node PARPBOX; SDL's
  # drivers do not.
  case $kind in
  pipewire | pulse)
    pactl list sink-inputs | grep -q 'node.name = "PARPBOX"' ||
      fail "$kind: the program's stream is not its own stream"
    ;;
  esac
  echo -n "$kind "
  python3 "$here/KeyToSound.py" "$presses" "${MAX_MEDIAN_MS:-100}" "${MAX_SPREAD_MS:-100}" || ok=1
  stop_program 0
  stop_servers
  return $ok
}

status=0
for kind in $servers; do
  run_on "$kind" && continue
  echo "-- $kind: out of bounds or a press not heard; once more (load average: $(cut -d' ' -f1 /proc/loadavg))"
  run_on "$kind" || {
    echo "FAIL: $kind: a press was not heard, or key to sound out of bounds, twice" >&2
    status=1
  }
done
exit $status
