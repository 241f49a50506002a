#!/usr/bin/env bash
# A backing track padded with junk, through the real program under Xvfb: the time
# from exec to the main window shown, and from the click on Close to the end of
# the process, for an 8 KB piece of MP3 followed by 20 MB of zeros and by 2 GB
# of zeros (a sparse file), and for a whole track followed by 40 MB of zeros.
# Prints "name: value unit" lines; a run that takes longer than LIMIT seconds
# (default 120) is reported as such.
#
#   bench/PaddedTrack.sh PARPBOX TRACK.mp3 [LIMIT]
#
# The e2e test tests/e2e/PaddedTrack.sh runs the same tracks without timing them.
set -euo pipefail

program=$1 whole=$2 limit=${3:-120}
source "$(dirname "$0")/../tests/e2e/Harness.sh"
start_xvfb
export QT_QPA_PLATFORM=xcb SDL_AUDIODRIVER=dummy

now() { date +%s.%N; }
since() { echo "$(now) - $1" | bc; }

mkdir "$work/app"
cp "$program" "$work/app/parpbox"
track="$work/app/Orvin Quillet - Gridrunner.mp3"

measure() {  # name
  local name=$1 start id="" app
  start=$(now)
  "$work/app/parpbox" >"$work/log" 2>&1 &
  app=$!
  pids+=("$app")
  while [ -z "$id" ]; do
    id=$(xdotool search --onlyvisible --name '^PARPBOX$' 2>/dev/null | head -1 || true)
    if [ -z "$id" ]; then
      kill -0 "$app" 2>/dev/null || { echo "${name}_window: the program ended"; return; }
      if [ "$(echo "$(since "$start") > $limit" | bc)" = 1 ]; then
        echo "${name}_window: none within $limit s"
        kill -9 "$app"
        wait "$app" 2>/dev/null || true
        return
      fi
      sleep 0.02
    fi
  done
  printf '%s_window: %.2f s\n' "$name" "$(since "$start")"
  sleep 0.5
  start=$(now)
  xdotool mousemove --window "$id" 297 25 click 1 # Close
  while kill -0 "$app" 2>/dev/null; do
    if [ "$(echo "$(since "$start") > $limit" | bc)" = 1 ]; then
      echo "${name}_close_to_exit: still running after $limit s"
      kill -9 "$app"
      break
    fi
    sleep 0.01
  done
  wait "$app" 2>/dev/null || true
  printf '%s_close_to_exit: %.2f s\n' "$name" "$(since "$start")"
}

head -c 8192 "$whole" >"$track"
head -c $((20 << 20)) /dev/zero >>"$track"
measure piece_and_20MB_zeros
head -c 8192 "$whole" >"$track"
truncate -s $((8192 + (2 << 30))) "$track"
measure piece_and_2GB_sparse_zeros
cp "$whole" "$track"
head -c $((40 << 20)) /dev/zero >>"$track"
measure whole_and_40MB_zeros
