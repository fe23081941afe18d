"""Writes docs/screenshots/wine-dialog-96dpi.png and wine-dialog-144dpi.png: the x64 package's
dialog at rest as Wine draws it at 96 and at 144 dots per inch (LogPixels in HKCU\\Control
Panel\\Desktop), each in a Wine desktop of its own on a private Xvfb.

    python3 tests/wine/dpi_screenshots.py [FOLDER]     # after scripts/build

Not a test (its name does not start with test_): the pictures are for the README."""
import os
import shutil
import subprocess
import sys
import tempfile
import time

import wine_fixtures as wf
from test_configuration import ico_file  # tests/e2e: a 32 x 32 icon, red left, blue right

HERE = os.path.dirname(os.path.abspath(__file__))


def window_of(wine, name):
    env = {**os.environ, "DISPLAY": wine.display}
    for _ in range(300):
        found = subprocess.run(["xdotool", "search", "--name", "^%s - Wine desktop$" % name],
                               capture_output=True, text=True, env=env).stdout.split()
        if found:
            return found[0]
        time.sleep(0.1)
    raise RuntimeError("no Wine desktop " + name)


def shot(wine, window):
    env = {**os.environ, "DISPLAY": wine.display}
    g = dict(line.split("=", 1) for line in subprocess.run(
        ["xdotool", "getwindowgeometry", "--shell", window], capture_output=True, text=True, check=True,
        env=env).stdout.split())
    crop = "%sx%s+%s+%s" % (g["WIDTH"], g["HEIGHT"], g["X"], g["Y"])
    return subprocess.run(["import", "-display", wine.display, "-window", "root", "-crop", crop, "+repage",
                           "png:-"], capture_output=True, check=True, timeout=60).stdout


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "..", "..", "docs", "screenshots")
    work = tempfile.mkdtemp(prefix="ovse-dpi-")
    wine = wf.Wine()
    try:
        src = os.path.join(work, "src")
        os.makedirs(src)
        wf.compile_helper("x64", os.path.join(src, "helper.exe"))
        icon = os.path.join(work, "icon.ico")
        with open(icon, "wb") as f:
            f.write(ico_file())
        pkg = os.path.join(work, "setup.exe")
        wf.run_ovse("build", src, "-o", pkg, "--target", "windows-x64", "--command", "helper.exe record x 0",
                    "--intro", "Installs the demo program. Click Setup to start.", "--icon", icon, check=True)
        for dpi, size in ((96, (480, 200)), (144, (720, 300))):
            subprocess.run([wf.WINE, "reg", "add", r"HKCU\Control Panel\Desktop", "/v", "LogPixels", "/t",
                            "REG_DWORD", "/d", str(dpi), "/f"], env=wine.env, check=True, capture_output=True,
                           timeout=120)
            name = "ovse-%d" % dpi
            started = wine.start("explorer", "/desktop=%s,%dx%d" % (name, *size), pkg, cwd=work, headless=False)
            window = window_of(wine, name)
            previous = None
            for _ in range(100):  # until the dialog is drawn and stays the same for a second
                picture = shot(wine, window)
                if picture == previous and len(picture) > 4000:
                    break
                previous = picture
                time.sleep(1)
            with open(os.path.join(folder, "wine-dialog-%ddpi.png" % dpi), "wb") as f:
                f.write(picture)
            started.process.kill()
            started.wait(60)
    finally:
        wine.close()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
