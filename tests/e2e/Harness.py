#!/usr/bin/env python3
"""The X11 half of the e2e harness (tests/e2e/Harness.sh calls it).

    Harness.py press WINDOW GAP KEY...   presses each key through XTEST (held 20 ms, then
                                         GAP s before the next; KEY:S gives that key a gap
                                         of S s) and prints each key-down's moment as it
                                         reached WINDOW: the X server's time, in ms of
                                         CLOCK_MONOTONIC; fails when a key does not reach it
    Harness.py faces WINDOW FOLDER OUT   watches the window's buttons and appends a line
                                         "BUTTON FACE" to OUT whenever one shows another face
                                         (up, down, disabled; the Rec button also lit and
                                         unlit; "?" for none of them, as while a dialog lies
                                         over it); FOLDER holds the faces (NAME_FACE.rgb)

Needs DISPLAY; only libX11 and libXtst, through ctypes.
"""
import ctypes
import os
import struct
import sys
import time


class X:
    """The few Xlib calls the harness needs."""

    def __init__(self):
        self.x11 = ctypes.CDLL('libX11.so.6')
        self.x11.XOpenDisplay.restype = ctypes.c_void_p
        self.x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.display = self.x11.XOpenDisplay(None)
        if not self.display:
            sys.exit('Harness.py: no X display')
        # A window that goes while it is watched must not end this process: X errors
        # are noted and the call's result is dropped.
        self.errors = 0
        handler_type = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)

        def on_error(_display, _event):
            self.errors += 1
            return 0

        self._handler = handler_type(on_error)
        self.x11.XSetErrorHandler(self._handler)
        self.x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        self.x11.XGetImage.restype = ctypes.c_void_p
        self.x11.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                                       ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
        self.x11.XDestroyImage.argtypes = [ctypes.c_void_p]

    def pixels(self, window, x, y, w, h):
        """The rectangle's pixels as their blue, green and red bytes, or None."""
        before = self.errors
        image = self.x11.XGetImage(self.display, window, x, y, w, h, 0xFFFFFFFF, 2)  # ZPixmap
        self.x11.XSync(self.display, 0)
        if not image or self.errors != before:
            return None
        # XImage: width, height, xoffset, format (ints), data (char *), byte_order,
        # bitmap_unit, bitmap_bit_order, bitmap_pad, depth, bytes_per_line, bits_per_pixel.
        head = ctypes.string_at(image, 64)
        data_ptr = struct.unpack_from('P', head, 16)[0]
        depth, row, bpp = struct.unpack_from('iii', head, 40)
        raw = ctypes.string_at(data_ptr, row * h) if data_ptr else b''
        self.x11.XDestroyImage(image)
        if depth != 24 or bpp != 32 or not raw:
            return None
        if row != 4 * w:
            raw = b''.join(raw[r * row:r * row + 4 * w] for r in range(h))
        return raw[0::4], raw[1::4], raw[2::4]


class Keys:
    """Key presses through XTEST, as a keyboard makes them."""

    def __init__(self, x=None):
        self.x = x or X()
        self.xtst = ctypes.CDLL('libXtst.so.6')
        self.x.x11.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        self.x.x11.XStringToKeysym.restype = ctypes.c_ulong
        self.x.x11.XStringToKeysym.argtypes = [ctypes.c_char_p]
        self.x.x11.XFlush.argtypes = [ctypes.c_void_p]
        self.xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int,
                                                ctypes.c_ulong]

    def code(self, key):
        return self.x.x11.XKeysymToKeycode(self.x.display, self.x.x11.XStringToKeysym(key.encode()))

    def send(self, code, down, sync=True):
        """A key-down or key-up, then CLOCK_MONOTONIC in ns once the X server has it
        (sync) or once it has been sent (not sync)."""
        self.xtst.XTestFakeKeyEvent(self.x.display, code, 1 if down else 0, 0)
        if sync:
            self.x.x11.XSync(self.x.display, 0)
        else:
            self.x.x11.XFlush(self.x.display)
        return time.monotonic_ns()


    def watch(self, window):
        """Has the key-downs that reach `window` told to this client as well."""
        self.x.x11.XSelectInput.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_long]
        self.x.x11.XPending.argtypes = [ctypes.c_void_p]
        self.x.x11.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.c_void_p]
        self.x.x11.XSelectInput(self.x.display, window, 1)  # KeyPressMask
        self.x.x11.XSync(self.x.display, 0)

    def arrived(self, code, limit_s=30):
        """The X server's time (ms) of the next key-down of `code` at the watched window."""
        event = ctypes.create_string_buffer(192)  # an XEvent
        give_up = time.monotonic() + limit_s
        while time.monotonic() < give_up:
            while self.x.x11.XPending(self.x.display):
                self.x.x11.XNextEvent(self.x.display, event)
                # XKeyEvent: type, then (64-bit) serial, send_event, display, window,
                # root, subwindow, time at byte 56, ..., keycode at byte 84.
                kind, = struct.unpack_from('i', event.raw, 0)
                at, = struct.unpack_from('L', event.raw, 56)
                got, = struct.unpack_from('I', event.raw, 84)
                if kind == 2 and got == code:
                    return at
            time.sleep(0.005)  # the poll's period
        sys.exit('Harness.py: a key did not reach the window within %d s' % limit_s)


def press(window, gap, tokens):
    keys = Keys()
    keys.watch(window)
    for token in tokens:
        key, _, own = token.partition(':')
        code = keys.code(key)
        keys.send(code, True)
        # The key's moment as the window has it: the X server's time of the event, in
        # ms of CLOCK_MONOTONIC (what the program places the key's clip by), known only
        # once the key has reached the window.
        print(keys.arrived(code), flush=True)
        # A key is held 20 ms, and the next follows GAP s after it: the take's rhythm.
        time.sleep(0.02)
        keys.send(code, False)
        time.sleep(float(own) if own else gap)


# The buttons of the main window: left, top, faces (a button is its face inside a
# one-pixel black outline; the face's olive pixels show the black beneath).
BUTTONS = {
    'close': (280, 8, ['up', 'down']),
    'stop': (16, 178, ['up', 'down']),
    'play': (64, 178, ['up', 'down', 'disabled']),
    'rec': (144, 178, ['up', 'down', 'disabled', 'lit', 'unlit']),
    'open': (192, 178, ['up', 'down', 'disabled']),
}


def read_face(path):
    """A face file (PBR8: RGB rows, padded) as it shows: its blue, green and red bytes."""
    data = open(path, 'rb').read()
    if data[:4] != b'PBR8':
        sys.exit('Harness.py: %s is no raw picture' % path)
    w, h, row = struct.unpack_from('<III', data, 4)
    pixels = b''.join(data[16 + r * row:16 + r * row + 3 * w] for r in range(h))
    rgb = [bytearray(pixels[i::3]) for i in range(3)]
    for i in range(w * h):
        if (rgb[0][i], rgb[1][i], rgb[2][i]) == (128, 128, 0):
            rgb[0][i] = rgb[1][i] = rgb[2][i] = 0
    return w, h, (bytes(rgb[2]), bytes(rgb[1]), bytes(rgb[0]))


def faces(window, folder, out):
    x = X()
    looks = {}
    for name, (left, top, names) in BUTTONS.items():
        known = []
        for face in names:
            file = 'rec_%s' % face if face in ('lit', 'unlit') else '%s_%s' % (name, face)
            w, h, pixels = read_face(os.path.join(folder, file + '.rgb'))
            known.append((face, pixels))
        looks[name] = (left + 1, top + 1, w, h, known)
    shown = {}
    with open(out, 'a') as log:
        while True:
            for name, (left, top, w, h, known) in looks.items():
                got = x.pixels(window, left, top, w, h)
                if got is None and x.errors:
                    return  # the window is gone
                face = next((f for f, pixels in known if pixels == got), '?')
                if shown.get(name) != face:
                    shown[name] = face
                    log.write('%s %s\n' % (name, face))
                    log.flush()
            time.sleep(0.02)  # the poll's period, not a wait for the program


def main():
    cmd = sys.argv[1] if len(sys.argv) > 1 else ''
    if cmd == 'press':
        press(int(sys.argv[2], 0), float(sys.argv[3]), sys.argv[4:])
    elif cmd == 'faces':
        faces(int(sys.argv[2], 0), sys.argv[3], sys.argv[4])
    else:
        sys.exit(__doc__)


if __name__ == '__main__':
    main()
