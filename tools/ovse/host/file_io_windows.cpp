// The file services on Windows: wide-character calls throughout (std::filesystem::path holds
// UTF-16 there), positioned reads and writes through OVERLAPPED offsets, the output renamed
// over its final name by MoveFileExW. A console's Ctrl+C and close remove the output's
// temporary file as SIGINT does on Unix.
#include "../file_io.h"

#include <windows.h>
#include <io.h>

#include <atomic>
#include <cstring>

#include "../failure.h"

namespace ovse {
namespace {

std::string SystemText(DWORD code) {
  wchar_t* text = nullptr;
  DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                               FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string out;
  if (n && text) {
    while (n && (text[n - 1] == L'\r' || text[n - 1] == L'\n' || text[n - 1] == L'.')) --n;
    out = std::filesystem::path(std::wstring(text, n)).string();
  }
  if (text) LocalFree(text);
  return out.empty() ? "error " + std::to_string(code) : out;
}

std::string Why(const std::filesystem::path& path) {
  return path.string() + ": " + SystemText(GetLastError());
}

HANDLE H(intptr_t h) { return reinterpret_cast<HANDLE>(h); }
intptr_t Stored(HANDLE h) { return h == INVALID_HANDLE_VALUE ? -1 : reinterpret_cast<intptr_t>(h); }

// The temporary file being written, for the console handler (which runs on its own thread).
wchar_t pendingTemp[32768];
std::atomic<bool> pendingSet{false};

BOOL WINAPI RemovePending(DWORD) {
  if (pendingSet.load()) DeleteFileW(pendingTemp);
  return FALSE;  // the next handler (the default one) ends the process
}

void ArmCleanup(const std::wstring& temp) {
  if (temp.size() >= sizeof pendingTemp / sizeof pendingTemp[0]) return;
  std::memcpy(pendingTemp, temp.c_str(), (temp.size() + 1) * sizeof(wchar_t));
  pendingSet.store(true);
  static bool installed = false;
  if (!installed) {
    SetConsoleCtrlHandler(RemovePending, TRUE);
    installed = true;
  }
}

void DisarmCleanup() { pendingSet.store(false); }

// Reads or writes exactly n bytes at offset, in pieces a DWORD can count.
bool Transfer(HANDLE h, uint64_t offset, void* data, size_t n, bool write, bool& ended) {
  auto p = static_cast<uint8_t*>(data);
  ended = false;
  while (n > 0) {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD piece = n > (1u << 30) ? (1u << 30) : static_cast<DWORD>(n), done = 0;
    BOOL ok = write ? WriteFile(h, p, piece, &done, &at) : ReadFile(h, p, piece, &done, &at);
    if (!ok) {
      if (!write && GetLastError() == ERROR_HANDLE_EOF) ended = true;
      return false;
    }
    if (done == 0) {
      ended = true;
      return false;
    }
    p += done;
    n -= done;
    offset += done;
  }
  return true;
}

}  // namespace

InputFile::InputFile(const std::filesystem::path& path) : path_(path) {
  HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) throw Failure("cannot open " + Why(path));
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(h, &info)) {
    std::string why = Why(path);
    CloseHandle(h);
    throw Failure("cannot read " + why);
  }
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || GetFileType(h) != FILE_TYPE_DISK) {
    CloseHandle(h);
    throw Failure(path.string() + ": not a regular file");
  }
  fd_ = Stored(h);
  size_ = uint64_t{info.nFileSizeHigh} << 32 | info.nFileSizeLow;
}

InputFile::~InputFile() {
  if (fd_ != -1) CloseHandle(H(fd_));
}

void InputFile::ReadAt(uint64_t offset, void* out, size_t n) const {
  bool ended;
  if (Transfer(H(fd_), offset, out, n, false, ended)) return;
  if (ended) throw Failure(path_.string() + ": file ends early (truncated?)");
  throw Failure("cannot read " + Why(path_));
}

AtomicOutput::AtomicOutput(const std::filesystem::path& finalPath) : final_(finalPath) {
  std::filesystem::path dir = finalPath.parent_path();
  if (dir.empty()) dir = ".";
  std::filesystem::path name = finalPath.filename();
  if (name.empty()) throw Failure(finalPath.string() + ": not a file name");
  // A new name beside the final one: CREATE_NEW never opens a file that exists.
  for (unsigned attempt = 0;; ++attempt) {
    wchar_t tag[32];
    swprintf(tag, 32, L".%08lx%04x", GetCurrentProcessId(), attempt & 0xFFFF);
    std::filesystem::path temp = dir / (L"." + name.wstring() + tag);
    HANDLE h = CreateFileW(temp.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      fd_ = Stored(h);
      temp_ = temp.string();
      ArmCleanup(temp.wstring());
      return;
    }
    if (GetLastError() != ERROR_FILE_EXISTS || attempt >= 100)
      throw Failure("cannot create a file in " + Why(dir));
  }
}

AtomicOutput::~AtomicOutput() {
  if (fd_ != -1) CloseHandle(H(fd_));
  if (!temp_.empty()) {
    DeleteFileW(std::filesystem::path(temp_).c_str());
    DisarmCleanup();
  }
}

void AtomicOutput::Write(const void* data, size_t n) {
  WriteAt(position_, data, n);
  position_ += n;
}

void AtomicOutput::WriteAt(uint64_t offset, const void* data, size_t n) {
  bool ended;
  if (!Transfer(H(fd_), offset, const_cast<void*>(data), n, true, ended))
    throw Failure("cannot write " + Why(final_));
}

void AtomicOutput::ReadAt(uint64_t offset, void* out, size_t n) const {
  bool ended;
  if (!Transfer(H(fd_), offset, out, n, false, ended)) throw Failure("cannot read back " + Why(final_));
}

// Windows has no Unix modes: a mode without the owner's write bit makes the file read-only.
void AtomicOutput::Commit(unsigned mode) {
  if (!FlushFileBuffers(H(fd_))) throw Failure("cannot write " + Why(final_));
  HANDLE h = H(fd_);
  fd_ = -1;
  if (!CloseHandle(h)) throw Failure("cannot write " + Why(final_));
  std::filesystem::path temp(temp_);
  if (!(mode & 0200)) SetFileAttributesW(temp.c_str(), FILE_ATTRIBUTE_READONLY);
  if (!MoveFileExW(temp.c_str(), final_.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    throw Failure("cannot create " + Why(final_));
  temp_.clear();
  DisarmCleanup();
}

// Links (symbolic links and junctions) are reparse points; followed, the handle opens what
// they lead to. The identity is the volume's serial number and the file index.
FileStatus StatusOf(const std::filesystem::path& path, bool followLinks) {
  FileStatus s;
  DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (followLinks ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
  HANDLE h = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, flags, nullptr);
  if (h == INVALID_HANDLE_VALUE) return s;
  BY_HANDLE_FILE_INFORMATION info;
  bool ok = GetFileInformationByHandle(h, &info) != 0;
  DWORD type = GetFileType(h);
  CloseHandle(h);
  if (!ok) return s;
  const DWORD a = info.dwFileAttributes;
  s.kind = !followLinks && (a & FILE_ATTRIBUTE_REPARSE_POINT) ? FileKind::Link
           : (a & FILE_ATTRIBUTE_DIRECTORY)                   ? FileKind::Folder
           : type == FILE_TYPE_DISK                           ? FileKind::Regular
                                                              : FileKind::Other;
  // What a new file gets on Unix (0644, folders 0755), read-only without the write bits.
  s.permissions = s.kind == FileKind::Folder ? 0755 : 0644;
  if (a & FILE_ATTRIBUTE_READONLY) s.permissions &= ~0222u;
  s.size = uint64_t{info.nFileSizeHigh} << 32 | info.nFileSizeLow;
  // FILETIME: 100 ns steps since 1601-01-01.
  const uint64_t t = uint64_t{info.ftLastWriteTime.dwHighDateTime} << 32 | info.ftLastWriteTime.dwLowDateTime;
  s.modified = static_cast<int64_t>(t / 10000000) - 11644473600;
  s.identity = {info.dwVolumeSerialNumber, uint64_t{info.nFileIndexHigh} << 32 | info.nFileIndexLow};
  return s;
}

// A program Windows starts by its name: a regular file whose extension PATHEXT lists.
bool IsProgramFile(const std::filesystem::path& path) {
  if (StatusOf(path).kind != FileKind::Regular) return false;
  std::wstring ext = path.extension().wstring();
  if (ext.empty()) return false;
  wchar_t list[4096];
  DWORD n = GetEnvironmentVariableW(L"PATHEXT", list, 4096);
  std::wstring known = n > 0 && n < 4096 ? std::wstring(list, n) : L".COM;.EXE;.BAT;.CMD";
  known = L";" + known + L";";
  CharUpperBuffW(known.data(), static_cast<DWORD>(known.size()));
  CharUpperBuffW(ext.data(), static_cast<DWORD>(ext.size()));
  return known.find(L";" + ext + L";") != std::wstring::npos;
}

bool IsTerminal(int fd) {
  DWORD mode;
  return _isatty(fd) && GetConsoleMode(reinterpret_cast<HANDLE>(_get_osfhandle(fd)), &mode);
}

unsigned TerminalColumns(int fd) {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (GetConsoleScreenBufferInfo(reinterpret_cast<HANDLE>(_get_osfhandle(fd)), &info)) {
    int columns = info.srWindow.Right - info.srWindow.Left + 1;
    if (columns > 0) return static_cast<unsigned>(columns);
  }
  return 80;
}

// The progress line's "\r\033[K" needs the console's escape sequences, which are asked for
// once (older consoles without them show the line unchanged).
void WriteToTerminal(int fd, const std::string& text) {
  HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  static bool asked = false;
  if (!asked) {
    DWORD mode;
    if (GetConsoleMode(h, &mode)) SetConsoleMode(h, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
    asked = true;
  }
  for (size_t at = 0; at < text.size();) {
    DWORD done = 0;
    if (!WriteFile(h, text.data() + at, static_cast<DWORD>(text.size() - at), &done, nullptr) || done == 0)
      return;  // a terminal that is gone takes no progress
    at += done;
  }
}

bool LocalTime(int64_t unixSeconds, struct tm& out) {
  __time64_t t = unixSeconds;
  return _localtime64_s(&out, &t) == 0;
}

char32_t UpperCase(char32_t c) {
  wchar_t units[2];
  int n = 0;
  if (c < 0x10000) {
    units[n++] = static_cast<wchar_t>(c);
  } else if (c <= 0x10FFFF) {
    units[n++] = static_cast<wchar_t>(0xD800 + ((c - 0x10000) >> 10));
    units[n++] = static_cast<wchar_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
  } else {
    return c;
  }
  if (c >= 0xD800 && c < 0xE000) return c;
  wchar_t up[2];
  int m = LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, units, n, up, 2, nullptr, nullptr, 0);
  if (m == 1) return up[0];
  if (m == 2 && up[0] >= 0xD800 && up[0] < 0xDC00)
    return 0x10000 + ((char32_t(up[0]) - 0xD800) << 10) + (up[1] - 0xDC00);
  return c;
}

// The engine's handle on Windows is a system handle.
std::optional<uint64_t> PositionOf(intptr_t handle) {
  LARGE_INTEGER zero{}, at;
  if (!SetFilePointerEx(H(handle), zero, &at, FILE_CURRENT)) return std::nullopt;
  return static_cast<uint64_t>(at.QuadPart);
}

}  // namespace ovse
