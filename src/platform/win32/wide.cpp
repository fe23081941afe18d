// Texts and paths between the program's UTF-8 and the system's UTF-16.
#include "win32.h"

namespace plat {

namespace {
constexpr unsigned ShortPathLimit = MAX_PATH - 12;  // CreateDirectoryW's limit is the lowest

bool StartsWith(const wchar_t* text, const wchar_t* prefix) {
  for (; *prefix; ++text, ++prefix)
    if (*text != *prefix) return false;
  return true;
}
}  // namespace

int ToWide(const char* text, int bytes, wchar_t* wide, int chars) {
  if (bytes < 0) bytes = static_cast<int>(lstrlen(text));
  // Every UTF-8 byte gives at most one UTF-16 unit: a text cut to chars - 1 bytes fits.
  if (bytes > chars - 1) bytes = chars - 1;
  int n = bytes > 0 ? ::MultiByteToWideChar(CP_UTF8, 0, text, bytes, wide, chars - 1) : 0;
  wide[n] = 0;
  return n;
}

unsigned ToUtf8(const wchar_t* wide, char* text, unsigned size) {
  int units = 0;
  while (wide[units]) ++units;
  int n = 0;
  // A text too long is cut a character at a time, never inside a surrogate pair.
  while (units > 0 &&
         (n = ::WideCharToMultiByte(CP_UTF8, 0, wide, units, text, static_cast<int>(size) - 1,
                                    nullptr, nullptr)) == 0) {
    --units;
    if (units > 0 && wide[units - 1] >= 0xD800 && wide[units - 1] < 0xDC00) --units;
  }
  text[n] = 0;
  return static_cast<unsigned>(n);
}

bool ToWidePath(const char* path, wchar_t (&wide)[WidePathChars]) {
  static_assert(PathBufferBytes < WidePathChars, "a converted path always fits");
  int n = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path, -1, wide, PathBufferBytes);
  if (n <= 1) return false;  // invalid UTF-8, longer than any path of the program, or empty
  // Already in the system's own form: taken as it is.
  const bool systemForm = StartsWith(wide, L"\\\\?\\");
  const unsigned prefixChars = 8;  // room for "\\?\UNC\" in front of the full path
  wchar_t made[WidePathChars - prefixChars];
  const wchar_t* full = wide;
  unsigned length = static_cast<unsigned>(n - 1);
  if (!systemForm) {
    length = ::GetFullPathNameW(wide, WidePathChars - prefixChars, made, nullptr);
    if (length == 0 || length >= WidePathChars - prefixChars) return false;
    // A device name anywhere ("C:\x\con.txt" is "\\.\con") or a name the system reads in
    // its own form: never a file in a folder.
    if (StartsWith(made, L"\\\\.\\") || StartsWith(made, L"\\\\?\\")) return false;
    full = made;
  }
  // The drive's colon stands second ("C:", or "\\?\C:"); any other one opens a data stream.
  unsigned drive = systemForm ? 5 : 1;
  for (unsigned i = 0; i < length; ++i)
    if (full[i] == L':' && i != drive) return false;
  if (systemForm) return true;

  const wchar_t* prefix = L"";
  const wchar_t* rest = full;
  if (length >= ShortPathLimit) {
    bool unc = full[0] == L'\\' && full[1] == L'\\';
    prefix = unc ? L"\\\\?\\UNC" : L"\\\\?\\";
    if (unc) ++rest;  // "\\server" becomes "\\?\UNC\server"
  }
  unsigned at = 0;
  while (*prefix) wide[at++] = *prefix++;
  while ((wide[at++] = *rest++) != 0) {
  }
  return true;
}

}  // namespace plat
