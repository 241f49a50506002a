#!/usr/bin/env bash
# Counts the program's underruns on a real sound server: plays a noise track for
# SECONDS on a private PulseAudio server (tests/e2e/SoundServer.sh) under Xvfb and
# counts the stretches of exact zeros (16 frames or more) that the server played
# in its place. With BUSY=N, N busy loops run meanwhile.
#
#   tools/underruns.sh PARPBOX [SECONDS]
set -euo pipefail
program=$1 seconds=${2:-60}
source "$(dirname "$0")/../tests/e2e/Harness.sh"
start_xvfb
export QT_QPA_PLATFORM=xcb
dir=$(mktemp -d /tmp/pbx.XXXXXX)
dirs+=("$dir")
server_up pulse "$dir" || fail "the server could not be started (see $dir)"
eval "$(server_env pulse "$dir")"
make_app noise "$((seconds + 5))" 128
record_from_now "$work/out.raw"
for _ in $(seq "${BUSY:-0}"); do
  sh -c 'while :; do :; done' &
  pids+=($!)
done
start_program /dev/null
await_stream 60
click_button play
# SECONDS of the server's sound from Play on.
await_grown "$work/out.raw" $((seconds * 44100 * 8)) "the server did not play $seconds s" \
  $((seconds * 2 + 60))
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
