#!/usr/bin/env bash
# How a played-back take keeps time while the window's thread is held up: a take of
# 40 clips 500 ms apart, played back by the real program under Xvfb at nice NICE (19)
# beside BUSY busy loops (default: one per processor), heard on a private PulseAudio
# server (or pipewire: PipeWire). The audio thread keeps its real-time priority, as
# it does on a desktop; the window's thread is starved. take_timing then finds every
# clip in the server's recording and prints how many landed on their sample; a clip
# never heard cannot be placed.
#
#   bench/busy_playback.sh PARPBOX TAKE_TIMING CLIP_FOLDER [BUSY] [pulse|pipewire] [NICE]
set -euo pipefail

program=$1 take_timing=$2 clips=$3 busy=${4:-$(nproc)} server=${5:-pulse} niceness=${6:-19}
source "$(dirname "$0")/../tests/e2e/Harness.sh"
start_xvfb
export QT_QPA_PLATFORM=xcb
start_server "$server"
make_app noise 26 192
# The program, niced as a whole: its folder stays its own.
mv "$work/app/parpbox" "$work/app/parpbox.bin"
printf '#!/bin/sh\nexec nice -n %d "%s" "$@"\n' "$niceness" "$work/app/parpbox.bin" >"$work/app/parpbox"
chmod +x "$work/app/parpbox"

record() { # position code
  local p=$1 c=$2
  printf "$(printf '\\x%02x\\x%02x\\x%02x\\x%02x\\x%02x\\x00\\x00\\x00' \
    $((p & 255)) $(((p >> 8) & 255)) $(((p >> 16) & 255)) $(((p >> 24) & 255)) "$c")"
}
codes=(13 14 15 17 18 19 20 22 23 24 26 28 33 35 36)
{
  for i in $(seq 0 39); do record $((1000 + 500 * i)) "${codes[$((i % ${#codes[@]}))]}"; done
  record 21500 255
  record 21500 255
} >"$work/take.ass"

start_busy_loops "$busy"

start_program
record_from_now "$work/out.raw"
play_take "$work/take.ass"
# The run has begun; it ends at 21.5 s, and then the program stands silent.
await_sound "$work/out.raw" 21500
await_silence "$work/out.raw" 500
stop_program
end_recording

echo "busy loops: $busy, program at nice $niceness, server $server"
placing=()
[ "$server" = pulse ] || placing=(--resampled)
"$take_timing" --late "${placing[@]}" "$work/out.raw" "$work/take.ass" "$track" "$clips" \
  >"$work/timing" || true
cat "$work/timing"
placed=$(grep -c "playback .*samples$" "$work/timing" || true)
echo "clips_on_their_sample: $(grep -Ec 'playback +[-+]?[01] samples$' "$work/timing" || true) of 40;" \
  "placed: $placed; not heard or not placed: $((40 - placed))"
