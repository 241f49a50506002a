#!/usr/bin/env bash
# Backing tracks padded with junk through the real program under Xvfb, as a user
# would meet them: 8 KB of a track followed by 20 MB of zeros and by a 2 GB hole
# (a sparse file), and a whole track followed by 40 MB of zeros. Each shows the
# main window, and Close ends the program with status 0, while it would read the
# junk byte by byte for minutes to hours. parpbox-tool renders a take over the
# padded track exactly as over the track alone. (bench/PaddedTrack.sh times them.)
#
#   PaddedTrack.sh PARPBOX PARPBOX-TOOL TRACK.mp3
set -euo pipefail

program=$1 tool=$2 whole=$3
source "$(dirname "$0")/Harness.sh"
start_xvfb
export QT_QPA_PLATFORM=xcb SDL_AUDIODRIVER=dummy

mkdir "$work/app"
cp "$program" "$work/app/parpbox"
track="$work/app/Orvin Quillet - Gridrunner.mp3"

through_the_window() {  # what
  step "$1: the window, then Close"
  start_program
  stop_program
}

head -c 8192 "$whole" >"$track"
head -c $((20 << 20)) /dev/zero >>"$track"
through_the_window "8 KB of a track and 20 MB of zeros"

head -c 8192 "$whole" >"$track"
truncate -s $((8192 + (2 << 30))) "$track"
through_the_window "8 KB of a track and a 2 GB hole"

cp "$whole" "$track"
head -c $((40 << 20)) /dev/zero >>"$track"
through_the_window "a whole track and 40 MB of zeros"

step "render over the padded track"
printf '\xe8\x03\x00\x00\x0b\x00\x00\x00\xd0\x07\x00\x00\xff\x00\x00\x00' >"$work/take.ASS"
"$tool" render "$work/take.ASS" "$work/padded.wav" --track "$track" ||
  fail "the render over the padded track failed"
"$tool" render "$work/take.ASS" "$work/alone.wav" --track "$whole" ||
  fail "the render over the track alone failed"
cmp -s "$work/padded.wav" "$work/alone.wav" || fail "the renders differ"
echo "PASS"
