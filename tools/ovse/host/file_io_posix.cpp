/*
 * Implements the file services with POSIX descriptors and turns failed system calls into Failure
 * with the errno text. An AtomicOutput creates a temporary file beside the final name, takes
 * writes at explicit offsets, and gets its final name only in Commit; otherwise its destructor
 * unlinks it. The name of the pending file is also kept in a static buffer and flag, which the
 * signal handler reads. That buffer holds one name, so arming a second output replaces the first.
 */
#include "../file_io.h"

#include <fcntl.h>
#include <locale.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <wctype.h>

#include <cerrno>
#include <cstring>

#include "../failure.h"

namespace ovse {
namespace {

// Reads errno, so it has to run before any other call that may change it.
std::string Why(const std::filesystem::path& path) {
  return path.string() + ": " + std::strerror(errno);
}

// The temporary file being written, for the signal handler: a fixed buffer, since the
// handler may only call async-signal-safe functions (unlink, signal, raise).
char pendingTemp[4096];
// Set only after the name has been copied, so a signal during the first copy finds nothing to
// unlink.
volatile sig_atomic_t pendingSet = 0;

// Raising the signal again under its default action lets the parent process see a death by that
// signal, not an ordinary exit.
extern "C" void RemovePendingAndDie(int sig) {
  if (pendingSet) unlink(pendingTemp);
  signal(sig, SIG_DFL);
  raise(sig);
}

void ArmCleanup(const std::string& temp) {
  // The terminating null needs a place too: 4095 bytes fit, 4096 do not, and such a file is left
  // to the destructor alone.
  if (temp.size() >= sizeof pendingTemp) return;
  std::memcpy(pendingTemp, temp.c_str(), temp.size() + 1);
  pendingSet = 1;
  static bool installed = false;
  if (!installed) {
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) signal(sig, RemovePendingAndDie);
    // A file past `ulimit -f`: the write fails with EFBIG and the build reports it (and
    // removes the temporary file) instead of dying beside it.
    signal(SIGXFSZ, SIG_IGN);
    installed = true;
  }
}

void DisarmCleanup() { pendingSet = 0; }

}  // namespace

InputFile::InputFile(const std::filesystem::path& path) : path_(path) {
  fd_ = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) throw Failure("cannot open " + Why(path));
  // The destructor does not run for a constructor that throws: close here.
  struct stat st;
  if (fstat(static_cast<int>(fd_), &st) != 0) {
    // The text is built before close, which may overwrite errno.
    std::string why = Why(path);
    close(static_cast<int>(fd_));
    throw Failure("cannot read " + why);
  }
  if (!S_ISREG(st.st_mode)) {
    close(static_cast<int>(fd_));
    throw Failure(path.string() + ": not a regular file");
  }
  size_ = static_cast<uint64_t>(st.st_size);
}

InputFile::~InputFile() {
  if (fd_ >= 0) close(static_cast<int>(fd_));
}

// pread may return less than asked, so the loop continues behind what arrived: 6 of 10 bytes leave
// 4 to read at offset + 6. It does not move the descriptor's own position.
void InputFile::ReadAt(uint64_t offset, void* out, size_t n) const {
  auto p = static_cast<uint8_t*>(out);
  while (n > 0) {
    ssize_t got = pread(static_cast<int>(fd_), p, n, static_cast<off_t>(offset));
    if (got < 0) {
      if (errno == EINTR) continue;
      throw Failure("cannot read " + Why(path_));
    }
    if (got == 0) throw Failure(path_.string() + ": file ends early (truncated?)");
    p += got;
    n -= static_cast<size_t>(got);
    offset += static_cast<uint64_t>(got);
  }
}

AtomicOutput::AtomicOutput(const std::filesystem::path& finalPath) : final_(finalPath) {
  std::filesystem::path dir = finalPath.parent_path();
  if (dir.empty()) dir = ".";
  std::string name = finalPath.filename().string();
  if (name.empty()) throw Failure(finalPath.string() + ": not a file name");
  // Staying in the target's folder lets the final rename work within one file system. For
  // "out/app" the template is "out/.app.XXXXXX".
  temp_ = (dir / ("." + name + ".XXXXXX")).string();
  // mkstemp writes the chosen name over the X's, so it needs a writable, null-terminated copy.
  std::vector<char> buf(temp_.begin(), temp_.end());
  buf.push_back(0);
  fd_ = mkstemp(buf.data());
  if (fd_ < 0) throw Failure("cannot create a file in " + Why(dir));
  temp_ = buf.data();
  ArmCleanup(temp_);
}

// A non-empty temp_ means Commit did not finish, even if it had already closed the descriptor.
AtomicOutput::~AtomicOutput() {
  if (fd_ >= 0) close(static_cast<int>(fd_));
  if (!temp_.empty()) {
    unlink(temp_.c_str());
    DisarmCleanup();
  }
}

void AtomicOutput::Write(const void* data, size_t n) {
  WriteAt(position_, data, n);
  // Advances only after a complete write; WriteAt alone leaves the append position untouched.
  position_ += n;
}

void AtomicOutput::WriteAt(uint64_t offset, const void* data, size_t n) {
  auto p = static_cast<const uint8_t*>(data);
  while (n > 0) {
    ssize_t put = pwrite(static_cast<int>(fd_), p, n, static_cast<off_t>(offset));
    if (put < 0) {
      if (errno == EINTR) continue;
      throw Failure("cannot write " + Why(final_));
    }
    p += put;
    n -= static_cast<size_t>(put);
    offset += static_cast<uint64_t>(put);
  }
}

void AtomicOutput::ReadAt(uint64_t offset, void* out, size_t n) const {
  auto p = static_cast<uint8_t*>(out);
  while (n > 0) {
    ssize_t got = pread(static_cast<int>(fd_), p, n, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) throw Failure("cannot read back " + Why(final_));
    p += got;
    n -= static_cast<size_t>(got);
    offset += static_cast<uint64_t>(got);
  }
}

void AtomicOutput::Commit(unsigned mode) {
  // umask can only be read by setting it, so the old value is put back at once. Mode 0777 under
  // umask 022 becomes 0755.
  mode_t mask = umask(0);
  umask(mask);
  if (fchmod(static_cast<int>(fd_), static_cast<mode_t>(mode & ~mask)) != 0) throw Failure("cannot set mode of " + Why(final_));
  // The data is flushed before the rename, so the final name is not given to contents still
  // unwritten.
  if (fsync(static_cast<int>(fd_)) != 0) throw Failure("cannot write " + Why(final_));
  int fd = static_cast<int>(fd_);
  // Cleared before close, so that the destructor does not close the descriptor again if this close
  // reports an error.
  fd_ = -1;
  if (close(fd) != 0) throw Failure("cannot write " + Why(final_));
  if (rename(temp_.c_str(), final_.c_str()) != 0) throw Failure("cannot create " + Why(final_));
  temp_.clear();
  DisarmCleanup();
}

FileStatus StatusOf(const std::filesystem::path& path, bool followLinks) {
  struct stat st;
  FileStatus s;
  // Every failure, not only an absent file, returns the default status, whose kind is Missing.
  if ((followLinks ? stat(path.c_str(), &st) : lstat(path.c_str(), &st)) != 0) return s;
  s.kind = S_ISREG(st.st_mode)   ? FileKind::Regular
           : S_ISDIR(st.st_mode) ? FileKind::Folder
           : S_ISLNK(st.st_mode) ? FileKind::Link
                                 : FileKind::Other;
  s.permissions = st.st_mode & 07777;
  s.size = static_cast<uint64_t>(st.st_size);
  s.modified = st.st_mtime;
  s.identity = {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
  return s;
}

bool IsProgramFile(const std::filesystem::path& path) {
  FileStatus s = StatusOf(path);
  // One execute bit of owner, group or others is enough: 0744 passes, 0644 does not.
  return s.kind == FileKind::Regular && (s.permissions & 0111) != 0;
}

bool IsTerminal(int fd) { return isatty(fd) != 0; }

unsigned TerminalColumns(int fd) {
  struct winsize size {};
  if (ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return 80;
}

void WriteToTerminal(int fd, const std::string& text) {
  for (size_t at = 0; at < text.size();) {
    ssize_t n = write(fd, text.data() + at, text.size() - at);
    if (n <= 0) return;  // a terminal that is gone takes no progress
    at += static_cast<size_t>(n);
  }
}

bool LocalTime(int64_t unixSeconds, struct tm& out) {
  time_t t = static_cast<time_t>(unixSeconds);
  return localtime_r(&t, &out) != nullptr;
}

// The C.UTF-8 locale carries the simple Unicode mapping.
char32_t UpperCase(char32_t c) {
  static locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr);
  if (utf8) return static_cast<char32_t>(towupper_l(static_cast<wint_t>(c), utf8));
  return c >= 'a' && c <= 'z' ? c - 32 : c;
}

std::optional<uint64_t> PositionOf(intptr_t handle) {
  // Seeking by 0 from the current position moves nothing; it fails on a pipe, which gives no
  // value.
  off_t at = lseek(static_cast<int>(handle), 0, SEEK_CUR);
  if (at < 0) return std::nullopt;
  return static_cast<uint64_t>(at);
}

}  // namespace ovse
