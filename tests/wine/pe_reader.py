"""A reader of PE images written for the tests, apart from ovse's own C++: the headers, the
sections, the resource tree (every type, name and language) and the version resource
(VS_VERSIONINFO with its fixed file information, string tables and translations), and the PE
checksum as the loader and signing tools compute it.

Not a test module itself (its name does not start with test_)."""
import struct

RT_ICON, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST = 3, 14, 16, 24


class Image:
    def __init__(self, data):
        self.data = bytes(data)
        d = self.data
        assert d[:2] == b"MZ", "an MS-DOS header"
        self.pe = struct.unpack_from("<I", d, 0x3C)[0]
        assert d[self.pe:self.pe + 4] == b"PE\0\0", "a PE header"
        (self.machine, count, _, _, _, optional_size,
         self.characteristics) = struct.unpack_from("<HHIIIHH", d, self.pe + 4)
        self.optional = self.pe + 24
        self.magic = struct.unpack_from("<H", d, self.optional)[0]
        o = self.optional
        self.size_of_initialized_data = struct.unpack_from("<I", d, o + 8)[0]
        self.section_alignment, self.file_alignment = struct.unpack_from("<II", d, o + 32)
        self.size_of_image, self.size_of_headers, self.checksum = struct.unpack_from("<III", d, o + 56)
        self.checksum_at = o + 64
        self.subsystem, self.dll_characteristics = struct.unpack_from("<HH", d, o + 68)
        at = o + (112 if self.magic == 0x20B else 96)
        count_of_directories = struct.unpack_from("<I", d, at - 4)[0]
        self.directories = [struct.unpack_from("<II", d, at + 8 * i) for i in range(count_of_directories)]
        self.sections = []
        for i in range(count):
            name, vsize, va, rsize, rptr = struct.unpack_from("<8sIIII", d, o + optional_size + 40 * i)
            characteristics = struct.unpack_from("<I", d, o + optional_size + 40 * i + 36)[0]
            self.sections.append(dict(name=name.rstrip(b"\0").decode(), vsize=vsize, va=va, rsize=rsize,
                                      rptr=rptr, characteristics=characteristics))

    def section(self, name):
        return next(s for s in self.sections if s["name"] == name)

    def offset(self, rva):
        for s in self.sections:
            if s["va"] <= rva < s["va"] + max(s["vsize"], s["rsize"]) and rva - s["va"] < s["rsize"]:
                return s["rptr"] + rva - s["va"]
        raise ValueError("RVA %#x is in no section's file data" % rva)

    def bytes_at(self, rva, size):
        at = self.offset(rva)
        return self.data[at:at + size]

    def resources(self):
        """[(type, name, language, data)], ordinals as ints and names as str."""
        rva, _ = self.directories[2]
        if rva == 0:
            return []
        base = self.offset(rva)
        d = self.data

        def entries(table):
            named, ids = struct.unpack_from("<HH", d, base + table + 12)
            for i in range(named + ids):
                name, target = struct.unpack_from("<II", d, base + table + 16 + 8 * i)
                if name & 0x80000000:
                    at = base + (name & 0x7FFFFFFF)
                    length = struct.unpack_from("<H", d, at)[0]
                    name = d[at + 2:at + 2 + 2 * length].decode("utf-16-le")
                yield name, target

        out = []
        for kind, types in entries(0):
            assert types & 0x80000000
            for name, names in entries(types & 0x7FFFFFFF):
                assert names & 0x80000000
                for language, leaf in entries(names & 0x7FFFFFFF):
                    assert not leaf & 0x80000000
                    data_rva, size = struct.unpack_from("<II", d, base + leaf)
                    out.append((kind, name, language, self.bytes_at(data_rva, size)))
        return out

    def resource(self, kind, name=1):
        found = [r for r in self.resources() if r[0] == kind and r[1] == name]
        return found[0][3] if found else None

    def manifest(self):
        data = self.resource(RT_MANIFEST)
        return data.decode("utf-8") if data is not None else None


def pe_checksum(data, checksum_at):
    """The PE checksum of a whole file, its CheckSum field counted as zero."""
    length = len(data)
    words = bytearray(data)
    words[checksum_at:checksum_at + 4] = bytes(4)
    if length % 2:
        words.append(0)
    total = 0
    for (word,) in struct.iter_unpack("<H", bytes(words)):
        total += word
        total = (total & 0xFFFF) + (total >> 16)
    return ((total & 0xFFFF) + length) & 0xFFFFFFFF


def version_info(data):
    """A VS_VERSIONINFO resource as {"file": (a, b, c, d), "product": ..., "flags_mask", "os",
    "type", "tables": {key: {name: value}}, "translations": [(language, code page)]}."""

    def node(at, end):
        length, value_length, kind = struct.unpack_from("<HHH", data, at)
        assert 6 <= length <= end - at, "a node inside its parent"
        stop = at + length
        p = at + 6
        key_end = p
        while data[key_end:key_end + 2] != b"\0\0":
            key_end += 2
        key = data[p:key_end].decode("utf-16-le")
        p = key_end + 2
        p = at + ((p - at + 3) & ~3)
        value_bytes = value_length * 2 if kind == 1 else value_length
        value = data[p:p + value_bytes]
        p += value_bytes
        children = []
        return key, kind, value, p, stop, children

    def walk(at, end, depth):
        key, kind, value, p, stop, children = node(at, end)
        if depth < 2 or (depth == 2 and not value):
            while True:
                p = at + ((p - at + 3) & ~3)
                if p + 6 > stop:
                    break
                child = walk(p, stop, depth + 1)
                children.append(child)
                p += struct.unpack_from("<H", data, p)[0]
        return key, kind, value, children

    key, _, fixed, children = walk(0, len(data), 0)
    assert key == "VS_VERSION_INFO"
    (signature, struct_version, file_ms, file_ls, product_ms, product_ls, flags_mask, flags, os_kind,
     file_type, subtype, date_ms, date_ls) = struct.unpack_from("<13I", fixed)
    assert signature == 0xFEEF04BD
    split = lambda ms, ls: (ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF)
    out = dict(file=split(file_ms, file_ls), product=split(product_ms, product_ls), flags_mask=flags_mask,
               flags=flags, os=os_kind, type=file_type, tables={}, translations=[])
    for child_key, _, _, grandchildren in children:
        if child_key == "StringFileInfo":
            for table_key, _, _, strings in grandchildren:
                out["tables"][table_key] = {k: v.decode("utf-16-le").rstrip("\0") for k, kind, v, _ in strings}
        elif child_key == "VarFileInfo":
            for var_key, _, value, _ in grandchildren:
                if var_key == "Translation":
                    out["translations"] += list(struct.iter_unpack("<HH", value))
    return out
