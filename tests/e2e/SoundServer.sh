#!/usr/bin/env bash
# A private PulseAudio server with one null sink, for hearing the program on a real
# sound server. Its sink's monitor holds exactly the samples that clients sent, so a
# recording of it shows where each sound began, and the exact zeros the server
# plays in place of a client that was late (an underrun).
#
#   SoundServer.sh start DIR       starts the server in DIR and prints the exports
#                                  (XDG_RUNTIME_DIR, PULSE_SERVER, SDL_AUDIODRIVER)
#   SoundServer.sh record DIR OUT  records the monitor, float32le stereo 44100 Hz,
#                                  into OUT until it is sent SIGTERM
#   SoundServer.sh kill DIR        kills the server at once (SIGKILL); returns once it is gone
#   SoundServer.sh pause DIR       stops the server (SIGSTOP): it holds its clients and answers
#                                  none of them, as a hung server does
#   SoundServer.sh resume DIR      lets a paused server go on (SIGCONT)
#   SoundServer.sh stop DIR        ends the server
#
# DIR must be short: a unix socket's path holds at most 107 bytes. Needs chrt (util-linux),
# pulseaudio and pulseaudio-utils.
set -euo pipefail
cmd=${1:?start|record|kill|pause|resume|stop}
dir=$(cd "${2:?folder}" && pwd)
[ ${#dir} -le 90 ] || { echo "SoundServer.sh: folder path too long for a socket: $dir" >&2; exit 2; }
export XDG_RUNTIME_DIR=$dir/rt PULSE_SERVER=unix:$dir/rt/pulse.sock
fail() { echo "SoundServer.sh: $*" >&2; exit 1; }
source "$(dirname "$0")/Await.sh"
case $cmd in
start)
  mkdir -p "$dir/rt"
  chmod 700 "$dir/rt"
  cat >"$dir/server.pa" <<PA
load-module module-native-protocol-unix socket=$dir/rt/pulse.sock auth-anonymous=1
load-module module-null-sink sink_name=box rate=44100 channels=2 format=float32le
set-default-sink box
PA
  # The server and the recorder run at real-time priority, as a desktop's sound
  # server does, so that a busy machine delays neither of them: an underrun then
  # says that the program itself was late.
  setsid chrt -r 20 pulseaudio -n -F "$dir/server.pa" --daemonize=no --exit-idle-time=-1 \
    --use-pid-file=no --log-target=file:"$dir/server.log" </dev/null >/dev/null 2>&1 &
  echo $! >"$dir/server.pid"
  await 60 "no server; see $dir/server.log" quietly pactl info
  # The server lowers its own main thread again at start-up; it carries the
  # clients' data, so all of its threads are made real-time once it is up.
  chrt -a -r -p 20 "$(cat "$dir/server.pid")" >/dev/null 2>&1 || true
  echo "export XDG_RUNTIME_DIR=$XDG_RUNTIME_DIR PULSE_SERVER=$PULSE_SERVER SDL_AUDIODRIVER=pulseaudio"
  ;;
record)
  exec chrt -r 20 parec -d box.monitor --raw --format=float32le --rate=44100 --channels=2 \
    --latency-msec=20 --process-time-msec=10 >"${3:?OUT}"
  ;;
kill)
  [ -f "$dir/server.pid" ] || fail "no server in $dir"
  pid=$(cat "$dir/server.pid")
  rm -f "$dir/server.pid"
  kill -KILL "$pid" 2>/dev/null || true
  await 60 "the server's process $pid did not end" eval "! kill -0 $pid 2>/dev/null"
  ;;
pause | resume)
  [ -f "$dir/server.pid" ] || fail "no server in $dir"
  if [ "$cmd" = pause ]; then signal=STOP; else signal=CONT; fi
  kill -"$signal" "$(cat "$dir/server.pid")"
  ;;
stop)
  if [ -f "$dir/server.pid" ]; then
    pid=$(cat "$dir/server.pid")
    # A paused server would never see the SIGTERM.
    kill -CONT "$pid" 2>/dev/null || true
    kill "$pid" 2>/dev/null || true
    rm -f "$dir/server.pid"
  fi
  ;;
*)
  echo "usage: SoundServer.sh start|record|kill|pause|resume|stop DIR [OUT]" >&2
  exit 2
  ;;
esac
