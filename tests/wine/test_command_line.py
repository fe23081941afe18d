"""The package's own command line under Wine (x64 and x86): --help (-h, /?) and refused
words, --list, --check (and a damaged entry), --extract-to (a relative and an absolute folder),
the words behind "--" reaching the command unchanged through the Windows command line's quoting,
a raw command line split as the system's own parser (CommandLineToArgvW) splits it, and
OVSE_PACKAGE and OVSE_LAUNCH_DIR in the command's environment."""
import os
import re
import shutil
import unittest
import zipfile

import wine_fixtures as wf
from wine_fixtures import wine_path, setUpModule, tearDownModule  # noqa: F401 (unittest calls the hooks)


USAGE = "Usage: PACKAGE [/AUTO] [/WAIT] [--list|--check|--extract-to DIR] [--overwrite] [--keep] [--quiet] [-- ARG...]"
BAD_OPTION = ": bad option. " + USAGE + "\n"
HELP_WORDS = ["/AUTO", "/WAIT", "--list", "--check", "--extract-to", "--keep", "--help", "-h", "/?",
              "OVSE_PACKAGE", "OVSE_LAUNCH_DIR", "Exit status",
              # What the Windows stubs read and the statuses they end with.
              "OVSE_UI", "TMP", "TEMP", "LOCALAPPDATA", "130 after Ctrl+C", "131 Ctrl+Break",
              "129 a closed console", "143 log-off or shut-down", "255 a crashed command",
              # How the words that are no option are read, and where the command's go.
              "Other --WORDs are refused", "words behind -- go to the command",
              "the first - or / starts the switch", "AUTO or WAIT by its first four letters"]
# Linux's alone: the Windows stubs neither read them nor end that way.
LINUX_HELP_WORDS = ["DISPLAY", "TERM,", "TMPDIR", "XDG_CACHE_HOME", "HOME", "OVSE_X11_LIBRARY", "128+N",
                    "signal"]
SOUND = ": every entry's CRC-32 holds\n"
LIST_LINE = re.compile(r"^ *(\d+)  (\d{4})-(\d\d)-(\d\d) (\d\d):(\d\d)  (.*)$")
FILES = {"data/a.txt": "alpha\n", "data/sub/deep.txt": "deep\n" * 300, "name with blanks.txt": "b\n"}


class CommandLine(wf.PackageCase):
    """One package per target whose command records what it was given (helper.exe args)."""

    def setUp(self):
        self.wine = wf.module_wine()
        super().setUp()
        self.launch = self.path("launch")
        os.mkdir(self.launch)
        self.packages = {}

    def log(self, arch):
        return self.path("log-" + arch)

    def arch_package(self, arch):
        if arch not in self.packages:
            self.packages[arch] = self.package(arch, self.source(arch, FILES),
                                               "--command", "helper.exe args %s fixed" % wine_path(self.log(arch)),
                                               "--level", "0")
        return self.packages[arch]

    def run_pkg(self, arch, *words, **env):
        """The package run from the launch folder: (status, standard output, standard error)."""
        return self.wine.run_output(self.arch_package(arch), *words, cwd=self.launch, **env)

    def records(self, arch):
        return wf.read_records(self.log(arch))

    def words(self, records):
        return [v for k, v in records if k == "word"]

    def forget_log(self, arch):
        if os.path.exists(self.log(arch)):
            os.remove(self.log(arch))

    def assert_nothing_happened(self, arch, label):
        """No command, no extraction folder, nothing new where the package was started."""
        self.assertFalse(os.path.exists(self.log(arch)), "the command ran: %s" % label)
        self.assertEqual(self.new_folders(), [], label)
        self.assertEqual(os.listdir(self.launch), [], label)

    # ---- Help and refused words --------------------------------------------------------------

    def test_help_and_refused_words_end_at_once(self):
        # (words, status, standard error): help on standard output, a refusal on standard
        # error; nothing else happens.
        cases = [
            (["--help"], 0, ""),
            (["-h"], 0, ""),
            (["/?"], 0, ""),
            (["/AUTO", "--help"], 0, ""),
            (["--bogus"], 2, "--bogus" + BAD_OPTION),
            (["/AUTO", "--LIST"], 2, "--LIST" + BAD_OPTION),
            (["/AUTO", "--extract-to"], 2, "--extract-to" + BAD_OPTION),
        ]
        for arch in self.each_arch():
            for words, status, err_text in cases:
                with self.subTest(words=words):
                    code, out, err = self.run_pkg(arch, *words)
                    self.assertEqual((code, err), (status, err_text), out)
                    if status == 0:
                        self.assertTrue(out.startswith(USAGE + "\n"), out)
                        flat = " ".join(out.split())  # phrases may wrap
                        for word in HELP_WORDS:
                            self.assertIn(word, flat)
                        for word in LINUX_HELP_WORDS:
                            self.assertNotIn(word, out)
                    else:
                        self.assertEqual(out, "")
                    self.assert_nothing_happened(arch, words)

    # ---- --list, --check, --extract-to ------------------------------------------------------

    def test_list_shows_every_entry_and_extracts_nothing(self):
        for arch in self.each_arch():
            code, out, err = self.run_pkg(arch, "--list")
            self.assertEqual((code, err), (0, ""))
            rows = []
            for line in out.splitlines():
                m = LIST_LINE.match(line)
                self.assertIsNotNone(m, line)
                rows.append((m.group(7), int(m.group(1))))
            with zipfile.ZipFile(self.arch_package(arch)) as zf:
                self.assertEqual(rows, [(i.filename, i.file_size) for i in zf.infolist()])
            self.assertIn(("name with blanks.txt", 2), rows)
            self.assert_nothing_happened(arch, "--list")

    def test_check_reads_every_entry_and_a_damaged_one_fails(self):
        for arch in self.each_arch():
            pkg = self.arch_package(arch)
            # A sound package says so in one line, behind the package's own path.
            code, out, err = self.run_pkg(arch, "--check")
            self.assertEqual((code, err), (0, ""))
            self.assertTrue(out.endswith("\\" + os.path.basename(pkg) + SOUND), out)
            self.assertEqual(len(out.splitlines()), 1, out)
            self.assert_nothing_happened(arch, "sound")
            # What is checked goes nowhere: no file is opened for it, not even the system's
            # null device, and never a path of a disk such as C:\dev\null (Wine alone takes
            # a path that starts with "/" as one of its Linux root, so the run above cannot
            # tell). Wine's trace of the files opened names each one as the system sees it.
            code, out, err = self.run_pkg(arch, "--check", WINEDEBUG="trace+file")
            self.assertEqual((code, out.endswith(SOUND)), (0, True))
            opened = re.findall(r'trace:file:NtCreateFile .*?name=L"([^"]*)"', err)
            self.assertIn(os.path.basename(pkg), "".join(opened), "the package itself is read")
            self.assertEqual([n for n in opened if "null" in n.lower() or n.upper().endswith("NUL")], [])
            with open(pkg, "rb") as f:
                data = bytearray(f.read())
            data[data.index(b"deep\n" * 300) + 700] ^= 0x01  # stored: the entry's own bytes
            with open(pkg, "wb") as f:
                f.write(data)
            for words in (["--check"], ["/AUTO", "--check"]):
                with self.subTest(words=words):
                    code, out, err = self.run_pkg(arch, *words)
                    self.assertEqual((code, out), (1, ""), err)
                    self.assertRegex(err, r"^" + re.escape(wf.BOX_PREFIX) + r"ZIP damaged: file .*"
                                     r"data\\sub\\deep\.txt: Bad CRC [0-9a-f]{8} \(should be [0-9a-f]{8}\)[^\n]*\n$")
                    self.assert_nothing_happened(arch, words)

    def test_extract_to_a_folder_runs_no_command_and_deletes_nothing(self):
        for arch in self.each_arch():
            absolute = self.path("absolute-" + arch)
            # (words, the folder they name): relative to the launch folder, and absolute as a
            # Windows program names it.
            cases = [(["--extract-to", "out"], os.path.join(self.launch, "out")),
                     (["/AUTO", "--extract-to", wine_path(absolute), "--keep"], absolute)]
            for words, folder in cases:
                with self.subTest(words=words):
                    code, out, err = self.run_pkg(arch, *words)
                    self.assertEqual((code, out, err), (0, "", ""))
                    for rel, text in FILES.items():
                        with open(os.path.join(folder, rel), encoding="utf-8") as f:
                            self.assertEqual(f.read(), text, rel)
                    self.assertFalse(os.path.exists(self.log(arch)), "the command ran")
                    self.assertEqual(self.new_folders(), [])
                    shutil.rmtree(folder)
            self.assertEqual(os.listdir(self.launch), [])

    def test_extract_to_asks_before_it_replaces_and_never_writes_through_a_link(self):
        # A file of the person's at an entry's name: /AUTO keeps it and asks nothing, the
        # question (where nobody answers, its default No) keeps it, --overwrite replaces it;
        # the files kept are counted on standard output. A link at a name is never written
        # through (today Windows replaces the file without a question, through the link). Wine
        # shows a Unix link as the file it leads to, never as a reparse point, so what a
        # replacement does with one (refused as a reparse point) Windows alone can show.
        for arch in self.each_arch():
            out = os.path.join(self.launch, "out")
            question = wf.BOX_PREFIX + "out\\data\\a.txt exists already. Replace it?\n"
            cases = [
                (["/AUTO"], "", b"mine\n"),
                ([], question, b"mine\n"),
                (["/AUTO", "--overwrite"], "", b"alpha\n"),
            ]
            for words, err_want, content in cases:
                with self.subTest(arch=arch, words=words):
                    shutil.rmtree(out, ignore_errors=True)
                    os.makedirs(os.path.join(out, "data", "sub"))
                    with open(os.path.join(out, "data", "a.txt"), "wb") as f:
                        f.write(b"mine\n")
                    outside = self.path("outside-" + arch)
                    with open(outside, "wb") as f:
                        f.write(b"precious\n")
                    if "--overwrite" not in words:
                        os.symlink(outside, os.path.join(out, "data", "sub", "deep.txt"))
                    code, stdout, err = self.run_pkg(arch, *words, "--extract-to", "out")
                    with open(outside, "rb") as f:
                        self.assertEqual(f.read(), b"precious\n", err)
                    with open(os.path.join(out, "data", "a.txt"), "rb") as f:
                        self.assertEqual(f.read(), content, err)
                    self.assertTrue(err.startswith(err_want), err)
                    if content == b"mine\n" and code == 0:
                        self.assertIn("Existing files kept (not replaced): ", stdout)
                    self.assertFalse(os.path.exists(self.log(arch)), "the command ran")
            shutil.rmtree(out, ignore_errors=True)

    # ---- The command's own words and environment ------------------------------------------

    def test_words_behind_the_double_dash_reach_the_command_unchanged(self):
        further = ["a b", 'q"uote', "back\\slash\\", "trail\\\\", "", 'x\\"y', '\\\\"', "tab\there",
                   "line\nfeed", "Grüße 日本", "--list", "/WAIT", "--", "-h"]
        for arch in self.each_arch():
            # The first link checked alone: Wine hands the words to a program unchanged.
            control = self.path("control-" + arch)
            code, _ = self.wine.run(self.helper(arch), "args", wine_path(control), *further, cwd=self.launch)
            self.assertEqual((code, self.words(wf.read_records(control))), (0, further), "Wine's own quoting")
            os.remove(control)
            self.forget_log(arch)
            # Stale values from an outer package's command are replaced.
            code, out, err = self.run_pkg(arch, "/AUTO", "--", *further, OVSE_PACKAGE="stale",
                                          OVSE_LAUNCH_DIR="stale")
            # Nothing behind "--" is the package's: /WAIT would have asked for "Done".
            self.assertEqual((code, out, err), (0, "", ""))
            records = self.records(arch)
            self.assertEqual(self.words(records), ["fixed", *further], records[0])
            self.assertEqual([v for k, v in records if k == "argv"], ["fixed", *further], "the C runtime's reading")
            values = dict(records)
            self.assertEqual(values["OVSE_PACKAGE"], wine_path(self.arch_package(arch)))
            self.assertEqual(values["OVSE_LAUNCH_DIR"], wine_path(self.launch))
            self.assertRegex(values["cwd"], r"^C:\\users\\[^\\]+\\Temp\\OVSE[0-9a-f]+\.TMP$")
            self.assertEqual(self.new_folders(), [])

    def test_a_raw_command_line_is_split_as_the_system_splits_it(self):
        # Lines as a program hands them to CreateProcess (not as Wine builds them from Unix
        # words): the words behind "/AUTO --" reach the command as CommandLineToArgvW reads
        # them from the same line.
        lines = [
            'setup.exe /AUTO -- "a""b" c',
            'setup.exe /AUTO -- "a"""b" c',
            'setup.exe /AUTO -- """" x',
            'setup.exe /AUTO -- "a b"c"" d',
            'setup.exe /AUTO -- a\\\\\\"b "c\\\\" d\\\\',
            'setup.exe /AUTO -- \\\\server\\share\\ "x\\\\\\\\" a\\b',
            'setup.exe\t/AUTO\t--\t"" "  "\ttab\t\t',
            '"C:\\a folder\\setup.exe" /AUTO -- "x y"z w',
            '"setup.exe"/AUTO -- a',
        ]
        for arch in self.each_arch():
            for line in lines:
                with self.subTest(line=line):
                    reference = self.path("reference")
                    code, _ = self.wine.run(self.helper(arch), "split", wine_path(reference), line)
                    self.assertEqual(code, 0)
                    expected = self.words(wf.read_records(reference))
                    self.assertEqual(expected[:2], ["/AUTO", "--"], "the line's own start")
                    self.forget_log(arch)
                    code, err = self.wine.run(self.helper(arch), "launch", wine_path(self.arch_package(arch)), line,
                                              cwd=self.launch)
                    self.assertEqual((code, err), (0, ""))
                    records = self.records(arch)
                    self.assertEqual(self.words(records), ["fixed", *expected[2:]], records[0])
                    self.assertEqual([v for k, v in records if k == "argv"], ["fixed", *expected[2:]],
                                     "the C runtime's reading")
                    self.assertEqual(self.new_folders(), [])


if __name__ == "__main__":
    unittest.main()
