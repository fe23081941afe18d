"""The Windows dialog under Wine with texts beyond Latin-1 (a package with Utf8TextsFlag): the
Polish, Russian and Japanese intro and the Greek caption go through the wide API from UTF-8,
and are drawn unlike the '?' of each character; with OVSE_SNAPSHOT_DIR set, the x64 one is
written there as wine-unicode.png."""
import os
import unittest

import test_dialog  # the module, not its class: its tests run from their own file
import wine_fixtures as wf
from wine_fixtures import setUpModule, tearDownModule  # noqa: F401 (unittest calls the hooks)

INTRO = ("Za\u017c\u00f3\u0142\u0107 g\u0119\u015bl\u0105 ja\u017a\u0144. "
         "\u0414\u043e\u0431\u0440\u043e \u043f\u043e\u0436\u0430\u043b\u043e\u0432\u0430\u0442\u044c. "
         "\u30c7\u30e2\u306e\u30d5\u30a1\u30a4\u30eb\u3092\u30a4\u30f3\u30b9\u30c8\u30fc\u30eb\u3057\u307e\u3059\u3002")
CAPTION = "\u0395\u03b3\u03ba\u03b1\u03c4\u03ac\u03c3\u03c4\u03b1\u03c3\u03b7"


class TheWideDialog(unittest.TestCase):
    # The desktop, its capture and its snapshot as the dialog's own Wine tests take them.
    R = test_dialog.TheRealDialog
    SIZE, setUp, helper_tree, geometry, capture, snapshot, desktop_window, capture_until, drawn_at_rest = (
        R.SIZE, R.setUp, R.helper_tree, R.geometry, R.capture, R.snapshot, R.desktop_window,
        R.capture_until, R.drawn_at_rest)

    def link_cjk_font(self):
        """Wine's dialog font (Tahoma) linked to the CJK font scripts/setup installs, as Windows
        links its own dialog font to one of each script."""
        reg = self.wine.start("reg", "add", r"HKLM\Software\Microsoft\Windows NT\CurrentVersion\FontLink\SystemLink",
                              "/v", "Tahoma", "/t", "REG_MULTI_SZ", "/d", "wqy-microhei.ttc,WenQuanYi Micro Hei",
                              "/f", cwd=self.work)
        self.assertEqual(reg.wait(120)[0], 0)

    def shown(self, arch, name, intro, caption):
        """The dialog at rest, once drawn and settled, of a package with these texts."""
        src = self.helper_tree(arch, "src-" + name)
        pkg = os.path.join(self.work, name + ".exe")
        wf.run_ovse("build", src, "-o", pkg, "--target", "windows-" + arch, "--no-command",
                    "--intro", intro, "--caption", caption, check=True)
        desktop = "ovse-" + name
        stub = self.wine.start("explorer", "/desktop=%s,%dx%d" % (desktop, *self.SIZE), pkg,
                               cwd=self.work, headless=False)
        window = self.desktop_window(desktop)
        rest = self.drawn_at_rest(window, colours=10)
        self.assertIsNotNone(rest, "the dialog is drawn on the desktop")
        return window, stub, rest

    def test_texts_beyond_latin1_through_the_wide_api(self):
        arch = "x64"
        self.link_cjk_font()
        window, stub, drawn = self.shown(arch, "unicode", INTRO, CAPTION)
        self.snapshot(window, "wine-unicode.png")
        stub.process.kill()
        stub.wait(60)
        marks = "".join(c if ord(c) < 0x100 else "?" for c in INTRO)
        _, other, shown = self.shown(arch, "marks", marks, "?" * len(CAPTION))
        other.process.kill()
        other.wait(60)
        self.assertNotEqual(drawn[2], shown[2])


if __name__ == "__main__":
    unittest.main()
