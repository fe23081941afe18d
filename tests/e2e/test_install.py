"""ovse installed as the tools of its ecosystem are: `cmake --install` into a fresh prefix puts
the program (with the stub it embeds), its manual page and its bash completion there, nothing
else; the installed program builds a package that runs; `man -l` shows the page; and the page,
the completion and `ovse --help` name the same subcommands and options."""
import os
import re
import shutil
import subprocess
import unittest

from package_fixtures import BIN, TempDirCase, make_tree, run_package

BUILD_DIR = os.path.dirname(os.path.abspath(BIN))
INSTALLED = {"bin/ovse", "share/man/man1/ovse.1", "share/bash-completion/completions/ovse"}


def run(cmd, **kw):
    proc = subprocess.run(cmd, stdin=subprocess.DEVNULL, capture_output=True, text=True,
                          errors="replace", timeout=300, **kw)
    if proc.returncode != 0:
        raise AssertionError(f"{cmd} failed ({proc.returncode}): {proc.stdout}{proc.stderr}")
    return proc.stdout


def help_options(ovse, *command):
    """(long and short options, subcommands) that `ovse [command] --help` lists."""
    text = run([ovse, *command, "--help"])
    options, commands, section = set(), [], None
    for line in text.splitlines():
        if re.match(r"^\S.*:$", line):
            section = line[:-1]
            continue
        m = re.match(r"^  (\S+)", line)
        if not m:
            continue
        if section == "Options":
            options.update(m.group(1).split(","))
        elif section == "Subcommands":
            commands.append(m.group(1))
    return options, commands


def rendered_sections(page):
    """{subsection title's first word: its text} of the COMMANDS section of a rendered page,
    and the rendered page itself."""
    env = dict(os.environ, LC_ALL="C", MANWIDTH="100", MANPAGER="cat")
    text = run(["man", "-l", "-P", "cat", page], env=env)
    sections, current, in_commands = {}, None, False
    for line in text.splitlines():
        if re.match(r"^\S", line):  # a section heading
            in_commands = line.strip() == "COMMANDS"
            current = None
        elif in_commands and re.match(r"^   \S", line):  # a subsection heading
            current = line.split()[0]
            sections[current] = ""
        elif current:
            sections[current] += line + "\n"
    return sections, text


def mentioned_options(text):
    return set(re.findall(r"(?<![\w-])(--?[a-z][a-z-]*[a-z])(?![\w-])", text)) | \
        set(re.findall(r"(?<![\w-])(-[a-z])(?![\w-])", text))


class Installed(TempDirCase):
    @classmethod
    def setUpClass(cls):
        if not os.path.exists(os.path.join(BUILD_DIR, "cmake_install.cmake")):
            raise unittest.SkipTest(f"{BUILD_DIR} is not a build tree")
        cls.prefix_root = __import__("tempfile").mkdtemp(prefix="ovse-install-")
        cls.prefix = os.path.join(cls.prefix_root, "x")
        cls.log = run(["cmake", "--install", BUILD_DIR, "--prefix", cls.prefix])
        cls.ovse = os.path.join(cls.prefix, "bin", "ovse")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.prefix_root, ignore_errors=True)

    def test_the_prefix_holds_the_program_its_page_and_its_completion(self):
        found = set()
        for dirpath, _, filenames in os.walk(self.prefix):
            for name in filenames:
                found.add(os.path.relpath(os.path.join(dirpath, name), self.prefix))
        self.assertEqual(found, INSTALLED, self.log)
        self.assertTrue(os.access(self.ovse, os.X_OK))
        # Nothing of the build tree is needed at run time: no run path into it.
        dynamic = run(["readelf", "-d", self.ovse])
        self.assertNotRegex(dynamic, r"R(UN)?PATH", dynamic)
        # The stub it writes into packages is the one the build made.
        stub = self.path("stub.bin")
        run([self.ovse, "stub", "-o", stub])
        with open(stub, "rb") as f, open(os.path.join(BIN, "ovse-stub"), "rb") as g:
            front, image = f.read(), g.read()
        # Its resource block follows it, named by the header (which differs there only).
        self.assertEqual(len(front) > len(image), True)
        self.assertEqual(front[len(image):len(image) + 4], b"OVRB")
        at = image.find(b"XQJ\x01sfx\x02")
        self.assertEqual(front[:at + 46] + front[at + 50:len(image)], image[:at + 46] + image[at + 50:])

    def test_the_installed_program_builds_a_package_that_runs(self):
        src = self.path("src")
        make_tree(src, {"setup.sh": b'echo "$0 ran" > "$TMPDIR/ran.txt"\n', "data/a.txt": b"alpha\n"})
        package = self.path("demo.run")
        out = run([self.ovse, "build", src, "-o", package, "--command", "sh setup.sh",
                   "--intro", "Installed from a prefix."])
        self.assertIn("3 entries", out)
        self.assertIn("every entry's CRC-32 holds", run([self.ovse, "test", package]))
        tmp = self.path("tmp")
        os.makedirs(tmp)
        proc = run_package(package, "/AUTO", TMPDIR=tmp, XDG_CACHE_HOME=self.path("cache"))
        self.assertEqual((proc.returncode, proc.stderr), (0, ""))
        with open(os.path.join(tmp, "ran.txt")) as f:
            self.assertEqual(f.read(), "setup.sh ran\n")
        self.assertEqual(os.listdir(tmp), ["ran.txt"], "the extraction folder is deleted")

    def test_the_manual_page_and_help_agree(self):
        page = os.path.join(self.prefix, "share/man/man1/ovse.1")
        sections, text = rendered_sections(page)
        self.assertTrue(text.startswith("OVSE(1)"), text[:200])
        self.assertIn("ovse - build and inspect Orvane Self-Extractor packages", text)
        version = run([self.ovse, "--version"]).split()[-1]
        self.assertRegex(text.splitlines()[-1], r"^ovse %s\s" % re.escape(version))
        top_options, commands = help_options(self.ovse)
        self.assertEqual(set(commands), set(sections) - {"Options"}, "every subcommand, no other")
        # The options of every command: in --help at the top and in its own subsection.
        common = mentioned_options(sections["Options"])
        self.assertEqual(common, top_options)
        for command in commands:
            with self.subTest(command):
                options, _ = help_options(self.ovse, command)
                described = mentioned_options(sections[command])
                # Each option of the subcommand is described in its subsection, and the
                # subsection describes no option the subcommand does not have.
                self.assertEqual(options - common, described - common)
        # The man page's source is the repository's.
        with open(page) as f, open(os.path.join(os.path.dirname(__file__), "..", "..", "docs", "ovse.1")) as g:
            self.assertEqual(f.read(), g.read())

    def complete(self, line):
        """The words bash completion offers for the line (completing its last word) in a
        folder that holds a file, an icon and a folder."""
        work = self.path("complete")
        make_tree(work, {"notes.txt": b"", "app.ico": b"", "sub/inner.txt": b""})
        words = line.split(" ")
        script = ('source "$1"; shift; COMP_WORDS=("$@"); COMP_CWORD=$(( $# - 1 )); '
                  'COMP_LINE="$*"; _ovse; printf "%s\\n" "${COMPREPLY[@]}"')
        out = run(["bash", "--norc", "--noprofile", "-c", script, "bash",
                   os.path.join(self.prefix, "share/bash-completion/completions/ovse"), *words],
                  cwd=work)
        return sorted(w for w in out.splitlines() if w)

    def test_bash_completion(self):
        _, commands = help_options(self.ovse)
        cases = [
            ("ovse ", sorted(commands)),
            ("ovse b", ["build"]),
            ("ovse --", ["--help", "--version"]),
            ("ovse build --le", ["--level"]),
            ("ovse build --no-", ["--no-command", "--no-crc"]),
            ("ovse build --level ", sorted(str(n) for n in range(13))),
            ("ovse build --icon ", ["app.ico", "sub"]),
            ("ovse build --intro ", []),
            ("ovse build -o n", ["notes.txt"]),
            ("ovse extract -d ", ["sub"]),
            ("ovse list s", ["sub"]),
            ("ovse frobnicate --", []),
        ]
        for line, expected in cases:
            with self.subTest(line):
                self.assertEqual(self.complete(line), expected)
        # Every long option of every subcommand, and no other.
        for command in commands:
            with self.subTest(command):
                options, _ = help_options(self.ovse, command)
                self.assertEqual(self.complete(f"ovse {command} --"),
                                 sorted(o for o in options if o.startswith("--")))
