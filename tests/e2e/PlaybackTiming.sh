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
#   (CLIP_FOLDER: the build's folder of clips, which also holds the button faces)
set -euo pipefail

program=$1 take_timing=$2 clips=$3 faces=$3 server=${4:-pulse}
source "$(dirname "$0")/Harness.sh"

start_xvfb
export QT_QPA_PLATFORM=xcb
# A socket's path must be short: the server gets a folder of its own.
dir=$(mktemp -d /tmp/pbx.XXXXXX)
dirs+=("$dir")
eval "$(server_env "$server" "$dir")"
server_up "$server" "$dir" || fail "$server: the server could not be started"

# A program folder with a quiet noise for a track: never silent, so that an
# underrun's zeros stand out, and low enough that track and clips add up exactly.
# The take lasts about 4 s; the track is far longer, so that a busy machine, which
# presses the keys more slowly, does not reach its end first.
make_app noise 30 192

record_from_now "$work/out.raw"
start_program
await_stream 60

record_take "$work/take"
# Keys of clips at the output's own rate, at uneven gaps of 60 to 330 ms: the take's
# rhythm, each gap after its key; after the last a rest of 0.4 s more before Stop, so
# that its clip has begun (a key right at Stop is no matter of playback timing).
gaps=(0.15 0.06 0.21 0.33 0.09 0.12 0.27 0.07 0.18 0.30 0.11 0.24 0.08 0.16 0.29 0.10 0.20 0.53)
keys=(c d e g h i j l m n p r t w y z d e)
rhythm=()
for i in "${!keys[@]}"; do rhythm+=("${keys[$i]}:${gaps[$i]}"); done
press_keys 0 "${rhythm[@]}" >/dev/null
stop_take "$work/take.ass" "${#keys[@]}"
# The last clip dies away before the playback: the recording falls silent.
await_silence "$work/out.raw" 300

play_take "$work/take.ass"
await_face play up # the run has ended at the end marker
await_silence "$work/out.raw" 300
stop_program 0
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
