"""ovse list --json and the entries of ovse info --json, read against Python's zipfile (an
independent reader) on packages from a folder and from ZIP files of other producers."""
import json
import os
import subprocess
import zipfile

from package_fixtures import TempDirCase, make_tree, run_ovse
from test_build import cp437_zip


def iso(date_time):
    return "%04d-%02d-%02dT%02d:%02d:%02d" % date_time


class JsonListings(TempDirCase):
    def expected(self, path):
        """{name: fields} as zipfile reads the central directory."""
        with zipfile.ZipFile(path) as z:
            return {i.filename: {"name": i.filename, "folder": i.is_dir(), "method": i.compress_type,
                                 "size": i.file_size, "compressedSize": i.compress_size,
                                 "crc32": i.CRC, "modified": iso(i.date_time),
                                 "localHeaderOffset": i.header_offset,
                                 "unixMode": (i.external_attr >> 16) & 0o7777 if i.create_system == 3 else None}
                    for i in z.infolist()}

    def check(self, label, path, package=True):
        expected = self.expected(path)
        listed = json.loads(run_ovse("list", path, "--json", check=True).stdout)
        self.assertEqual(listed["package"], path, label)
        self.assertEqual([e["name"] for e in listed["entries"]], list(expected), label)
        for entry in listed["entries"]:
            want = dict(expected[entry["name"]])
            want.pop("unixMode")
            self.assertEqual({k: entry[k] for k in want}, want, f"{label}: {entry['name']}")
        files = [e for e in expected.values() if not e["folder"]]
        self.assertEqual((listed["files"], listed["size"], listed["compressedSize"]),
                         (len(files), sum(e["size"] for e in files), sum(e["compressedSize"] for e in files)),
                         label)
        # The text listing names the same entries, in the same order.
        text = run_ovse("list", path, check=True).stdout.splitlines()
        self.assertEqual([line.split("  ")[-1] for line in text[1:-1]], list(expected), label)
        if not package:
            return listed
        info = json.loads(run_ovse("info", path, "--json", check=True).stdout)
        self.assertEqual(len(info["entries"]), info["archive"]["entries"], label)
        for entry in info["entries"]:
            want = expected[entry["name"]]
            self.assertEqual({k: entry[k] for k in want}, want, f"{label}: {entry['name']}")
            self.assertEqual(entry["utf8Name"], bool(entry["flags"] & 0x800), label)
        return listed

    def test_packages_from_a_folder_and_from_zip_files(self):
        src = self.path("src")
        make_tree(src, {"a.txt": b"a" * 3000, "sub/b.bin": os.urandom(500), "caf\u00e9/\u65e5.txt": b"u",
                        "empty": None})
        os.chmod(os.path.join(src, "sub/b.bin"), 0o751)
        infozip = self.path("infozip.zip")
        subprocess.run(["zip", "-q", "-r", infozip, "."], cwd=src, check=True)
        cases = [("folder", src), ("Info-ZIP", infozip), ("CP437 name", cp437_zip(self.path("cp437.zip"), b"caf\x82.txt"))]
        for label, source in cases:
            with self.subTest(label):
                package = self.path(label.replace(" ", "_") + ".run")
                run_ovse("build", source, "-o", package, "--no-command", check=True)
                listed = self.check(label, package)
                if label == "CP437 name":
                    self.assertEqual([e["name"] for e in listed["entries"]], ["caf\u00e9.txt"])
                if label == "folder":
                    info = json.loads(run_ovse("info", package, "--json", check=True).stdout)
                    modes = {e["name"]: e["unixMode"] for e in info["entries"]}
                    self.assertEqual(modes["sub/b.bin"], 0o751)

    def test_streamed_entries(self):
        """A ZIP written to a pipe (bit 3, no sizes in the local headers): the listing takes
        sizes and CRC from the central records and says the entry was streamed."""
        src = self.path("src")
        make_tree(src, {"x.txt": b"x" * 5000, "y.txt": b"y"})
        streamed = self.path("streamed.zip")
        zip_proc = subprocess.Popen(["zip", "-q", "-", "x.txt", "y.txt"], cwd=src, stdout=subprocess.PIPE)
        data = zip_proc.stdout.read()  # a pipe: zip cannot seek back to fill in the sizes
        self.assertEqual(zip_proc.wait(), 0)
        with open(streamed, "wb") as out:
            out.write(data)
        listed = self.check("streamed", streamed, package=False)
        self.assertEqual([e["streamed"] for e in listed["entries"]], [True, True])

    def test_a_damaged_archive_gives_no_half_document(self):
        src = self.path("src")
        make_tree(src, {"a.txt": b"a", "b.txt": b"b"})
        package = self.path("p.run")
        run_ovse("build", src, "-o", package, "--no-command", check=True)
        with open(package, "r+b") as f:
            data = f.read()
            second = data.find(b"PK\x03\x04", data.find(b"PK\x03\x04") + 4)
            f.seek(second)
            f.write(b"XX")
        proc = run_ovse("list", package, "--json")
        self.assertEqual(proc.returncode, 1)
        self.assertEqual(proc.stdout, "")
        self.assertIn("no ZIP record at offset %d" % second, proc.stderr)
        # The text listing shows what came before the damage.
        proc = run_ovse("list", package)
        self.assertEqual(proc.returncode, 1)
        self.assertIn("a.txt", proc.stdout)
