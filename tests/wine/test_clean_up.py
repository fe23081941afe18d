"""The Windows clean-up under Wine: it deletes every entry the run extracted, system, hidden and
read-only files and folders among them (a desktop.ini); it waits for a program of the folder
that the command left running (Cancel during the wait keeps the folder after a Yes); a folder
that stays behind is named with the system's reason; a command that cannot start is told with the system's reason,
its inserts filled with the program's name."""
import os
import time
import unittest

import wine_fixtures as wf
from wine_fixtures import BOX_PREFIX, wine_path, setUpModule, tearDownModule  # noqa: F401 (unittest calls the hooks)

FOLDER_STAYS = "The temporary folder stays:"


class WindowsCleanUp(wf.PackageCase):
    def setUp(self):
        self.wine = wf.module_wine()
        super().setUp()

    def run_package(self, package, *switches, **kw):
        return self.wine.run(package, *switches, cwd=os.path.dirname(package), **kw)

    def test_system_hidden_and_read_only_entries_are_deleted(self):
        # While the command runs, the entries get what a folder customisation gives them: a
        # system and hidden desktop.ini, a system folder, a read-only file (Wine keeps the
        # system and hidden bits in the file's user.DOSATTRIB attribute).
        for arch in self.each_arch():
            src = self.source(arch, {"desktop.ini": "[.ShellClassInfo]\n"})
            pkg = self.package(arch, src, "--command", "helper.exe sleep 4")
            started = self.wine.start(pkg, "/AUTO", cwd=os.path.dirname(pkg))
            deadline = time.monotonic() + 60
            while not any(os.path.exists(os.path.join(self.wine.temp, n, "helper.exe")) for n in self.new_folders()):
                self.assertLess(time.monotonic(), deadline, "the files were extracted")
                time.sleep(0.1)
            folder = os.path.join(self.wine.temp, self.new_folders()[0])
            os.setxattr(os.path.join(folder, "desktop.ini"), "user.DOSATTRIB", b"0x6")
            os.setxattr(os.path.join(folder, "data"), "user.DOSATTRIB", b"0x4")
            os.setxattr(os.path.join(folder, "data", "sub"), "user.DOSATTRIB", b"0x6")
            os.chmod(os.path.join(folder, "data", "a.txt"), 0o444)
            code, err = started.wait(120)
            self.assertEqual((code, err), (0, ""))
            self.assertEqual(self.new_folders(), [], "nothing of the run is left")

    def test_the_clean_up_waits_for_a_program_of_the_folder(self):
        # The command starts a program of the folder and ends at once (a bootstrapper that
        # starts its installer): the clean-up waits until that program has ended, then deletes
        # everything. Before, the folder stayed, the program's image still running.
        for arch in self.each_arch():
            pkg = self.package(arch, self.source(arch), "--command", 'cmd /c start "" helper.exe sleep 4')
            started = time.monotonic()
            code, err = self.run_package(pkg, "/AUTO")
            self.assertEqual((code, err), (0, ""))
            self.assertGreater(time.monotonic() - started, 3.5, "the package ended before the program did")
            self.assertEqual(self.new_folders(), [], "nothing of the run is left")

    def test_cancel_during_the_wait_keeps_the_folder_after_a_yes(self):
        # While the clean-up waits for the program of the folder, a program outside it clicks
        # Cancel: the question (headless, answered Yes by the script) keeps the folder, and
        # the run ends as cancelled without waiting for the program's end.
        for arch in self.each_arch():
            log = self.path("clicked-%s.txt" % arch)
            clicker = self.helper(arch)
            command = ('cmd /c start "" helper.exe sleep 20 & start "" cmd /c "ping -n 3 127.0.0.1 >nul & '
                       '%s cancel %s"' % (wine_path(clicker), wine_path(log)))
            pkg = self.package(arch, self.source(arch), "--command", command)
            started = time.monotonic()
            code, err = self.run_package(pkg, "/AUTO", OVSE_ANSWERS="Y")
            with open(log) as f:
                self.assertEqual(f.read(), "found\n", "the dialog was there to click")
            left = self.new_folders()
            self.assertEqual(len(left), 1, "the folder stays, as the question said: " + err)
            self.assertIn(BOX_PREFIX + "If you Cancel now, temporary files will not be deleted.", err)
            self.assertEqual(code, 2, err)
            self.assertLess(time.monotonic() - started, 18, "Cancel ended the wait")
            time.sleep(max(0, 22 - (time.monotonic() - started)))  # the program ends first
            self.remove_new_folders()

    def test_a_folder_that_stays_is_named_with_the_reason(self):
        # A program outside the folder (so it never holds the clean-up) keeps a file of it open
        # that nobody may delete meanwhile: the folder stays, named with the system's reason.
        for arch in self.each_arch():
            holder = self.helper(arch)
            command = 'cmd /c start "" %s hold data\\a.txt 6 & ping -n 2 127.0.0.1 >nul' % wine_path(holder)
            pkg = self.package(arch, self.source(arch), "--command", command)
            code, err = self.run_package(pkg, "/AUTO")
            left = self.new_folders()
            self.assertEqual(len(left), 1, "the folder stays while its file is held")
            lines = err.splitlines()
            self.assertIn(BOX_PREFIX + FOLDER_STAYS, lines, err)
            at = lines.index(BOX_PREFIX + FOLDER_STAYS)
            self.assertTrue(lines[at + 1].strip(), "a reason: " + err)
            self.assertTrue(lines[at + 2].endswith(left[0]), "the folder named: " + err)
            self.assertEqual(code, 0, "the job was done: the status is the command's")
            time.sleep(7)  # the holder ends, and the folder can go before the next run
            self.remove_new_folders()

    def test_a_program_that_cannot_start_is_named_in_the_reason(self):
        # A "program" that is no Windows image: the system's text names it ("... %1 ...").
        for arch in self.each_arch():
            src = self.source(arch, {"tool.exe": "not a program\n"})
            pkg = self.package(arch, src, "--command", "tool.exe")
            code, err = self.run_package(pkg, "/AUTO")
            self.assertEqual(code, 1)
            self.assertIn("Could not run tool.exe.", err)
            self.assertNotIn("%1", err)
            self.assertIn("tool.exe", err.split("Could not run tool.exe.", 1)[1], err)


if __name__ == "__main__":
    unittest.main()
