"""scripts/check-layers on small src/ trees: upward includes and functions declared by hand
across layers are refused, and --circles prints every circle between units (a header and its
source are one unit) and nothing for a tree without one."""
import os
import subprocess
import sys

from package_fixtures import TempDirCase, make_tree

SCRIPT = os.path.join(os.path.dirname(__file__), "..", "..", "scripts", "check-layers")

# Downward only, no circle: job/ uses core/ and platform/, app/ uses job/.
CLEAN = {
    "platform/file.h": b"#pragma once\nint OpenFile(const char* name);\n",
    "platform/posix/file.cpp": b'#include "../file.h"\nint OpenFile(const char*) { return 3; }\n',
    "core/crc.h": b'#pragma once\n#include "../platform/file.h"\nunsigned Crc(const char* p);\n',
    "core/crc.cpp": b'#include "crc.h"\nunsigned Crc(const char* p) { return *p; }\n',
    "job/job.h": b'#pragma once\nnamespace job {\nint Run(char** words);\n}\n',
    "job/job.cpp": b'#include "job.h"\n#include "core/crc.h"\nnamespace job {\n'
                   b'int Run(char**) { return OpenFile("x"); }\n}\n',
    "app/main.cpp": b'#include "../job/job.h"\nint Main(char** words) { return job::Run(words); }\n',
}


class CheckLayers(TempDirCase):
    def tree(self, changes):
        src = self.path("src")
        make_tree(src, {**CLEAN, **changes})
        return src

    def run_script(self, src, *options):
        return subprocess.run([sys.executable, SCRIPT, *options, src], capture_output=True,
                              text=True, timeout=60)

    def test_a_tree_that_runs_downward_passes_both_checks(self):
        src = self.tree({})
        layers = self.run_script(src)
        self.assertEqual(layers.returncode, 0, layers.stdout)
        self.assertIn("runs downward", layers.stdout)
        circles = self.run_script(src, "--circles")
        self.assertEqual(circles.returncode, 0, circles.stdout)
        self.assertIn("no circle", circles.stdout)

    def test_an_upward_include_is_named_with_its_line(self):
        src = self.tree({"core/crc.cpp": b'#include "crc.h"\n#include "../job/job.h"\n'})
        proc = self.run_script(src)
        self.assertEqual(proc.returncode, 1)
        self.assertIn("core/crc.cpp:2: core/ includes job/job.h", proc.stdout)

    def test_a_function_of_a_higher_layer_declared_by_hand_is_refused(self):
        cases = {
            # (file, its text): refused?
            "the program's entry below app/": (
                "platform/posix/entry.cpp",
                b"int Main(char** words);\nint Start(char** w) { return Main(w); }\n", True),
            "a namespaced function, declared inside its namespace": (
                "core/use.cpp",
                b"namespace job {\nint Run(char** words);\n}\nint Use() { return job::Run(0); }\n", True),
            "over several lines, with attributes": (
                "platform/posix/entry.cpp",
                b"__attribute__((noreturn))\nint\nMain(char** words,\n     int count);\n", True),
            "static: a function of its own file": (
                "platform/posix/entry.cpp",
                b"static int Main(char** words);\nstatic int Main(char**) { return 0; }\n", False),
            "in an anonymous namespace": (
                "platform/posix/entry.cpp",
                b"namespace {\nint Main(char** words);\n}\n", False),
            "a function of a lower layer (the header would be better, but it is no upward edge)": (
                "app/other.cpp", b"unsigned Crc(const char* p);\n", False),
            "a name defined nowhere under src/ (the system's)": (
                "platform/posix/entry.cpp", b"int open(const char* name, int flags);\n", False),
            "a call and a variable, not declarations": (
                "platform/posix/entry.cpp",
                b"int (*entry)(char**) = nullptr;\nint value = Main(nullptr);\n", False),
            "declared in a body (a local declaration is out of the check's reach)": (
                "core/crc.cpp", b"unsigned Crc(const char* p) { return *p; }\n", False),
        }
        for name, (path, text, refused) in cases.items():
            with self.subTest(name):
                src = self.path(name.replace(" ", "_").replace("/", "_")[:40], "src")
                make_tree(src, {**CLEAN, path: text})
                proc = self.run_script(src)
                self.assertEqual(proc.returncode, 1 if refused else 0, proc.stdout)
                if refused:
                    self.assertIn(f"{path}: declares ", proc.stdout)
                    self.assertIn("by hand, defined in ", proc.stdout)

    def test_circles_are_printed_unit_by_unit_with_the_include_that_closes_them(self):
        # job/job.cpp -> job/folder.h, job/folder.cpp -> job/job.h: one circle of two units;
        # core/a -> core/b -> core/c -> core/a and core/a -> core/c -> core/a: two circles in
        # one group of three. job/job.h + job/job.cpp are one unit: no circle of its own.
        src = self.tree({
            "job/job.cpp": b'#include "job.h"\n#include "folder.h"\n',
            "job/folder.h": b"#pragma once\n",
            "job/folder.cpp": b'#include "folder.h"\n#include "job.h"\n',
            "core/a.h": b'#pragma once\n#include "b.h"\n',
            "core/a.cpp": b'#include "a.h"\n#include "c.h"\n',
            "core/b.h": b'#pragma once\n#include "c.h"\n',
            "core/c.h": b"#pragma once\n",
            "core/c.cpp": b'#include "c.h"\n#include "a.h"\n',
        })
        proc = self.run_script(src, "--circles")
        self.assertEqual(proc.returncode, 1, proc.stdout)
        lines = proc.stdout.splitlines()
        self.assertEqual(lines, [
            "circle group of 3 units: core/a, core/b, core/c",
            "  core/a (core/a.h:2) -> core/b (core/b.h:2) -> core/c (core/c.cpp:2) -> core/a",
            "  core/a (core/a.cpp:2) -> core/c (core/c.cpp:2) -> core/a",
            "circle group of 2 units: job/folder, job/job",
            "  job/folder (job/folder.cpp:2) -> job/job (job/job.cpp:2) -> job/folder",
            "check-layers: 3 circle(s) between the files of src/ in 2 group(s)",
        ])
        # The layer check itself has nothing against circles inside a layer.
        self.assertEqual(self.run_script(src).returncode, 0)
