// elf-trim: cuts an ELF64 executable after the last byte that a program header loads, and
// drops the section header table and the section names that lie behind it.
//
// The kernel and the dynamic loader run a program from its program headers alone; the section
// headers are only for linkers and debuggers. A stripped stub keeps about 2 KB of them, and
// every byte of the stub counts against the package format's 64 KiB.
#include <elf.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: elf-trim EXECUTABLE\n");
    return 2;
  }
  std::vector<char> image;
  {
    std::ifstream in(argv[1], std::ios::binary);
    image.assign(std::istreambuf_iterator<char>(in), {});
  }
  Elf64_Ehdr header;
  if (image.size() < sizeof header) {
    std::fprintf(stderr, "elf-trim: %s: not an ELF file\n", argv[1]);
    return 1;
  }
  std::memcpy(&header, image.data(), sizeof header);
  if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64 ||
      header.e_phentsize != sizeof(Elf64_Phdr) ||
      header.e_phoff + header.e_phnum * sizeof(Elf64_Phdr) > image.size()) {
    std::fprintf(stderr, "elf-trim: %s: not an ELF64 executable\n", argv[1]);
    return 1;
  }

  // Everything a segment maps, and the program headers themselves, must stay.
  Elf64_Off end = header.e_phoff + header.e_phnum * sizeof(Elf64_Phdr);
  for (unsigned i = 0; i < header.e_phnum; ++i) {
    Elf64_Phdr segment;
    std::memcpy(&segment, image.data() + header.e_phoff + i * sizeof segment, sizeof segment);
    if (segment.p_offset + segment.p_filesz > end) end = segment.p_offset + segment.p_filesz;
  }
  if (end > image.size()) {
    std::fprintf(stderr, "elf-trim: %s: a segment runs past the end of the file\n", argv[1]);
    return 1;
  }
  if (header.e_shoff != 0 && header.e_shoff < end) {
    std::fprintf(stderr, "elf-trim: %s: section headers inside the loaded image; left as is\n",
                 argv[1]);
    return 0;
  }

  header.e_shoff = 0;
  header.e_shnum = 0;
  header.e_shstrndx = SHN_UNDEF;
  std::memcpy(image.data(), &header, sizeof header);
  image.resize(end);
  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  out.write(image.data(), static_cast<std::streamsize>(image.size()));
  return out ? 0 : 1;
}
