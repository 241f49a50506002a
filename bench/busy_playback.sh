#!/usr/bin/env bash
# How a played-back take keeps time while the window's thread is held up: a take of
# 40 clips 500 ms apart, played back by the real program under Xvfb at nice 19
# beside BUSY busy loops (default: one per processor), heard on a private
# PulseAudio server (or PipeWire: pipewire). Only the window's thread is starved:
# the audio thread keeps its real-time priority, as it does on a desktop.
# take_timing then finds every clip in the server's recording and prints how many
# landed on their sample; a clip never heard cannot be placed.
#
#   bench/busy_playback.sh PARPBOX TAKE_TIMING CLIP_FOLDER [BUSY] [pulse|pipewire] [NICE]
set -euo pipefail

program=$1 take_timing=$2 clips=$3 busy=${4:-$(nproc)} server=${5:-pulse} niceness=${6:-19}
here=$(cd "$(dirname "$0")/../tests/e2e" && pwd)
source "$here/Harness.sh"
start_xvfb
export QT_QPA_PLATFORM=xcb
source "$here/Servers.sh"
dir=$(mktemp -d /tmp/pbx.XXXXXX)
dirs+=("$dir")
server_up "$server" "$dir" || fail "$server: the server could not be started"
eval "$(server_env "$server" "$dir")"

mkdir "$work/app"
cp "$program" "$work/app/parpbox"
track="$work/app/Orvin Quillet - Gridrunner.mp3"
sox -V1 -R -n -r 44100 -c 2 -b 16 -t wav - synth 26 whitenoise vol 0.05 |
  lame --quiet -b 192 - "$track"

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

for _ in $(seq "$busy"); do
  (while :; do :; done) &
  pids+=($!)
done

record_from_now "$work/out.raw"
nice -n "$niceness" "$work/app/parpbox" >"$work/log" 2>&1 &
app=$!
pids+=("$app")
win=$(wait_window PARPBOX) || fail "no main window"
xdotool windowactivate "$win" 2>/dev/null || true
click "$win" 209 195 # Open
wait_window "Choose an ASS file to play back!" >/dev/null || fail "no open dialog"
xdotool type --delay 5 "$work/take.ass"
xdotool key Return
sleep 24 # the run ends at 21.5 s
click "$win" 297 25 # Close
for _ in $(seq 100); do kill -0 "$app" 2>/dev/null || break; sleep 0.1; done
end_recording

echo "busy loops: $busy, window at nice $niceness, server $server"
placing=()
[ "$server" = pulse ] || placing=(--resampled)
"$take_timing" --late "${placing[@]}" "$work/out.raw" "$work/take.ass" "$track" "$clips" |
  tee "$work/timing" || true
heard=$(grep -c "playback .*samples$" "$work/timing" || true)
echo "clips_on_their_sample: $(grep -Ec 'playback +[-+]?[01] samples$' "$work/timing" || true) of 40;" \
  "placed: $heard; not heard or not placed: $((40 - heard))"
