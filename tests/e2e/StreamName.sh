#!/usr/bin/env bash
# What a volume mixer shows of the program's stream on real sound servers: the real
# program under Xvfb on a private PulseAudio server (the program's own PulseAudio
# stream, SDL's PulseAudio driver) and on a private PipeWire server (the program's
# own PipeWire stream, SDL's native PipeWire driver, SDL's PulseAudio driver through
# pipewire-pulse). The stream is named for the program (application.name PARPBOX)
# and for what it carries (media.name "Backing track and clips") on every one, with
# its role (media.role "music" as PulseAudio clients read it; SDL's PulseAudio driver
# makes its stream without properties, so there the role comes with the client's,
# from the environment the program sets for libpulse). On PipeWire the stream's
# node, as pw-dump shows it, says the same.
#
#   StreamName.sh PARPBOX [SERVERS]   (SERVERS: "pulse pulse-sdl pipewire pipewire-sdl
#   pipewire-pulse")
set -euo pipefail

program=$1 servers=${2:-pulse pulse-sdl pipewire pipewire-sdl pipewire-pulse}
here=$(cd "$(dirname "$0")" && pwd)
source "$here/Harness.sh"

start_xvfb
export QT_QPA_PLATFORM=xcb
make_app silence 3 128

# A property of the program's one stream as the server's PulseAudio side lists it.
prop() { pactl list sink-inputs | sed -n "s/^[[:space:]]*$1 = \"\(.*\)\"\$/\1/p" | head -1; }
# A property of the program's stream node as PipeWire itself holds it (pw-dump).
node_prop() {
  pw-dump | python3 -c '
import json, sys
nodes = [o["info"]["props"] for o in json.load(sys.stdin)
         if o.get("type") == "PipeWire:Interface:Node"
         and o.get("info", {}).get("props", {}).get("media.class") == "Stream/Output/Audio"]
print(nodes[0].get(sys.argv[1], "") if len(nodes) == 1 else "%d stream nodes" % len(nodes))
' "$1"
}
want() {  # what, got, wanted
  [ "$2" = "$3" ] || fail "$kind: $1 is \"$2\", not \"$3\""
}

for kind in $servers; do
  dir=$(mktemp -d /tmp/pbx.XXXXXX)
  dirs+=("$dir")
  eval "$(server_env "$kind" "$dir")"
  step "$kind"
  server_up "$kind" "$dir" || fail "$kind: the server could not be started (see $dir)"
  start_program
  await_stream 60 "$kind: no stream of the program on the server"
  [ "$(stream_count)" -eq 1 ] || fail "$kind: $(stream_count) streams on the server, not one"
  role=$(prop media.role)
  echo "application.name \"$(prop application.name)\", media.name \"$(prop media.name)\"," \
    "media.role \"$role\""
  want application.name "$(prop application.name)" PARPBOX
  want media.name "$(prop media.name)" "Backing track and clips"
  # PulseAudio's role names are lower case; pipewire-pulse gives PipeWire's so too.
  want media.role "$role" music
  case $kind in
  pulse)
    # The program's own PulseAudio stream, not SDL's driver's.
    want node.name "$(prop node.name)" PARPBOX
    ;;
  pipewire | pipewire-sdl)
    want "the node's application.name" "$(node_prop application.name)" PARPBOX
    want "the node's media.name" "$(node_prop media.name)" "Backing track and clips"
    want "the node's media.role" "$(node_prop media.role)" Music
    ;;
  esac
  stop_program
  stop_servers
done
echo PASS
