"""Texts and names in any language: how ovse build stores them (UTF-8, Utf8TextsFlag only for
characters beyond Latin-1), the glyphs it renders for them, and how the stub shows them."""
import json
import os
import zlib

import subprocess

from package_fixtures import (FLAGS_AT, MARKER, OVSE, TempDirCase, make_tree, run_ovse)

UTF8_TEXTS_FLAG = 0x80
CUSTOM_CAPTION_FLAG = 0x10


def read_front(package):
    """(flags, the decoded configuration block) as an independent reader finds them."""
    with open(package, "rb") as f:
        data = f.read()
    at = data.index(MARKER)
    flags = data[at + FLAGS_AT]
    config_offset = int.from_bytes(data[at + 16:at + 20], "little")
    stub_size = int.from_bytes(data[at + 12:at + 16], "little")
    decoded = zlib.decompressobj(-15).decompress(data[config_offset:stub_size])
    return flags, decoded


class TextsInAnyLanguage(TempDirCase):
    def setUp(self):
        super().setUp()
        self.src = self.path("src")
        make_tree(self.src, {"readme.txt": b"read me\n"})

    def build(self, *options, ok=True):
        package = self.path("p.run")
        proc = run_ovse("build", self.src, "-o", package, "--no-command", *options)
        self.assertEqual(proc.returncode == 0, ok, proc.stderr)
        return package, proc

    def test_texts_are_stored_as_given_and_flagged_only_beyond_latin1(self):
        # (intro, about, caption, whether the flag is set)
        cases = [
            ("Gr\u00fc\u00dfe \u00a9 \u00c5ngstr\u00f6m", "plain ASCII", "\u00c7a va", False),
            ("Za\u017c\u00f3\u0142\u0107 g\u0119\u015bl\u0105 ja\u017a\u0144", "", "", True),
            ("\u0414\u043e\u0431\u0440\u043e \u043f\u043e\u0436\u0430\u043b\u043e\u0432\u0430\u0442\u044c", "", "", True),
            ("ASCII", "\u3053\u3093\u306b\u3061\u306f \u65e5\u672c", "", True),
            ("ASCII", "", "\u0395\u03bb\u03bb\u03b7\u03bd\u03b9\u03ba\u03ac", True),
        ]
        for intro, about, caption, flagged in cases:
            with self.subTest(intro=intro, about=about, caption=caption):
                package, _ = self.build("--intro", intro, "--about", about, "--caption", caption)
                flags, decoded = read_front(package)
                self.assertEqual(flags, CUSTOM_CAPTION_FLAG | (UTF8_TEXTS_FLAG if flagged else 0))
                # Byte for byte the texts as given: about, command, the skipped string, intro,
                # caption; the lengths are the stored bytes.
                expected = b"\0".join(t.encode() for t in (about, "", "", intro, caption)) + b"\0"
                self.assertEqual(decoded, expected)
                info = json.loads(run_ovse("info", "--json", package, check=True).stdout)
                self.assertEqual(info["config"]["intro"], intro)
                self.assertEqual("Utf8TextsFlag" in info["flagNames"], flagged)

    def test_lengths_count_the_stored_bytes(self):
        # The intro holds 255 bytes: 85 three-byte characters fit (255 bytes), 86 do not.
        self.build("--intro", "\u65e5" * 85)
        _, proc = self.build("--intro", "\u65e5" * 86, ok=False)
        self.assertIn("the introduction text is 258 bytes long; the extractor holds at most 255",
                      proc.stderr)

    def test_a_text_not_utf8_beside_one_beyond_latin1_is_refused(self):
        # A shell in a Latin-1 locale passes "é" as one byte; beside a UTF-8 text it would
        # show as '?', so the builder says so and writes nothing.
        package = self.path("p.run")
        proc = subprocess.run([OVSE, "build", self.src, "-o", package, "--no-command",
                               b"--about=caf\xe9", "--intro=\u65e5\u672c".encode()],
                              capture_output=True, stdin=subprocess.DEVNULL)
        self.assertEqual(proc.returncode, 1, proc.stderr)
        self.assertIn(b"the about text is not UTF-8", proc.stderr)
        self.assertFalse(os.path.exists(package))


def cells(text):
    """The columns a terminal gives a text: 2 for wide characters, 0 for combining marks."""
    import unicodedata
    return sum(0 if unicodedata.combining(c) else 2 if unicodedata.east_asian_width(c) in "WF" else 1
               for c in text)


POLISH = "Za\u017c\u00f3\u0142\u0107 g\u0119\u015bl\u0105 ja\u017a\u0144"
RUSSIAN = "\u0414\u043e\u0431\u0440\u043e \u043f\u043e\u0436\u0430\u043b\u043e\u0432\u0430\u0442\u044c"
JAPANESE = ("\u30c7\u30e2\u306e\u30d5\u30a1\u30a4\u30eb\u3092\u30a4\u30f3\u30b9\u30c8\u30fc\u30eb"
            "\u3057\u307e\u3059\u3002\u5fc5\u8981\u306a\u30d5\u30a1\u30a4\u30eb\u306f\u3059\u3079"
            "\u3066\u3053\u306e\u30d1\u30c3\u30b1\u30fc\u30b8\u306b\u5165\u3063\u3066\u3044\u307e\u3059\u3002")
GREEK = "\u0395\u03bb\u03bb\u03b7\u03bd\u03b9\u03ba\u03ac.txt"

from test_terminal import COLUMNS, TMUX, TerminalCase  # noqa: E402
import unittest  # noqa: E402


@unittest.skipUnless(TMUX, "tmux is needed (scripts/setup installs it)")
class TheTerminalInAnyLanguage(TerminalCase):
    def test_utf8_texts_and_a_frame_that_stays_in_line(self):
        # Wide characters take two columns and a combining mark none: every line of the frame
        # ends at its right edge, also where the Japanese intro wraps.
        tree = self.tmp.parent / "languages"
        (tree / "data").mkdir(parents=True, exist_ok=True)
        (tree / "data" / GREEK).write_text("\u03b1\n")
        package = self.tmp.parent / "languages.run"
        intro = f"{POLISH}. {RUSSIAN}. {JAPANESE} Cafe\u0301 \u00e9"
        subprocess.run([OVSE, "build", str(tree), "-o", str(package), "--intro", intro,
                        "--caption", "\u30bb\u30c3\u30c8\u30a2\u30c3\u30d7 \u0423\u0441\u0442\u0430\u043d\u043e\u0432\u043a\u0430",
                        "--command", "true"], check=True, capture_output=True, timeout=60)
        self.packages["languages"] = package
        log = self.tmp.parent / f"log-{self.tmp.name}"
        self.start("languages", log=log)
        text = self.wait_text("[>Setup<]")
        self.snapshot("terminal-unicode.txt", text)
        framed = [line for line in text.splitlines() if line and line[0] in "+|"]
        self.assertGreaterEqual(len(framed), 8, text)
        for line in framed:
            self.assertEqual(cells(line), COLUMNS, line)
            self.assertIn(line[-1], "+|", line)
        shown = "".join(line[2:].rstrip("| ").rstrip() + " " for line in framed[3:-2])
        for word in (POLISH, RUSSIAN, "\u30c7\u30e2\u306e", "Cafe\u0301"):
            self.assertIn(word, shown)
        self.assertIn("| \u30bb\u30c3\u30c8\u30a2\u30c3\u30d7 \u0423\u0441\u0442\u0430\u043d\u043e\u0432\u043a\u0430", text)
        # The bytes the package wrote are the texts' UTF-8, not '?' in their place.
        self.wait_until("the log", lambda: log.exists() and JAPANESE[:3].encode() in log.read_bytes())
        self.assertIn(RUSSIAN.encode(), log.read_bytes())
        self.keys("Enter")
        self.assertEqual(self.finish(), 0)

    def test_the_meter_with_a_greek_name(self):
        # Long enough for the meter to be read: zeros decode at hundreds of MiB a second.
        tree = self.tmp.parent / "greek"
        (tree / "data").mkdir(parents=True, exist_ok=True)
        zeros = bytes(1 << 20)
        for i in range(300):
            (tree / "data" / f"{GREEK[:-4]}-{i:03}.bin").write_bytes(zeros)
        package = self.tmp.parent / "greek.run"
        subprocess.run([OVSE, "build", str(tree), "-o", str(package), "--level", "1",
                        "--intro", f"{POLISH}. {RUSSIAN}. {JAPANESE[:18]}", "--command", "true"],
                       check=True, capture_output=True, timeout=120)
        self.packages["greek"] = package
        self.start("greek", "/AUTO")
        text = self.wait_text("Unzipping " + GREEK[:-4])
        self.snapshot("terminal-unicode-meter.txt", text)
        framed = [line for line in text.splitlines() if line and line[0] in "+|"]
        self.assertTrue(any("Unzipping " + GREEK[:-4] in line for line in framed), text)
        for line in framed:
            self.assertEqual(cells(line), COLUMNS, line)
        self.assertEqual(self.finish(), 0)


from package_fixtures import XVFB, start_xvfb  # noqa: E402
import shutil  # noqa: E402
import time  # noqa: E402

XDOTOOL = shutil.which("xdotool")
XWD = shutil.which("xwd")


@unittest.skipUnless(XVFB and XDOTOOL and XWD, "Xvfb, xdotool and xwd are needed (scripts/setup installs them)")
class TheX11DialogInAnyLanguage(TempDirCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.server, cls.display = start_xvfb()

    @classmethod
    def tearDownClass(cls):
        cls.server.kill()
        cls.server.wait()
        super().tearDownClass()

    def xdotool(self, *args):
        return subprocess.run([XDOTOOL, *args], env=dict(os.environ, DISPLAY=self.display),
                              capture_output=True, text=True, timeout=30).stdout

    def intro_pixels(self, intro, name):
        """The pixels of the dialog's intro line, as the package with that intro shows it."""
        tree = self.path("tree-" + name)
        make_tree(tree, {GREEK: b"a"})
        package = self.path(name + ".run")
        run_ovse("build", tree, "-o", package, "--intro", intro, "--no-command", check=True)
        env = dict(os.environ, DISPLAY=self.display, OVSE_UI="x11", TMPDIR=self.path("."))
        proc = subprocess.Popen([package], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL, env=env)
        try:
            deadline = time.monotonic() + 30
            while not (windows := self.xdotool("search", "--onlyvisible", "--name", r"^Orvane Self-Extractor \[").split()):
                self.assertLess(time.monotonic(), deadline, "no dialog")
                self.assertIsNone(proc.poll())
                time.sleep(0.05)
            geometry = dict(line.strip().split(": ", 1) for line in
                            self.xdotool("getwindowgeometry", windows[0]).splitlines()[1:])
            x, y = map(int, geometry["Position"].split(" ")[0].split(","))
            time.sleep(0.3)  # the first exposure drawn
            shot = self.path(name + ".xwd")
            with open(shot, "wb") as out:
                subprocess.run([XWD, "-root", "-silent"], env=env, stdout=out, check=True, timeout=30)
            from test_x11 import read_xwd
            _, _, pixel = read_xwd(shot)
            # The intro's line: below the caption, left of the buttons.
            return [pixel(x + px, y + py) for py in range(20, 45) for px in range(10, 300)]
        finally:
            proc.kill()
            proc.wait()

    def test_texts_are_drawn_unlike_question_marks(self):
        for language, intro in (("russian", RUSSIAN), ("japanese", JAPANESE[:18])):
            with self.subTest(language):
                drawn = self.intro_pixels(intro, language)
                marks = self.intro_pixels("?" * len(intro), language + "-marks")
                ink = lambda pixels: sum(1 for p in pixels if p != pixels[0])
                self.assertGreater(ink(drawn), 50)
                self.assertNotEqual(drawn, marks)
