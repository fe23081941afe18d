/* Reads a file's version resource through the system's own calls, as Explorer's Properties
   read it: version_probe FILE KEY... writes the fixed file information's file and product
   versions, then each string KEY of the \StringFileInfo\040904B0 table as "KEY=value", one
   line each, in UTF-8; status 1 when the file has no version resource. */
#include <stdio.h>
#include <windows.h>

static void put(const wchar_t *text) {
  char out[1024];
  int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, out, sizeof out, NULL, NULL);
  fwrite(out, 1, n > 0 ? (size_t)(n - 1) : 0, stdout);
}

int wmain(int argc, wchar_t **argv) {
  if (argc < 2) return 2;
  DWORD ignored, size = GetFileVersionInfoSizeW(argv[1], &ignored);
  if (size == 0) return 1;
  void *block = HeapAlloc(GetProcessHeap(), 0, size);
  if (!block || !GetFileVersionInfoW(argv[1], 0, size, block)) return 1;
  VS_FIXEDFILEINFO *fixed;
  UINT length;
  if (!VerQueryValueW(block, L"\\", (void **)&fixed, &length) || length < sizeof *fixed) return 1;
  printf("file=%lu.%lu.%lu.%lu\n", fixed->dwFileVersionMS >> 16, fixed->dwFileVersionMS & 0xFFFF,
         fixed->dwFileVersionLS >> 16, fixed->dwFileVersionLS & 0xFFFF);
  printf("product=%lu.%lu.%lu.%lu\n", fixed->dwProductVersionMS >> 16, fixed->dwProductVersionMS & 0xFFFF,
         fixed->dwProductVersionLS >> 16, fixed->dwProductVersionLS & 0xFFFF);
  for (int i = 2; i < argc; ++i) {
    wchar_t path[256];
    wsprintfW(path, L"\\StringFileInfo\\040904B0\\%s", argv[i]);
    wchar_t *value;
    put(argv[i]);
    if (VerQueryValueW(block, path, (void **)&value, &length)) {
      fputs("=", stdout);
      put(value);
    }
    fputs("\n", stdout);
  }
  return 0;
}
