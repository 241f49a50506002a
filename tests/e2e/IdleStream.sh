#!/usr/bin/env bash
# A program that stands open lets its output go idle, on real sound servers: the real
# program in a real X server (Xvfb), its sound on a private server. Once nothing has
# sounded for a while the program's stream shows as corked on the server (its
# callbacks stop, and the server may suspend the device); its CPU while idle is
# printed. Then a clip key is pressed a few times, each press after the stream has
# gone idle again (tests/e2e/KeyToSound.py with a gap longer than the idle time):
# every press must be heard, each waking the stream.
#
#   IdleStream.sh PARPBOX [SERVERS]   (SERVERS: "pulse pipewire", where the program's
#   own streams are its outputs; SDL's cannot go idle)
set -euo pipefail

program=$1 servers=${2:-pulse pipewire}
here=$(cd "$(dirname "$0")" && pwd)
source "$here/Harness.sh"

start_xvfb
export QT_QPA_PLATFORM=xcb
make_app noise 10 48

corked() { pactl list sink-inputs 2>/dev/null | grep -q "Corked: yes"; }
cpu_ticks() { awk '{print $14 + $15}' "/proc/$app/stat"; }

for kind in $servers; do
  dir=$(mktemp -d /tmp/pbx.XXXXXX)
  dirs+=("$dir")
  server_up "$kind" "$dir" || fail "$kind: the server could not be started"
  eval "$(server_env "$kind" "$dir")"
  start_program
  await_stream 60
  await 60 "$kind: the program's stream did not go idle" corked
  from=$(cpu_ticks)
  sleep 5 # the stretch the figure is taken over, not a wait for anything
  ticks=$(($(cpu_ticks) - from))
  echo "$kind idle_cpu: $((ticks * 1000 / (5 * $(getconf CLK_TCK)))) per mille of one core over 5 s"
  echo -n "$kind first key after idle: "
  KEYTOSOUND_GAP_S=6.5 python3 "$here/KeyToSound.py" 3 100 100 ||
    fail "$kind: a key pressed while the stream was idle was not heard in time"
  stop_program 0
  stop_servers
done
echo "idle stream: passed"
