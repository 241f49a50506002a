#!/usr/bin/env python3
"""The X11 and recording half of the e2e harness (tests/e2e/Harness.sh calls it).

    Harness.py press GAP KEY...          presses each key through XTEST (held 20 ms, then
                                         GAP s before the next; KEY:S gives that key a gap
                                         of S s) and prints each key-down's moment,
                                         CLOCK_MONOTONIC in ms, once the X server has it;
                                         +S among the keys pauses S s
    Harness.py faces WINDOW FOLDER OUT   watches the window's buttons and appends a line
                                         "BUTTON FACE" to OUT whenever one shows another face
                                         (up, down, disabled; the Rec button also lit and
                                         unlit; "?" for none of them, as while a dialog lies
                                         over it); FOLDER holds the faces (NAME_FACE.rgb)
    Harness.py focus                     prints the window that has the X input focus
    Harness.py tail-silent FILE MS       exits 0 when the last MS ms of a recording (float32
                                         stereo 44100 Hz) are exact zeros
    Harness.py sounded FILE MS           exits 0 when at least MS ms of a recording sound

Needs DISPLAY for the X commands; only libX11 and libXtst, through ctypes.
"""
import ctypes
import os
import struct
import sys
import time

RATE = 44100
FRAME = 8  # float32 stereo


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
        self.x11.XGetInputFocus.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_ulong),
                                            ctypes.POINTER(ctypes.c_int)]

    def focus(self):
        window, revert = ctypes.c_ulong(), ctypes.c_int()
        self.x11.XGetInputFocus(self.display, ctypes.byref(window), ctypes.byref(revert))
        return window.value

    def pixels(self, window, x, y, w, h):
        """The rectangle's pixels as bytes of (blue, green, red), or None."""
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
        out = bytearray()
        for r in range(h):
            line = raw[r * row:r * row + 4 * w]
            out += bytes(b for i in range(0, len(line), 4) for b in line[i:i + 3])
        return bytes(out)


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


def press(gap, tokens):
    keys = Keys()
    for token in tokens:
        if token.startswith('+'):
            time.sleep(float(token[1:]))  # a rest in the take's rhythm
            continue
        key, _, own = token.partition(':')
        code = keys.code(key)
        print('%.3f' % (keys.send(code, True) / 1e6), flush=True)
        # A key is held 20 ms, and the next follows GAP s later: the take's rhythm.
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
    """A face file (PBR8: RGB rows, padded) as bytes of (blue, green, red)."""
    data = open(path, 'rb').read()
    if data[:4] != b'PBR8':
        sys.exit('Harness.py: %s is no raw picture' % path)
    w, h, row = struct.unpack_from('<III', data, 4)
    out = bytearray()
    for r in range(h):
        line = data[16 + r * row:16 + r * row + 3 * w]
        for i in range(0, len(line), 3):
            red, green, blue = line[i], line[i + 1], line[i + 2]
            if (red, green, blue) == (128, 128, 0):
                red = green = blue = 0
            out += bytes((blue, green, red))
    return w, h, bytes(out)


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


def samples(path):
    data = open(path, 'rb').read()
    return memoryview(data[:len(data) // FRAME * FRAME]).cast('f')


def main():
    cmd = sys.argv[1] if len(sys.argv) > 1 else ''
    if cmd == 'press':
        press(float(sys.argv[2]), sys.argv[3:])
    elif cmd == 'faces':
        faces(int(sys.argv[2], 0), sys.argv[3], sys.argv[4])
    elif cmd == 'focus':
        print(X().focus())
    elif cmd == 'tail-silent':
        a = samples(sys.argv[2])
        n = 2 * int(float(sys.argv[3]) * RATE / 1000)
        sys.exit(0 if len(a) >= n and not any(a[len(a) - n:]) else 1)
    elif cmd == 'sounded':
        a = samples(sys.argv[2])
        frames = sum(1 for f in range(len(a) // 2) if a[2 * f] != 0.0 or a[2 * f + 1] != 0.0)
        sys.exit(0 if frames * 1000 >= float(sys.argv[3]) * RATE else 1)
    else:
        sys.exit(__doc__)


if __name__ == '__main__':
    main()
