// Linux system calls made directly instead of through the C library's wrapper.
//
// Every C library function the stub calls is an import: a dynamic symbol, its name, its
// version entry, a relocation and a GOT slot, about 66 bytes of the image each, while a
// direct call costs about what a call through the GOT costs at each site. Only calls whose
// wrapper adds nothing go here: no emulation, no cached state, no conversion of the
// arguments, and no caller that reads errno after them.
//
// Result: what the kernel returns, -errno on failure (never -1 with errno set).
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <stdint.h>
#include <sys/syscall.h>

#if defined(__linux__) && defined(__x86_64__)
namespace linux_call {

// The kernel's calling convention: number in rax, arguments in rdi, rsi, rdx; syscall
// clobbers rcx and r11; "memory" because the kernel reads and writes the buffers passed.
inline long Call(long number) {
  long result;
  asm volatile("syscall" : "=a"(result) : "a"(number) : "rcx", "r11", "memory");
  return result;
}
inline long Call(long number, long a) {
  long result;
  asm volatile("syscall" : "=a"(result) : "a"(number), "D"(a) : "rcx", "r11", "memory");
  return result;
}
inline long Call(long number, long a, long b) {
  long result;
  asm volatile("syscall" : "=a"(result) : "a"(number), "D"(a), "S"(b) : "rcx", "r11", "memory");
  return result;
}
inline long Call(long number, long a, long b, long c) {
  long result;
  asm volatile("syscall"
               : "=a"(result)
               : "a"(number), "D"(a), "S"(b), "d"(c)
               : "rcx", "r11", "memory");
  return result;
}
inline long Call(long number, long a, long b, long c, long d) {
  long result;
  register long r10 asm("r10") = d;
  asm volatile("syscall"
               : "=a"(result)
               : "a"(number), "D"(a), "S"(b), "d"(c), "r"(r10)
               : "rcx", "r11", "memory");
  return result;
}

inline long Call(long number, long a, long b, long c, long d, long e) {
  long result;
  register long r10 asm("r10") = d;
  register long r8 asm("r8") = e;
  asm volatile("syscall"
               : "=a"(result)
               : "a"(number), "D"(a), "S"(b), "d"(c), "r"(r10), "r"(r8)
               : "rcx", "r11", "memory");
  return result;
}

}  // namespace linux_call
#else
#include <errno.h>
#include <unistd.h>

namespace linux_call {
// Elsewhere through the C library's generic entry, with the same result convention.
template <typename... Args>
inline long Call(long number, Args... args) {
  long result = syscall(number, static_cast<long>(args)...);
  return result == -1 ? -errno : result;
}
}  // namespace linux_call
#endif

namespace linux_call {

template <typename T>
inline long Arg(T* pointer) {
  return reinterpret_cast<long>(pointer);
}
inline long Arg(long value) { return value; }

// The calls, typed as the C library declares them (results as above).
inline int GetPid() { return static_cast<int>(Call(SYS_getpid)); }
inline int GetProcessGroup() { return static_cast<int>(Call(SYS_getpgrp)); }
inline unsigned GetEffectiveUser() { return static_cast<unsigned>(Call(SYS_geteuid)); }
inline unsigned SetUmask(unsigned mask) { return static_cast<unsigned>(Call(SYS_umask, mask)); }
inline int ChangeMode(int fd, unsigned mode) { return static_cast<int>(Call(SYS_fchmod, fd, mode)); }
inline int Kill(int pid, int signal) { return static_cast<int>(Call(SYS_kill, pid, signal)); }
inline int Access(const char* path, int mode) { return static_cast<int>(Call(SYS_access, Arg(path), mode)); }
inline int Control(int fd, unsigned long request, void* argument) {
  return static_cast<int>(Call(SYS_ioctl, fd, static_cast<long>(request), Arg(argument)));
}
inline int FileControl(int fd, int command, long argument) {
  return static_cast<int>(Call(SYS_fcntl, fd, command, argument));
}
// The length of the link's text (not terminated), or -errno.
inline long ReadLink(const char* path, char* buffer, unsigned long size) {
  return Call(SYS_readlink, Arg(path), Arg(buffer), static_cast<long>(size));
}
// The length of the path with its terminating 0, or -errno. The kernel may answer with a
// text that is no path ("(unreachable)/..."): callers take only one that starts with '/'.
inline long GetCurrentFolder(char* buffer, unsigned long size) {
  return Call(SYS_getcwd, Arg(buffer), static_cast<long>(size));
}
// The kernel's signal mask calls, on its 64-bit sets (glibc's wrappers take sigset_t).
inline void BlockSignals(const uint64_t* set, uint64_t* old) {
  Call(SYS_rt_sigprocmask, SIG_BLOCK, Arg(set), Arg(old), sizeof *set);
}
inline void UnblockSignals(const uint64_t* set) {
  Call(SYS_rt_sigprocmask, SIG_UNBLOCK, Arg(set), 0, sizeof *set);
}
// ppoll without descriptors: a pause of *timeout that a signal outside *mask ends early.
template <typename Timespec>
inline void Pause(const Timespec* timeout, const uint64_t* mask) {
  Call(SYS_ppoll, 0, 0, Arg(timeout), Arg(mask), sizeof *mask);
}
// statfs: the file system that holds `path` (struct statfs).
template <typename StatFs>
inline int FileSystemOf(const char* path, StatFs* out) {
  return static_cast<int>(Call(SYS_statfs, Arg(path), Arg(out)));
}
// stat, lstat and fstat (struct stat is the kernel's own on x86-64). The C library's
// wrappers carry symbol versions of glibc 2.33; before it they were __xstat and its kin, so
// the calls are made here and the program starts on every glibc.
template <typename Stat>
inline int FileStatus(const char* path, Stat* out) {
  return static_cast<int>(Call(SYS_newfstatat, AT_FDCWD, Arg(path), Arg(out), 0));
}
template <typename Stat>
inline int LinkStatus(const char* path, Stat* out) {
  return static_cast<int>(Call(SYS_newfstatat, AT_FDCWD, Arg(path), Arg(out), AT_SYMLINK_NOFOLLOW));
}
template <typename Stat>
inline int OpenFileStatus(int fd, Stat* out) {
  return static_cast<int>(Call(SYS_fstat, fd, Arg(out)));
}
// futimens: both times of an open file (times[0] access, times[1] modification).
template <typename Timespec>
inline int SetFileTimes(int fd, const Timespec* times) {
  return static_cast<int>(Call(SYS_utimensat, fd, 0, Arg(times), 0));
}

}  // namespace linux_call
