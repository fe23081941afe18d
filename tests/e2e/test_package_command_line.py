"""The package's own command line beside /AUTO and /WAIT, run as a process: --help (-h, /?),
refused options, --list, --check, --extract-to (a new folder; files there already, kept or
replaced as the person answers, by X11 keys under Xvfb), --keep, the command's further
arguments behind "--", and OVSE_PACKAGE and OVSE_LAUNCH_DIR in the command's environment."""
import os
import re
import shutil
import struct
import subprocess
import time
import unittest
import zipfile

from package_fixtures import (XVFB, TempDirCase, make_tree, message_box_line, read_header, replace_bytes,
                              start_xvfb)
from test_extract_interop import around_stub, unseekable_python_zip

XDOTOOL = shutil.which("xdotool")
DEADLINE = 20.0  # guards against a hung program or server; nothing here measures speed

# The command: its arguments and what it is told of where it comes from, each value ended by
# a NUL, so that blanks, quotes and line feeds arrive as they are.
RECORD_SH = """\
log="$1"; shift
printf '%s\\0' "$@" > "$log.args"
printf '%s\\0' "$OVSE_PACKAGE" "$OVSE_LAUNCH_DIR" "$(pwd)" > "$log.env"
"""

FILES = {
    "record.sh": RECORD_SH.encode(),
    "data/a.txt": b"alpha\n",
    "data/sub/deep.txt": b"deep\n" * 1000,
    "bin/tool.sh": b"#!/bin/sh\necho tool\n",
    "name with blanks.txt": b"",
}

HELP_WORDS = ["/AUTO", "/WAIT", "--list", "--check", "--extract-to", "--keep", "--quiet", "--help", "-h",
              "/?", "-- ", "OVSE_PACKAGE", "OVSE_LAUNCH_DIR", "OVSE_UI", "DISPLAY", "TMPDIR",
              "XDG_CACHE_HOME", "HOME", "Exit status", "128+N",
              # How the words that are no option are read, and where the command's go.
              "Other --WORDs are refused", "words behind -- go to the command",
              "the first - or / starts the switch", "AUTO or WAIT by its first four letters",
              "-Autostart"]

# One --list line: size, date and time, name.
LIST_LINE = re.compile(r"^ *(\d+)  (\d{4})-(\d\d)-(\d\d) (\d\d):(\d\d)  (.*)$")


class CommandLineCase(TempDirCase):
    def setUp(self):
        super().setUp()
        self.src = self.path("src")
        make_tree(self.src, FILES)
        os.chmod(os.path.join(self.src, "bin/tool.sh"), 0o755)
        self.log = self.path("log")
        self.package = self.build(self.src, "--command", f"sh record.sh {self.log} fixed")
        self.tmpdir = self.path("tmp")
        os.mkdir(self.tmpdir)
        self.launch = self.path("launch")
        os.mkdir(self.launch)

    def run_pkg(self, *args, env=None, **kw):
        """The package run headless from the launch folder, with no input, as a script runs
        it; its temporary folder under self.tmpdir."""
        environment = dict(os.environ, OVSE_UI="headless", TMPDIR=self.tmpdir,
                           XDG_CACHE_HOME=self.path("cache"))
        environment.pop("DISPLAY", None)
        environment.update(env or {})
        return subprocess.run([self.package, *args], cwd=self.launch, stdin=subprocess.DEVNULL,
                              capture_output=True, text=True, errors="replace", timeout=60,
                              env=environment, **kw)

    def command_ran(self):
        return os.path.exists(self.log + ".args")

    def recorded(self, what):
        with open(self.log + "." + what, "rb") as f:
            data = f.read()
        self.assertTrue(data.endswith(b"\0"), data)
        return [v.decode() for v in data[:-1].split(b"\0")]

    def assert_nothing_happened(self, label):
        """No command, no temporary folder, nothing new where the package was started."""
        self.assertFalse(self.command_ran(), label)
        self.assertEqual(os.listdir(self.tmpdir), [], label)
        self.assertEqual(os.listdir(self.launch), [], label)


class HelpAndRefusals(CommandLineCase):
    def test_help_names_every_option_and_ends_at_once(self):
        # A person asking for help gets it on standard output, also where nobody could answer
        # the dialog, and nothing else happens.
        for words in (["--help"], ["-h"], ["/?"], ["/AUTO", "--help"], ["--help", "--list"]):
            with self.subTest(words=words):
                r = self.run_pkg(*words)
                self.assertEqual((r.returncode, r.stderr), (0, ""), words)
                self.assertTrue(r.stdout.startswith("Usage: "), r.stdout)
                flat = " ".join(r.stdout.split())  # phrases may wrap
                for word in HELP_WORDS:
                    self.assertIn(word, flat, words)
                # The Windows stubs' variables and statuses are theirs alone.
                for word in ("LOCALAPPDATA", "Ctrl+C", "255"):
                    self.assertNotIn(word, r.stdout)
                self.assertNotIn("Nobody can answer", r.stdout)
                self.assert_nothing_happened(words)

    def test_a_word_that_is_no_option_is_refused_with_the_usage(self):
        cases = [
            (["--wait"], "--wait"),
            (["/AUTO", "--frobnicate"], "--frobnicate"),
            (["--list=1"], "--list=1"),
            (["--LIST"], "--LIST"),
            # A mistyped option never starts an install, /AUTO or not.
            (["/AUTO", "--chekc"], "--chekc"),
            (["--auto"], "--auto"),
            (["--extract-to"], "--extract-to"),
            (["/AUTO", "--extract-to", ""], "--extract-to"),
        ]
        for words, bad in cases:
            with self.subTest(words=words):
                r = self.run_pkg(*words)
                self.assertEqual((r.returncode, r.stdout), (2, ""), r.stderr)
                self.assertEqual(len(r.stderr.splitlines()), 1, r.stderr)
                self.assertTrue(r.stderr.startswith(bad + ": bad option. Usage: "), r.stderr)
                self.assert_nothing_happened(words)

    def test_the_switches_keep_their_rules(self):
        # Words that are no "--" option still go through the switches' old rules: "-Autostart"
        # is AUTO, "-h" inside a word is nothing, and without AUTO nobody can start the job.
        r = self.run_pkg("-Autostart")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertTrue(self.command_ran())
        os.remove(self.log + ".args")
        r = self.run_pkg("x-help")
        self.assertEqual(r.returncode, 2, r.stderr)
        self.assertIn("Nobody can answer", r.stderr)
        self.assertFalse(self.command_ran())


class ListAndCheck(CommandLineCase):
    def listing(self, stdout):
        rows = []
        for line in stdout.splitlines():
            m = LIST_LINE.match(line)
            self.assertIsNotNone(m, line)
            size, y, mo, d, h, mi, name = m.groups()
            rows.append((name, int(size), (int(y), int(mo), int(d), int(h), int(mi))))
        return rows

    @staticmethod
    def zip_rows(archive):
        with zipfile.ZipFile(archive) as zf:
            return [(i.filename, i.file_size, i.date_time[:5]) for i in zf.infolist()]

    def test_list_shows_every_entry_and_extracts_nothing(self):
        r = self.run_pkg("--list", "/AUTO")
        self.assertEqual((r.returncode, r.stderr), (0, ""))
        self.assertEqual(self.listing(r.stdout), self.zip_rows(self.package))
        self.assert_nothing_happened("--list")

    def test_list_of_streamed_entries_takes_their_sizes_from_the_central_directory(self):
        # Python's zipfile writing to a pipe: the local headers carry no sizes. A control
        # character in a name is shown escaped.
        src = self.path("streamed-src")
        make_tree(src, {"big.txt": b"z" * 70000, "d/bell\x07.txt": b"ring\n"})
        z = self.path("s.zip")
        unseekable_python_zip(src, z, zipfile.ZIP_DEFLATED)
        with open(self.package, "rb") as f:
            data = f.read()
        front = data[:read_header(data)["stubSize"]]
        with open(z, "rb") as f:
            streamed = around_stub(front, f.read())
        replace_bytes(self.package, streamed)
        r = self.run_pkg("--list")
        self.assertEqual((r.returncode, r.stderr), (0, ""))
        want = [(n.replace("\x07", "\\x07"), s, t) for n, s, t in self.zip_rows(self.package)]
        self.assertIn(("big.txt", 70000), [(n, s) for n, s, _ in want])
        self.assertEqual(self.listing(r.stdout), want)

    def damaged(self):
        """The package with one byte in the middle of data/sub/deep.txt's data changed."""
        with open(self.package, "rb") as f:
            data = bytearray(f.read())
        with zipfile.ZipFile(self.package) as zf:
            info = zf.getinfo("data/sub/deep.txt")
        name_length, extra_length = struct.unpack_from("<HH", data, info.header_offset + 26)
        data[info.header_offset + 30 + name_length + extra_length + info.compress_size // 2] ^= 0x01
        replace_bytes(self.package, data)

    def test_check_reads_every_entry_and_writes_nothing(self):
        # A sound package says so in one line, as `ovse test` does.
        sound = os.path.realpath(self.package) + ": every entry's CRC-32 holds\n"
        r = self.run_pkg("--check")
        self.assertEqual((r.returncode, r.stdout, r.stderr), (0, sound, ""))
        self.assert_nothing_happened("sound")
        r = self.run_pkg("--list", "--check")
        self.assertEqual((r.returncode, r.stderr), (0, ""))
        self.assertTrue(r.stdout.endswith(sound), r.stdout)
        self.assertEqual([line for line in r.stdout.splitlines() if "holds" in line], [sound[:-1]])
        self.damaged()
        for words in (["--check"], ["--check", "/AUTO"], ["--list", "--check"]):
            with self.subTest(words=words):
                r = self.run_pkg(*words)
                self.assertEqual(r.returncode, 1, r.stderr)
                self.assertIn("data/sub/deep.txt: Bad CRC", r.stderr)
                self.assertNotIn("CRC-32 holds", r.stdout)
                self.assert_nothing_happened(words)
        # Listing alone reads no data: the damage is not seen.
        self.assertEqual(self.run_pkg("--list").returncode, 0)


def made_mode(mode):
    """The permission bits a file made now with `mode` gets: the umask takes its bits away."""
    mask = os.umask(0)
    os.umask(mask)
    return mode & ~mask


class ExtractToCase(CommandLineCase):
    def with_files_of_the_users(self):
        """The folder out/, holding two files of the user's at names of entries, and one
        elsewhere; the user's have modes of their own."""
        out = os.path.join(self.launch, "out")
        make_tree(out, {"data/a.txt": b"mine\n", "bin/tool.sh": b"my tool\n", "other.txt": b"x"})
        os.chmod(os.path.join(out, "data/a.txt"), 0o600)
        os.chmod(os.path.join(out, "bin/tool.sh"), 0o640)
        return out

    @staticmethod
    def content(out, rel):
        with open(os.path.join(out, rel), "rb") as f:
            return f.read(), os.stat(os.path.join(out, rel)).st_mode & 0o777

    def entry_order(self, rel):
        with zipfile.ZipFile(self.package) as zf:
            return zf.namelist().index(rel)


class ExtractTo(ExtractToCase):
    def test_into_a_new_folder_without_the_command_or_a_deletion(self):
        out = os.path.join(self.launch, "out")
        for words in (["--extract-to", "out"], ["/AUTO", "--extract-to", out, "--keep"]):
            with self.subTest(words=words):
                shutil.rmtree(out, ignore_errors=True)
                r = self.run_pkg(*words)
                self.assertEqual((r.returncode, r.stdout, r.stderr), (0, "", ""))
                for rel, data in FILES.items():
                    with open(os.path.join(out, rel), "rb") as f:
                        self.assertEqual(f.read(), data, rel)
                self.assertEqual(self.content(out, "bin/tool.sh")[1], made_mode(0o755))
                self.assertFalse(self.command_ran())
                self.assertEqual(os.listdir(self.tmpdir), [])

    def test_files_there_already_stay_unless_the_person_says_yes(self):
        # /AUTO never replaces and asks nothing; where nobody can answer, the question is
        # written and takes its default, No. Either way a kept file keeps its content and its
        # mode, whatever the archive says of it; the rest is written.
        cases = [
            (["/AUTO"], []),
            ([], ["data/a.txt", "bin/tool.sh"]),
        ]
        for switches, asked in cases:
            with self.subTest(switches=switches):
                shutil.rmtree(os.path.join(self.launch, "out"), ignore_errors=True)
                out = self.with_files_of_the_users()
                r = self.run_pkg(*switches, "--extract-to", "out")
                self.assertEqual(r.returncode, 0, r.stderr)
                want = "".join(message_box_line(f"out/{rel} exists already. Replace it?")
                               for rel in sorted(asked, key=self.entry_order))
                self.assertEqual(r.stderr, want)
                self.assertEqual(self.content(out, "data/a.txt"), (b"mine\n", 0o600))
                self.assertEqual(self.content(out, "bin/tool.sh"), (b"my tool\n", 0o640))
                self.assertEqual(self.content(out, "other.txt")[0], b"x")
                self.assertEqual(self.content(out, "data/sub/deep.txt")[0], FILES["data/sub/deep.txt"])
                self.assertFalse(self.command_ran())

    def test_links_are_never_followed(self):
        # A link where an entry's file or one of its folders would be: the extraction ends
        # with the message naming it, and nothing is written where the link leads.
        outside = self.path("outside")
        cases = [
            ("data/a.txt", os.path.join(outside, "a.txt"),
             "Can't create output file: out/data/a.txt"),
            ("data", outside, 'Could not create "out/data" - aborting unzip operation'),
        ]
        for at, target, message in cases:
            with self.subTest(link=at):
                make_tree(outside, {"a.txt": b"precious\n"})
                out = os.path.join(self.launch, "out")
                shutil.rmtree(out, ignore_errors=True)
                os.makedirs(os.path.dirname(os.path.join(out, at)), exist_ok=True)
                os.symlink(target, os.path.join(out, at))
                r = self.run_pkg("/AUTO", "--extract-to", "out")
                self.assertEqual(r.returncode, 1, r.stderr)
                self.assertEqual(r.stderr, message_box_line(message))
                self.assertEqual(sorted(os.listdir(outside)), ["a.txt"])
                with open(os.path.join(outside, "a.txt"), "rb") as f:
                    self.assertEqual(f.read(), b"precious\n")

    def test_a_folder_that_cannot_be_made_or_used_is_refused(self):
        make_tree(self.launch, {"a-file": b"x"})
        for folder in ("missing/out", "a-file", "back\\slash"):
            with self.subTest(folder=folder):
                r = self.run_pkg("/AUTO", "--extract-to", folder)
                self.assertEqual(r.returncode, 1, r.stderr)
                self.assertEqual(r.stderr, message_box_line(
                    f'Could not create "{folder}" - aborting unzip operation'))
                self.assertEqual(sorted(os.listdir(self.launch)), ["a-file"])
                self.assertFalse(self.command_ran())

    def test_a_link_named_as_the_folder_leads_to_its_folder(self):
        real = self.path("real")
        os.mkdir(real)
        os.symlink(real, os.path.join(self.launch, "via"))
        r = self.run_pkg("/AUTO", "--extract-to", "via")
        self.assertEqual((r.returncode, r.stderr), (0, ""))
        self.assertEqual(self.content(real, "data/a.txt")[0], b"alpha\n")


@unittest.skipUnless(XVFB and XDOTOOL, "needs Xvfb and xdotool")
class ExtractToAnsweredOnX11(ExtractToCase):
    """The replace question as a person answers it: a message box on a private Xvfb, answered
    with the access keys of its buttons."""

    def setUp(self):
        super().setUp()
        self.server, self.display = start_xvfb()
        self.addCleanup(self.stop_server)

    def stop_server(self):
        self.server.kill()
        self.server.wait()

    def xdotool(self, *args):
        env = dict(os.environ, DISPLAY=self.display)
        return subprocess.run([XDOTOOL, *args], env=env, capture_output=True, text=True,
                              timeout=DEADLINE)

    def answer_boxes(self, proc, keys):
        """Gives each key to the next message box that appears; returns once the program
        has ended."""
        answered = set()
        deadline = time.monotonic() + DEADLINE * (len(keys) + 1)
        for key in keys:
            while True:
                self.assertIsNone(proc.poll(), f"ended before a box was answered with {key}")
                self.assertLess(time.monotonic(), deadline, "no message box appeared")
                found = self.xdotool("search", "--onlyvisible", "--name",
                                     "^Orvane Self-Extractor$").stdout.split()
                fresh = [w for w in found if w not in answered]
                if fresh:
                    break
                time.sleep(0.05)
            window = fresh[0]
            answered.add(window)
            # Sent again until the box takes it: a busy machine may map the window before
            # its keyboard focus can be set.
            while window in self.xdotool("search", "--onlyvisible", "--name",
                                         "^Orvane Self-Extractor$").stdout.split():
                self.assertLess(time.monotonic(), deadline, f"{key} was not taken")
                self.xdotool("windowfocus", window)
                self.xdotool("key", "--window", window, key)
                time.sleep(0.2)
        proc.wait(timeout=DEADLINE)

    def test_yes_replaces_and_no_keeps(self):
        out = self.with_files_of_the_users()
        first, second = sorted(["data/a.txt", "bin/tool.sh"], key=self.entry_order)
        env = dict(os.environ, OVSE_UI="x11", DISPLAY=self.display, TMPDIR=self.tmpdir)
        proc = subprocess.Popen([self.package, "--extract-to", "out"], cwd=self.launch, env=env,
                                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE)
        try:
            self.answer_boxes(proc, ["y", "n"])
        finally:
            if proc.poll() is None:
                proc.kill()
            _, err = proc.communicate(timeout=DEADLINE)
        self.assertEqual((proc.returncode, err), (0, b""))
        mine = {"data/a.txt": (b"mine\n", 0o600), "bin/tool.sh": (b"my tool\n", 0o640)}
        theirs = {"data/a.txt": (FILES["data/a.txt"], made_mode(0o644)),
                  "bin/tool.sh": (FILES["bin/tool.sh"], made_mode(0o755))}
        self.assertEqual(self.content(out, first), theirs[first])
        self.assertEqual(self.content(out, second), mine[second])
        self.assertFalse(self.command_ran())


class KeepArgumentsEnvironment(CommandLineCase):
    def test_keep_leaves_the_folder_and_prints_its_path(self):
        r = self.run_pkg("/AUTO", "--keep")
        self.assertEqual((r.returncode, r.stderr), (0, ""))
        folder = self.recorded("env")[2]
        self.assertEqual(r.stdout, f"The temporary folder stays:\n{folder}\n")
        self.assertEqual(os.path.dirname(folder), self.tmpdir)
        with open(os.path.join(folder, "data/a.txt"), "rb") as f:
            self.assertEqual(f.read(), b"alpha\n")
        # Without --keep the same run deletes it.
        r = self.run_pkg("/AUTO")
        self.assertEqual((r.returncode, r.stdout), (0, ""))
        self.assertEqual(os.listdir(self.tmpdir), [os.path.basename(folder)])

    def test_words_behind_the_double_dash_reach_the_command_unchanged(self):
        further = ["a b", "'single'", '"double"', "$HOME", "*", "", "back\\slash", "line\nfeed",
                   "--list", "/WAIT", "--", "-h"]
        r = self.run_pkg("/AUTO", "--", *further)
        # Nothing behind "--" is the package's: /WAIT would have asked for "Done".
        self.assertEqual((r.returncode, r.stdout, r.stderr), (0, "", ""))
        self.assertEqual(self.recorded("args"), ["fixed", *further])
        self.assertEqual(os.listdir(self.tmpdir), [])

    def test_the_command_learns_the_package_and_the_launch_folder(self):
        # Started by a relative path through a link, with stale values in the environment
        # (as a package started from another package's command would have them).
        os.symlink(self.package, os.path.join(self.launch, "link.run"))
        env = dict(os.environ, OVSE_UI="headless", TMPDIR=self.tmpdir, OVSE_PACKAGE="stale",
                   OVSE_LAUNCH_DIR="stale")
        env.pop("DISPLAY", None)
        r = subprocess.run(["./link.run", "/AUTO"], cwd=self.launch, env=env,
                           stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=60)
        self.assertEqual((r.returncode, r.stderr), (0, ""))
        package, launch, cwd = self.recorded("env")
        self.assertEqual(package, os.path.realpath(self.package))
        self.assertEqual(launch, os.path.realpath(self.launch))
        self.assertNotEqual(cwd, launch)  # the command itself runs in the extracted folder


if __name__ == "__main__":
    unittest.main()
