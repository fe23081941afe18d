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
