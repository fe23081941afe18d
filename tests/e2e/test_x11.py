"""The x11 display driver under a real X server (Xvfb): window properties, mouse and keyboard
input, the picture on the screen, moving, retitling and closing; a dialog from a 16-bit
template through the window system, whose commands arrive from clicks, keys and the window
manager's close; and the fall-back to headless when there is no display or no libX11.

x11_probe shows a window through the driver and prints one line per event; x11_control is an
ordinary X client that inspects and closes windows as a window manager would; xdotool types
and clicks through XTEST; xwd takes the screenshot (saved as PNG into the test's temporary
folder, and into $OVSE_SNAPSHOT_DIR when set).
"""
import os
import queue
import shutil
import struct
import subprocess
import tempfile
import threading
import time
import unittest

from package_fixtures import XVFB, start_xvfb

BIN = os.environ.get("OVSE_BIN") or os.path.join(os.path.dirname(__file__), "..", "..", "build",
                                                 "bin")
PROBE = os.path.join(BIN, "x11_probe")
CONTROL = os.path.join(BIN, "x11_control")
XDOTOOL = shutil.which("xdotool")
XWD = shutil.which("xwd")
CONVERT = shutil.which("convert")

# Deadlines guard against a hung server or program; nothing here measures speed.
DEADLINE = 15.0

SCREEN = (1024, 768)
WINDOW = (320, 120)                      # the probe's window, centred on the screen
TITLE = "OVSE probe \u00a9"


def start_probe_display(depth=24):
    """Xvfb for the probe, once x11_control reaches it; returns (process, ":n")."""
    server, display = start_xvfb(depth, SCREEN)
    env = dict(os.environ, DISPLAY=display)
    deadline = time.monotonic() + DEADLINE
    while subprocess.run([CONTROL, "ping"], env=env).returncode != 0:
        if time.monotonic() > deadline:
            server.kill()
            server.wait()
            raise RuntimeError("Xvfb does not answer on " + display)
        time.sleep(0.05)
    return server, display


class Probe:
    """x11_probe as a process whose output lines arrive in a queue."""

    def __init__(self, env, *args):
        self.process = subprocess.Popen([PROBE, *args], env=env, stdin=subprocess.DEVNULL,
                                        stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                        text=True, encoding="utf-8", errors="replace")
        self.lines = queue.Queue()
        self.seen = []
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.process.stdout:
            self.lines.put(line.rstrip("\n"))
        self.lines.put(None)

    def expect(self, wanted):
        """Waits for the next line that starts with `wanted`, passing over others."""
        deadline = time.monotonic() + DEADLINE
        while True:
            try:
                line = self.lines.get(timeout=max(0.0, deadline - time.monotonic()))
            except queue.Empty:
                line = None
            if line is None:
                raise AssertionError("no line %r; output so far:\n%s"
                                     % (wanted, "\n".join(self.seen)))
            self.seen.append(line)
            if line.startswith(wanted):
                return line

    def stop(self):
        if self.process.poll() is None:
            self.process.kill()
        self.process.wait()
        self.process.stdout.close()


def read_xwd(path):
    """The screen from an xwd file: (width, height, pixel(x, y) -> (r, g, b))."""
    with open(path, "rb") as f:
        data = f.read()
    fields = struct.unpack(">25I", data[:100])
    header_size, width, height = fields[0], fields[4], fields[5]
    byte_order, bits_per_pixel, bytes_per_line = fields[7], fields[11], fields[12]
    ncolors = fields[19]
    assert bits_per_pixel == 32, bits_per_pixel
    offset = header_size + ncolors * 12

    def pixel(x, y):
        at = offset + y * bytes_per_line + x * 4
        value = struct.unpack("<I" if byte_order == 0 else ">I", data[at:at + 4])[0]
        return (value >> 16) & 255, (value >> 8) & 255, value & 255

    return width, height, pixel


def screenshot(env, path):
    with open(path, "wb") as out:
        subprocess.run([XWD, "-root", "-silent"], env=env, stdout=out, check=True,
                       timeout=DEADLINE)
    return read_xwd(path)


def save_png(xwd_path, crop, name, tmp):
    """Saves the cropped screenshot as PNG in tmp, and in $OVSE_SNAPSHOT_DIR when set."""
    if not CONVERT:
        return
    png = os.path.join(tmp, name)
    subprocess.run([CONVERT, "xwd:" + xwd_path, "-crop", "%dx%d+%d+%d" % crop, "+repage", png],
                   check=True, timeout=DEADLINE)
    snapshots = os.environ.get("OVSE_SNAPSHOT_DIR")
    if snapshots:
        shutil.copy(png, os.path.join(snapshots, name))


def event(kind, x=None, y=None, key=None, text=None, mods=None):
    """The start of the probe's line for an event."""
    line = "event %s window 1" % kind
    if x is None:
        return line
    line += " x %d y %d" % (x, y)
    if key is None:
        return line
    return line + " key 0x%02X text 0x%02X mods %d" % (key, text, mods)


@unittest.skipUnless(XVFB and XDOTOOL, "Xvfb and xdotool are needed (scripts/setup installs them)")
class X11DriverTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server, cls.display = start_probe_display()
        cls.env = dict(os.environ, DISPLAY=cls.display)
        cls.env.pop("OVSE_X11_LIBRARY", None)

    @classmethod
    def tearDownClass(cls):
        cls.server.kill()
        cls.server.wait()

    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="ovse-x11-")
        self.addCleanup(shutil.rmtree, self.tmp, ignore_errors=True)

    def run_tool(self, *args):
        result = subprocess.run(list(args), env=self.env, stdin=subprocess.DEVNULL,
                                capture_output=True, text=True, timeout=DEADLINE)
        self.assertEqual(result.returncode, 0, "%s: %s%s" % (args, result.stdout, result.stderr))
        return result.stdout

    def inspect(self, title):
        """The window's properties, or None when no window has that title."""
        result = subprocess.run([CONTROL, "inspect", title], env=self.env, capture_output=True,
                                text=True, timeout=DEADLINE)
        if result.returncode == 1 and result.stdout == "not found\n":
            return None
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        return dict(line.split(" ", 1) for line in result.stdout.splitlines())

    def assertWindowGone(self, title):
        """The server drops a client's windows once it has seen the client go, which may be a
        moment after the process has ended."""
        deadline = time.monotonic() + DEADLINE
        while self.inspect(title) is not None:
            self.assertLess(time.monotonic(), deadline, "window %r still shown" % title)
            time.sleep(0.05)

    def show_probe(self):
        probe = Probe(self.env, "window", TITLE)
        self.addCleanup(probe.stop)
        self.assertEqual(probe.expect("driver"), "driver x11 can-ask 1")
        self.assertEqual(probe.expect("screen"), "screen %d %d" % SCREEN)
        probe.expect("ready")
        return probe

    def test_window_is_centred_fixed_size_and_titled(self):
        self.show_probe()
        left, top = (SCREEN[0] - WINDOW[0]) // 2, (SCREEN[1] - WINDOW[1]) // 2
        props = self.inspect(TITLE)
        self.assertEqual(props["WM_NAME"], TITLE)
        self.assertEqual(props["WM_NAME_TYPE"], "UTF8_STRING")
        self.assertEqual(props["_NET_WM_NAME"], TITLE)
        self.assertEqual(props["geometry"], "%d %d %d %d" % (left, top, *WINDOW))
        self.assertEqual(props["min_size"], "%d %d" % WINDOW)
        self.assertEqual(props["max_size"], "%d %d" % WINDOW)
        self.assertEqual(props["position_hint"], "1")
        self.assertEqual(props["delete_window"], "1")
        self.assertEqual(props["decorations"], "0")  # the window system draws its own caption
        self.assertEqual(props["mapped"], "1")
        self.assertNotIn("transient_for", props)  # the first window has no owner

    def test_later_windows_belong_to_the_first(self):
        probe = self.show_probe()
        self.run_tool(XDOTOOL, "key", "n")
        self.assertEqual(probe.expect("second"), "second 2")
        self.assertEqual(self.inspect("Second")["transient_for"], TITLE)
        self.run_tool(XDOTOOL, "key", "d")
        probe.expect("second closed")
        self.assertWindowGone("Second")
        self.assertEqual(self.inspect(TITLE)["mapped"], "1")

    def test_mouse_clicks_and_double_clicks(self):
        probe = self.show_probe()
        left, top = (SCREEN[0] - WINDOW[0]) // 2, (SCREEN[1] - WINDOW[1]) // 2
        self.run_tool(XDOTOOL, "mousemove", str(left + 28), str(top + 26), "click", "1")
        probe.expect(event("ButtonDown", 28, 26))
        probe.expect(event("ButtonUp", 28, 26))
        # Somewhere else (so not a double click with the first), twice in quick succession.
        self.run_tool(XDOTOOL, "mousemove", str(left + 200), str(top + 60),
                      "click", "--repeat", "2", "--delay", "40", "1")
        for kind in ("ButtonDown", "ButtonUp", "ButtonDoubleClick", "ButtonUp"):
            line = probe.expect("event Button")
            self.assertTrue(line.startswith(event(kind, 200, 60)), line)
        # A third press right after the double click starts over.
        self.run_tool(XDOTOOL, "click", "1")
        self.assertTrue(probe.expect("event Button").startswith(event("ButtonDown", 200, 60)))
        self.assertTrue(probe.expect("event Button").startswith(event("ButtonUp", 200, 60)))
        # The right button is not the window system's business: nothing comes of it.
        before = len(probe.seen)
        self.run_tool(XDOTOOL, "click", "3", "mousemove", str(left + 5), str(top + 5))
        probe.expect(event("MouseMove", 5, 5))
        self.assertEqual([l for l in probe.seen[before:] if l.startswith("event Button")], [])

    def test_keys_give_virtual_keys_text_and_modifiers(self):
        probe = self.show_probe()
        # (xdotool key name, virtual-key code, Latin-1 text, modifiers)
        cases = [
            ("Return", 0x0D, 0x0D, 0),
            ("Escape", 0x1B, 0x1B, 0),
            ("Tab", 0x09, 0x09, 0),
            ("BackSpace", 0x08, 0x08, 0),
            ("space", 0x20, 0x20, 0),
            ("Left", 0x25, 0, 0),
            ("Down", 0x28, 0, 0),
            ("a", ord("A"), ord("a"), 0),
            ("shift+b", ord("B"), ord("B"), 1),
            ("ctrl+c", ord("C"), 0x03, 2),
            ("alt+s", ord("S"), ord("s"), 4),
            ("7", ord("7"), ord("7"), 0),
            ("adiaeresis", 0, 0xE4, 0),
            ("copyright", 0, 0xA9, 0),
        ]
        for name, key, text, mods in cases:
            with self.subTest(key=name):
                self.run_tool(XDOTOOL, "key", name)
                while True:  # the modifier keys' own presses come first
                    line = probe.expect("event KeyDown")
                    if not any(" key 0x%02X " % m in line for m in (0x10, 0x11, 0x12)):
                        break
                self.assertEqual(line, "event KeyDown window 1 x 0 y 0 key 0x%02X text 0x%02X "
                                 "mods %d" % (key, text, mods))
        # A release carries the key but types nothing.
        self.run_tool(XDOTOOL, "keydown", "x")
        probe.expect(event("KeyDown") + " x 0 y 0 key 0x58 text 0x78")
        self.run_tool(XDOTOOL, "keyup", "x")
        probe.expect(event("KeyUp") + " x 0 y 0 key 0x58 text 0x00")

    @unittest.skipUnless(XWD, "xwd (x11-apps) takes the screenshot")
    def test_canvas_shows_on_screen(self):
        self.show_probe()
        left, top = (SCREEN[0] - WINDOW[0]) // 2, (SCREEN[1] - WINDOW[1]) // 2
        shot = os.path.join(self.tmp, "screen.xwd")
        width, height, pixel = screenshot(self.env, shot)
        self.assertEqual((width, height), SCREEN)
        # The probe's red marker at (10..60, 90..110) and its grey paper, where it put them.
        for x, y in ((10, 90), (59, 109), (35, 100)):
            self.assertEqual(pixel(left + x, top + y), (255, 0, 0), (x, y))
        for x, y in ((0, 0), (319, 119), (9, 95), (60, 95), (300, 100)):
            self.assertEqual(pixel(left + x, top + y), (0xC0, 0xC0, 0xC0), (x, y))
        self.assertNotEqual(pixel(left - 1, top + 100), (0xC0, 0xC0, 0xC0))  # outside
        # Text in three lines: dark ink in each band, every pixel on the grey-black scale.
        for band in ((8, 21), (28, 41), (50, 61)):
            ink = [pixel(left + x, top + y) for y in range(*band) for x in range(8, 200)]
            dark = [p for p in ink if p[0] < 0x60]
            self.assertGreater(len(dark), 40, band)
            self.assertTrue(all(p[0] == p[1] == p[2] and p[0] <= 0xC0 for p in ink), band)
        save_png(shot, (*WINDOW, left, top), "x11-window.png", self.tmp)

    def test_move_retitle_and_close(self):
        probe = self.show_probe()
        self.run_tool(XDOTOOL, "key", "m")
        probe.expect("moved")
        self.assertWindowGone(TITLE)
        props = self.inspect("Moved \u00a9")
        self.assertEqual(props["geometry"], "40 50 %d %d" % WINDOW)
        self.assertEqual(props["WM_NAME"], "Moved \u00a9")
        self.run_tool(CONTROL, "close", "Moved \u00a9")
        probe.expect(event("Close"))
        probe.expect("closed")
        self.assertEqual(probe.process.wait(timeout=DEADLINE), 0)
        self.assertWindowGone("Moved \u00a9")

    def test_falls_back_to_headless(self):
        # A display whose pixels are not 32-bit 0x00RRGGBB words cannot show the canvas as is.
        shallow, shallow_display = start_probe_display(depth=16)
        self.addCleanup(shallow.wait)
        self.addCleanup(shallow.kill)
        missing = os.path.join(self.tmp, "no-such-libX11.so.6")
        cases = [
            ("DISPLAY unset", {"DISPLAY": None}),
            ("no server on the display", {"DISPLAY": ":" + str(int(self.display[1:]) + 1000)}),
            ("libX11 missing", {"OVSE_X11_LIBRARY": missing}),
            ("a library without Xlib's functions", {"OVSE_X11_LIBRARY": "libc.so.6"}),
            ("a 16-bit display", {"DISPLAY": shallow_display}),
        ]
        for name, change in cases:
            with self.subTest(name):
                env = dict(self.env)
                for key, value in change.items():
                    if value is None:
                        env.pop(key, None)
                    else:
                        env[key] = value
                result = subprocess.run([PROBE, "window"], env=env, stdin=subprocess.DEVNULL,
                                        capture_output=True, text=True, timeout=DEADLINE)
                self.assertEqual((result.returncode, result.stdout), (0, "driver headless\n"),
                                 result.stderr)
        # The variable naming the real library opens the display as usual.
        probe = Probe(dict(self.env, OVSE_X11_LIBRARY="libX11.so.6"), "window", "named library")
        self.addCleanup(probe.stop)
        self.assertEqual(probe.expect("driver"), "driver x11 can-ask 1")
        probe.expect("ready")
        self.run_tool(CONTROL, "close", "named library")
        probe.expect("closed")

    # ---- A dialog through the window system --------------------------------------------

    def show_dialog(self, env=None):
        probe = Probe(dict(env or self.env, OVSE_UI="x11"), "dialog")
        self.addCleanup(probe.stop)
        self.assertEqual(probe.expect("driver"), "driver x11")
        rects = {}
        for name in ("dialog", "button 1", "button 2", "button 112", "status"):
            line = probe.expect(name + " ")
            rects[name] = [int(v) for v in line[len(name) + 1:].split()]
        probe.expect("painted")
        return probe, rects

    def click(self, rect):
        left, top, right, bottom = rect
        self.run_tool(XDOTOOL, "mousemove", str((left + right) // 2), str((top + bottom) // 2),
                      "click", "1")

    def test_dialog_commands_arrive_from_clicks_and_keys(self):
        probe, rects = self.show_dialog()
        left, top, right, bottom = rects["dialog"]
        # A dialog of 271 x 70 dialog units in the 6 x 13 pixel font, plus its frame, centred.
        self.assertEqual(left, (SCREEN[0] - (right - left)) // 2)
        self.assertEqual(top, (SCREEN[1] - (bottom - top)) // 2)
        self.assertTrue(400 <= right - left <= 420 and 114 <= bottom - top <= 145, rects["dialog"])
        props = self.inspect("OVSE dialog \u00a9")
        self.assertEqual(props["geometry"], "%d %d %d %d" % (left, top, right - left, bottom - top))
        self.assertEqual(props["min_size"], props["max_size"])

        self.click(rects["button 1"])
        self.assertEqual(probe.expect("command"), "command 1")
        self.run_tool(XDOTOOL, "key", "Return")          # the focused default button
        self.assertEqual(probe.expect("command"), "command 1")
        self.run_tool(XDOTOOL, "key", "alt+a")           # the "&About" mnemonic
        self.assertEqual(probe.expect("command"), "command 112")
        self.click(rects["button 112"])
        self.assertEqual(probe.expect("command"), "command 112")

        if XWD:  # the status line shows what the click wrote, on the screen
            shot = os.path.join(self.tmp, "dialog.xwd")
            s_left, s_top, s_right, s_bottom = rects["status"]
            deadline = time.monotonic() + DEADLINE
            while True:
                _, _, pixel = screenshot(self.env, shot)
                dark = sum(1 for y in range(s_top, s_bottom) for x in range(s_left, s_right)
                           if pixel(x, y)[0] < 0x60)
                if dark > 20 or time.monotonic() > deadline:
                    break
                time.sleep(0.05)
            self.assertGreater(dark, 20)
            save_png(shot, (right - left, bottom - top, left, top), "x11-dialog.png", self.tmp)

        self.run_tool(XDOTOOL, "key", "Escape")
        self.assertEqual(probe.expect("command"), "command 2")
        probe.expect("ended 2")
        self.assertEqual(probe.process.wait(timeout=DEADLINE), 0)

    def test_dialog_ends_on_cancel_and_on_the_window_managers_close(self):
        for how in ("Cancel", "close"):
            with self.subTest(how):
                probe, rects = self.show_dialog()
                if how == "Cancel":
                    self.click(rects["button 2"])
                else:
                    self.run_tool(CONTROL, "close", "OVSE dialog \u00a9")
                self.assertEqual(probe.expect("command"), "command 2")
                probe.expect("ended 2")
                self.assertEqual(probe.process.wait(timeout=DEADLINE), 0)
                self.assertWindowGone("OVSE dialog \u00a9")

    def test_window_system_falls_back_to_headless(self):
        for name, env in (("DISPLAY unset", {k: v for k, v in self.env.items() if k != "DISPLAY"}),
                          ("libX11 missing", dict(self.env, OVSE_X11_LIBRARY="no-such-libX11.so"))):
            with self.subTest(name):
                result = subprocess.run([PROBE, "dialog"], env=dict(env, OVSE_UI="x11"),
                                        stdin=subprocess.DEVNULL, capture_output=True,
                                        text=True, timeout=DEADLINE)
                self.assertEqual((result.returncode, result.stdout), (0, "driver headless\n"),
                                 result.stderr)


@unittest.skipUnless(shutil.which("readelf"), "readelf (binutils) reads the stub's dependencies")
class StubLinksNoXLibrary(unittest.TestCase):
    def test_stub_needs_only_the_c_library(self):
        # libX11 is opened at run time, so that the stub starts where it is missing.
        for program in ("ovse-stub", "x11_probe"):
            with self.subTest(program):
                out = subprocess.run(["readelf", "-d", os.path.join(BIN, program)],
                                     capture_output=True, text=True, check=True).stdout
                needed = [line.split("[", 1)[1].rstrip("]") for line in out.splitlines()
                          if "(NEEDED)" in line]
                self.assertTrue(needed, out)
                self.assertFalse([n for n in needed if n.startswith(("libX11", "libxcb"))], needed)
                if program == "ovse-stub":
                    self.assertLessEqual(set(needed), {"libc.so.6", "libdl.so.2", "libpthread.so.0"}, needed)


if __name__ == "__main__":
    unittest.main()
