"""The real dialog and its meter under Wine (x64 and x86), as Wine's USER32 and GDI32 draw
them on the private Xvfb: at rest (with the package's icon), and during an extraction that a
key press started; with OVSE_SNAPSHOT_DIR set, the x64 ones are written there
(docs/screenshots/wine-*.png come from here). And the dialog's keyboard while the package waits
for "&Done"."""
import os
import shutil
import subprocess
import tempfile
import time
import unittest

import wine_fixtures as wf
import icon_fixtures  # tests/e2e
from test_configuration import ico_file  # tests/e2e: a 32 x 32 icon, red left, blue right
from wine_fixtures import wine_path, setUpModule, tearDownModule  # noqa: F401 (unittest calls the hooks)


class TheRealDialog(unittest.TestCase):
    """The dialog and its meter as Wine's USER32 draws them, inside a Wine desktop window of
    its own on the Xvfb (Wine draws caption and frame there, as Windows does): at rest, and
    during an extraction started with Enter on "&Setup"."""

    SIZE = (480, 200)

    def setUp(self):
        self.wine = wf.module_wine()
        self.work = tempfile.mkdtemp(prefix="ovse-wine-dialog-")
        self.addCleanup(shutil.rmtree, self.work, ignore_errors=True)

    def helper_tree(self, arch, name):
        """A new input folder `name` holding the helper program for `arch` as helper.exe."""
        src = os.path.join(self.work, name)
        os.makedirs(src)
        wf.compile_helper(arch, os.path.join(src, "helper.exe"))
        return src

    def geometry(self, window):
        shell = subprocess.run(["xdotool", "getwindowgeometry", "--shell", window], capture_output=True,
                               text=True, check=True, env={**os.environ, "DISPLAY": self.wine.display}).stdout
        g = dict(line.split("=", 1) for line in shell.split())
        return int(g["X"]), int(g["Y"]), int(g["WIDTH"]), int(g["HEIGHT"])

    def capture(self, window):
        """The window's pixels as the screen shows them: (width, height, rows of RGB bytes),
        cut from the root window (a Wine desktop's own picture does not follow its contents)."""
        x, y, width, height = self.geometry(window)
        ppm = subprocess.run(["import", "-display", self.wine.display, "-window", "root", "-depth", "8", "ppm:-"],
                             capture_output=True, check=True, timeout=60).stdout
        magic, columns, lines, maximum = ppm.split(maxsplit=4)[:4]
        self.assertEqual((magic, maximum), (b"P6", b"255"), "8 bits a channel")
        pixels = ppm[len(ppm) - int(columns) * int(lines) * 3:]  # the header ends in one whitespace
        stride = int(columns) * 3
        rows = b"".join(pixels[(y + r) * stride + x * 3:(y + r) * stride + (x + width) * 3] for r in range(height))
        return width, height, rows

    def snapshot(self, window, name):
        folder = os.environ.get("OVSE_SNAPSHOT_DIR")
        if folder:
            x, y, width, height = self.geometry(window)
            subprocess.run(["import", "-display", self.wine.display, "-window", "root", "-crop",
                            "%dx%d+%d+%d" % (width, height, x, y), "+repage", os.path.join(folder, name)],
                           check=True, timeout=60)

    def desktop_window(self, name):
        for _ in range(200):
            found = subprocess.run(["xdotool", "search", "--name", "^%s - Wine desktop$" % name],
                                   capture_output=True, text=True, env={**os.environ, "DISPLAY": self.wine.display})
            if found.stdout.strip():
                return found.stdout.split()[0]
            time.sleep(0.1)
        self.fail("no Wine desktop window " + name)

    def click_desktop(self, window):
        """A click in the middle of the desktop (on nothing of the dialog: no button is there)
        makes it the window that takes the keys."""
        x, y, width, height = self.geometry(window)
        subprocess.run(["xdotool", "mousemove", str(x + width // 2), str(y + height // 2), "click", "1"],
                       env={**os.environ, "DISPLAY": self.wine.display}, check=True, timeout=60)

    def press_until(self, key, taken, what, tries=5, seconds=6):
        """Presses `key` until `taken()` holds: once, and again only when nothing took it in
        `seconds` (Wine may map a window before its keyboard focus is set). Never blind: a
        key that was taken is not pressed a second time."""
        for _ in range(tries):
            subprocess.run(["xdotool", "key", key], env={**os.environ, "DISPLAY": self.wine.display},
                           check=True, timeout=60)
            end = time.monotonic() + seconds
            while time.monotonic() < end:
                if taken():
                    return
                time.sleep(0.1)
        self.fail("%s was not taken: %s" % (key, what))

    def drawn_at_rest(self, window, colours=20, seconds=60):
        """The first capture that shows more than `colours` colours and stays the same for
        0.8 s (None when the time is up first): the dialog fully drawn and settled."""
        previous = [None]

        def settled(shot):
            same = shot == previous[0] and len({shot[2][i:i + 3] for i in range(0, len(shot[2]), 3)}) > colours
            previous[0] = shot
            time.sleep(0.8)
            return same
        return self.capture_until(window, settled, seconds)

    def settled_change(self, window, before, seconds, running=None):
        """The first capture that differs from `before` and stays so for 0.8 s (None when the
        time is up first): a new state of the dialog, fully drawn."""
        previous = [None]

        def settled(shot):
            same = shot == previous[0] and shot != before
            previous[0] = shot
            if not same:
                time.sleep(0.8)
            return same
        return self.capture_until(window, settled, seconds, running)

    def test_the_dialog_at_rest_and_its_meter_during_an_extraction(self):
        for arch in wf.ARCHES:
            with self.subTest(arch=arch):
                src = self.helper_tree(arch, "src-" + arch)
                # Zeros decode fast and the meter moves at most ten times a second: the
                # extraction must last long enough for a screenshot to catch the bar.
                with open(os.path.join(src, "big.bin"), "wb") as f:
                    for _ in range(256):
                        f.write(bytes(1 << 20))
                log = os.path.join(self.work, "log-%s.txt" % arch)
                pkg = os.path.join(self.work, "setup-%s.exe" % arch)
                icon = os.path.join(self.work, "icon.ico")
                with open(icon, "wb") as f:
                    f.write(ico_file())
                wf.run_ovse("build", src, "-o", pkg, "--target", "windows-" + arch, "--command",
                            "helper.exe record %s 0" % wine_path(log),
                            "--intro", "Installs the demo program. Click Setup to start.", "--icon", icon,
                            check=True)
                # Not headless: a person answers here, through the keyboard of Xvfb.
                desktop = "ovse-" + arch
                geometry = "/desktop=%s,%dx%d" % (desktop, *self.SIZE)
                stub = self.wine.start("explorer", geometry, pkg, cwd=self.work, headless=False)
                window = self.desktop_window(desktop)
                # At rest once the dialog is drawn and stays so for a second (a new prefix's first
                # desktop takes a while, and takes its input only once it has settled).
                rest = self.drawn_at_rest(window)
                self.assertIsNotNone(rest, "the dialog is drawn on the desktop")
                self.assertEqual(rest[:2], self.SIZE)
                # The package's icon in its control (STM_SETICON): its red and its blue half.
                pixels = [rest[2][i:i + 3] for i in range(0, len(rest[2]), 3)]
                self.assertGreater(pixels.count(b"\xff\0\0"), 200, "the icon's red half")
                self.assertGreater(pixels.count(b"\0\0\xff"), 100, "the icon's blue quarter")
                if arch == "x64":  # the two look the same
                    self.snapshot(window, "wine-dialog.png")
                # Enter presses "&Setup", the default button. During the extraction: a thousand
                # pixels or more more of colours the dialog at rest has on few pixels or none
                # (the meter's bar and the caption over it; the themed buttons' focus frame may
                # share the bar's colour).
                def counts(shot):
                    seen = {}
                    for i in range(0, len(shot[2]), 3):
                        seen[shot[2][i:i + 3]] = seen.get(shot[2][i:i + 3], 0) + 1
                    return seen
                at_rest = counts(rest)

                def meter_up(shot):
                    return sum(n - at_rest.get(c, 0) for c, n in counts(shot).items()
                               if at_rest.get(c, 0) < 500 and n > at_rest.get(c, 0)) > 1000
                self.click_desktop(window)
                busy = []
                self.press_until("Return", lambda: busy.append(self.capture(window)) or meter_up(busy[-1]),
                                 "the meter is drawn during the extraction")
                busy = busy[-1]
                if arch == "x64":
                    self.snapshot(window, "wine-meter.png")
                stub.wait(300)
                self.assertTrue(os.path.exists(log), "the job ran to the command")

    def test_the_keyboard_works_while_the_package_waits_for_done(self):
        # Wait mode, no /AUTO, everything through the keys of Xvfb: Enter presses "&Setup";
        # while the package waits for "&Done" (its own message loop, not the dialog's) Enter
        # presses that, the default button, and Enter again answers the question's default,
        # Yes. The run then ends and the folder is gone.
        for arch in wf.ARCHES:
            with self.subTest(arch=arch):
                src = self.helper_tree(arch, "wait-src-" + arch)
                log = os.path.join(self.work, "wait-log-%s.txt" % arch)
                pkg = os.path.join(self.work, "wait-%s.exe" % arch)
                wf.run_ovse("build", src, "-o", pkg, "--target", "windows-" + arch, "--wait", "--command",
                            "helper.exe record %s 0" % wine_path(log), check=True)
                folders = set(self.wine.extraction_folders())
                desktop = "ovse-wait-" + arch
                stub = self.wine.start("explorer", "/desktop=%s,%dx%d" % (desktop, *self.SIZE), pkg, cwd=self.work,
                                       headless=False)
                window = self.desktop_window(desktop)
                rest = self.drawn_at_rest(window)
                self.assertIsNotNone(rest, "the dialog is drawn")
                self.click_desktop(window)
                self.press_until("Return", lambda: os.path.exists(log),
                                 "Enter pressed \"&Setup\" and the command ran", seconds=20)
                # Each key once its window is drawn: "&Done" up when the dialog has left its
                # picture at rest and settled, the question when the picture changed again.
                done = self.settled_change(window, rest, 60, stub)
                self.assertIsNotNone(done, "the dialog shows \"&Done\"")
                self.assertIsNone(stub.process.poll(), "the package waits for \"&Done\"")
                self.press_until("Return", lambda: self.capture(window) != done, "the question is up")
                self.assertIsNotNone(self.settled_change(window, done, 60, stub), "the question is drawn")
                self.press_until("Return", lambda: stub.process.poll() is not None, "Yes ended the run")
                # Ended (a package whose keys reach nothing waits for ever), told nothing, cleaned
                # up. (Wine's explorer, which runs it on the desktop, ends with status 0 whatever
                # the package's.)
                _, err = stub.wait(60)
                self.assertEqual(err, "")
                self.assertEqual(set(self.wine.extraction_folders()) - folders, set(), "the folder is deleted")

    def test_the_dialog_icon_at_96_and_144_dpi(self):
        # The icon control shows the icon at the system's icon size: 32 pixels at 96 dpi, 48 at
        # 144 (Wine's LogPixels, read when a program starts), from the program's icon
        # resources, which --icon replaces: a 16-colour 32-pixel icon (red left half, blue
        # bottom-left quarter) is scaled to 48; of a standard icon the 32-pixel image (red,
        # green, blue quarters) is shown at 96 dpi and its 48-pixel one (greys) at 144; without
        # --icon the stub's own (a parcel, its box orange), where before nothing was shown.
        arch = "x64"  # the x86 image runs the same code
        src = self.helper_tree(arch, "icon-src")
        icon = os.path.join(self.work, "icon.ico")
        with open(icon, "wb") as f:
            f.write(ico_file())
        standard = os.path.join(self.work, "standard.ico")
        with open(standard, "wb") as f:
            f.write(icon_fixtures.standard_icon())
        packages = {}
        for name, options in (("own", []), ("custom", ["--icon", icon]), ("standard", ["--icon", standard])):
            packages[name] = os.path.join(self.work, "icon-%s.exe" % name)
            wf.run_ovse("build", src, "-o", packages[name], "--target", "windows-" + arch, "--command",
                        "helper.exe exit 0", *options, check=True)
        reg = ["reg", "add", "HKCU\\Control Panel\\Desktop", "/v", "LogPixels", "/t", "REG_DWORD", "/f", "/d"]
        self.addCleanup(lambda: self.wine.run(*reg, "96"))
        box = lambda p: abs(p[0] - 214) + abs(p[1] - 150) + abs(p[2] - 72) < 60  # the parcel's box
        counts = {}
        for dpi in (96, 144):
            code, err = self.wine.run(*reg, str(dpi))
            self.assertEqual(code, 0, err)
            for name, pkg in packages.items():
                with self.subTest(dpi=dpi, icon=name):
                    desktop = "ovse-icon-%s-%d" % (name, dpi)
                    stub = self.wine.start("explorer", "/desktop=%s,780x360" % desktop, pkg, cwd=self.work,
                                           headless=False)
                    window = self.desktop_window(desktop)
                    rest = self.drawn_at_rest(window)
                    self.assertIsNotNone(rest, "the dialog is drawn")
                    pixels = [rest[2][i:i + 3] for i in range(0, len(rest[2]), 3)]
                    counts[name, dpi] = (pixels.count(b"\xff\0\0"), pixels.count(b"\0\0\xff"),
                                         sum(1 for p in pixels if box(p)), pixels.count(b"\0\xff\0"),
                                         pixels.count(b"\x40\x40\x40"))
                    if arch == "x64" and dpi == 144 and name == "own":
                        self.snapshot(window, "wine-dialog-144dpi.png")
                    self.click_desktop(window)
                    self.press_until("Escape", lambda: stub.process.poll() is not None, "Escape ended the dialog")
                    stub.wait(60)
        side = {96: 32, 144: 48}
        for dpi in (96, 144):
            red, blue = counts["custom", dpi][:2]
            n = side[dpi]
            self.assertAlmostEqual(red, n * n // 2, delta=n * n // 10, msg="the red half at %d dpi" % dpi)
            self.assertAlmostEqual(blue, n * n // 4, delta=n * n // 10, msg="the blue quarter at %d dpi" % dpi)
        own96, own144 = counts["own", 96][2], counts["own", 144][2]
        self.assertGreater(own96, 150, "the program's own icon is drawn at 96 dpi")
        self.assertGreater(own144, 1.8 * own96, "and half as large again each way at 144 dpi")
        red, blue, _, green, grey = counts["standard", 96]
        self.assertEqual((red, green, blue), (256, 256, 256), "the 32-pixel image at 96 dpi")
        self.assertEqual(grey, 0)
        red, blue, _, green, grey = counts["standard", 144]
        self.assertEqual((red, green, blue), (0, 0, 0))
        self.assertAlmostEqual(grey, 24 * 24, delta=24, msg="the 48-pixel image at 144 dpi")
        # The package with its rewritten resources runs its job to the end.
        log = os.path.join(self.work, "icon-log.txt")
        pkg = os.path.join(self.work, "icon-run.exe")
        wf.run_ovse("build", src, "-o", pkg, "--target", "windows-" + arch, "--command",
                    "helper.exe record %s 0" % wine_path(log), "--icon", standard, check=True)
        code, err = self.wine.run(pkg, "/AUTO")
        self.assertEqual((code, err), (0, ""))
        self.assertTrue(os.path.exists(log), "the command ran")

    def capture_until(self, window, good, seconds, running=None):
        """Captures the window every 0.2 s until `good` holds for a capture (returned), the
        time is up or `running` has ended (None)."""
        end = time.monotonic() + seconds
        while time.monotonic() < end and (running is None or running.process.poll() is None):
            shot = self.capture(window)
            if good(shot):
                return shot
            time.sleep(0.2)
        return None


if __name__ == "__main__":
    unittest.main()
