#!/usr/bin/env bash
# A take recorded with real key presses and played back, both heard on a real sound
# server (a private PulseAudio server, tests/e2e/SoundServer.sh, or a private
# PipeWire server, tests/e2e/PipeWireServer.sh, reached through the program's own
# PipeWire stream, SDL's native driver (pipewire-sdl) or pipewire-pulse), with the real program in a real X server (Xvfb). take_timing
# then finds every clip in the server's recording: each clip played back must start
# within one sample of its recorded position (where the server resamples: where it
# fits best) and within 1 ms of where it sounded live. Underruns (the server's exact
# zeros) are reported.
#
#   PlaybackTiming.sh PARPBOX TAKE_TIMING CLIP_FOLDER [pulse|pipewire|pipewire-sdl|pipewire-pulse]
set -euo pipefail

program=$1 take_timing=$2 clips=$3 server=${4:-pulse}
here=$(cd "$(dirname "$0")" && pwd)
source "$here/Harness.sh"

start_xvfb
export QT_QPA_PLATFORM=xcb
source "$here/Servers.sh"
case $server in
pulse | pipewire | pipewire-sdl | pipewire-pulse) ;;
*) fail "unknown server $server" ;;
esac
# A socket's path must be short: the server gets a folder of its own.
dir=$(mktemp -d /tmp/pbx.XXXXXX)
dirs+=("$dir")
server_up "$server" "$dir" || fail "$server: the server could not be started"
eval "$(server_env "$server" "$dir")"

# A program folder with a quiet noise for a track: never silent, so that an
# underrun's zeros stand out, and low enough that track and clips add up exactly.
mkdir "$work/app"
cp "$program" "$work/app/parpbox"
track="$work/app/Orvin Quillet - Gridrunner.mp3"
sox -V1 -R -n -r 44100 -c 2 -b 16 -t wav - synth 12 whitenoise vol 0.05 |
  lame --quiet -b 192 - "$track"

record_from_now "$work/out.raw"

"$work/app/parpbox" >"$work/log" 2>&1 &
app=$!
pids+=("$app")
win=$(wait_window PARPBOX) || fail "no main window"
xdotool windowactivate "$win" 2>/dev/null || true
sleep 0.5

click "$win" 161 195 # Rec
wait_window "Enter the ASS name to save your farts in!" >/dev/null || fail "no save dialog"
sleep 0.3
xdotool type --delay 5 "$work/take"
xdotool key Return
sleep 0.5
xdotool windowactivate "$win" 2>/dev/null || true
click "$win" 81 195 # Play
sleep 0.4
# Keys of clips at the output's own rate, at uneven gaps of 60 to 330 ms.
gaps=(0.15 0.06 0.21 0.33 0.09 0.12 0.27 0.07 0.18 0.30 0.11 0.24 0.08 0.16 0.29 0.10 0.20 0.13)
keys=(c d e g h i j l m n p r t w y z d e)
for i in "${!keys[@]}"; do
  xdotool key "${keys[$i]}"
  sleep "${gaps[$i]}"
done
sleep 0.4
click "$win" 33 195 # Stop
sleep 2.5           # the last clip dies away: the recording then falls silent

[ -f "$work/take.ass" ] || fail "no take.ass written"
click "$win" 209 195 # Open
wait_window "Choose an ASS file to play back!" >/dev/null || fail "no open dialog"
sleep 0.3
xdotool type --delay 5 "$work/take.ass"
xdotool key Return
end=$(od -v -An -td4 -w8 "$work/take.ass" | awk 'END {print $1}')
sleep "$(awk -v ms="$end" 'BEGIN {print ms / 1000 + 1.5}')"
click "$win" 297 25 # Close
for _ in $(seq 50); do kill -0 "$app" 2>/dev/null || break; sleep 0.1; done
kill -0 "$app" 2>/dev/null && fail "the program did not end"
sleep 0.2
end_recording

# KEEP_TIMING=DIR keeps the recording, the take and the track for a closer look.
[ -n "${KEEP_TIMING:-}" ] && cp "$work/out.raw" "$work/take.ass" "$track" "$KEEP_TIMING/"
# PipeWire's graph resamples (it runs at 48000 Hz): there a clip is placed where it
# fits best rather than to the sample.
placing=()
[ "$server" = pulse ] || placing=(--resampled)
"$take_timing" "${placing[@]}" "$work/out.raw" "$work/take.ass" "$track" "$clips" ||
  fail "the playback is out of time"
echo "playback timing: passed"
