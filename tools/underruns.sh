#!/usr/bin/env bash
# Counts the program's underruns on a real sound server: plays a noise track for
# SECONDS on a private PulseAudio server (tests/e2e/SoundServer.sh) under Xvfb and
# counts the stretches of exact zeros (16 frames or more) that the server played
# in its place. With BUSY=N, N busy loops run meanwhile.
#
#   tools/underruns.sh PARPBOX [SECONDS]
set -euo pipefail
program=$1 seconds=${2:-60}
here=$(cd "$(dirname "$0")/.." && pwd)
source "$here/tests/e2e/Harness.sh"
start_xvfb
export QT_QPA_PLATFORM=xcb
eval "$("$here/tests/e2e/SoundServer.sh" start "$work")"
pids+=("$(cat "$work/server.pid")")
mkdir "$work/app"
cp "$program" "$work/app/parpbox"
sox -V1 -n -r 44100 -c 2 -b 16 -t wav - synth "$((seconds + 5))" whitenoise vol 0.05 |
  lame --quiet -b 128 - "$work/app/Orvin Quillet - Gridrunner.mp3"
"$here/tests/e2e/SoundServer.sh" record "$work" "$work/out.raw" &
pids+=($!)
for _ in $(seq "${BUSY:-0}"); do
  sh -c 'while :; do :; done' &
  pids+=($!)
done
"$work/app/parpbox" >/dev/null 2>&1 &
pids+=($!)
win=$(wait_window PARPBOX) || fail "no main window"
xdotool mousemove --window "$win" 81 195 click 1 # Play
sleep "$seconds"
python3 - "$work/out.raw" "$seconds" <<'PY'
import array, sys
a = array.array('f'); a.frombytes(open(sys.argv[1], 'rb').read())
frames = len(a) // 2
silent = [a[2 * i] == 0.0 and a[2 * i + 1] == 0.0 for i in range(frames)]
# The track's start: the first frame from which a whole second is mostly sound
# (the server's recording may begin with a few stray frames before long silence).
quiet = sum(silent[:44100]); start = 0
while start + 44100 < frames and quiet > 4410:
    quiet += silent[start + 44100] - silent[start]; start += 1
gaps = total = run = 0
for i in range(start, frames):
    if silent[i]:
        run += 1
        continue
    if run >= 16:
        gaps += 1; total += run
    run = 0
minutes = (frames - start) / 44100 / 60
print(f"underruns: {gaps} in {minutes:.2f} min ({gaps / max(minutes, 1e-9):.1f} a minute), "
      f"{total} frames of silence")
PY
