"""Windows packages (x64 and x86) run under Wine, one private Wine for the whole module: the job
from start to end (files there, command run in the folder, folder gone, the exit status), a
damaged entry and a damaged stub, an end signal, Cancel and the abort question (answered through the headless
message boxes' script, OVSE_ANSWERS), wait mode and /WAIT, a Unicode package path and Unicode entry names
(UTF-8 flagged, CP437 and Unicode Path extra fields), a setup.exe and a DLL planted beside the package, and archives of other
producers (Python's zipfile, plain and streamed) behind a Windows stub.

The packages are those `ovse build --target windows-x64|windows-x86` makes; damaged ones are
changed after the build."""
import os
import re
import shutil
import signal
import struct
import time
import unittest
import zipfile
import zlib

import wine_fixtures as wf
from package_fixtures import read_header  # tests/e2e
from test_entry_names import GREEK, names_zip, unicode_path  # tests/e2e
from test_extract_interop import around_stub, unseekable_python_zip  # tests/e2e
from wine_fixtures import BOX_PREFIX, wine_path, setUpModule, tearDownModule  # noqa: F401 (unittest calls the hooks)


HEADER_CORRUPT = ("Orvane Self-Extractor header corrupt.  Possible cause:  "
                  "bad disk or file transfer error")
NO_COMMAND = "Error, no command has been defined."
UNATTENDED = "Nobody can answer this dialog here. To install unattended, run the package with /AUTO."
CONFIRM_DONE = ("Are you sure that the SETUP program has completed?  Click Yes exit, or Cancel to "
                "continue waiting.")
ABORT = "Abort unzip operation?"


def raw_zip(path, entries):
    """A ZIP file of stored entries, each (name bytes, general-purpose flags, data), written
    field by field so that the name bytes and bit 11 are exactly what is given."""
    local, central = b"", b""
    for name, flags, data in entries:
        crc = zlib.crc32(data)
        central += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 20, 10, flags, 0, 0, 0x21, crc,
                               len(data), len(data), len(name), 0, 0, 0, 0, 0, len(local)) + name
        local += struct.pack("<IHHHHHIIIHH", 0x04034B50, 10, flags, 0, 0, 0x21, crc, len(data),
                             len(data), len(name), 0) + name + data
    end = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, len(entries), len(entries), len(central), len(local), 0)
    with open(path, "wb") as f:
        f.write(local + central + end)
    return path


class WindowsPackages(wf.PackageCase):
    def setUp(self):
        self.wine = wf.module_wine()
        super().setUp()

    def run_package(self, package, *switches, **kw):
        return self.wine.run(package, *switches, cwd=os.path.dirname(package), **kw)

    def read_log(self, log):
        with open(log, encoding="utf-8") as f:
            return dict(line.split("=", 1) for line in f.read().splitlines() if "=" in line)

    # ---- The job from start to end ------------------------------------------------------

    def test_the_job_and_its_outcomes(self):
        # (label, command given the log's path, switches, status, the stderr lines)
        cases = [
            ("success", "helper.exe record {log} 0", ["/AUTO"], 0, []),
            ("the command's failing status", "helper.exe record {log} 7", ["/AUTO"], 7, []),
            ("a console command's status", "cmd /c exit 5", ["/AUTO"], 5, []),
        ]
        # Wait mode (the package's flag: /WAIT alone is not /AUTO): "&Done" is clicked for
        # nobody, and its question takes its default answer, Yes.
        cases.append(("wait mode, Done clicked for nobody", "helper.exe record {log} 0", ["/AUTO"], 0,
                      [CONFIRM_DONE]))
        for arch in self.each_arch():
            for label, command, switches, status, lines in cases:
                with self.subTest(label):
                    log = self.path("log-%s.txt" % arch)
                    if os.path.exists(log):
                        os.remove(log)
                    options = ["--wait"] if label.startswith("wait mode") else []
                    pkg = self.package(arch, self.source(arch), "--command", command.format(log=wine_path(log)),
                                       *options)
                    code, err = self.run_package(pkg, *switches)
                    self.assertEqual(code, status, err)
                    self.assertEqual(err, "".join(BOX_PREFIX + line + "\n" for line in lines))
                    self.assertEqual(self.new_folders(), [], "the folder is deleted")
                    if "{log}" in command:
                        seen = self.read_log(log)
                        self.assertEqual((seen["a"], seen["deep"]), ("alpha", "deep"), "files there")
                        folder = seen["cwd"]
                        self.assertRegex(folder, r"^C:\\users\\[^\\]+\\Temp\\OVSE[0-9a-f]+\.TMP$")
                        self.assertEqual(seen["exe"], folder + "\\helper.exe", "run in the folder")

    def test_archives_of_another_producer_behind_the_stub(self):
        # The front of a package ovse made (stub and configuration) with an archive that
        # Python's zipfile wrote behind it, plain and streamed (sizes in data descriptors):
        # what our own builder would never write, and the stub still reads.
        for arch in self.each_arch():
            log = self.path("log-%s.txt" % arch)
            src = self.source(arch)
            built = self.package(arch, src, "--command", "helper.exe record %s 0" % wine_path(log))
            with open(built, "rb") as f:
                data = f.read()
            front = data[:read_header(data)["stubSize"]]
            for label, streamed in (("plain", False), ("streamed", True)):
                with self.subTest(label):
                    archive = self.path("python-%s.zip" % label)
                    if streamed:
                        unseekable_python_zip(src, archive, zipfile.ZIP_DEFLATED)
                    else:
                        with zipfile.ZipFile(archive, "w", zipfile.ZIP_DEFLATED) as zf:
                            for rel in ("helper.exe", "data/a.txt", "data/sub/deep.txt"):
                                zf.write(os.path.join(src, rel), rel)
                    with open(archive, "rb") as f:
                        pkg = self.path("out-" + arch, "python-%s.exe" % label)
                        with open(pkg, "wb") as out:
                            out.write(around_stub(front, f.read()))
                    if os.path.exists(log):
                        os.remove(log)
                    code, err = self.run_package(pkg, "/AUTO")
                    self.assertEqual((code, err), (0, ""))
                    seen = self.read_log(log)
                    self.assertEqual((seen["a"], seen["deep"]), ("alpha", "deep"), "files there")
                    self.assertEqual(self.new_folders(), [])

    def test_nobody_to_ask_without_auto_tells_how_and_cancels(self):
        for arch in self.each_arch():
            log = self.path("log-%s.txt" % arch)
            pkg = self.package(arch, self.source(arch), "--command", "helper.exe record %s 0" % wine_path(log))
            for switches in ([], ["/WAIT"]):
                with self.subTest(switches=switches):
                    code, err = self.run_package(pkg, *switches)
                    self.assertEqual((code, err), (2, BOX_PREFIX + UNATTENDED + "\n"))
                    self.assertFalse(os.path.exists(log), "the command did not run")
                    self.assertEqual(self.new_folders(), [])

    def test_a_damaged_entry_and_a_damaged_stub(self):
        for arch in self.each_arch():
            log = self.path("log-%s.txt" % arch)
            pkg = self.package(arch, self.source(arch), "--command", "helper.exe record %s 0" % wine_path(log),
                               "--level", "0")
            with open(pkg, "rb") as f:
                good = f.read()
            # A byte of data/a.txt's stored contents, and a byte of the stub's MS-DOS program
            # (inside the checked range, never run on Windows).
            entry = good.index(b"alpha\n")
            cases = [("damaged entry", entry, r"ZIP damaged: file C:\\users\\[^\\]+\\Temp\\OVSE[0-9a-f]+\.TMP"
                                              r"\\data\\a\.txt: Bad CRC [0-9a-f]{8} \(should be [0-9a-f]{8}\)"),
                     ("damaged stub", 0x60, re.escape(HEADER_CORRUPT))]
            for label, at, message in cases:
                with self.subTest(label):
                    data = bytearray(good)
                    data[at] ^= 0x20
                    with open(pkg, "wb") as f:
                        f.write(data)
                    code, err = self.run_package(pkg, "/AUTO")
                    self.assertEqual(code, 1, err)
                    self.assertRegex(err, "^" + re.escape(BOX_PREFIX) + message)
                    self.assertEqual(err.count("\n"), 1, "one message: " + err)
                    self.assertFalse(os.path.exists(log), "the command did not run")
                    self.assertEqual(self.new_folders(), [], "nothing left behind")

    def test_a_package_moved_while_it_starts_cannot_open_its_own_file(self):
        # The loader's name of the package no longer opens it: that is said as what it is,
        # never as damage (before: "header corrupt").
        for arch in self.each_arch():
            log = self.path("log-%s.txt" % arch)
            pkg = self.package(arch, self.source(arch), "--command", "helper.exe record %s 0" % wine_path(log))
            moved = self.path("out-" + arch, "moved.exe")
            code, err = self.wine.run(self.helper(arch), "renamed", wine_path(pkg), wine_path(moved),
                                      cwd=os.path.dirname(pkg))
            self.assertTrue(os.path.exists(moved), "the package was moved before it ran")
            self.assertEqual((code, err), (1, BOX_PREFIX + "Orvane Self-Extractor cannot open its own file.\n"))
            self.assertFalse(os.path.exists(log), "the command did not run")
            self.assertEqual(self.new_folders(), [])

    # ---- Cancel and the abort question ----------------------------------------------------

    def test_cancel_while_the_command_runs(self):
        # The command clicks Cancel itself; the question is answered Yes (the files stay, and
        # the message says where) or No (the job goes on to its end).
        for arch in self.each_arch():
            for answer, status, kept in (("y", 2, True), ("n", 0, False)):
                with self.subTest(answer=answer):
                    log = self.path("cancel-%s.txt" % arch)
                    command = "helper.exe cancel %s" % wine_path(log)
                    pkg = self.package(arch, self.source(arch), "--command", command)
                    code, err = self.run_package(pkg, "/AUTO", OVSE_ANSWERS=answer)
                    with open(log) as f:
                        self.assertEqual(f.read(), "found\n")
                    self.assertEqual(code, status, err)
                    self.assertTrue(err.startswith(BOX_PREFIX + command + " is still running;"), err)
                    folders = self.new_folders()
                    self.assertEqual(len(folders), 1 if kept else 0)
                    if kept:
                        folder = os.path.join(self.wine.temp, folders[0])
                        self.assertIn("\\" + folders[0] + "\n", err, "the message says where")
                        with open(os.path.join(folder, "data", "a.txt")) as f:
                            self.assertEqual(f.read(), "alpha\n")
                        time.sleep(2)  # the helper, still running there, ends
                        self.remove_new_folders()

    def test_an_end_signal_while_the_command_runs(self):
        # SIGINT to the package (Wine hands it on as the console's Ctrl+C): the command's job is
        # ended after the grace, the folder deleted, and the status and its line say which
        # signal.
        for arch in self.each_arch():
            seconds = "61" if arch == "x64" else "62"  # tells the two commands apart
            pkg = self.package(arch, self.source(arch), "--command", "helper.exe sleep " + seconds)
            # Started from a console program (Wine's start.exe), as from a prompt: the package
            # attaches to that console, whose Ctrl+C Wine makes of the signal.
            stub = self.wine.start("start", "/exec", pkg, "/AUTO", cwd=os.path.dirname(pkg))
            for _ in range(600):
                if self.command_processes(seconds):
                    break
                time.sleep(0.05)
            self.assertTrue(self.command_processes(seconds), "the command runs")
            # The signal goes to the package's own process (start.exe waits for it), whose name
            # is its Windows path.
            names = (wine_path(pkg).encode(), pkg.encode())
            stubs = [pid for pid, words in self.processes() if words[0] in names and words[1:2] == [b"/AUTO"]]
            self.assertEqual(len(stubs), 1, stubs)
            os.kill(stubs[0], signal.SIGINT)
            code, err = stub.wait(60)
            self.assertEqual((code, err), (130, BOX_PREFIX + "Stopped by signal 2.\n"))
            self.assertEqual(self.new_folders(), [])
            for _ in range(100):  # the job's end reaches the process through wineserver
                if not self.command_processes(seconds):
                    break
                time.sleep(0.05)
            self.assertEqual(self.command_processes(seconds), [], "the command was ended")

    def test_waiting_for_a_named_module(self):
        # The command starts the module and ends at once; the package waits for the module by
        # its name without extension (a process list of the system) until it has ended. Found
        # under that name at once: under "helper.EXE" only after a first look of ten seconds.
        for arch in self.each_arch():
            seconds = "4" if arch == "x64" else "5"
            pkg = self.package(arch, self.source(arch), "--command", 'cmd /c start "" helper.exe sleep ' + seconds,
                               "--wait-module", "helper")
            stub = self.wine.start(pkg, "/AUTO", cwd=os.path.dirname(pkg))
            for _ in range(600):
                if self.command_processes(seconds):
                    break
                time.sleep(0.05)
            self.assertTrue(self.command_processes(seconds), "the module runs")
            started = time.monotonic()
            code, err = stub.wait(120)
            self.assertEqual((code, err), (0, ""))
            elapsed = time.monotonic() - started
            self.assertLess(elapsed, 9, "found by its name without extension")
            # The module was found running within moments of its start and sleeps `seconds`:
            # a package that did not wait would have ended long before.
            self.assertGreater(elapsed, int(seconds) - 1.5, "the package waited for the module's end")
            # Wine's Unix process of a program may outlive the program's end by a moment.
            deadline = time.monotonic() + 5
            while self.command_processes(seconds) and time.monotonic() < deadline:
                time.sleep(0.05)
            self.assertEqual(self.command_processes(seconds), [], "the module has ended")
            self.assertEqual(self.new_folders(), [])

    @staticmethod
    def processes():
        """(pid, command line words) of every process, as Wine shows Windows programs."""
        for pid in filter(str.isdigit, os.listdir("/proc")):
            try:
                with open("/proc/%s/cmdline" % pid, "rb") as f:
                    yield int(pid), f.read().split(b"\0")
            except OSError:
                continue

    def command_processes(self, seconds):
        """Pids of the processes running "helper.exe sleep <seconds>"."""
        return [pid for pid, words in self.processes()
                if len(words) >= 3 and words[0].endswith(b"helper.exe") and words[1:3] == [b"sleep", seconds.encode()]]

    def big_source(self, arch, megabytes=48):
        """A folder holding the helper and a large file of zeros (small once deflated): an
        extraction that lasts a few seconds under Wine."""
        src = self.path("big-" + arch)
        os.makedirs(src, exist_ok=True)
        shutil.copy(self.helper(arch), os.path.join(src, "helper.exe"))
        with open(os.path.join(src, "big.bin"), "wb") as f:
            f.write(bytes(megabytes << 20))
        return src

    def test_the_abort_question_during_the_extraction(self):
        # Keys pressed in the dialog while it extracts ask "Abort unzip operation?"; Yes ends
        # the extraction and deletes what it wrote, No lets it go on (the question's default).
        for arch in self.each_arch():
            log = self.path("abort-%s.txt" % arch)
            pkg = self.package(arch, self.big_source(arch), "--command",
                               "helper.exe record %s 0" % wine_path(log))
            for answer, status, ran in (("y", 2, False), ("n", 0, True)):
                with self.subTest(answer=answer):
                    if os.path.exists(log):
                        os.remove(log)
                    stub = self.wine.start(pkg, "/AUTO", cwd=os.path.dirname(pkg), OVSE_ANSWERS=answer)
                    keys = self.wine.start(self.helper(arch), "keys")
                    try:
                        code, err = stub.wait(300)
                    finally:
                        keys.wait(120)
                    self.assertEqual(code, status, err)
                    self.assertTrue(err.startswith(BOX_PREFIX + ABORT + "\n"), err)
                    self.assertEqual(os.path.exists(log), ran)
                    self.assertEqual(self.new_folders(), [])

    # ---- Names -----------------------------------------------------------------------------

    def test_unicode_package_path_and_entry_names(self):
        # A ZIP file with a UTF-8 name (bit 11) and a CP437 one (bit 11 clear, 0x81 is "ü"),
        # packed without a command: the files stay, where the message says.
        zpath = raw_zip(self.path("names.zip"), [("Grüße 日本 📦.txt".encode("utf-8"), 0x800, b"utf8\n"),
                                                 (b"\x81ber.txt", 0, b"cp437\n")])
        for arch in self.each_arch():
            folder = self.path("Pakët ✓ ünï", arch)
            pkg = self.package(arch, zpath, name="Setup 日本 📦.exe", folder=folder)
            code, err = self.run_package(pkg, "/AUTO")
            self.assertEqual(code, 1, err)
            folders = self.new_folders()
            self.assertEqual(len(folders), 1, err)
            self.assertEqual(err, BOX_PREFIX + NO_COMMAND + "\n" + "C:\\users\\" +
                             os.path.basename(self.wine.user) + "\\Temp\\" + folders[0] + "\n")
            got = {}
            for name in os.listdir(os.path.join(self.wine.temp, folders[0])):
                with open(os.path.join(self.wine.temp, folders[0], name), "rb") as f:
                    got[name] = f.read()
            self.assertEqual(got, {"Grüße 日本 📦.txt": b"utf8\n", "über.txt": b"cp437\n"})
            self.remove_new_folders()

    def behind_a_built_stub(self, arch, zip_data, name):
        """A package of `name` in out-ARCH: the stub of a package ovse built (no command), with
        `zip_data` (a ZIP file of another producer) behind it, its offsets moved."""
        src = self.path("plain")
        if not os.path.isdir(src):
            os.makedirs(src)
            with open(os.path.join(src, "ok.txt"), "w") as f:
                f.write("x\n")
        with open(self.package(arch, src, "--no-command"), "rb") as f:
            data = f.read()
        pkg = self.path("out-" + arch, name)
        with open(pkg, "wb") as f:
            f.write(around_stub(data[:read_header(data)["stubSize"]], zip_data))
        return pkg

    def test_unicode_path_fields_name_the_entries_of_an_archive_behind_the_stub(self):
        # An archive of Python's zipfile with hand-made Unicode Path fields behind a built
        # package's stub (ovse build would have put the names into the headers): a field made
        # for its header's name gives the name, a stale one is passed by, and a name from a field
        # passes Windows' name checks (a device name is passed over).
        archive = names_zip(self.path("unicode-path.zip"), [
            (b"greek___.txt", False, 3, unicode_path(b"greek___.txt", GREEK), GREEK),
            (b"stale___.txt", False, 0, unicode_path(b"stale___.txt", "x.txt", crc_delta=1), "stale___.txt"),
            (b"\x84pfel.txt", False, 0, b"", "\u00e4pfel.txt"),
            (b"plain.txt", False, 0, unicode_path(b"plain.txt", "CON.txt"), "CON.txt"),
        ])
        with open(archive, "rb") as f:
            zip_data = f.read()
        for arch in self.each_arch():
            pkg = self.behind_a_built_stub(arch, zip_data, "unicode-path.exe")
            out = self.path("unicode-path-" + arch)
            code, err = self.run_package(pkg, "/AUTO", "--extract-to", wine_path(out))
            # The device name is the field's: named by it when passed over, and counted.
            told = [BOX_PREFIX + "CON.txt is passed over: no file may be made under that name.",
                    BOX_PREFIX + "1 entry was passed over"]
            self.assertEqual((code, err.splitlines()), (0, told))
            self.assertEqual(sorted(os.listdir(out)), sorted([GREEK, "stale___.txt", "\u00e4pfel.txt"]))
            with open(os.path.join(out, GREEK), "rb") as f:
                self.assertEqual(f.read(), b"the data of 0\n")
            self.assertEqual(self.new_folders(), [])

    def test_device_names_are_passed_over_at_extraction(self):
        # Names ovse refuses to pack for Windows, in an archive of Python's zipfile behind a
        # built package's stub: the stub passes each over, names it on a line of its own and
        # counts them at the end, and extracts the rest.
        devices = ["CONIN$", "sub/conout$.txt", "Clock$.log", "COM0", "lpt0.txt", "CON", "aux.c", "COM\u00b9"]
        archive = self.path("devices.zip")
        with zipfile.ZipFile(archive, "w") as zf:
            for name in devices + ["ok.txt", "sub/ok.txt"]:
                zf.writestr(name, b"x\n")
        with open(archive, "rb") as f:
            zip_data = f.read()
        for arch in self.each_arch():
            pkg = self.behind_a_built_stub(arch, zip_data, "devices.exe")
            out = self.path("extracted-" + arch)
            code, err = self.run_package(pkg, "/AUTO", "--extract-to", wine_path(out))
            told = [BOX_PREFIX + name + " is passed over: no file may be made under that name." for name in devices]
            self.assertEqual((code, err.splitlines()), (0, told + [BOX_PREFIX + "8 entries were passed over"]))
            found = sorted(os.path.relpath(os.path.join(d, n), out) for d, _, names in os.walk(out) for n in names)
            self.assertEqual(found, ["ok.txt", "sub/ok.txt"])
            self.assertEqual(self.new_folders(), [])

    # ---- Loading safety ----------------------------------------------------------------------

    def test_a_setup_exe_planted_beside_the_package_never_runs(self):
        for arch in self.each_arch():
            marker = self.path("marker-%s" % arch)
            for label, inside in (("the archive has none", False), ("the archive has its own", True)):
                with self.subTest(label):
                    for stale in (marker, marker + ".dll"):
                        if os.path.exists(stale):
                            os.remove(stale)
                    src = self.source(arch)
                    if inside:
                        shutil.copy(self.helper(arch), os.path.join(src, "setup.exe"))
                    elif os.path.exists(os.path.join(src, "setup.exe")):
                        os.remove(os.path.join(src, "setup.exe"))
                    folder = self.path("downloads-%s-%d" % (arch, inside))
                    pkg = self.package(arch, src, "--command", "setup.exe", name="package.exe", folder=folder)
                    shutil.copy(self.helper(arch), os.path.join(folder, "setup.exe"))
                    code, err = self.run_package(pkg, "/AUTO", OVSE_TEST_MARKER=wine_path(marker))
                    if inside:
                        self.assertEqual((code, err), (0, ""))
                        with open(marker, encoding="utf-8") as f:
                            ran = f.read()
                        self.assertRegex(ran, r"\\Temp\\OVSE[0-9a-f]+\.TMP\\setup\.exe$", "the extracted one")
                        self.assertEqual(self.new_folders(), [])
                    else:
                        self.assertEqual(code, 1, err)
                        self.assertTrue(err.startswith(BOX_PREFIX + "Could not run setup.exe."), err)
                        self.assertFalse(os.path.exists(marker), "the planted setup.exe ran")
                        self.remove_new_folders()  # the files stay when the command cannot start

    def test_a_dll_planted_beside_the_package_is_never_loaded(self):
        # uxtheme.dll is one the system loads into the stub once it makes its first window, by
        # its bare name. With the override, Wine looks for it in the program's folder first: a
        # program that does not cut its search down (the helper) loads the planted copy.
        for arch in self.each_arch():
            marker = self.path("dll-marker-%s" % arch)
            folder = self.path("planted-dll-" + arch)
            os.makedirs(folder)
            wf.compile_program(arch, os.path.join(wf.HERE, "planted_dll.c"), os.path.join(folder, "uxtheme.dll"),
                               "-shared")
            shutil.copy(self.helper(arch), os.path.join(folder, "control.exe"))
            log = self.path("dll-log-%s.txt" % arch)
            pkg = self.package(arch, self.source(arch), "--command", "helper.exe record %s 0" % wine_path(log),
                               name="package.exe", folder=folder)
            env = dict(overrides="uxtheme=n,b", OVSE_TEST_MARKER=wine_path(marker))
            code, _ = self.wine.run(os.path.join(folder, "control.exe"), "loadlib", "uxtheme.dll", cwd=folder, **env)
            self.assertEqual(code, 0)
            self.assertTrue(os.path.exists(marker + ".dll"), "the planted DLL is there to be loaded")
            os.remove(marker + ".dll")
            code, err = self.wine.run(pkg, "/AUTO", cwd=folder, **env)
            self.assertEqual((code, err), (0, ""))
            self.assertTrue(os.path.exists(log), "the job ran")
            self.assertFalse(os.path.exists(marker + ".dll"), "the planted DLL was loaded")


if __name__ == "__main__":
    unittest.main()
