#!/usr/bin/env bash
# The real program in a real X server (Xvfb), driven by X key and mouse events, with
# its sound written to a file by SDL's disk driver.
#
#   EndToEnd.sh PARPBOX AUDIO_MATCH CLIP_FOLDER   (the build's folder of clips, which also
#   holds the button faces)
#
# Scenarios: start-up without the track; a clip key and the track's own end; a
# recording made with the mouse and the keyboard, then played back.
set -euo pipefail

program=$1 audio_match=$2 clips=$3 faces=$3
source "$(dirname "$0")/Harness.sh"

# A display of our own.
start_xvfb
export QT_QPA_PLATFORM=xcb SDL_AUDIODRIVER=disk

# A program folder with the program and a three-second silent track, so the output
# holds nothing but the clips (and its end comes soon).
make_app silence 3 128
mv "$track" "$track.tmp"
frame=8 # bytes of a frame of the disk driver's output: float32 stereo
per_second=$((44100 * frame))

step "start-up without the backing track"
SDL_DISKAUDIOFILE="$work/none.raw" "$work/app/parpbox" >"$log" 2>&1 &
app=$!
pids+=("$app")
await_window Error
box=$found
visible_window PARPBOX && fail "the main window was shown"
await_focus "$box"
xdotool key Return
await 60 "the program did not end" gone "$app"
rc=0
wait "$app" || rc=$?
[ "$rc" -eq 1 ] || fail "exit status $rc, expected 1"

mv "$track.tmp" "$track"

step "a clip key fires its clip; the track plays to its end and is noticed"
export SDL_DISKAUDIOFILE="$work/keys.raw"
start_program
await_size "$SDL_DISKAUDIOFILE" $((per_second / 10)) "the sound output did not run"
press_keys 0 a >/dev/null
heard=$(($(stat -c %s "$SDL_DISKAUDIOFILE") + per_second * 9 / 2)) # F11 lasts 4.3 s
click_button play
await_face open disabled # playing
await_face open up       # the end-of-track watch has stopped and rewound
await_size "$SDL_DISKAUDIOFILE" "$heard" "F11 was not played out"
stop_program 0
"$audio_match" "$work/keys.raw" 44100 "$clips/F11.wav" || fail "F11 not in the output"

step "record a take, then play it back"
# A track long enough that a busy machine, which presses the keys more slowly, does
# not reach its end before Stop.
make_app silence 20 128
export SDL_DISKAUDIOFILE="$work/rec.raw"
start_program
await_size "$SDL_DISKAUDIOFILE" $((per_second / 10)) "the sound output did not run"
record_take "$work/take"
press_keys 0.8 b z >/dev/null
stop_take "$work/take.ass" 2
size=$(stat -c %s "$work/take.ass")
[ "$size" -eq 32 ] || fail "take.ass holds $size bytes, expected 32"
codes=$(od -v -An -tu1 -w8 "$work/take.ass" | awk '{print $5}' | tr '\n' ' ')
[ "$codes" = "12 36 255 255 " ] || fail "codes $codes"
frames_before=$(($(stat -c %s "$work/rec.raw") / frame))
play_take "$work/take" # no extension: Open finds take.ass
await_face play up     # the run has ended at the end marker
await_grown "$SDL_DISKAUDIOFILE" $((per_second / 2)) "F36 was not played out" # it lasts 0.5 s
stop_program 0
# Each clip comes back as far apart as it was played: to within 15 ms, plus 3 % for
# the disk driver, whose clock (whole-millisecond sleeps) runs a little off the
# system clock that the timers keep.
onset() { # clip, from frame -> onset frame
  "$audio_match" "$work/rec.raw" 44100 "$clips/$1.wav" "$2" | sed -n 's/^onset frame \([0-9-]*\),.*/\1/p'
}
"$audio_match" "$work/rec.raw" 44100 "$clips/F12.wav" "$frames_before" || fail "no F12 played back"
first=$(onset F12 "$frames_before")
"$audio_match" "$work/rec.raw" 44100 "$clips/F36.wav" $((first + 22050)) || fail "no F36 played back"
second=$(onset F36 $((first + 22050)))
positions=($(od -v -An -td4 -w8 "$work/take.ass" | awk '{print $1}'))
recorded=$((positions[1] - positions[0]))
played=$(((second - first) * 1000 / 44100))
echo "recorded $recorded ms apart, played back $played ms apart"
slack=$((15 + recorded * 3 / 100))
[ $((played - recorded)) -le $slack ] && [ $((recorded - played)) -le $slack ] || fail "out of time"
echo "end to end: all scenarios passed"
