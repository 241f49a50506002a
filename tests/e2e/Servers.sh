# Shared by the scripts that take real sound servers away and back; sourced after
# Harness.sh, not run. Gives: dirs (server folders, stopped and removed at exit),
# now (microseconds), click WINDOW X Y, server_up/server_kill/server_env KIND DIR
# (KIND: pulse; pipewire: the program's default there, its own PipeWire stream;
# pipewire-sdl: SDL's native PipeWire driver; pipewire-pulse: SDL's PulseAudio driver
# through pipewire-pulse), stream_count, await_stream SECONDS, and
# record_from_now OUT / end_recording (the null sink's monitor, recorded).

dirs=()
stop_servers() {
  for d in "${dirs[@]}"; do
    "$here/PipeWireServer.sh" stop "$d" >/dev/null 2>&1 || true
    "$here/SoundServer.sh" stop "$d" >/dev/null 2>&1 || true
    rm -rf "$d"
  done
}
trap 'stop_servers; cleanup' EXIT

now() { echo "${EPOCHREALTIME/./}"; }  # microseconds
click() { xdotool mousemove --window "$1" "$2" "$3" click 1; }

server_up() { # kind dir
  case $1 in
  pulse) "$here/SoundServer.sh" start "$2" >/dev/null ;;
  *) "$here/PipeWireServer.sh" start "$2" >/dev/null ;;
  esac
}
server_kill() {
  case $1 in
  pulse) [ -f "$2/server.pid" ] && kill -KILL "$(cat "$2/server.pid")" 2>/dev/null; rm -f "$2/server.pid" ;;
  *) "$here/PipeWireServer.sh" kill "$2" ;;
  esac
}
server_env() { # kind dir: the exports, without starting anything
  case $1 in
  pulse) echo "export XDG_RUNTIME_DIR=$2/rt PULSE_SERVER=unix:$2/rt/pulse.sock SDL_AUDIODRIVER=pulseaudio" ;;
  pipewire) echo "export XDG_RUNTIME_DIR=$2/rt PIPEWIRE_RUNTIME_DIR=$2/rt PULSE_RUNTIME_PATH=$2/rt/pulse" \
    "DBUS_SESSION_BUS_ADDRESS=unix:path=$2/rt/bus PULSE_SERVER=unix:$2/rt/pulse/native; unset SDL_AUDIODRIVER" ;;
  pipewire-sdl) echo "export XDG_RUNTIME_DIR=$2/rt PIPEWIRE_RUNTIME_DIR=$2/rt PULSE_RUNTIME_PATH=$2/rt/pulse" \
    "DBUS_SESSION_BUS_ADDRESS=unix:path=$2/rt/bus PULSE_SERVER=unix:$2/rt/pulse/native SDL_AUDIODRIVER=pipewire" ;;
  pipewire-pulse) echo "export XDG_RUNTIME_DIR=$2/rt PIPEWIRE_RUNTIME_DIR=$2/rt PULSE_RUNTIME_PATH=$2/rt/pulse" \
    "DBUS_SESSION_BUS_ADDRESS=unix:path=$2/rt/bus PULSE_SERVER=unix:$2/rt/pulse/native SDL_AUDIODRIVER=pulseaudio" ;;
  esac
}
stream_count() { pactl list short sink-inputs 2>/dev/null | wc -l; }
# Waits for the program's stream, at most $1 s; prints the microseconds it took.
await_stream() {
  local from=$(now) limit=$(($1 * 1000000))
  while [ "$(stream_count)" -eq 0 ]; do
    [ $(($(now) - from)) -gt "$limit" ] && return 1
    sleep 0.02
  done
  echo $(($(now) - from))
}

# Records the null sink's monitor (float32le stereo 44100 Hz) into $1 until
# end_recording; sets $recorder. The recorder runs at real-time priority, as the
# servers do, so that a gap in the recording is the program's.
record_from_now() {
  chrt -r 20 parec -d box.monitor --raw --format=float32le --rate=44100 --channels=2 \
    --latency-msec=20 --process-time-msec=10 >"$1" &
  recorder=$!
  pids+=("$recorder")
}
end_recording() { kill -TERM "$recorder" 2>/dev/null || true; wait "$recorder" 2>/dev/null || true; }
