// The program's own file, the temporary file names, the private per-user folder, the clock,
// and which files running programs hold.
#include "win32.h"
#include "win32_private.h"

namespace plat {

// FsOpen takes this very pointer for the running module's file, which it opens by the
// system's own name of it (of any length); the text itself names nothing.
const char OwnImagePath[] = "";

unsigned GetModuleFileName(char* path, unsigned size) {
  if (size == 0) return 0;
  wchar_t wide[WidePathChars];
  DWORD n = ::GetModuleFileNameW(nullptr, wide, WidePathChars);
  if (n == 0 || n >= WidePathChars) {
    path[0] = 0;
    return 0;
  }
  return ToUtf8(wide, path, size);
}

HANDLE OpenOwnImage() {
  // The system's limit of a path, and room for the prefix of a long one; zero-filled storage
  // of the image (64 KiB, no file bytes), so no allocation can fail here.
  constexpr DWORD Units = 32768;
  static wchar_t name[Units + 8];
  wchar_t* path = name + 8;
  DWORD n = ::GetModuleFileNameW(nullptr, path, Units);
  HANDLE file = INVALID_HANDLE_VALUE;
  if (n > 0 && n < Units) {
    // A long one gets the prefix that lifts MAX_PATH: C:\... as \\?\C:\..., and
    // \\server\share\... as \\?\UNC\server\share\... (the prefix takes the place of its
    // first backslash).
    const bool unc = path[0] == L'\\' && path[1] == L'\\';
    if (n >= MAX_PATH && !(unc && path[2] == L'?')) {
      const wchar_t* prefix = unc ? L"\\\\?\\UNC" : L"\\\\?\\";
      path -= unc ? 6 : 4;
      for (unsigned i = 0; prefix[i]; ++i) path[i] = prefix[i];
    }
    // Sharing everything: the loader holds the file mapped, and the program only reads.
    file = ::CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  }
  return file;
}

unsigned GetTempFileName(unsigned, const char* prefix, unsigned, char* path) {
  // A name like %TEMP%\OVSE1a2b.TMP, created new so that no other program has it; the number
  // mixes the stack's address, the clock and a counter so that two copies started at once
  // mostly pick different names (and CREATE_NEW settles the rest). A temporary folder that cannot hold it (missing, read-only, full, every
  // name taken) gives way to the private per-user folder.
  static unsigned counter = 0;
  char root[PathBufferBytes];
  wchar_t wide[WidePathChars];
  for (unsigned pass = 0; pass < 2; ++pass) {
    if (pass == 0) {
      DWORD n = ::GetTempPathW(WidePathChars, wide);
      if (n == 0 || n >= WidePathChars) continue;
      ToUtf8(wide, root, sizeof root);
    } else {
      unsigned n = GetWindowsDirectory(root, sizeof root - 1);
      if (n == 0) break;
      root[n] = '\\';
      root[n + 1] = 0;
    }
    for (unsigned attempt = 0; attempt < 1000; ++attempt) {
      // The stack's address differs from process to process (it is placed at random).
      unsigned number = (static_cast<unsigned>(reinterpret_cast<uintptr_t>(&number) >> 4) * 2654435761u +
                         ::GetTickCount() + counter++ * 40503u) & 0xFFFF;
      if (number == 0) continue;
      if (wsprintf(path, PathBufferBytes, "%s%s%x.TMP", root, prefix, number) >= static_cast<int>(PathChars) ||
          !ToWidePath(path, wide))
        break;
      HANDLE file = ::CreateFileW(wide, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
      if (file != INVALID_HANDLE_VALUE) {
        ::CloseHandle(file);
        return number;
      }
      DWORD error = ::GetLastError();
      if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) break;
    }
  }
  path[0] = 0;
  return 0;
}

unsigned GetWindowsDirectory(char* path, unsigned size) {
  // %LOCALAPPDATA%\Orvane\Self-Extractor: the user's own, never roaming to other machines.
  wchar_t base[WidePathChars];
  DWORD n = ::GetEnvironmentVariableW(L"LOCALAPPDATA", base, WidePathChars);
  if (n == 0 || n >= WidePathChars) return 0;
  char utf8[PathBufferBytes];
  if (ToUtf8(base, utf8, sizeof utf8) + 1 >= sizeof utf8) return 0;
  int length = wsprintf(path, size, "%s\\Orvane\\Self-Extractor", utf8);
  if (static_cast<unsigned>(length) + 1 >= size) return 0;
  wchar_t wide[WidePathChars];
  char* inner = path + length - (sizeof "\\Self-Extractor" - 1);
  *inner = 0;  // the folder around it first
  if (ToWidePath(path, wide)) ::CreateDirectoryW(wide, nullptr);
  *inner = '\\';
  if (!ToWidePath(path, wide)) return 0;
  ::CreateDirectoryW(wide, nullptr);
  // It must be a real folder of this user's: a link or another user's folder is not private.
  return IsOwnFolderAt(wide) ? static_cast<unsigned>(length) : 0;
}

uint32_t GetTickCount() { return ::GetTickCount(); }

// A file some program has loaded (or holds open so that nobody may write it) refuses to be
// opened for writing with a sharing violation; whatever else the open meets says nothing
// about it. Only files that exist are looked at.
unsigned GetModuleHandleByPath(const char* path) {
  wchar_t wide[WidePathChars];
  if (!ToWidePath(path, wide)) return 0;
  DWORD attributes = ::GetFileAttributesW(wide);
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY)) return 0;
  HANDLE file = ::CreateFileW(wide, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file != INVALID_HANDLE_VALUE) {
    ::CloseHandle(file);
    return 0;
  }
  return ::GetLastError() == ERROR_SHARING_VIOLATION ? 1 : 0;
}

// Every lookup above asks the system afresh: an extraction asks only for files it made.
void BeginModuleSnapshot() {}
void EndModuleSnapshot() {}

}  // namespace plat
