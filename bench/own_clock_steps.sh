#!/usr/bin/env bash
# How well the engine's own clock keeps time: the real program under Xvfb with no
# sound server at all (it renders on its own clock), beside BUSY busy loops
# (default: one per processor); Rec, Play and 10 presses of V 300 ms apart. Prints
# the largest difference between a step of the recorded positions and the step of
# the presses' own moments (the X server's time of each key at the window).
#
#   bench/own_clock_steps.sh PARPBOX [BUSY]
set -euo pipefail

program=$1 busy=${2:-$(nproc)}
source "$(dirname "$0")/../tests/e2e/Harness.sh"
start_xvfb
export QT_QPA_PLATFORM=xcb SDL_AUDIODRIVER=pulseaudio PULSE_SERVER=unix:$work/none
make_app silence 30 32

start_busy_loops "$busy"

start_program
record_take "$work/take"
mapfile -t moments < <(press_keys 0.3 v v v v v v v v v v)
stop_take "$work/take.ass" 10
stop_program

python3 - "$work/take.ass" "$busy" "${moments[@]}" <<'PY'
import struct, sys
data = open(sys.argv[1], 'rb').read()
records = [struct.unpack('<iB3x', data[i:i + 8]) for i in range(0, len(data), 8)]
positions = [p for p, c in records if c == 32]
moments = [float(t) for t in sys.argv[3:]]
if len(positions) != len(moments):
    sys.exit(f'{len(positions)} records for {len(moments)} presses')
errors = [abs((positions[i + 1] - positions[i]) - (moments[i + 1] - moments[i]))
          for i in range(len(moments) - 1)]
print('own_clock_step_error_max: %.1f ms over %d steps (busy loops: %s)'
      % (max(errors), len(errors), sys.argv[2]))
PY
