#!/usr/bin/env bash
# A private PipeWire sound server, as current Linux desktops run it: PipeWire, its
# session manager WirePlumber and pipewire-pulse (the PulseAudio protocol on
# PipeWire), on a private session bus, with one null sink "box" (float32 stereo
# 44100 Hz) as the default output. With no sound card the graph runs on PipeWire's
# own dummy driver. Programs reach it natively (SDL_AUDIODRIVER=pipewire) or
# through pipewire-pulse (SDL_AUDIODRIVER=pulseaudio).
#
#   PipeWireServer.sh start DIR   starts the bus (once) and the servers; prints the exports
#   PipeWireServer.sh kill DIR    kills the servers at once (SIGKILL), leaving the bus
#   PipeWireServer.sh stop DIR    ends the servers and the bus
#
# DIR must be short: a unix socket's path holds at most 107 bytes. Needs pipewire,
# pipewire-pulse, pipewire-bin, wireplumber, dbus and pulseaudio-utils.
set -euo pipefail
cmd=${1:?start|kill|stop}
mkdir -p "${2:?folder}"
dir=$(cd "$2" && pwd)
[ ${#dir} -le 80 ] || { echo "PipeWireServer.sh: folder path too long for a socket: $dir" >&2; exit 2; }
export XDG_RUNTIME_DIR=$dir/rt PIPEWIRE_RUNTIME_DIR=$dir/rt PULSE_RUNTIME_PATH=$dir/rt/pulse \
  DBUS_SESSION_BUS_ADDRESS=unix:path=$dir/rt/bus PULSE_SERVER=unix:$dir/rt/pulse/native
servers=(pipewire-pulse wireplumber pipewire)
fail() { echo "PipeWireServer.sh: $*" >&2; exit 1; }
source "$(dirname "$0")/Await.sh"
sink_made() {
  quietly pactl load-module module-null-sink sink_name=box rate=44100 channels=2 format=float32le
}
case $cmd in
start)
  mkdir -p "$dir/rt"
  chmod 700 "$dir/rt"
  if ! [ -S "$dir/rt/bus" ]; then
    setsid dbus-daemon --session --address="$DBUS_SESSION_BUS_ADDRESS" --nofork --nopidfile \
      >"$dir/dbus.log" 2>&1 </dev/null &
    echo $! >"$dir/dbus.pid"
    await 60 "no session bus; see $dir/dbus.log" test -S "$dir/rt/bus"
  fi
  rm -f "$dir/rt/pipewire-0" "$dir/rt/pipewire-0.lock"
  setsid pipewire >>"$dir/pipewire.log" 2>&1 </dev/null &
  echo $! >"$dir/pipewire.pid"
  await 60 "PipeWire opened no socket; see $dir/pipewire.log" test -S "$dir/rt/pipewire-0"
  setsid wireplumber >>"$dir/wireplumber.log" 2>&1 </dev/null &
  echo $! >"$dir/wireplumber.pid"
  setsid pipewire-pulse >>"$dir/pipewire-pulse.log" 2>&1 </dev/null &
  echo $! >"$dir/pipewire-pulse.pid"
  await 60 "no server came up; see the logs in $dir" quietly pactl info
  # pipewire-pulse answers before PipeWire has loaded all its modules: until then
  # making a sink can fail ("Not supported"), so it is tried until it is made.
  await 60 "the sink could not be made; see the logs in $dir" sink_made
  await 60 "the sink could not be made the default; see the logs in $dir" \
    quietly pactl set-default-sink box
  echo "export XDG_RUNTIME_DIR=$XDG_RUNTIME_DIR PIPEWIRE_RUNTIME_DIR=$PIPEWIRE_RUNTIME_DIR" \
    "PULSE_RUNTIME_PATH=$PULSE_RUNTIME_PATH DBUS_SESSION_BUS_ADDRESS=$DBUS_SESSION_BUS_ADDRESS" \
    "PULSE_SERVER=$PULSE_SERVER"
  ;;
kill | stop)
  signal=TERM
  [ "$cmd" = kill ] && signal=KILL
  for s in "${servers[@]}"; do
    [ -f "$dir/$s.pid" ] && { kill -"$signal" "$(cat "$dir/$s.pid")" 2>/dev/null || true; rm -f "$dir/$s.pid"; }
  done
  if [ "$cmd" = stop ] && [ -f "$dir/dbus.pid" ]; then
    kill "$(cat "$dir/dbus.pid")" 2>/dev/null || true
    rm -f "$dir/dbus.pid"
  fi
  ;;
*)
  echo "usage: PipeWireServer.sh start|kill|stop DIR" >&2
  exit 2
  ;;
esac
