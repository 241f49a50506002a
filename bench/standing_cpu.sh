#!/usr/bin/env bash
# What a program that stands open costs: the real program under Xvfb on a private
# server (pulse: PulseAudio, pipewire: PipeWire), the window open, the track stopped,
# nothing sounding. After WAIT s (35) standing, its CPU over 15 s, in % of one core,
# and whether the server shows its stream corked (idle); then one key, and its time
# from the press to its first sample at the server's sink.
#
#   bench/standing_cpu.sh PARPBOX [pulse|pipewire] [WAIT]
set -euo pipefail

program=$1 server=${2:-pipewire} wait_s=${3:-35}
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../tests/e2e/Harness.sh"
start_xvfb
export QT_QPA_PLATFORM=xcb
start_server "$server"
make_app noise 10 48
start_program
await_stream 60
sleep "$wait_s" # standing: the time is what is measured
ticks() { awk '{print $14 + $15}' "/proc/$app/stat"; }
from=$(ticks)
sleep 15
used=$(($(ticks) - from))
hz=$(getconf CLK_TCK)
corked=no
pactl list sink-inputs | grep -q "Corked: yes" && corked=yes
echo "standing_cpu_$server: $((used * 100 / (15 * hz))).$((used * 1000 / (15 * hz) % 10)) % of one core over 15 s after ${wait_s} s standing; stream corked: $corked"
echo -n "first_key_after_standing_$server: "
KEYTOSOUND_GAP_S=0.5 python3 "$here/../tests/e2e/KeyToSound.py" 1 1000 1000
stop_program 0
