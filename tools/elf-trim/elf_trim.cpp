// elf-trim: cuts an ELF64 executable after the last byte that a program header loads, and
// drops the section header table and the section names that lie behind it.
//
// The kernel and the dynamic loader run a program from its program headers alone; the section
// headers are only for linkers and debuggers. A stripped stub keeps about 2 KB of them, and
// every byte of the stub counts against its 64 KiB goal.
//
// It also refuses an image whose layout lost a protection: no PT_GNU_STACK or an executable
// stack, no PT_GNU_RELRO, or RELRO pages that the loader could not make wholly read-only.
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
  Elf64_Off codeEnd = 0;        // end of the executable segment in the file
  Elf64_Off writableStart = 0;  // where the first writable segment starts in the file
  const Elf64_Phdr* relro = nullptr;
  bool stackSeen = false;
  std::vector<Elf64_Phdr> segments(header.e_phnum);
  for (unsigned i = 0; i < header.e_phnum; ++i) {
    Elf64_Phdr& segment = segments[i];
    std::memcpy(&segment, image.data() + header.e_phoff + i * sizeof segment, sizeof segment);
    if (segment.p_offset + segment.p_filesz > end) end = segment.p_offset + segment.p_filesz;
    if (segment.p_type == PT_LOAD && (segment.p_flags & PF_X))
      codeEnd = segment.p_offset + segment.p_filesz;
    if (segment.p_type == PT_LOAD && (segment.p_flags & PF_W) && writableStart == 0)
      writableStart = segment.p_offset;
    if (segment.p_type == PT_GNU_RELRO) relro = &segment;
    if (segment.p_type == PT_GNU_STACK) {
      stackSeen = true;
      if (segment.p_flags & PF_X) {
        std::fprintf(stderr, "elf-trim: %s: the stack is executable\n", argv[1]);
        return 1;
      }
    }
  }
  if (!stackSeen) {
    std::fprintf(stderr, "elf-trim: %s: no PT_GNU_STACK (the stack would be executable)\n", argv[1]);
    return 1;
  }
  // The loader makes read-only the whole pages from RELRO's first page up to its end rounded
  // down: every RELRO byte is protected only if RELRO ends on a page and no other writable
  // byte lies on its first page.
  constexpr Elf64_Addr kPage = 4096;
  if (!relro) {
    std::fprintf(stderr, "elf-trim: %s: no PT_GNU_RELRO (GOT and .dynamic would stay writable)\n",
                 argv[1]);
    return 1;
  }
  const Elf64_Addr relroStart = relro->p_vaddr, relroEnd = relro->p_vaddr + relro->p_memsz;
  if (relroEnd % kPage != 0) {
    std::fprintf(stderr, "elf-trim: %s: RELRO ends inside a page, whose bytes would stay writable\n",
                 argv[1]);
    return 1;
  }
  for (const Elf64_Phdr& segment : segments)
    if (segment.p_type == PT_LOAD && (segment.p_flags & PF_W) && segment.p_vaddr < relroStart &&
        segment.p_vaddr + segment.p_memsz > relroStart - relroStart % kPage) {
      std::fprintf(stderr, "elf-trim: %s: writable data shares RELRO's first page\n", argv[1]);
      return 1;
    }

  // Default layout: RELRO ends on a page in the file too, so padding in front of it grows the
  // image in 4 KiB steps. Our layout (cmake/stub-layout.cmake) pads RELRO in memory only.
  if (codeEnd != 0 && writableStart >= codeEnd) {
    // Whether the writable data shares RELRO's segment, which then must end RELRO on a page
    // in the file as well.
    bool dataAfterRelro = false;
    for (const Elf64_Phdr& segment : segments)
      if (segment.p_type == PT_LOAD && segment.p_vaddr <= relroStart &&
          segment.p_vaddr + segment.p_memsz > relroEnd)
        dataAfterRelro = true;
    const Elf64_Off padding = writableStart - codeEnd;
    if (dataAfterRelro) {
      const Elf64_Off used = codeEnd + relro->p_filesz;
      std::printf("elf-trim: code and RELRO end at %llu; %llu bytes left before the image grows "
                  "by 4 KiB\n",
                  static_cast<unsigned long long>(used),
                  static_cast<unsigned long long>((kPage - used % kPage) % kPage));
    } else {
      std::printf("elf-trim: code ends at %llu, RELRO (%llu bytes) follows after %llu bytes of "
                  "padding and ends on a page in memory only: the image grows byte by byte\n",
                  static_cast<unsigned long long>(codeEnd),
                  static_cast<unsigned long long>(relro->p_filesz),
                  static_cast<unsigned long long>(padding));
    }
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
