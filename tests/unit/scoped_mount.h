// A small tmpfs mounted for one test with the flags it needs (noexec, read-only, few inodes), and
// unmounted again. Only root can mount: `mounted()` is false otherwise, and the test says
// why it skips.
#pragma once

#include <sys/mount.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace testing_support {

class ScopedTmpfs {
 public:
  // `flags`: MS_NOEXEC, MS_RDONLY; `options`: tmpfs's own, such as "nr_inodes=1".
  ScopedTmpfs(const std::filesystem::path& at, unsigned long flags, const std::string& options = "")
      : at_(at) {
    std::filesystem::create_directories(at);
    std::string data = "size=1m" + (options.empty() ? "" : "," + options);
    mounted_ = geteuid() == 0 && mount("tmpfs", at.c_str(), "tmpfs", flags, data.c_str()) == 0;
  }
  ~ScopedTmpfs() {
    if (mounted_) umount2(at_.c_str(), MNT_DETACH);
  }
  ScopedTmpfs(const ScopedTmpfs&) = delete;
  ScopedTmpfs& operator=(const ScopedTmpfs&) = delete;

  bool mounted() const { return mounted_; }
  static constexpr const char* kSkipReason = "mounting a tmpfs needs root (and a system that allows it)";

 private:
  std::filesystem::path at_;
  bool mounted_ = false;
};

}  // namespace testing_support
