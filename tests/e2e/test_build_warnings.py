"""ovse build's warnings: each one named on standard error ("ovse: warning: ..."), the package
still made and the status still 0; and where a warning says how the package will behave, the
package run headless behaves so."""
import os
import stat
import zipfile

from package_fixtures import (TempDirCase, make_tree, message_box_line, run_ovse, run_package)

SETUP_SH = b"#!/bin/sh\nexit 0\n"
# Writes the folders of the extraction folder (relative names) next to it, in $TMPDIR.
LIST_SH = b'#!/bin/sh\nfind . -mindepth 1 -type d | sort > "$TMPDIR/folders.txt"\n'

NO_COMMAND = 'no --command: the package will only extract its files, then report "Error, no command has been defined."'
COULD_NOT_RUN = 'the package will fail with "Could not run ..." after extracting'


class Warnings(TempDirCase):
    def setUp(self):
        super().setUp()
        self.src = self.path("src")
        make_tree(self.src, {"setup.sh": SETUP_SH, "plain.sh": SETUP_SH, "list.sh": LIST_SH,
                             "bin/tool": SETUP_SH, "docs/readme.txt": b"read me\n"})
        for name in ("setup.sh", "bin/tool", "list.sh"):
            os.chmod(os.path.join(self.src, name), 0o755)
        os.chmod(os.path.join(self.src, "plain.sh"), 0o644)

    def build(self, source, *options):
        """(warnings, package): builds, checks the build succeeded in spite of its warnings."""
        package = self.path("package.run")
        if os.path.exists(package):
            os.remove(package)
        proc = run_ovse("build", source, "-o", package, *options)
        self.assertEqual(proc.returncode, 0, proc.stderr)
        self.assertIn(" entries, ", proc.stdout)
        self.assertTrue(os.path.isfile(package))
        lines = proc.stderr.splitlines()
        for line in lines:
            self.assertTrue(line.startswith("ovse: warning: "), proc.stderr)
        return [line[len("ovse: warning: "):] for line in lines], package

    def assert_warnings(self, warnings, expected):
        """Each expected text in exactly one warning, and no other warning."""
        for text in expected:
            self.assertEqual(sum(text in w for w in warnings), 1, (text, warnings))
        self.assertEqual(len(warnings), len(expected), warnings)

    def run_auto(self, package):
        tmp = self.path("tmp")
        os.makedirs(tmp, exist_ok=True)
        return run_package(package, "/AUTO", TMPDIR=tmp, XDG_CACHE_HOME=self.path("cache"))

    def test_the_command(self):
        not_in = 'the program "./missing.sh" is not in the package'
        nowhere = ('the program "no-such-program-ovse" is neither in the package nor found on '
                   "this machine's PATH")
        not_executable = 'the program "./plain.sh" is in the package but not executable (mode 0644)'
        # (options, the warnings, what the package says when it runs, or None: not run)
        cases = [
            ([], [NO_COMMAND], message_box_line("Error, no command has been defined.")),
            (["--command", ""], [NO_COMMAND], None),
            (["--no-command"], [], message_box_line("Error, no command has been defined.")),
            (["--command", "   "], ["--command holds no program, only blanks; " + COULD_NOT_RUN], None),
            (["--command", "sh 'setup.sh"],
             ["--command \"sh 'setup.sh\": a single quote is not closed; " + COULD_NOT_RUN],
             message_box_line("Could not run sh 'setup.sh.")),
            (["--command", 'sh "setup.sh'], ["a double quote is not closed"], None),
            # As many words as the command's 199 bytes hold: the stub takes them all.
            (["--command", "true" + " a" * 97], [], ""),
            (["--command", "./missing.sh"], [not_in], message_box_line("Could not run ./missing.sh.")),
            (["--command", "no-such-program-ovse --now"], [nowhere],
             message_box_line("Could not run no-such-program-ovse --now.")),
            (["--command", "./plain.sh"], [not_executable], message_box_line("Could not run ./plain.sh.")),
            (["--command", "plain.sh"], ['"plain.sh" is in the package but not executable'], None),
            (["--command", "docs/readme.txt"], ['"docs/readme.txt" is in the package but not executable'], None),
            # Sound commands: no warning.
            (["--command", "./setup.sh"], [], ""),
            (["--command", "setup.sh"], [], ""),
            (["--command", ".//bin/./tool a b"], [], ""),
            (["--command", "'./setup.sh' \"a b\" c\\ d"], [], ""),
            (["--command", "sh plain.sh"], [], ""),
            (["--command", "/no/such/absolute/program"], [], None),  # the target's own: unchecked
            (["--command", "true", "--wait-module", "x"], [], None),
        ]
        for options, expected, when_run in cases:
            with self.subTest(options=options):
                warnings, package = self.build(self.src, *options)
                self.assert_warnings(warnings, expected)
                if when_run is not None:
                    proc = self.run_auto(package)
                    self.assertTrue(proc.stderr.startswith(when_run), proc.stderr)
                    self.assertEqual(when_run == "", proc.stderr == "", proc.stderr)

    def test_texts_the_fonts_cannot_draw(self):
        fonts = "holds characters the dialog's fonts cannot draw (they show as '?'): "
        cases = [
            # U+0378 is no character, so no font has it; the glyphs of the package hold those
            # the fonts of this machine have (DejaVu Sans, WenQuanYi Micro Hei, Lohit).
            (["--intro", "Gr\u00fc\u00dfe \u65e5\u672c \u0378 \u65e5 \u0378"], ["--intro " + fonts + "U+0378"]),
            (["--intro", "\u0417\u0434\u0440\u0430\u0432\u0441\u0442\u0432\u0443\u0439 \u0928\u092e\u0938\u094d\u0924\u0947 \u05e9\u05dc\u05d5\u05dd \u0645\u0631\u062d\u0628\u0627"], []),
            (["--about", "tab\there, \u00a9 \u00ae"], ["--about " + fonts + "U+0009"]),
            (["--about", "two\r\nlines\n"], []),
            (["--intro", "a\rb"], ["--intro " + fonts + "U+000D"]),
            (["--caption", "one\nline"], ["--caption " + fonts + "U+000A"]),
            (["--caption", "\u00c5ngstr\u00f6m \u00ff"], []),
            (["--caption", "\U000F0000"], ["--caption " + fonts + "U+F0000"]),
            (["--about", "\u0085\u007f~"], ["--about " + fonts + "U+0085 U+007F"]),
            (["--command", "sh setup.sh \u2713 \u0379"], ["--command " + fonts + "U+0379"]),
        ]
        for options, expected in cases:
            with self.subTest(options=options):
                command = [] if "--command" in options else ["--command", "./setup.sh"]
                warnings, _ = self.build(self.src, *command, *options)
                self.assert_warnings(warnings, expected)

    def test_entry_names_the_fonts_cannot_draw(self):
        make_tree(self.src, {"\u0378\u65e5\u672c/a.txt": b"a", "caf\u00e9.txt": b"b",
                             "\u65e5\u672c.txt": b"c"})
        warnings, _ = self.build(self.src, "--command", "./setup.sh")
        self.assert_warnings(warnings, [
            "2 entry names hold characters the dialog's fonts cannot draw",
        ])
        self.assertIn('"\u0378\u65e5\u672c/" (U+0378), "\u0378\u65e5\u672c/a.txt" (U+0378)', warnings[0])
        self.assertNotIn("caf\u00e9", warnings[0])
        self.assertNotIn('"\u65e5\u672c.txt"', warnings[0])

    def test_empty_folders(self):
        make_tree(self.src, {"e": None, "f/g": None, "f/h": None, "k/x/y": None, "k/file.txt": b"k"})
        warnings, package = self.build(self.src, "--command", "sh list.sh")
        self.assert_warnings(warnings, [
            "empty folders are not created when the package runs (it makes only the folders its "
            'files need): "e/", "f/", "k/x/"'])
        # And so it is: the package's command sees only the folders that hold files.
        proc = self.run_auto(package)
        self.assertEqual((proc.returncode, proc.stderr), (0, ""))
        with open(self.path("tmp", "folders.txt")) as f:
            self.assertEqual(f.read().split(), ["./bin", "./docs", "./k"])

    def test_from_a_zip_file(self):
        """An input ZIP: a folder entry with nothing under it, and a program whose entry was made
        elsewhere than on Unix (no mode: the extracted file is not executable)."""
        archive = self.path("in.zip")
        with zipfile.ZipFile(archive, "w") as z:
            z.writestr("only/", b"")
            info = zipfile.ZipInfo("run.sh")
            info.create_system = 0  # MS-DOS: no Unix mode
            z.writestr(info, SETUP_SH)
            info = zipfile.ZipInfo("unix.sh")
            info.create_system = 3
            info.external_attr = (stat.S_IFREG | 0o755) << 16
            z.writestr(info, SETUP_SH)
        warnings, package = self.build(archive, "--command", "./run.sh")
        self.assert_warnings(warnings, [
            'an empty folder is not created when the package runs (it makes only the folders its '
            'files need): "only/"',
            'the program "./run.sh" is in the package but not executable (its entry carries no Unix mode)'])
        proc = self.run_auto(package)
        self.assertTrue(proc.stderr.startswith(message_box_line("Could not run ./run.sh.")), proc.stderr)
        warnings, package = self.build(archive, "--command", "./unix.sh")
        self.assert_warnings(warnings, ['"only/"'])
        proc = self.run_auto(package)
        self.assertEqual((proc.returncode, proc.stderr), (0, ""))

    def test_a_refused_build_gives_its_refusal_only(self):
        proc = run_ovse("build", self.src, "-o", self.path("p.run"), "--intro", "\u65e5" * 100)
        self.assertEqual(proc.returncode, 1)
        self.assertEqual(proc.stderr.count("\n"), 1, proc.stderr)
        self.assertIn("the introduction text is 300 bytes long", proc.stderr)
        self.assertFalse(os.path.exists(self.path("p.run")))


class SameFile(TempDirCase):
    """Two entries that land on one file are a warning, for Linux and Windows targets alike; for
    Windows also a name of the short form Windows gives an earlier long name. Run, the later
    replaces the earlier and says so."""

    def zip_of(self, names):
        z = self.path("in.zip")
        import warnings
        with warnings.catch_warnings(), zipfile.ZipFile(z, "w") as zf:
            warnings.simplefilter("ignore")  # zipfile warns of the duplicate name itself
            for i, name in enumerate(names):
                zf.writestr(name, f"entry {i}\n")
        return z

    def warnings_of(self, names, *options):
        package = self.path("p.run")
        proc = run_ovse("build", self.zip_of(names), "-o", package, "--no-command", *options)
        self.assertEqual(proc.returncode, 0, proc.stderr)
        return [line for line in proc.stderr.splitlines() if "land on the same file" in line], package

    def test_cases(self):
        same = "on the same file when the package runs, the later replacing the earlier"
        cases = [
            # (names, target options, the pairs named, or None: no warning)
            (["a.txt", "b.txt", "a.txt"], [], '"a.txt" and "a.txt"'),
            (["d/a.txt", "./d//a.txt"], [], '"d/a.txt" and "./d//a.txt"'),
            (["Program Files.txt", "PROGRA~1.TXT"], ["--target", "windows-x64"],
             '"Program Files.txt" and "PROGRA~1.TXT"'),
            (["sub/Long Name Here.doc", "sub/longna~2.doc"], ["--target", "windows-x64"],
             '"sub/Long Name Here.doc" and "sub/longna~2.doc"'),
            (["Program Files.txt", "PROGRA~1.TXT"], [], None),  # Linux has no short names
            (["PROGRA~1.TXT", "Program Files.txt"], ["--target", "windows-x64"], None),  # ~2 then
            (["a.txt", "A.TXT"], [], None),  # case tells Linux names apart
        ]
        for names, options, pair in cases:
            with self.subTest(names=names, options=options):
                found, package = self.warnings_of(names, *options)
                if pair is None:
                    self.assertEqual(found, [])
                    continue
                self.assertEqual(len(found), 1, found)
                self.assertIn(same, found[0])
                self.assertIn(pair, found[0])

    def test_the_later_replaces_the_earlier_and_says_so(self):
        _, package = self.warnings_of(["a.txt", "b.txt", "a.txt"])
        tmp = self.path("tmp")
        os.makedirs(tmp, exist_ok=True)
        proc = run_package(package, "/AUTO", "--keep", TMPDIR=tmp, XDG_CACHE_HOME=self.path("cache"))
        self.assertRegex(proc.stderr, r"/a\.txt is replaced: an earlier entry or file had the same name\.\n")
        (kept,) = os.listdir(tmp)
        with open(os.path.join(tmp, kept, "a.txt")) as f:
            self.assertEqual(f.read(), "entry 2\n")
