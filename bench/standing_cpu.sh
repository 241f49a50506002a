#!/usr/bin/env bash
# What the real program costs while it stands (a track loaded, nothing playing) on a
# private sound server of each KIND (tests/e2e/Harness.sh: pulse, its own PulseAudio
# stream; pulse-sdl, SDL's PulseAudio driver; pipewire ...), under Xvfb: its CPU time
# (every thread, /proc/PID/stat) and its context switches (every thread's, from
# /proc/PID/task/*/status) over SECONDS (15) of wall time, once its stream is on the
# server. Figures as "name: value unit (bound)".
#
#   bench/standing_cpu.sh PARPBOX [SECONDS] [KINDS]   (KINDS: "pulse pulse-sdl")
set -euo pipefail

program=$1 seconds=${2:-15} kinds=${3:-pulse pulse-sdl}
source "$(dirname "$0")/../tests/e2e/Harness.sh"
start_xvfb
export QT_QPA_PLATFORM=xcb
make_app silence 3 128

cpu_ticks() { awk '{ sub(/^.*\) /, ""); print $12 + $13 }' "/proc/$1/stat"; }
switches() {
  cat /proc/"$1"/task/*/status 2>/dev/null |
    awk '/^(voluntary|nonvoluntary)_ctxt_switches/ { n += $2 } END { print n }'
}

for kind in $kinds; do
  start_server "$kind"
  start_program
  await_stream 60 "$kind: no stream of the program on the server"
  ticks0=$(cpu_ticks "$app") switches0=$(switches "$app") from=$(now)
  sleep "$seconds"
  ticks1=$(cpu_ticks "$app") switches1=$(switches "$app") wall=$(($(now) - from))
  awk -v k="$kind" -v t=$((ticks1 - ticks0)) -v s=$((switches1 - switches0)) -v w="$wall" \
    -v hz="$(getconf CLK_TCK)" 'BEGIN {
      printf "standing_%s_program_cpu: %.3g %% of a core (0)\n", k, 100 * t / hz / (w / 1e6)
      printf "standing_%s_program_switches: %.4g /s (0)\n", k, s / (w / 1e6) }'
  stop_program
  stop_servers
done
