"""Icons and the display's scale on a real X server (Xvfb): a standard .ico (16, 32, 48 and 256
pixels, the 256 one PNG) is built into the resource block, and the dialog draws the image of
its scale: 32 pixels at 96 dpi, 64 at 192 dpi (from the 256-pixel image, scaled down by the
builder); the 2x dialog is exactly twice the 1x one. The scale comes from the resource
manager's Xft.dpi (set with xrdb -merge, as desktops do), else from the screen's physical size
(Xvfb -dpi)."""
import os
import shutil
import subprocess
import time
import unittest

import struct

import icon_fixtures
from package_fixtures import XVFB, TempDirCase, make_tree, read_header, run_ovse, start_xvfb
from test_x11 import DEADLINE, XWD, read_xwd, save_png

XDOTOOL = shutil.which("xdotool")
XRDB = shutil.which("xrdb")
TITLE = "Orvane Self-Extractor [icons.run]"
FACE = (192, 192, 192)

# The 1x dialog: 271 x 70 dialog units of the 6 x 13 font, with its 3-pixel frame and
# 18-pixel caption; the icon control at 6, 6 units: (9, 9) pixels into the client area.
DIALOG_1X = (412, 137)
ICON_AT_1X = (3 + 9, 3 + 18 + 9)


class IconFiles(TempDirCase):
    """What ovse build makes of icon files, without a display."""

    def setUp(self):
        super().setUp()
        make_tree(self.path("in"), {"setup.sh": b"true\n"})

    def write(self, name, data):
        with open(self.path(name), "wb") as f:
            f.write(data)
        return self.path(name)

    def test_standard_icons_go_to_the_resource_block(self):
        single = icon_fixtures.single_32_icon()
        self.assertEqual(len(single), 4286)
        for name, data in (("single.ico", single), ("standard.ico", icon_fixtures.standard_icon())):
            with self.subTest(name):
                package = self.build(self.path("in"), "--command", "sh setup.sh",
                                     "--icon", self.write(name, data), name=name + ".run")
                info = run_ovse("info", package, check=True).stdout
                self.assertIn("icon", info)
                self.assertIn("(4096 decoded)", info)    # 32 x 32 words
                self.assertIn("(16384 decoded)", info)   # 64 x 64 words
                self.assertNotIn("icon:", info, "the configuration block carries no icon")

    def test_a_damaged_icon_is_refused_naming_the_image(self):
        good = icon_fixtures.standard_icon()
        cases = {
            "an image past the file's end": (good[:-10], "image 4"),
            "a PNG that libpng refuses": (good[:good.rfind(b"IDAT") + 8] + b"\0" * 16, "image 4"),
            "an image's size unlike its directory's": (good[:6] + bytes([20]) + good[7:], "image 1"),
        }
        for what, (data, named) in cases.items():
            with self.subTest(what):
                out = self.path("bad.run")
                proc = run_ovse("build", self.path("in"), "-o", out, "--icon", self.write("bad.ico", data))
                self.assertEqual(proc.returncode, 1, proc.stderr)
                self.assertIn(named, proc.stderr)
                self.assertFalse(os.path.exists(out))


@unittest.skipUnless(XVFB and XDOTOOL and XWD, "Xvfb, xdotool and xwd are needed (scripts/setup)")
class IconsAtEachScale(TempDirCase):
    def setUp(self):
        super().setUp()
        make_tree(self.path("in"), {"setup.sh": b"true\n"})
        with open(self.path("standard.ico"), "wb") as f:
            f.write(icon_fixtures.standard_icon())
        self.package = self.build(self.path("in"), "--command", "sh setup.sh",
                                  "--icon", self.path("standard.ico"), name="icons.run")

    def server(self, *arguments):
        server, display = start_xvfb(24, (1600, 1000), *arguments)
        self.addCleanup(lambda: (server.kill(), server.wait()))
        return dict(os.environ, DISPLAY=display, OVSE_UI="x11")

    def show(self, env):
        """Starts the package; waits for its dialog; returns (x, y, width, height, pixel)."""
        proc = subprocess.Popen([self.package], env=env, stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(lambda: proc.poll() is None and (proc.kill(), proc.wait()))
        deadline = time.monotonic() + DEADLINE
        while True:
            found = subprocess.run([XDOTOOL, "search", "--onlyvisible", "--name", r"^Orvane"],
                                   env=env, capture_output=True, text=True).stdout.split()
            if found:
                break
            self.assertIsNone(proc.poll(), "the package ended without a dialog")
            self.assertLess(time.monotonic(), deadline, "no dialog")
            time.sleep(0.05)
        geometry = subprocess.run([XDOTOOL, "getwindowgeometry", "--shell", found[0]], env=env,
                                  capture_output=True, text=True, check=True).stdout
        g = dict(line.split("=", 1) for line in geometry.split())
        time.sleep(0.3)  # the first paint
        shot = self.path("screen.xwd")
        with open(shot, "wb") as out:
            subprocess.run([XWD, "-root", "-silent"], env=env, stdout=out, check=True, timeout=DEADLINE)
        _, _, pixel = read_xwd(shot)
        x, y = int(g["X"]), int(g["Y"])
        self.last_shot = (shot, (int(g["WIDTH"]), int(g["HEIGHT"]), x, y))
        return x, y, int(g["WIDTH"]), int(g["HEIGHT"]), lambda px, py: pixel(x + px, y + py)

    def assertQuadrants(self, at, side, colours, pixel):
        left, top = at
        rgb = [((c >> 16) & 255, (c >> 8) & 255, c & 255) for c in colours]
        for i, (qx, qy) in enumerate(((0, 0), (1, 0), (0, 1), (1, 1))):
            expected = rgb[i] if i < 3 else FACE
            for dx in (1, side // 2 - 2):   # each quadrant's corners, inside it
                for dy in (1, side // 2 - 2):
                    px, py = left + qx * side // 2 + dx, top + qy * side // 2 + dy
                    self.assertEqual(pixel(px, py), expected, "quadrant %d at (%d, %d)" % (i, px, py))
        # Nothing of the icon lies beyond its side.
        self.assertEqual(pixel(left + side, top + 2), FACE)
        self.assertEqual(pixel(left + 2, top + side), FACE)

    def test_at_96_dpi_the_32_pixel_image_in_full(self):
        env = self.server()
        _, _, width, height, pixel = self.show(env)
        self.assertEqual((width, height), DIALOG_1X)
        self.assertQuadrants(ICON_AT_1X, 32, icon_fixtures.RGB_QUADRANTS, pixel)
        self.assertEqual(pixel(ICON_AT_1X[0] + 31, ICON_AT_1X[1] + 4), (0, 255, 0), "column 31")
        save_png(*self.last_shot, "x11-dialog-96dpi.png", self.tmp)

    @unittest.skipUnless(XRDB, "xrdb (x11-xserver-utils) sets the resource manager's Xft.dpi")
    def test_xft_dpi_192_draws_everything_twice_the_size(self):
        env = self.server()
        subprocess.run([XRDB, "-merge"], input="Xft.dpi: 192\n", text=True, env=env, check=True,
                       timeout=DEADLINE)
        _, _, width, height, pixel = self.show(env)
        self.assertEqual((width, height), (2 * DIALOG_1X[0], 2 * DIALOG_1X[1]))
        at = (2 * ICON_AT_1X[0], 2 * ICON_AT_1X[1])
        self.assertQuadrants(at, 64, icon_fixtures.CMY_QUADRANTS, pixel)
        save_png(*self.last_shot, "x11-dialog-192dpi.png", self.tmp)
        # The frame's outer ring is two pixels wide: light grey, then white, at 2x.
        self.assertEqual(pixel(0, 50), pixel(1, 50))
        self.assertEqual(pixel(2, 50), pixel(3, 50))
        self.assertNotEqual(pixel(1, 50), pixel(2, 50))

    def test_the_screens_physical_size_when_no_xft_dpi_is_set(self):
        self.package = self.build(self.path("in"), "--command", "sh setup.sh", name="plain.run")
        for dpi, scale in ((96, 1), (120, 1), (143, 1), (144, 2), (192, 2)):
            with self.subTest(dpi=dpi):
                env = self.server("-dpi", str(dpi))
                _, _, width, height, _ = self.show(env)
                self.assertEqual((width, height), (scale * DIALOG_1X[0], scale * DIALOG_1X[1]))

    @unittest.skipUnless(XRDB, "xrdb (x11-xserver-utils) sets the resource manager's Xft.dpi")
    def test_a_damaged_64_pixel_item_gives_the_32_pixel_one_at_2x(self):
        # The 64-pixel item's stream cut to half its length (the item table says so, so the
        # block's numbers still agree): it cannot be decoded whole, and the 32-pixel one is drawn.
        self.package = self.build(self.path("in"), "--command", "sh setup.sh", "--no-crc",
                                  "--icon", self.path("standard.ico"), name="icons.run")
        with open(self.package, "rb") as f:
            data = bytearray(f.read())
        block = read_header(bytes(data))["resourceOffset"]
        count, = struct.unpack_from("<H", data, block + 4)
        items = [struct.unpack_from("<HHII", data, block + 8 + 12 * i) for i in range(count)]
        self.assertEqual(items[-1][0], 5)  # the icon kind
        self.assertEqual(items[-1][3], 64 * 64 * 4)
        struct.pack_into("<I", data, block + 8 + 12 * (count - 1) + 4, items[-1][2] // 2)
        with open(self.package, "wb") as f:
            f.write(data)
        env = self.server()
        subprocess.run([XRDB, "-merge"], input="Xft.dpi: 192\n", text=True, env=env, check=True,
                       timeout=DEADLINE)
        _, _, width, height, pixel = self.show(env)
        self.assertEqual((width, height), (2 * DIALOG_1X[0], 2 * DIALOG_1X[1]))
        self.assertQuadrants((2 * ICON_AT_1X[0], 2 * ICON_AT_1X[1]), 32, icon_fixtures.RGB_QUADRANTS, pixel)
