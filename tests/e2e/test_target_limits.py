"""What stands in the target folder and the limits of the process and the disk, run as
processes: a fifo, a socket or a device at an entry's name is refused, never written into nor
waited on; --overwrite and --extract-to=DIR; the count of the files kept; a file past
`ulimit -f` (the stub and `ovse build`); a folder without room for the entries, and a disk that
fills during the run, on a small tmpfs of the test's own."""
import os
import shutil
import socket
import stat
import subprocess
import unittest
import zipfile

from package_fixtures import OVSE, message_box_line, patch_field
from test_package_command_line import FILES, CommandLineCase, ExtractToCase

BIG = os.urandom(300 * 1024)  # incompressible: the package holds it as it is


def can_mount():
    return os.geteuid() == 0


class SpecialFilesInTheTarget(ExtractToCase):
    def plant(self, kind, at):
        if kind == "fifo":
            os.mkfifo(at)
        elif kind == "socket":
            s = socket.socket(socket.AF_UNIX)
            s.bind(at)
            self.addCleanup(s.close)
        else:  # a character device: the null device's numbers, so no write could matter
            os.mknod(at, 0o666 | stat.S_IFCHR, os.makedev(1, 3))

    def test_a_fifo_socket_or_device_at_a_name_is_refused_at_once(self):
        # Today a fifo at an entry's name is opened and written until its pipe is full, and the
        # run hangs there for ever (timeout below). Now it ends with the message naming it,
        # whatever the answer to the question would be, and nothing goes into the fifo.
        kinds = ["fifo", "socket"] + (["device"] if os.geteuid() == 0 else [])
        for kind in kinds:
            for words in (["/AUTO"], [], ["/AUTO", "--overwrite"]):
                with self.subTest(kind=kind, words=words):
                    out = os.path.join(self.launch, "out")
                    shutil.rmtree(out, ignore_errors=True)
                    os.makedirs(os.path.join(out, "data/sub"))
                    at = os.path.join(out, "data/sub/deep.txt")
                    self.plant(kind, at)
                    reader = os.open(at, os.O_RDONLY | os.O_NONBLOCK) if kind == "fifo" else None
                    try:
                        r = self.run_pkg(*words, "--extract-to", "out")
                        self.assertEqual(r.returncode, 1, r.stderr)
                        self.assertTrue(r.stderr.endswith(
                            message_box_line("Can't create output file: out/data/sub/deep.txt")), r.stderr)
                        if reader is not None:
                            try:
                                self.assertEqual(os.read(reader, 65536), b"")
                            except BlockingIOError:
                                pass  # nothing was written: the pipe is empty
                    finally:
                        if reader is not None:
                            os.close(reader)
                    mode = os.lstat(at).st_mode
                    self.assertFalse(stat.S_ISREG(mode), kind)
                    self.assertFalse(self.command_ran())


class OverwriteAndTheFolderWord(ExtractToCase):
    def test_overwrite_replaces_without_asking_and_the_kept_files_are_counted(self):
        # --overwrite: the person's files at entries' names are replaced, nothing is asked,
        # with /AUTO too. Without it the files that stay are counted at the end.
        cases = [
            (["/AUTO", "--overwrite"], "", True),
            (["--overwrite"], "", True),
            (["/AUTO"], "Existing files kept (not replaced): 2\n", False),
        ]
        for words, stdout, replaced in cases:
            with self.subTest(words=words):
                shutil.rmtree(os.path.join(self.launch, "out"), ignore_errors=True)
                out = self.with_files_of_the_users()
                r = self.run_pkg(*words, "--extract-to", "out")
                self.assertEqual((r.returncode, r.stdout, r.stderr), (0, stdout, ""))
                if replaced:
                    self.assertEqual(self.content(out, "data/a.txt")[0], FILES["data/a.txt"])
                    self.assertEqual(self.content(out, "bin/tool.sh")[0], FILES["bin/tool.sh"])
                else:
                    self.assertEqual(self.content(out, "data/a.txt"), (b"mine\n", 0o600))
                self.assertEqual(self.content(out, "other.txt")[0], b"x")

    def test_the_folder_may_follow_an_equals_sign(self):
        for word, folder in (("--extract-to=out", "out"), ("--extract-to=a=b", "a=b")):
            with self.subTest(word=word):
                r = self.run_pkg("/AUTO", word)
                self.assertEqual((r.returncode, r.stderr), (0, ""))
                self.assertEqual(self.content(os.path.join(self.launch, folder), "data/a.txt")[0],
                                 FILES["data/a.txt"])
        for word in ("--extract-to=", "--overwrite=1", "--keep=yes"):
            with self.subTest(word=word):
                r = self.run_pkg("/AUTO", word)
                self.assertEqual((r.returncode, r.stdout), (2, ""), r.stderr)
                self.assertTrue(r.stderr.startswith(word + ": bad option. Usage: "), r.stderr)
                self.assertIn("--overwrite", r.stderr)

    def test_help_names_overwrite(self):
        r = self.run_pkg("--help")
        self.assertEqual(r.returncode, 0)
        self.assertIn("[--overwrite]", r.stdout)


class Limits(CommandLineCase):
    """A package with a file larger than the limits set below."""

    def setUp(self):
        super().setUp()
        self.mounts = []
        src = self.path("src-big")
        os.makedirs(os.path.join(src, "data"))
        with open(os.path.join(src, "data/big.bin"), "wb") as f:
            f.write(BIG)
        with open(os.path.join(src, "run.sh"), "w") as f:
            f.write(f"echo ran > {self.log}.args\n")
        self.big = self.build(src, "--command", "sh run.sh", "--level", "0", name="big.run")

    def tearDown(self):
        for m in reversed(self.mounts):
            subprocess.run(["umount", "-l", m], capture_output=True)
        super().tearDown()

    def mount_tmpfs(self, name, size):
        if not can_mount():
            self.skipTest("mounting a tmpfs needs root")
        at = self.path(name)
        os.mkdir(at)
        r = subprocess.run(["mount", "-t", "tmpfs", "-o", f"size={size}", "tmpfs", at],
                           capture_output=True)
        if r.returncode != 0:
            self.skipTest("this system does not mount a tmpfs: " + r.stderr.decode())
        self.mounts.append(at)
        return at

    def run_limited(self, args, limit_kib, cwd):
        # `ulimit -f` counts 1024-byte blocks in bash.
        return subprocess.run(["bash", "-c", f'ulimit -f {limit_kib}; exec "$@"', "bash", *args],
                              cwd=cwd, stdin=subprocess.DEVNULL, capture_output=True, text=True,
                              errors="replace", timeout=60,
                              env=dict(os.environ, OVSE_UI="headless", TMPDIR=self.tmpdir,
                                       XDG_CACHE_HOME=self.path("cache")))

    def test_a_fifo_nobody_reads_does_not_hold_the_run(self):
        # Today the stub opens the fifo for reading and writing, fills its pipe and blocks in
        # write for ever (only SIGKILL ends it; the timeout below fires). Now it is refused.
        out = os.path.join(self.launch, "out")
        os.makedirs(os.path.join(out, "data"))
        os.mkfifo(os.path.join(out, "data/big.bin"))
        r = subprocess.run([self.big, "/AUTO", "--extract-to", "out"], cwd=self.launch,
                           stdin=subprocess.DEVNULL, capture_output=True, text=True,
                           timeout=float(os.environ.get("OVSE_E2E_TIMEOUT", 60)),
                           env=dict(os.environ, OVSE_UI="headless"))
        self.assertEqual(r.returncode, 1, r.stderr)
        self.assertEqual(r.stderr, message_box_line("Can't create output file: out/data/big.bin"))

    def test_a_file_past_the_size_limit_is_a_write_failure(self):
        # Today SIGXFSZ kills the stub (status 153) and leaves its folder behind. Now the write
        # fails: message 36 naming the file, the folder deleted, status 1.
        r = self.run_limited([self.big, "/AUTO"], 100, self.launch)
        self.assertEqual(r.returncode, 1, r.stderr)
        self.assertRegex(r.stderr, r"Error writing to .*/data/big\.bin\.  Possible cause: disk full\.")
        self.assertEqual(os.listdir(self.tmpdir), [])
        self.assertFalse(self.command_ran())
        r = self.run_limited([self.big, "/AUTO", "--extract-to", "out"], 100, self.launch)
        self.assertEqual(r.returncode, 1, r.stderr)
        self.assertEqual(r.stderr, message_box_line(
            "Error writing to out/data/big.bin.  Possible cause: disk full."))

    def test_ovse_build_past_the_size_limit_fails_and_leaves_nothing(self):
        # Today ovse dies of SIGXFSZ and leaves its hidden temporary file beside the output.
        dest = self.path("dest")
        os.mkdir(dest)
        r = self.run_limited([OVSE, "build", self.path("src-big"), "-o", "pkg.run"], 100, dest)
        self.assertEqual(r.returncode, 1, r.stderr)
        self.assertIn("pkg.run", r.stderr)
        self.assertIn("File too large", r.stderr)
        self.assertEqual(os.listdir(dest), [])

    def test_a_folder_without_room_is_refused_before_anything_is_written(self):
        # The entries need 300 KiB and a block each; the tmpfs has 128 KiB. Both figures are
        # named and nothing is written (today the run fails in the middle with message 36).
        small = self.mount_tmpfs("small", "128k")
        free = os.statvfs(small)
        free_kib = free.f_bavail * free.f_frsize // 1024
        with zipfile.ZipFile(self.big) as zf:
            entries = zf.infolist()
        need = sum(e.file_size for e in entries) + len(entries) * free.f_frsize
        need_kib = (need + 1023) // 1024
        cases = [
            ([self.big, "/AUTO"], dict(TMPDIR=small), "tmp"),
            ([self.big, "/AUTO", "--extract-to", os.path.join(small, "out")], {}, "out"),
        ]
        for args, env, where in cases:
            with self.subTest(where=where):
                r = subprocess.run(args, cwd=self.launch, stdin=subprocess.DEVNULL,
                                   capture_output=True, text=True, timeout=60,
                                   env=dict(os.environ, OVSE_UI="headless", TMPDIR=self.tmpdir,
                                            XDG_CACHE_HOME=self.path("cache")) | env)
                self.assertEqual(r.returncode, 1, r.stderr)
                self.assertRegex(r.stderr, rf"Not enough free space in {small}/\S*: the files need "
                                           rf"{need_kib} KiB, {free_kib} KiB are free\.")
                self.assertNotIn("Error writing", r.stderr)
                for root, dirs, files in os.walk(small):
                    self.assertEqual(files, [], root)
                self.assertFalse(self.command_ran())

    def test_a_disk_that_fills_during_the_run_is_a_write_failure(self):
        # A header that understates the sizes passes the check; the disk still fills, and that
        # is message 36 naming the file, the folder deleted.
        small = self.mount_tmpfs("small", "128k")
        with open(self.big, "rb") as f:
            data = bytearray(f.read())
        patch_field(data, "totalSize", 1, recompute_crc=True)
        lying = self.path("lying.run")
        with open(lying, "wb") as f:
            f.write(data)
        os.chmod(lying, 0o755)
        r = subprocess.run([lying, "/AUTO"], cwd=self.launch, stdin=subprocess.DEVNULL,
                           capture_output=True, text=True, timeout=60,
                           env=dict(os.environ, OVSE_UI="headless", TMPDIR=small,
                                    XDG_CACHE_HOME=self.path("cache")))
        self.assertEqual(r.returncode, 1, r.stderr)
        self.assertRegex(r.stderr, r"Error writing to .*/data/big\.bin\.  Possible cause: disk full\.")
        self.assertEqual(os.listdir(small), [])


if __name__ == "__main__":
    unittest.main()
