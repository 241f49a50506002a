#!/usr/bin/env python3
"""Key to sound, measured from outside: presses one clip key through XTEST at random
moments and records the sink's monitor, then finds each clip's first sample.

    KeyToSound.py PRESSES MAX_MEDIAN_MS MAX_SPREAD_MS

KEYTOSOUND_GAP_S=S spaces the presses S to S + 0.2 s apart instead of 0.25 to 0.45 s
(a gap longer than the program's idle time makes every press wake its output).

Needs DISPLAY (the program's window active), PULSE_SERVER for parec, and a null sink
"box". Each key-down request's time is CLOCK_MONOTONIC right after it is flushed to
the X server; each recorded chunk's time is CLOCK_MONOTONIC when parec handed it
over, and the sink's samples are placed on that clock by the lower edge of the chunk
times within a second of each press (a fitted slope, since the sink's clock runs off
CLOCK_MONOTONIC, and an edge of its own for each press, since that clock can step).
Prints median, p5, p95 and the largest key-to-sound, the spread p95 - p5, and how
many presses were heard; exits 1 when a press was not heard or a bound is passed.
"""
import os
import random
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from Harness import Keys  # noqa: E402

RATE = 44100
presses, max_median, max_spread = int(sys.argv[1]), float(sys.argv[2]), float(sys.argv[3])
gap = float(os.environ.get('KEYTOSOUND_GAP_S', '0'))

keys = Keys()
# "v" fires clip 32, the shortest of the bank: each press dies away before the next.
keycode = keys.code('v')

chunks = []  # (monotonic ns, total bytes so far)
data = bytearray()
parec = subprocess.Popen(['parec', '-d', 'box.monitor', '--raw', '--format=float32le',
                          '--rate=%d' % RATE, '--channels=2', '--latency-msec=1',
                          '--process-time-msec=1'], stdout=subprocess.PIPE, bufsize=0)


def capture():
    fd = parec.stdout.fileno()
    while True:
        b = os.read(fd, 1 << 16)
        if not b:
            return
        t = time.monotonic_ns()
        data.extend(b)
        chunks.append((t, len(data)))


def await_capture(what, done, limit_s=60):
    """Waits until the recording shows `done`, at most limit_s seconds."""
    give_up = time.monotonic() + limit_s
    while not done():
        if time.monotonic() > give_up or not reader.is_alive():
            sys.exit('KeyToSound.py: %s, not within %d s' % (what, limit_s))
        time.sleep(0.01)  # the poll's period


reader = threading.Thread(target=capture, daemon=True)
reader.start()
# Each press is placed on the chunk times of its own second either side: the first
# comes once the recording holds a second.
await_capture('the monitor was not recorded', lambda: len(data) >= RATE * 8)
random.seed(13)
pressed = []
for _ in range(presses):
    time.sleep(random.uniform(gap, gap + 0.2) if gap else random.uniform(0.25, 0.45))
    pressed.append(keys.send(keycode, True, sync=False))
    time.sleep(0.01)  # a press is held 10 ms
    keys.send(keycode, False, sync=False)
# ... and the last once the recording holds the second after it.
await_capture('the monitor stopped before the last press was heard',
              lambda: chunks and chunks[-1][0] >= pressed[-1] + 1e9)
parec.terminate()
parec.wait()
reader.join(2)

# The time of each sample: chunk ends (sample index, time), a fitted slope, then the
# line moved down under the earliest chunk (a late read only ever adds delay). The
# sink's clock can step against CLOCK_MONOTONIC (a virtual machine's timer woken late),
# so each press is placed on the line moved down under the chunks of its own second
# either side, not under the whole recording's.
points = [(end // 8, t) for t, end in chunks if end >= 8]
n = len(points)
mx = sum(p[0] for p in points) / n
my = sum(p[1] for p in points) / n
slope = sum((p[0] - mx) * (p[1] - my) for p in points) / sum((p[0] - mx) ** 2 for p in points)


def offset_near(t):
    near = [p[1] - slope * p[0] for p in points if abs(p[1] - t) <= 1e9]
    return min(near) if near else min(p[1] - slope * p[0] for p in points)


samples = memoryview(bytes(data[:len(data) // 8 * 8])).cast('f')
frames = len(samples) // 2
onsets = []
quiet = 0
for f in range(frames):
    if samples[2 * f] != 0.0 or samples[2 * f + 1] != 0.0:
        if quiet >= RATE // 20:  # a sound after at least 50 ms of silence
            onsets.append(f)
        quiet = 0
    else:
        quiet += 1
        if not onsets and f == 0:
            quiet = RATE  # the recording's start counts as silence

latencies = []
for t in pressed:
    offset = offset_near(t)
    after = [offset + slope * f - t for f in onsets if 0 <= offset + slope * f - t < 200e6]
    if after:
        latencies.append(min(after) / 1e6)
heard = len(latencies)
if os.environ.get('KEYTOSOUND_VERBOSE'):
    print('in order:', ' '.join('%.1f' % v for v in latencies))
if heard == 0:
    sys.exit('KeyToSound.py: no press was heard (%d onsets in %d frames)' % (len(onsets), frames))
latencies.sort()


def pct(p):
    return latencies[round(p * (len(latencies) - 1))]


median, p5, p95, largest = pct(0.5), pct(0.05), pct(0.95), latencies[-1]
print('key_to_sound: median %.1f ms, p5 %.1f ms, p95 %.1f ms, largest %.1f ms, spread p95-p5 '
      '%.1f ms, heard %d of %d presses' % (median, p5, p95, largest, p95 - p5, heard, presses))
ok = heard == presses and median <= max_median and p95 - p5 <= max_spread
sys.exit(0 if ok else 1)
