// A scratch folder for the job's tests: TMPDIR and XDG_CACHE_HOME point into it, the current
// folder is restored and everything in it is removed afterwards (immutable bits cleared
// first, so that a test that made a file undeletable still leaves nothing behind).
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "test_support.h"

namespace jobtest {

namespace fs = std::filesystem;

class ScratchFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/ovse-job-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root = pattern;
    fs::create_directories(root / "tmp");
    fs::create_directories(root / "cache");
    tmpEnv.emplace("TMPDIR", (root / "tmp").string());
    cacheEnv.emplace("XDG_CACHE_HOME", (root / "cache").string());
    oldCwd = fs::current_path();
  }
  void TearDown() override {
    fs::current_path(oldCwd);
    tmpEnv.reset();
    cacheEnv.reset();
    std::string cmd = "chattr -R -i '" + root.string() + "' >/dev/null 2>&1; chmod -R u+rwx '" +
                      root.string() + "' >/dev/null 2>&1";
    (void)!system(cmd.c_str());
    std::error_code ec;
    fs::remove_all(root, ec);
  }

  static void Write(const fs::path& p, const std::string& text, fs::perms mode = fs::perms(0644)) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << text;
    fs::permissions(p, mode);
  }
  static std::string Read(const fs::path& p) {
    std::ifstream in(p);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // Makes a file that this process cannot delete: immutable when running as root (root may
  // delete anything else), else inside a folder without write permission. False when the
  // machine allows neither.
  static bool MakeUndeletable(const fs::path& file) {
    Write(file, "locked");
    if (geteuid() == 0) {
      std::string cmd = "chattr +i '" + file.string() + "' >/dev/null 2>&1";
      return system(cmd.c_str()) == 0;
    }
    fs::permissions(file.parent_path(), fs::perms(0555));
    return true;
  }

  fs::path root;
  fs::path oldCwd;

 private:
  std::optional<testing_support::ScopedEnv> tmpEnv, cacheEnv;
};

}  // namespace jobtest
