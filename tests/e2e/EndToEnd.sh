#!/usr/bin/env bash
# The real program in a real X server (Xvfb), driven by X key and mouse events, with
# its sound written to a file by SDL's disk driver.
#
#   EndToEnd.sh PARPBOX AUDIO_MATCH CLIP_FOLDER
#
# Scenarios: start-up without the track; a clip key and the track's own end; a
# recording made with the mouse and the keyboard, then played back.
set -euo pipefail

program=$1 audio_match=$2 clips=$3
source "$(dirname "$0")/Harness.sh"

# A display of our own.
start_xvfb
export QT_QPA_PLATFORM=xcb SDL_AUDIODRIVER=disk

# A program folder with the program and a three-second silent track, so the output
# holds nothing but the clips.
mkdir "$work/app"
cp "$program" "$work/app/parpbox"
track="$work/app/Orvin Quillet - Gridrunner.mp3"
sox -V1 -n -r 44100 -c 2 -b 16 -t wav - trim 0 3 | lame --quiet -b 128 - "$track.tmp"

start() {  # output file
  SDL_DISKAUDIOFILE="$1" "$work/app/parpbox" >"$work/log" 2>&1 &
  app=$!
  pids+=("$app")
}
click() {  # window, x, y inside it
  xdotool mousemove --window "$1" "$2" "$3" click 1
}
finish() {  # expected exit code
  for _ in $(seq 50); do kill -0 "$app" 2>/dev/null || break; sleep 0.1; done
  kill -0 "$app" 2>/dev/null && fail "the program did not end"
  set +e; wait "$app"; rc=$?; set -e
  [ "$rc" -eq "$1" ] || fail "exit code $rc, expected $1"
}

step "start-up without the backing track"
start "$work/none.raw"
box=$(wait_window Error) || fail "no error box"
xdotool search --onlyvisible --name "^PARPBOX$" >/dev/null 2>&1 && fail "the main window was shown"
sleep 0.3
xdotool windowfocus "$box" 2>/dev/null || true
xdotool key Return
finish 1

mv "$track.tmp" "$track"

step "a clip key fires its clip; the track plays to its end and is noticed"
start "$work/keys.raw"
win=$(wait_window PARPBOX) || fail "no main window"
xdotool windowactivate "$win" 2>/dev/null || true
sleep 0.5
xdotool key a
sleep 1
click "$win" 81 195            # Play
sleep 4.5                      # three seconds of track, then the watch
click "$win" 297 25            # Close
finish 0
"$audio_match" "$work/keys.raw" 44100 "$clips/F11.wav" || fail "F11 not in the output"

step "record a take, then play it back"
start "$work/rec.raw"
win=$(wait_window PARPBOX) || fail "no main window"
xdotool windowactivate "$win" 2>/dev/null || true
click "$win" 161 195           # Rec
dlg=$(wait_window "Enter the ASS name to save your farts in!") || fail "no save dialog"
sleep 0.5
xdotool type --delay 5 "$work/take"
xdotool key Return
sleep 0.5
xdotool windowactivate "$win" 2>/dev/null || true
click "$win" 81 195            # Play
sleep 0.5
xdotool key b
sleep 0.8
xdotool key z
sleep 0.8
click "$win" 33 195            # Stop
sleep 0.3
[ -f "$work/take.ass" ] || fail "no take.ass written"
size=$(stat -c %s "$work/take.ass")
[ "$size" -eq 32 ] || fail "take.ass holds $size bytes, expected 32"
codes=$(od -v -An -tu1 -w8 "$work/take.ass" | awk '{print $5}' | tr '\n' ' ')
[ "$codes" = "12 36 255 255 " ] || fail "codes $codes"
frames_before=$(( $(stat -c %s "$work/rec.raw") / 8 ))
click "$win" 209 195           # Open
dlg=$(wait_window "Choose an ASS file to play back!") || fail "no open dialog"
sleep 0.5
xdotool type --delay 5 "$work/take"   # no extension: Open finds take.ass
xdotool key Return
sleep 2.5
click "$win" 297 25            # Close
finish 0
# Each clip comes back as far apart as it was played: to within 15 ms, plus 3 % for
# the disk driver, whose clock (whole-millisecond sleeps) runs a little off the
# system clock that the timers keep.
onset() {  # clip, from frame -> onset frame
  "$audio_match" "$work/rec.raw" 44100 "$clips/$1.wav" "$2" | sed -n 's/^onset frame \([0-9-]*\),.*/\1/p'
}
"$audio_match" "$work/rec.raw" 44100 "$clips/F12.wav" "$frames_before" || fail "no F12 played back"
first=$(onset F12 "$frames_before")
"$audio_match" "$work/rec.raw" 44100 "$clips/F36.wav" $((first + 22050)) || fail "no F36 played back"
second=$(onset F36 $((first + 22050)))
positions=($(od -v -An -td4 -w8 "$work/take.ass" | awk '{print $1}'))
recorded=$((positions[1] - positions[0]))
played=$(( (second - first) * 1000 / 44100 ))
echo "recorded $recorded ms apart, played back $played ms apart"
slack=$((15 + recorded * 3 / 100))
[ $((played - recorded)) -le $slack ] && [ $((recorded - played)) -le $slack ] || fail "out of time"
echo "end to end: all scenarios passed"
