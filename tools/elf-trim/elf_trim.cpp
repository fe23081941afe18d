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
  Elf64_Off codeEnd = 0;    // end of the executable segment in the file
  Elf64_Xword relro = 0;    // bytes that full RELRO ends on a page boundary
  for (unsigned i = 0; i < header.e_phnum; ++i) {
    Elf64_Phdr segment;
    std::memcpy(&segment, image.data() + header.e_phoff + i * sizeof segment, sizeof segment);
    if (segment.p_offset + segment.p_filesz > end) end = segment.p_offset + segment.p_filesz;
    if (segment.p_type == PT_LOAD && (segment.p_flags & PF_X))
      codeEnd = segment.p_offset + segment.p_filesz;
    if (segment.p_type == PT_GNU_RELRO) relro = segment.p_memsz;
  }
  // The writable segment starts where its RELRO part ends on a page, so the image grows by a
  // whole page once code and RELRO together pass the next 4 KiB boundary.
  if (codeEnd != 0) {
    Elf64_Off used = codeEnd + relro;
    std::printf("elf-trim: code and RELRO end at %llu; %llu bytes left before the image grows by 4 KiB\n",
                static_cast<unsigned long long>(used),
                static_cast<unsigned long long>((4096 - used % 4096) % 4096));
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
