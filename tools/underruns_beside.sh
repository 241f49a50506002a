#!/usr/bin/env bash
# Counts the program's underruns beside a sound server's own reference client, in
# the same run: the program plays a noise track on the null sink "box", the
# reference client plays noise on a second null sink "ref" at the same latency, and
# both sinks' monitors are recorded; a stretch of 16 or more exact zeros inside the
# sounding part is an underrun (the server played silence in the client's place).
# These machines are virtual and their idle processors wake late, so an underrun
# count means something only beside the reference's in the same run.
#
#   tools/underruns_beside.sh PARPBOX SERVER [SECONDS]
#     SERVER: pulse (reference: pacat at the same latency), pipewire (the program's
#     default there, its own PipeWire stream; reference: pw-cat at the same buffer),
#     pipewire-sdl (SDL's native driver; pw-cat), pipewire-pulse (SDL's pulseaudio
#     driver; pacat)
#   BUSY=N adds N busy loops meanwhile. FRAMES=N: the reference's buffer in frames
#   (default 512, the program's own; pacat is given the same in whole milliseconds, at least 1).
set -euo pipefail
program=$1 server=$2 seconds=${3:-60}
frames=${FRAMES:-512}
ref_ms=$(((frames * 1000 + 44099) / 44100))
source "$(dirname "$0")/../tests/e2e/Harness.sh"
start_xvfb
export QT_QPA_PLATFORM=xcb
dir=$(mktemp -d /tmp/pbx.XXXXXX)
dirs+=("$dir")
server_up "$server" "$dir" || fail "the server could not be started (see $dir)"
eval "$(server_env "$server" "$dir")"
pactl load-module module-null-sink sink_name=ref rate=44100 channels=2 format=float32le >/dev/null
make_app noise "$((seconds + 5))" 128
sox -V1 -n -r 44100 -c 2 -t f32 "$work/ref.raw" synth "$((seconds + 5))" whitenoise vol 0.05
sox -V1 -n -r 44100 -c 2 -e floating-point -b 32 "$work/ref.wav" synth "$((seconds + 5))" whitenoise vol 0.05
recorders=()
for sink in box ref; do
  parec -d "$sink.monitor" --raw --format=float32le --rate=44100 --channels=2 \
    --latency-msec=20 >"$work/$sink.out" &
  recorders+=($!)
  pids+=($!)
  await_size "$work/$sink.out" 1 "the monitor of $sink could not be recorded"
done
for _ in $(seq "${BUSY:-0}"); do
  sh -c 'while :; do :; done' &
  pids+=($!)
done
start_program /dev/null
await_stream 60
click_button play
if [ "$server" != pulse ] && [ "$server" != pipewire-pulse ]; then
  pw-cat --playback --target ref --latency=$frames "$work/ref.wav" >/dev/null 2>&1 &
else
  pacat --playback -d ref --latency-msec=$ref_ms --rate=44100 --channels=2 --format=float32le \
    --raw "$work/ref.raw" &
fi
pids+=($!)
# SECONDS of both sinks' sound from here on.
declare -A until
for sink in box ref; do until[$sink]=$(($(stat -c %s "$work/$sink.out") + seconds * 44100 * 8)); done
for sink in box ref; do
  await_size "$work/$sink.out" "${until[$sink]}" "the sink $sink did not play $seconds s" \
    $((seconds * 2 + 60))
done
for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
for p in "${recorders[@]}"; do wait "$p" 2>/dev/null || true; done
python3 - "$work/box.out" "$work/ref.out" "$server" "${BUSY:-0}" <<'PY'
import array, sys
def count(path):
    a = array.array('f')
    data = open(path, 'rb').read()
    a.frombytes(data[:len(data) // 8 * 8])
    frames = len(a) // 2
    silent = [a[2 * i] == 0.0 and a[2 * i + 1] == 0.0 for i in range(frames)]
    sound = [i for i in range(0, frames, 441) if not silent[i]]
    if not sound:
        return None
    start, end = sound[0] + 44100, sound[-1] - 44100  # a second in from each end
    gaps = run = 0
    for i in range(start, max(start, end)):
        if silent[i]:
            run += 1
            continue
        if run >= 16:
            gaps += 1
        run = 0
    return gaps, max(end - start, 1) / 44100 / 60
for name, path in (('program', sys.argv[1]), ('reference', sys.argv[2])):
    r = count(path)
    if r is None:
        print(f'{sys.argv[3]} busy={sys.argv[4]} {name}: no sound recorded')
    else:
        print(f'{sys.argv[3]} busy={sys.argv[4]} {name}: {r[0]} underruns in {r[1]:.2f} min '
              f'({r[0] / r[1]:.1f} a minute)')
PY
