#!/usr/bin/env bash
# Playback and recording without a sound server, on real sound servers: the real
# program in a real X server (Xvfb), its sound on a private PulseAudio server
# (tests/e2e/SoundServer.sh) or a private PipeWire server (tests/e2e/PipeWireServer.sh).
#
# On each server:
# - A take recorded with sound is played back while the server is killed (SIGKILL)
#   and started again once the program has told that its output is gone. The
#   server's monitor is recorded from its return;
#   take_timing --late finds every clip of the playback that falls after the
#   return on its recorded frame (the clips during the outage are not heard); on
#   PipeWire, whose graph resamples, where the clip fits best (--resampled).
# - A take recorded with no server at all (the program started with none): every
#   key holds its record, positions increasing, the end marker written, and the
#   positions' differences match the differences of the key press times (the
#   program's own clock runs at the track's pace). Then a server is started and
#   the take played back: every clip on its recorded frame.
#
# A server that cannot be started fails the test with its reason.
#
#   PlaybackAcrossOutage.sh PARPBOX TAKE_TIMING CLIP_FOLDER [SERVERS]   (SERVERS: "pulse pipewire";
#   CLIP_FOLDER: the build's folder of clips, which also holds the button faces)
set -euo pipefail

program=$1 take_timing=$2 clips=$3 faces=$3 servers=${4:-pulse pipewire}
source "$(dirname "$0")/Harness.sh"

start_xvfb
export QT_QPA_PLATFORM=xcb
# A quiet noise for a track: never silent, and low enough that track and clips add
# up exactly, so that each clip can be placed on the track to the sample. The take
# lasts about 14 s; the track longer, so that a busy machine, which presses the keys
# more slowly, does not reach its end first.
make_app noise 30 192
bytes_per_ms=$((44100 * 8 / 1000))

end_ms() { od -v -An -td4 -w8 "$1" | awk 'END {print $1}'; }
codes_of() { # keys... -> their codes (a = 11)
  for k in "$@"; do printf '%d ' $(($(printf '%d' "'$k") - 97 + 11)); done
}
# Waits for the end of a playback run and for its last clip (at most 1.5 s long)
# to be in the recording.
await_run_end() { # recording
  await_face play up
  await_grown "$1" $((1500 * bytes_per_ms)) "the run's last clip was not recorded"
}

for kind in $servers; do
  dir=$(mktemp -d /tmp/pbx.XXXXXX)
  dirs+=("$dir")
  eval "$(server_env "$kind" "$dir")"
  # PipeWire's graph resamples the program's samples: a clip is placed where it
  # fits best, not where track and clip add up exactly.
  exact=
  [ "$kind" = pulse ] || exact=--resampled

  step "$kind: a take played back across an outage"
  server_up "$kind" "$dir" || fail "$kind: the server could not be started (see $dir)"
  start_program
  await_stream 60
  record_take "$work/across-$kind"
  # Short clips (a c e h i j: 0.35 to 0.9 s), so that none rings far into the next:
  # four that the playback sounds before the outage (the first 2 s), a rest that
  # leaves the outage and the server's return 8 s (they take 3 to 5 s on a busy
  # machine), then eight after it, the last 0.7 s before Stop.
  press_keys 0.4 a:0.25 c:0.25 e:0.25 h:9.75 i j a c e h i j:0.7 >/dev/null
  stop_take "$work/across-$kind.ass" 12
  record_from_now "$work/before-$kind.raw"
  play_take "$work/across-$kind.ass"
  # The server goes once the playback has sounded for 2 s (its first four clips
  # lie in that stretch), and comes back once the program has told it is gone.
  await_sound "$work/before-$kind.raw" 2000
  server_kill "$kind" "$dir"
  end_recording
  await_told 1
  server_up "$kind" "$dir" || fail "$kind: the server could not be started again (see $dir)"
  record_from_now "$work/back-$kind.raw"
  await_stream 60 "$kind: the program's stream did not come back during the playback"
  echo "$kind playback_return_to_stream: $((took / 1000)) ms"
  await_run_end "$work/back-$kind.raw"
  end_recording
  stop_program 0
  [ -n "${KEEP_TIMING:-}" ] && cp "$work/back-$kind.raw" "$work/across-$kind.ass" "$track" "$KEEP_TIMING/"
  "$take_timing" --late $exact "$work/back-$kind.raw" "$work/across-$kind.ass" "$track" "$clips" ||
    fail "$kind: the playback across the outage is out of time"

  step "$kind: a take recorded with no server at all, played back with one"
  server_kill "$kind" "$dir"
  start_program
  await_told 1
  record_take "$work/silent-$kind"
  keys=(a c e h i j a c)
  mapfile -t press < <(press_keys 0.3 "${keys[@]}")
  [ "${#press[@]}" -eq "${#keys[@]}" ] || fail "$kind: the keys could not be pressed"
  stop_take "$work/silent-$kind.ass" "${#keys[@]}"
  python3 - "$work/silent-$kind.ass" "$(codes_of "${keys[@]}")" "${press[@]}" <<'PY' ||
import struct, sys
data = open(sys.argv[1], 'rb').read()
records = [struct.unpack('<iB3x', data[i:i + 8]) for i in range(0, len(data), 8)]
codes = [c for _, c in records]
positions = [p for p, _ in records]
want = [int(c) for c in sys.argv[2].split()]
assert codes[:len(want)] == want and set(codes[len(want):]) == {255}, f'codes {codes}, expected {want} and the end'
assert positions == sorted(positions) and positions[0] > 0, f'positions {positions}'
# A clock at the track's pace puts every record at the same offset from its key's
# moment: how far the offsets spread is how far the positions stray from the presses.
pressed = [float(t) for t in sys.argv[3:]]
offsets = [p - t for p, t in zip(positions, pressed)]
spread = max(offsets) - min(offsets)
pace = (positions[len(want) - 1] - positions[0]) / (pressed[-1] - pressed[0])
print('take without a server: %d records, positions %s' % (len(records), positions))
print('no_server_positions_vs_presses: spread %.1f ms over %d keys, pace %.4f' % (spread, len(want), pace))
assert spread <= 5, f'the positions stray from the key presses by {spread:.1f} ms'
PY
    fail "$kind: the take recorded without a server is wrong"
  server_up "$kind" "$dir" || fail "$kind: the server could not be started (see $dir)"
  await_stream 60 "$kind: the program's stream did not come back"
  record_from_now "$work/silent-$kind.raw"
  play_take "$work/silent-$kind.ass"
  await_run_end "$work/silent-$kind.raw"
  end_recording
  stop_program 0
  [ -n "${KEEP_TIMING:-}" ] && cp "$work/silent-$kind.raw" "$work/silent-$kind.ass" "$KEEP_TIMING/"
  "$take_timing" --late $exact "$work/silent-$kind.raw" "$work/silent-$kind.ass" "$track" "$clips" ||
    fail "$kind: the take recorded without a server is played out of time"
  grep -v "^PARPBOX: No sound output" "$log" | grep -q . &&
    fail "$kind: the sound libraries wrote to stderr"
  stop_servers
done
echo "playback across outages: passed"
