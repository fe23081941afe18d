"""What the Wine tests share: a private Wine (its own Xvfb, WINEPREFIX and wineserver, started
here and ended by pid), the Windows stubs and packages made with them, the test programs
compiled at test time, and the paths between Linux and Wine.

Not a test module itself (its name does not start with test_)."""
import glob
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))
# BOX_PREFIX and run_ovse are for the tests, which take them from here.
from package_fixtures import BOX_PREFIX, run_ovse, start_xvfb  # noqa: E402,F401

BIN = os.environ.get("OVSE_BIN") or os.path.join(HERE, "..", "..", "build", "bin")
STUBS = os.environ.get("OVSE_STUBS") or os.path.join(BIN, "..", "stubs")
ARCHES = {"x64": "x86_64-w64-mingw32", "x86": "i686-w64-mingw32"}
WINE = shutil.which("wine")
WINESERVER = shutil.which("wineserver")

# Wine asks to install Mono and Gecko into a new prefix; the tests need neither.
BASE_OVERRIDES = "mscoree,mshtml="


def stub_image(arch):
    with open(os.path.join(STUBS, "windows-" + arch, "ovse-stub.exe"), "rb") as f:
        return f.read()


def wine_path(path):
    """A Linux path as Wine's programs name it (Wine's drive Z: is the Linux root)."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def compile_program(arch, source, output, *flags):
    """`flags` go behind the source, where libraries to link with must stand."""
    subprocess.run([ARCHES[arch] + "-gcc", "-O1", "-municode", source, *flags, "-o", output],
                   check=True, capture_output=True, timeout=120)
    return output


def compile_helper(arch, output):
    """helper.c (what it does: see its head) for `arch`."""
    return compile_program(arch, os.path.join(HERE, "helper.c"), output, "-lshell32")


def read_records(path):
    """The records helper.exe wrote (each "key=value" with a NUL behind) as (key, value) pairs."""
    with open(path, "rb") as f:
        data = f.read()
    if not data.endswith(b"\0"):
        raise ValueError("not ended by a NUL: %r" % data)
    return [tuple(r.decode("utf-8").split("=", 1)) for r in data[:-1].split(b"\0")]


class Wine:
    """A private Wine: an Xvfb of its own (on a display number it picks itself), a new
    WINEPREFIX under a temporary folder, and a persistent wineserver, so that each run does not
    start one. close() ends the server and Xvfb by their pids and removes the folder."""

    def __init__(self):
        self.root = tempfile.mkdtemp(prefix="ovse-wine-")
        self.xvfb = self.server = None
        try:
            self.xvfb, self.display = start_xvfb(screen=(800, 600))
            self.prefix = os.path.join(self.root, "prefix")
            os.mkdir(self.prefix)
            self.env = {k: v for k, v in os.environ.items() if not k.startswith(("WINE", "OVSE_", "DISPLAY"))}
            self.env.update(WINEPREFIX=self.prefix, WINEDEBUG="-all", DISPLAY=self.display,
                            WINEDLLOVERRIDES=BASE_OVERRIDES)
            self.server = subprocess.Popen([WINESERVER, "-f", "-p"], env=self.env,
                                           stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                           stderr=subprocess.DEVNULL)
            # Not through pipes: the services wineboot starts live on and would hold them open.
            # On a loaded machine wineboot has been seen to give up once (status 1) on a new
            # prefix; a second run updates the prefix it left and is judged.
            for last in (False, True):
                boot = subprocess.run([WINE, "wineboot", "-i" if not last else "-u"], env=self.env,
                                      stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                      stderr=subprocess.DEVNULL, timeout=600, check=last)
                if boot.returncode == 0:
                    break
            users = [u for u in glob.glob(os.path.join(self.prefix, "drive_c", "users", "*"))
                     if os.path.basename(u) != "Public"]
            if len(users) != 1:
                raise RuntimeError("the new prefix has no single user folder: %r" % users)
            self.user = users[0]
            self.temp = os.path.join(self.user, "Temp")
            os.makedirs(self.temp, exist_ok=True)
            self.wait_for_temp_setting()
        except BaseException:
            self.close()
            raise

    def wait_for_temp_setting(self, timeout=120):
        """Waits until the user's TEMP setting is in the new prefix's registry. Wine gives its
        programs TEMP and TMP from there; on a loaded machine wineboot can return before its
        set-up has written them, and a program started then gets neither, so its temporary
        folder is the user's profile folder, not the Temp folder the tests watch."""
        deadline = time.monotonic() + timeout
        while True:
            query = subprocess.run([WINE, "reg", "query", "HKCU\\Environment", "/v", "TEMP"],
                                   env=self.env, stdin=subprocess.DEVNULL, capture_output=True,
                                   timeout=120)
            if query.returncode == 0 and b"TEMP" in query.stdout:
                return
            if time.monotonic() > deadline:
                raise RuntimeError("the new prefix has no TEMP setting after %d s" % timeout)
            time.sleep(0.5)

    def close(self):
        # Every program of this prefix first (wineserver -k asks this prefix's server only),
        # then the server and Xvfb by their pids.
        if self.server and self.server.poll() is None:
            subprocess.run([WINESERVER, "-k"], env=self.env, stdin=subprocess.DEVNULL,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)
        for process in (self.server, self.xvfb):
            if process and process.poll() is None:
                try:
                    process.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    process.terminate()
                    try:
                        process.wait(timeout=20)
                    except subprocess.TimeoutExpired:
                        process.kill()
                        process.wait()
        shutil.rmtree(self.root, ignore_errors=True)

    def environment(self, headless=True, overrides="", **extra):
        env = dict(self.env, **extra)
        if headless:
            env["OVSE_UI"] = "headless"
        if overrides:
            env["WINEDLLOVERRIDES"] = BASE_OVERRIDES + ";" + overrides
        return env

    def start(self, program, *args, cwd=None, headless=True, overrides="", **extra):
        """Starts a Windows program; returns a Started. Its standard error goes to a file: a
        program it starts (a console host, say) may hold a pipe open after it has ended."""
        return Started(self, program, args, cwd, self.environment(headless, overrides, **extra))

    def run(self, program, *args, timeout=120, **kw):
        """Runs a Windows program to its end; returns (status, standard error)."""
        return self.start(program, *args, **kw).wait(timeout)

    def run_output(self, program, *args, timeout=120, **kw):
        """Runs a Windows program to its end; returns (status, standard output, standard error)."""
        started = self.start(program, *args, **kw)
        code, err = started.wait(timeout)
        return code, started.output, err

    def extraction_folders(self):
        """The OVSE*.TMP folders in the Wine user's temporary folder."""
        return sorted(n for n in os.listdir(self.temp) if n.startswith("OVSE"))


class Started:
    """A Windows program running under a Wine: wine's own process is the program's."""

    def __init__(self, wine, program, args, cwd, env):
        self.err = tempfile.TemporaryFile(dir=wine.root)
        self.out = tempfile.TemporaryFile(dir=wine.root)
        self.output = None  # standard output as text, once ended
        self.process = subprocess.Popen([WINE, program, *args], cwd=cwd, env=env, stdin=subprocess.DEVNULL,
                                        stdout=self.out, stderr=self.err)

    def wait(self, timeout):
        """(exit status, standard error as text) once the program has ended; a program still
        running after `timeout` seconds is killed and fails the test."""
        try:
            code = self.process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
            raise
        self.out.seek(0)
        self.output = self.out.read().decode("utf-8", "replace")
        self.out.close()
        self.err.seek(0)
        text = self.err.read().decode("utf-8", "replace")
        self.err.close()
        return code, text


class PackageCase(unittest.TestCase):
    """A case that builds Windows packages with `ovse build --target` and runs them under the
    module's Wine (self.wine, set by the module before this setUp): a work folder of its own,
    the helper program, and the extraction folders its runs leave, removed after it."""

    wine = None

    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="ovse-wine-case-")
        self.addCleanup(shutil.rmtree, self.work, ignore_errors=True)
        self.folders_before = set(self.wine.extraction_folders())
        self.addCleanup(self.remove_new_folders)
        self.helpers = {}

    def path(self, *parts):
        return os.path.join(self.work, *parts)

    def remove_new_folders(self):
        """Removes the folders the case's runs left (kept on purpose), for the next run."""
        for name in set(self.wine.extraction_folders()) - self.folders_before:
            shutil.rmtree(os.path.join(self.wine.temp, name), ignore_errors=True)
        self.folders_before = set(self.wine.extraction_folders())

    def new_folders(self):
        return sorted(set(self.wine.extraction_folders()) - self.folders_before)

    def helper(self, arch):
        if arch not in self.helpers:
            self.helpers[arch] = compile_helper(arch, self.path("helper-%s.exe" % arch))
        return self.helpers[arch]

    def source(self, arch, extra=None):
        """An input tree: the helper program and two data files (and `extra`, {path: text})."""
        src = self.path("src-" + arch)
        os.makedirs(os.path.join(src, "data", "sub"), exist_ok=True)
        shutil.copy(self.helper(arch), os.path.join(src, "helper.exe"))
        for rel, text in {"data/a.txt": "alpha\n", "data/sub/deep.txt": "deep\n", **(extra or {})}.items():
            with open(os.path.join(src, rel), "w", encoding="utf-8") as f:
                f.write(text)
        return src

    def package(self, arch, source, *options, name="setup.exe", folder=None):
        """The package of `source` for `arch`, as `ovse build --target` makes it, in `folder`."""
        folder = folder or self.path("out-" + arch)
        os.makedirs(folder, exist_ok=True)
        output = os.path.join(folder, name)
        run_ovse("build", source, "-o", output, "--target", "windows-" + arch, *options, check=True)
        return output

    def each_arch(self):
        for arch in ARCHES:
            with self.subTest(arch=arch):
                yield arch


# One Wine (prefix and Xvfb) per test module: each module runs in a process of its own and
# imports these two hooks, which unittest calls around the module's tests.
_module_wine = None


def setUpModule():
    global _module_wine
    _module_wine = Wine()


def tearDownModule():
    if _module_wine:
        _module_wine.close()


def module_wine():
    return _module_wine
