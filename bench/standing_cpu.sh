#!/usr/bin/env bash
# What the real program costs while it stands open (the track loaded, nothing
# playing, nothing sounding) on a private sound server of each KIND
# (tests/e2e/Harness.sh: pulse, its own PulseAudio stream; pulse-sdl, SDL's PulseAudio
# driver; pipewire, its own PipeWire stream ...), under Xvfb. After WAIT s (35)
# standing: its CPU time (every thread, /proc/PID/stat) and its context switches
# (every thread's, /proc/PID/task/*/status) over 15 s of wall time, whether the server
# shows its stream corked (idle), then one key and its time from the press to its
# first sample at the server's sink (tests/e2e/KeyToSound.py). Figures as
# "name: value unit (bound)".
#
#   bench/standing_cpu.sh PARPBOX [KINDS] [WAIT]   (KINDS: "pulse pipewire")
set -euo pipefail

program=$1 kinds=${2:-pulse pipewire} wait_s=${3:-35} seconds=15
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../tests/e2e/Harness.sh"
start_xvfb
export QT_QPA_PLATFORM=xcb
make_app noise 10 48

cpu_ticks() { awk '{ sub(/^.*\) /, ""); print $12 + $13 }' "/proc/$1/stat"; }
switches() {
  cat /proc/"$1"/task/*/status 2>/dev/null |
    awk '/^(voluntary|nonvoluntary)_ctxt_switches/ { n += $2 } END { print n }'
}

for kind in $kinds; do
  start_server "$kind"
  start_program
  await_stream 60 "$kind: no stream of the program on the server"
  sleep "$wait_s" # standing: the time is what is measured
  ticks0=$(cpu_ticks "$app") switches0=$(switches "$app") from=$(now)
  sleep "$seconds"
  ticks1=$(cpu_ticks "$app") switches1=$(switches "$app") wall=$(($(now) - from))
  corked=no
  pactl list sink-inputs | grep -q "Corked: yes" && corked=yes
  awk -v k="$kind" -v t=$((ticks1 - ticks0)) -v s=$((switches1 - switches0)) -v w="$wall" \
    -v hz="$(getconf CLK_TCK)" -v c="$corked" -v a="$wait_s" 'BEGIN {
      printf "standing_%s_program_cpu: %.3g %% of a core (after %s s standing; corked: %s)\n", k, 100 * t / hz / (w / 1e6), a, c
      printf "standing_%s_program_switches: %.4g /s\n", k, s / (w / 1e6) }'
  echo -n "standing_${kind}_first_key: "
  KEYTOSOUND_GAP_S=0.5 python3 "$here/../tests/e2e/KeyToSound.py" 1 1000 1000
  stop_program
  stop_servers
done
