# The harness of the scripts that drive the real program under Xvfb and on real sound
# servers; sourced, not run. Nothing here waits a fixed time: every wait is for
# something that can be seen (a window, the input focus, a button's face, a stream on
# the server, a file's size, a line in a log), polled up to a generous bound (Await.sh),
# and a bound passed fails the test with what was awaited. The machine may be busy (a
# build beside the tests, the tests at nice 19): nothing here judges how long a step
# took.
#
# Set before sourcing: program (the program file) for make_app; faces (the folder of
# the button faces, NAME_FACE.rgb; by default resources/generated beside the program,
# where the build makes them) for the faces to be watched.
#
# Files, processes, failures:
#   $work                    a temporary folder, removed at exit (kept with KEEP_WORK=1)
#   pids                     processes killed at exit; dirs: server folders stopped and
#                            removed at exit (stop_servers does so at once)
#   fail MESSAGE             says what failed (with the program's log) and exits 1
#   step TEXT                a step's title; now and await: see Await.sh
#   await_size FILE BYTES WHAT [SECONDS], await_grown FILE BYTES WHAT [SECONDS] (grown
#   by BYTES from its size now), await_line FILE PATTERN COUNT WHAT (COUNT lines match)
# The display and the program:
#   start_xvfb               a display of our own (exports DISPLAY)
#   make_app KIND SECONDS KBPS  $work/app: the program and a track ($track) of KIND
#                            silence, noise (quiet white noise) or tones
#   start_program [LOG]      starts it ($app), waits for its window ($win) to be up,
#                            drawn and focused; its output goes to LOG ($log)
#   stop_program [STATUS]    clicks Close; the process must end with STATUS (0)
#   await_window TITLE       sets $found to the visible window's id
#   await_focus WINDOW, click WINDOW X Y, click_button NAME (close stop play rec open)
#   await_face BUTTON FACE   the button shows FACE (up down disabled, Rec: lit) after
#                            what the last await_face saw: a face that came and went
#                            between two looks still counts
#   answer_dialog TITLE TEXT types TEXT and Return into that dialog; waits for it to go
#   record_take FILE         Rec, FILE given to its dialog, Play: returns once the
#                            recording has begun (FILE.ass made) and the keys reach it
#   stop_take FILE.ass N     once N keys are in the take, Stop; returns once its end
#                            marker is written and the recording has ended
#   play_take FILE           Open, FILE given to its dialog: returns once the run has begun
#   press_keys GAP KEYS...   presses keys through XTEST, GAP s apart (KEY:S: S s after
#                            that one); each must reach the window; prints their moments
#                            as the window has them (the X server's ms of CLOCK_MONOTONIC)
#   await_told COUNT         COUNT "No sound output" lines in the program's log
# Sound servers (KIND: pulse: PulseAudio, the program's default there, its own PulseAudio
# stream; pulse-sdl: SDL's PulseAudio driver on it; pipewire: the program's default
# there, its own PipeWire stream; pipewire-sdl: SDL's native PipeWire driver;
# pipewire-pulse: SDL's PulseAudio driver through pipewire-pulse):
#   server_up/server_kill/server_env KIND DIR, start_server KIND (in a folder of its
#   own, its exports in force), start_busy_loops COUNT, stream_count, await_stream SECONDS (sets
#   $took, the microseconds it took), await_no_stream SECONDS, record_from_now OUT [SINK],
#   end_recording, await_silence FILE MS, await_sound FILE MS

e2e=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
work=$(mktemp -d)
pids=()
dirs=()
log=$work/log
stop_servers() {
  for d in "${dirs[@]}"; do
    "$e2e/PipeWireServer.sh" stop "$d" >/dev/null 2>&1 || true
    "$e2e/SoundServer.sh" stop "$d" >/dev/null 2>&1 || true
    rm -rf "$d"
  done
  dirs=()
}
cleanup() {
  stop_servers
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  if [ -n "${KEEP_WORK:-}" ]; then echo "kept: $work" >&2; else rm -rf "$work"; fi
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  [ -f "$log" ] && sed 's/^/  program: /' "$log" >&2
  exit 1
}
step() { echo "-- $*"; }
source "$e2e/Await.sh"
size_at_least() { [ -f "$1" ] && [ "$(stat -c %s "$1")" -ge "$2" ]; }
await_size() { # file bytes what [seconds]
  await "${4:-60}" "$3 ($(basename "$1") to reach $2 bytes)" size_at_least "$1" "$2"
}
lines_at_least() { [ "$(grep -c -- "$2" "$1" 2>/dev/null || true)" -ge "$3" ]; }
await_line() { # file pattern count what
  await 60 "$4" lines_at_least "$1" "$2" "$3"
}

start_xvfb() {
  Xvfb -displayfd 3 -screen 0 800x600x24 -nolisten tcp -noreset 3>"$work/display" 2>/dev/null &
  pids+=($!)
  await 60 "Xvfb to give its display" test -s "$work/display"
  export DISPLAY=":$(cat "$work/display")"
  unset XDG_RUNTIME_DIR
}

make_app() { # silence|noise|tones seconds kbps
  mkdir -p "$work/app"
  cp "$program" "$work/app/parpbox"
  track="$work/app/Orvin Quillet - Gridrunner.mp3"
  case $1 in
  silence) sox -V1 -n -r 44100 -c 2 -b 16 -t wav - trim 0 "$2" ;;
  noise) sox -V1 -R -n -r 44100 -c 2 -b 16 -t wav - synth "$2" whitenoise vol 0.05 ;;
  tones) sox -V1 -R -n -r 44100 -c 2 -b 16 -t wav - synth "$2" sine 300 sine 450 vol 0.3 ;;
  esac | lame --quiet -b "$3" - "$track"
}

visible_window() { # title: sets found
  found=$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -1 || true)
  [ -n "$found" ]
}
await_window() { await 60 "no window \"$1\"" visible_window "$1"; }
no_window() { ! visible_window "$1"; }
focused() { [ "$(xdotool getwindowfocus 2>/dev/null || true)" = "$(($1))" ]; }
await_focus() { await 60 "the window $1 did not get the input focus" focused "$1"; }

# The pointer leaves the window after a click, so that no button shows its tooltip.
click() { xdotool mousemove --window "$1" "$2" "$3" click 1 mousemove 0 0; }
declare -A button_at=([close]="297 25" [stop]="33 195" [play]="81 195" [rec]="161 195"
  [open]="209 195")
click_button() { # shellcheck disable=SC2086
  click "$win" ${button_at[$1]}
}

faces_seen=0
face_after() { # button face: sets faces_seen to the line that shows it
  local n
  n=$(awk -v from="$faces_seen" -v want="$1 $2" 'NR > from && $0 == want {print NR; exit}' \
    "$work/faces-$app" 2>/dev/null)
  [ -n "$n" ] && faces_seen=$n
}
await_face() { # button face
  [ -f "$work/faces-$app" ] || fail "no button faces to watch (in ${faces:-?})"
  await 60 "the $1 button did not show its $2 face" face_after "$1" "$2"
}

start_program() { # [log]
  log=${1:-$work/log}
  "$work/app/parpbox" >"$log" 2>&1 &
  app=$!
  pids+=("$app")
  await_window PARPBOX
  win=$found
  await_focus "$win"
  faces=${faces:-$(dirname "$program")/resources/generated}
  if [ -f "$faces/close_up.rgb" ]; then
    : >"$work/faces-$app"
    python3 "$e2e/Harness.py" faces "$win" "$faces" "$work/faces-$app" &
    pids+=($!)
    faces_seen=0
    await_face close up # drawn
  fi
}
gone() { ! kill -0 "$1" 2>/dev/null; }
stop_program() { # [status]
  click_button close
  await 60 "the program did not end" gone "$app"
  local rc=0
  wait "$app" || rc=$?
  [ "$rc" -eq "${1:-0}" ] || fail "exit status $rc, expected ${1:-0}"
}

answer_dialog() { # title text
  await_window "$1"
  await_focus "$found"
  xdotool type --delay 5 "$2"
  xdotool key Return
  await 60 "the dialog \"$1\" stayed" no_window "$1"
}

record_take() { # file (without .ass)
  click_button rec
  answer_dialog "Enter the ASS name to save your farts in!" "$1"
  await_face open disabled # armed
  click_button play
  await_size "$1.ass" 0 "the recording did not begin"
  await_focus "$win"
}
stop_take() { # file.ass keys
  await_size "$1" $((8 * $2)) "the keys were not all recorded"
  click_button stop
  await_size "$1" $((8 * $2 + 16)) "no end marker was written"
  await_face open up
}
play_take() { # file
  click_button open
  answer_dialog "Choose an ASS file to play back!" "$1"
  await_face play disabled # playing back
}
await_grown() { # file bytes what [seconds]
  await_size "$1" $(($(stat -c %s "$1") + $2)) "$3" "${4:-60}"
}

press_keys() {
  python3 "$e2e/Harness.py" press "$win" "$@" || fail "a key did not reach the window"
}

await_told() { # count
  await_line "$log" "^PARPBOX: No sound output" "$1" "the program did not tell the missing output"
}

server_up() { # kind dir
  case $1 in
  pulse | pulse-sdl) "$e2e/SoundServer.sh" start "$2" >/dev/null ;;
  *) "$e2e/PipeWireServer.sh" start "$2" >/dev/null ;;
  esac
}
# Kills the server at once (SIGKILL) and returns once its processes are gone.
server_kill() { # kind dir
  local files=("$2/server.pid") p
  [ "$1" = pulse ] || [ "$1" = pulse-sdl ] || files=("$2/pipewire.pid" "$2/wireplumber.pid" "$2/pipewire-pulse.pid")
  for f in "${files[@]}"; do
    [ -f "$f" ] || continue
    p=$(cat "$f")
    rm -f "$f"
    kill -KILL "$p" 2>/dev/null || true
    await 60 "the server's process $p did not end" gone "$p"
  done
}
server_env() { # kind dir: the exports, without starting anything
  local pw="export XDG_RUNTIME_DIR=$2/rt PIPEWIRE_RUNTIME_DIR=$2/rt PULSE_RUNTIME_PATH=$2/rt/pulse"
  pw+=" DBUS_SESSION_BUS_ADDRESS=unix:path=$2/rt/bus PULSE_SERVER=unix:$2/rt/pulse/native"
  case $1 in
  pulse) echo "export XDG_RUNTIME_DIR=$2/rt PULSE_SERVER=unix:$2/rt/pulse.sock; unset SDL_AUDIODRIVER" ;;
  pulse-sdl) echo "export XDG_RUNTIME_DIR=$2/rt PULSE_SERVER=unix:$2/rt/pulse.sock SDL_AUDIODRIVER=pulseaudio" ;;
  pipewire) echo "$pw; unset SDL_AUDIODRIVER" ;;
  pipewire-sdl) echo "$pw SDL_AUDIODRIVER=pipewire" ;;
  pipewire-pulse) echo "$pw SDL_AUDIODRIVER=pulseaudio" ;;
  *) fail "unknown server $1" ;;
  esac
}
# A server of KIND in a folder of its own (stopped at exit), its exports in force.
start_server() { # kind
  local d
  d=$(mktemp -d /tmp/pbx.XXXXXX)
  dirs+=("$d")
  server_up "$1" "$d" || fail "$1: the server could not be started (see $d)"
  eval "$(server_env "$1" "$d")"
}
# COUNT busy loops beside the test, ended at exit: a busy machine.
start_busy_loops() { # count
  for _ in $(seq "$1"); do
    (while :; do :; done) &
    pids+=($!)
  done
}
stream_count() { pactl list short sink-inputs 2>/dev/null | wc -l; }
has_stream() { [ "$(stream_count)" -gt 0 ]; }
# Waits for the program's stream, at most $1 s; sets $took to the microseconds it took.
await_stream() { # seconds [what]
  local from
  from=$(now)
  await "$1" "${2:-no stream of the program on the server}" has_stream
  took=$(($(now) - from))
}
await_no_stream() { await "$1" "the program's stream stayed on the server" test "$(stream_count)" -eq 0; }

# Records the null sink's monitor (sink box, or $2) (float32le stereo 44100 Hz) into $1 until
# end_recording; sets $recorder. The recorder runs at real-time priority, as the
# servers do, so that a gap in the recording is the program's. Returns once the
# recording runs (holds 50 ms). A server killed ends it (its words go to a log).
record_from_now() { # out [sink]
  chrt -r 20 parec -d "${2:-box}.monitor" --raw --format=float32le --rate=44100 --channels=2 \
    --latency-msec=20 --process-time-msec=10 >"$1" 2>>"$work/recorder.log" &
  recorder=$!
  pids+=("$recorder")
  await_size "$1" $((44100 * 8 / 20)) "the server's monitor could not be recorded"
}
end_recording() { kill -TERM "$recorder" 2>/dev/null || true; wait "$recorder" 2>/dev/null || true; }
# A recording's bytes in MS ms (float32 stereo 44100 Hz).
bytes_of_ms() { echo $(($1 * 44100 / 1000 * 8)); }
# The last MS ms of a recording are exact zeros: what sounded has died away.
tail_silent() { # file ms
  size_at_least "$1" "$(bytes_of_ms "$2")" &&
    [ "$(tail -c "$(bytes_of_ms "$2")" "$1" | tr -d '\000' | head -c 1 | wc -c)" -eq 0 ]
}
await_silence() { await 60 "$(basename "$1") did not fall silent" tail_silent "$1" "$2"; }
# A recording holds MS ms from its first sound on.
sounded() { # file ms
  local first
  first=$(cmp -l "$1" /dev/zero 2>/dev/null | head -1 | awk '{print $1}' || true)
  [ -n "$first" ] && size_at_least "$1" $((first + $(bytes_of_ms "$2")))
}
await_sound() { await 60 "$(basename "$1") did not sound for $2 ms" sounded "$1" "$2"; }
