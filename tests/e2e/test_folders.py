"""The extraction folder on a shared machine: every run extracts into a folder it made itself
(new, mode 0700), whatever others planted under the names it tries; a temporary folder the
command could not run from is passed over; kept files are named in the message; every file
gets its Unix mode however many there are."""
import os
import shutil
import stat
import subprocess
import sys
import tempfile
import time
import unittest
import zipfile
from pathlib import Path

from package_fixtures import message_box_line

BIN = Path(os.environ.get("OVSE_BIN", "../../build/bin"))
OVSE = BIN / "ovse"

# Lists the command's folder (its own files, relative) into the log named by $1, after
# waiting for the file named by $2 (when given), so that two runs overlap.
LIST_SH = """\
log="$1"; go="$2"
if [ -n "$go" ]; then
  : > "$log.started"
  i=0; while [ ! -e "$go" ] && [ $i -lt 3000 ]; do sleep 0.01; i=$((i+1)); done
fi
{ echo "cwd=$(pwd)"; find . -type f | sort; } > "$log.tmp" && mv "$log.tmp" "$log"
"""

# Makes a folder under every OVSE*.TMP name as soon as it is freed: the file that reserves a
# name is seen by inotify (through ctypes: the standard library has no inotify module), and
# every such name is then tried in a tight loop (libc's mkdir, no exception per try) until
# the file is gone and the folder can be made. Prints "ready" once it watches.
HOSTILE_PY = r"""
import ctypes, ctypes.util, os, select, struct, sys, time
libc = ctypes.CDLL(ctypes.util.find_library("c"), use_errno=True)
IN_CREATE, IN_ISDIR, EEXIST = 0x100, 0x40000000, 17
fd = libc.inotify_init()
watched = sys.argv[1].encode()
if fd < 0 or libc.inotify_add_watch(fd, watched, IN_CREATE) < 0:
    sys.exit("inotify: %d" % ctypes.get_errno())
mkdir, get_errno = libc.mkdir, ctypes.get_errno
print("ready", flush=True)
pending = {}  # name reserved by a file -> when to stop trying it
while True:
    if not pending or select.select([fd], [], [], 0)[0]:
        data = os.read(fd, 65536)
        at = 0
        while at < len(data):
            _, mask, _, size = struct.unpack_from("iIII", data, at)
            name = data[at + 16:at + 16 + size].rstrip(b"\0")
            at += 16 + size
            if not mask & IN_ISDIR and name.startswith(b"OVSE") and name.endswith(b".TMP"):
                pending[os.path.join(watched, name)] = time.monotonic() + 0.5
    now = time.monotonic()
    for path, give_up in list(pending.items()):
        if mkdir(path, 0o777) == 0 or get_errno() != EEXIST or now > give_up:
            del pending[path]
"""


def can_mount():
    return os.geteuid() == 0


class Folders(unittest.TestCase):
    def setUp(self):
        self.work = Path(tempfile.mkdtemp(prefix="ovse-e2e-folders-"))
        self.tmp = self.work / "tmp"
        self.cache = self.work / "cache"
        self.home = self.work / "home"
        for p in (self.tmp, self.cache, self.home):
            p.mkdir()
        self.private = self.cache / "ovse"
        self.env = dict(os.environ, OVSE_UI="headless", TMPDIR=str(self.tmp),
                        XDG_CACHE_HOME=str(self.cache), HOME=str(self.home))
        self.env.pop("DISPLAY", None)
        self.mounts = []

    def tearDown(self):
        for m in reversed(self.mounts):
            subprocess.run(["umount", "-l", str(m)], capture_output=True)
        shutil.rmtree(self.work, ignore_errors=True)

    def mount_tmpfs(self, at, options):
        """A small tmpfs at `at` with mount options; False when this machine cannot."""
        at.mkdir(parents=True, exist_ok=True)
        if not can_mount():
            return False
        r = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=2m," + options, "tmpfs", str(at)],
                           capture_output=True)
        if r.returncode != 0:
            return False
        self.mounts.append(at)
        return True

    def package(self, name, files, command, modes=None):
        src = self.work / ("src-" + name)
        for rel, data in files.items():
            p = src / rel
            p.parent.mkdir(parents=True, exist_ok=True)
            p.write_bytes(data if isinstance(data, bytes) else data.encode())
        for rel, mode in (modes or {}).items():
            os.chmod(src / rel, mode)
        pkg = self.work / name
        args = [str(OVSE), "build", str(src), "-o", str(pkg)]
        if command is not None:
            args += ["--command", command]
        subprocess.run(args, check=True, capture_output=True)
        return pkg

    def listing_package(self, name, log, extra_files=None, go=""):
        files = {"list.sh": LIST_SH, f"{name}-own.txt": name}
        files.update(extra_files or {})
        return self.package(name, files, f"sh list.sh {log} {go}".strip())

    def run_package(self, pkg, env=None, timeout=60):
        return subprocess.run([str(pkg), "/AUTO"], env=env or self.env, capture_output=True,
                              text=True, timeout=timeout, stdin=subprocess.DEVNULL)

    @staticmethod
    def read_listing(log):
        lines = log.read_text().splitlines()
        return Path(lines[0].split("=", 1)[1]), sorted(lines[1:])

    def plant_names(self, folder):
        """Every name GetTempFileName can make (OVSE1.TMP .. OVSEffff.TMP), as empty files."""
        folder.mkdir(parents=True, exist_ok=True)
        for n in range(1, 0x10000):
            os.close(os.open(folder / f"OVSE{n:x}.TMP", os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600))

    def test_planted_names_cost_a_retry_and_every_fallback_is_made_new(self):
        log = self.work / "log"
        pkg = self.listing_package("pkg", log)
        # Every temporary name taken in TMPDIR: the name is taken in the private folder.
        self.plant_names(self.tmp)
        r = self.run_package(pkg)
        self.assertEqual(r.returncode, 0, r.stderr)
        cwd, seen = self.read_listing(log)
        self.assertEqual(cwd.parent, self.private)
        self.assertTrue(cwd.name.startswith("OVSE"), cwd)
        self.assertEqual(seen, ["./list.sh", "./pkg-own.txt"])
        self.assertFalse(cwd.exists())

        # Taken there too: TEMP, then the OVT names; whatever stands there is passed over and
        # left alone, and the folder used is deleted at the end like any other.
        self.plant_names(self.private)
        cases = [
            ("nothing planted", {}, "TEMP"),
            ("a file named TEMP", {"TEMP": "file"}, "OVT00000"),
            ("TEMP and OVT00000 of other runs", {"TEMP": "folder", "OVT00000": "folder"}, "OVT00001"),
        ]
        for what, planted, expected in cases:
            with self.subTest(what):
                for n in ("TEMP", "OVT00000", "OVT00001"):
                    p = self.private / n
                    if p.is_dir():
                        shutil.rmtree(p)
                    elif p.exists():
                        p.unlink()
                for n, kind in planted.items():
                    if kind == "file":
                        (self.private / n).write_text("planted")
                    else:
                        (self.private / n).mkdir()
                        (self.private / n / "theirs.txt").write_text("theirs")
                log.unlink(missing_ok=True)
                r = self.run_package(pkg)
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertEqual(r.stderr, "")
                cwd, seen = self.read_listing(log)
                self.assertEqual(cwd, self.private / expected)
                self.assertEqual(seen, ["./list.sh", "./pkg-own.txt"])  # nobody else's files
                self.assertFalse(cwd.exists())
                for n, kind in planted.items():
                    if kind == "file":
                        self.assertEqual((self.private / n).read_text(), "planted")
                    else:
                        self.assertEqual(sorted(os.listdir(self.private / n)), ["theirs.txt"])

    def test_a_temporary_folder_the_command_cannot_run_from_gives_way(self):
        log = self.work / "log"
        marker = self.work / "ran"
        setup = f"#!/bin/sh\necho ran > {marker}\nsh list.sh {log}\n"
        pkg = self.package("pkg", {"list.sh": LIST_SH, "setup.sh": setup}, "./setup.sh",
                           modes={"setup.sh": 0o755})
        cases = [("noexec", "noexec"), ("read-only", "ro"), ("no free inode", "nr_inodes=1")]
        bs = self.work / "back\\slash"
        bs.mkdir()
        for what, options in cases + [("a backslash in its path", None)]:
            with self.subTest(what):
                if options is None:
                    tmpdir = bs
                else:
                    tmpdir = self.work / ("mnt-" + options.replace("=", "-"))
                    if not self.mount_tmpfs(tmpdir, options):
                        self.skipTest("mounting a tmpfs needs root (and a system that allows it)")
                for p in (log, marker):
                    p.unlink(missing_ok=True)
                r = self.run_package(pkg, env=dict(self.env, TMPDIR=str(tmpdir)))
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertEqual(marker.read_text(), "ran\n")
                cwd, _ = self.read_listing(log)
                self.assertEqual(cwd.parent, self.private)
                self.assertFalse(cwd.exists())
                self.assertEqual(os.listdir(tmpdir), [])

    def test_kept_files_are_named_in_the_message(self):
        # The quoted text, the system's reason when the command cannot start, and the folder
        # that keeps the files, each on a line of its own.
        plain = "echo never\n"
        cases = [
            (None, "Error, no command has been defined.", None),
            ("./plain.sh", "Could not run ./plain.sh.", "Permission denied"),
            ("no-such-program --flag", "Could not run no-such-program --flag.",
             "No such file or directory"),
        ]
        for i, (command, text, reason) in enumerate(cases):
            with self.subTest(command=command):
                for p in self.tmp.iterdir():
                    shutil.rmtree(p)
                pkg = self.package(f"pkg{i}", {"plain.sh": plain, "data/a.txt": "alpha"}, command)
                r = self.run_package(pkg)
                self.assertEqual(r.returncode, 1, r.stderr)
                kept = [p for p in self.tmp.iterdir()]
                self.assertEqual(len(kept), 1, kept)
                self.assertEqual((kept[0] / "data" / "a.txt").read_text(), "alpha")
                lines = [text] + ([reason] if reason else []) + [str(kept[0])]
                self.assertEqual(r.stderr, message_box_line("\n".join(lines)))

    def test_every_file_gets_its_mode_however_many_there_are(self):
        # 5,000 files, then the executable setup script last (names are packed in byte order).
        marker = self.work / "ran"
        files = {f"data/f{i:05}": "" for i in range(5000)}
        files["setup.sh"] = f"#!/bin/sh\necho ran > {marker}\n"
        src = self.work / "src-many"
        for rel, text in files.items():
            p = src / rel
            p.parent.mkdir(parents=True, exist_ok=True)
            p.write_text(text)
        os.chmod(src / "setup.sh", 0o755)
        os.chmod(src / "data" / "f04999", 0o600)
        pkg = self.work / "many"
        subprocess.run([str(OVSE), "build", str(src), "-o", str(pkg), "--command", "./setup.sh"],
                       check=True, capture_output=True)
        r = self.run_package(pkg, timeout=120)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(marker.read_text(), "ran\n")

        # ovse extract into the user's own folder: the files it wrote get their modes. A
        # central record that names a file of the user's instead of its own entry ("mine.txt"
        # for "minx.txt") is an archive that disagrees with itself: refused, naming the entry,
        # before anything is written, and the user's files keep their modes.
        out = self.work / "out"
        out.mkdir()
        (out / "mine.txt").write_text("the user's")
        os.chmod(out / "mine.txt", 0o600)
        (out / "run.sh").write_text("old")
        os.chmod(out / "run.sh", 0o700)  # overwritten: it gets the archive's mode
        z = self.work / "named.zip"
        with zipfile.ZipFile(z, "w") as zf:
            for name, mode in (("minx.txt", 0o100777), ("run.sh", 0o100644)):
                info = zipfile.ZipInfo(name)
                info.create_system = 3
                info.external_attr = mode << 16
                zf.writestr(info, "x")
        data = bytearray(z.read_bytes())
        central = data.rfind(b"minx.txt")  # the central record's name only
        data[central:central + 8] = b"mine.txt"
        z.write_bytes(bytes(data))
        r = subprocess.run([str(OVSE), "extract", str(z), "-d", str(out)], capture_output=True,
                           text=True, stdin=subprocess.DEVNULL)
        self.assertEqual(r.returncode, 1, r.stderr)
        self.assertIn("Invalid ZIP header.  Possible cause: file transfer error.\nEntry: minx.txt\n", r.stderr)
        self.assertEqual(stat.S_IMODE(os.stat(out / "mine.txt").st_mode), 0o600)
        self.assertEqual((out / "mine.txt").read_text(), "the user's")
        self.assertFalse((out / "minx.txt").exists())
        self.assertEqual((out / "run.sh").read_text(), "old")
        self.assertEqual(stat.S_IMODE(os.stat(out / "run.sh").st_mode), 0o700)
        # The same archive with its central name put right: written, and every file it wrote
        # gets its mode.
        data[central:central + 8] = b"minx.txt"
        z.write_bytes(bytes(data))
        r = subprocess.run([str(OVSE), "extract", str(z), "-d", str(out)], capture_output=True,
                           text=True, stdin=subprocess.DEVNULL)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(stat.S_IMODE(os.stat(out / "mine.txt").st_mode), 0o600)
        self.assertEqual((out / "run.sh").read_text(), "x")
        self.assertEqual(stat.S_IMODE(os.stat(out / "run.sh").st_mode), 0o644 & ~self.umask())
        self.assertEqual(stat.S_IMODE(os.stat(out / "minx.txt").st_mode), 0o777 & ~self.umask())

    @staticmethod
    def umask():
        mask = os.umask(0)
        os.umask(mask)
        return mask

    def test_two_runs_at_once_beside_a_hostile_user_each_see_only_their_own_files(self):
        if os.geteuid() != 0:
            self.skipTest("making a second user for the hostile process needs root")
        if shutil.which("useradd") is None:
            self.skipTest("useradd is not installed")
        user = f"ovsehostile{os.getpid() % 100000}"
        r = subprocess.run(["useradd", "--system", "--no-create-home", "--shell", "/bin/false", user],
                           capture_output=True, text=True)
        if r.returncode != 0:
            self.skipTest("useradd failed: " + r.stderr.strip())
        self.addCleanup(subprocess.run, ["userdel", user], capture_output=True)
        # A shared temporary folder as /tmp is: everybody may create entries there.
        os.chmod(self.work, 0o711)
        os.chmod(self.tmp, 0o1777)
        # An interpreter the other user may run (this one may live in root's home).
        hostile = None
        for python in dict.fromkeys([sys.executable, "/usr/bin/python3"]):
            try:
                hostile = subprocess.Popen([python, "-c", HOSTILE_PY, str(self.tmp)], user=user,
                                           cwd="/", stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                           stderr=subprocess.PIPE, text=True)
                break
            except PermissionError:
                continue
        if hostile is None:
            self.skipTest("no Python interpreter the test user may run")

        def stop_hostile():
            hostile.kill()
            hostile.wait()
            hostile.stdout.close()
            hostile.stderr.close()
        self.addCleanup(stop_hostile)
        ready = hostile.stdout.readline().strip()
        self.assertEqual(ready, "ready", "" if ready else hostile.stderr.read())
        uid = int(subprocess.check_output(["id", "-u", user]))

        go = self.work / "go"
        names = ["alpha", "beta"]
        logs = {n: self.work / f"log-{n}" for n in names}
        pkgs = {n: self.listing_package(n, logs[n], {f"{n}/data.txt": n * 100}, go=str(go))
                for n in names}

        def two_runs_at_once():
            """Both packages at once; each command lists its folder once both run."""
            for log in logs.values():
                for p in (log, Path(str(log) + ".started")):
                    p.unlink(missing_ok=True)
            go.unlink(missing_ok=True)
            procs = {n: subprocess.Popen([str(pkgs[n]), "/AUTO"], env=self.env,
                                         stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                         stderr=subprocess.PIPE, text=True) for n in names}
            deadline = time.monotonic() + 30
            while (not all(Path(str(l) + ".started").exists() for l in logs.values())
                   and time.monotonic() < deadline):
                time.sleep(0.01)
            go.touch()  # both commands are running now, each in its folder
            folders = {}
            for n, p in procs.items():
                _, err = p.communicate(timeout=60)
                self.assertEqual(p.returncode, 0, err)
                cwd, seen = self.read_listing(logs[n])
                folders[n] = cwd
                self.assertEqual(seen, sorted(["./list.sh", f"./{n}-own.txt", f"./{n}/data.txt"]),
                                 f"run {n} in {cwd}")
                # Its own, so deleted at the end (where the hostile process may take the
                # freed name once more).
                if cwd.exists():
                    self.assertEqual((cwd.stat().st_uid, os.listdir(cwd)), (uid, []), cwd)
                self.assertIn(cwd.parent, (self.tmp, self.private))
            self.assertNotEqual(folders["alpha"], folders["beta"])
            return folders

        # The race for each freed name.
        in_private = 0
        for _ in range(10):
            in_private += sum(f.parent == self.private for f in two_runs_at_once().values())
        taken = [p for p in self.tmp.iterdir() if p.name.startswith("OVSE")]
        for p in taken:
            self.assertEqual((p.stat().st_uid, os.listdir(p)), (uid, []), p)
        print(f"\nhostile user: {len(taken)} freed names taken; {in_private} of 20 runs went on to "
              "the private folder", file=sys.stderr)

        # The other user has taken every name there is: both runs at once still get folders
        # of their own.
        subprocess.run([python, "-c", "import os, sys\nfor n in range(1, 0x10000):\n"
                        "    try: os.mkdir(os.path.join(sys.argv[1], 'OVSE%x.TMP' % n))\n"
                        "    except FileExistsError: pass\n", str(self.tmp)],
                       user=user, cwd="/", check=True, timeout=120)
        for f in two_runs_at_once().values():
            self.assertEqual(f.parent, self.private)


if __name__ == "__main__":
    unittest.main()
