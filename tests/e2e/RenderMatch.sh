#!/usr/bin/env bash
# parpbox-tool render against a playback run of the real program: the same take
# played back by PARPBOX under Xvfb (its sound written by SDL's disk driver) and
# rendered by the tool must be equal sample for sample from the track's first
# frame up to the end marker's frame, and again once the track's fade is over (it
# starts wherever the live timer came) through the last clip to the render's end.
#
#   RenderMatch.sh PARPBOX PARPBOX_TOOL RENDER_MATCH [FACES]   (FACES: the button faces,
#   by default the build's beside PARPBOX)
set -euo pipefail

program=$1 tool=$2 render_match=$3 faces=${4:-}
source "$(dirname "$0")/Harness.sh"
start_xvfb
export QT_QPA_PLATFORM=xcb SDL_AUDIODRIVER=disk

# A program folder with a four-second track that sounds from its first frames, so
# both outputs can be aligned at its start.
make_app tones 4 128

# A take with what playback must get right: clips close together (all waiting
# in the mixer at once), a burst whose followers are passed over, a clip cut off
# by the next, codes outside the keys (F00: the default sound; F54, on no key),
# 8192 zero bytes (1024 records passed over in one tick, which must come back at
# once), a record overdue, a clip still sounding at the end marker, and the end
# marker twice.
record() {  # position code
  local p=$1 c=$2
  printf "$(printf '\\x%02x\\x%02x\\x%02x\\x%02x\\x%02x\\x00\\x00\\x00' \
    $((p & 255)) $(((p >> 8) & 255)) $(((p >> 16) & 255)) $(((p >> 24) & 255)) "$c")"
}
{
  record 300 11
  record 360 12
  record 420 1
  record 425 2
  record 900 0
  head -c 8192 /dev/zero
  record 1300 54
  record 1200 30
  record 1700 36
  record 1750 47
  record 2400 20
  record 2500 255
  record 2500 255
} >"$work/take.ass"

step "the same take rendered by parpbox-tool"
"$tool" render "$work/take.ass" "$work/render.wav" --track "$track" 2>"$work/err" ||
  fail "render: $(cat "$work/err")"
frames=$((($(stat -c %s "$work/render.wav") - 44) / 4))
(( frames > 44100 * 2700 / 1000 )) || fail "the render ends at frame $frames, before the last clip"

step "the take played back by PARPBOX"
export SDL_DISKAUDIOFILE="$work/live.raw"
start_program
await_size "$SDL_DISKAUDIOFILE" $((44100 * 8 / 10)) "the sound output did not run"
play_take "$work/take.ass"
await_face play up # the run has ended at the end marker (2.5 s)
# The run began at most 2.5 s of track before its end: once the output holds as many
# frames again as the render, it holds the whole render's stretch.
await_size "$SDL_DISKAUDIOFILE" $(($(stat -c %s "$SDL_DISKAUDIOFILE") + 8 * frames)) \
  "the render's length was not played out"
stop_program 0

step "equal sample for sample up to the end marker, and in the tail"
"$render_match" "$work/live.raw" "$work/render.wav" 44100 2500 2600 || fail "the render differs"
echo "render matches playback"
