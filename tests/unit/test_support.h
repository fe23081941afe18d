// Helpers shared by the unit tests: a temporary folder that cleans up after itself, and
// running engine code under the abort frame.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "job/archive_walk.h"
#include "job/stub_engine.h"
#include "job/target_path.h"
#include "package/configuration.h"
#include "package/startup.h"
#include "platform/window.h"
#include "job/job.h"
#include "job/target_folder.h"

namespace testing_support {

class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "ovse-test-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::string operator/(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

// The line a message box leaves on standard error (the headless driver's, and every box shown
// with no display): the caption, a colon, the text.
inline std::string MessageBoxLine(const std::string& text) {
  return "Orvane Self-Extractor: " + text + "\n";
}

// A path as the engine's callers spell it: every '/' turned into '\\'.
inline std::string Backslashed(std::string path) {
  for (char& c : path)
    if (c == '/') c = '\\';
  return path;
}

inline void WriteFile(const std::string& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The run's state as a process starts with it: no switches, no command, no folder, no dialog,
// no icon, the job idle, exit status 0, and no text buffers (a fixture points them
// at its own). The engine's blocks (window, data-path blocks, format buffer) stay: they live
// for the whole test program.
inline void ResetRunState() {
  run.exitStatus = 0;
  run.waitMode = run.autoSwitch = false;
  job = JobState{};  // Idle, nothing confirmed, keepFolder clear
  run.dialogWindow = 0;
  runCommand[0] = 0;
  TargetFolder[0] = 0;
  walk.TargetFolder = TargetFolder;
  if (customIcon) plat::DestroyIcon(customIcon);
  customIcon = 0;
  run.introText = run.aboutText = run.captionText = nullptr;
}

// The configuration's text buffers at their exact sizes (a sanitizer build sees any overrun),
// empty, with run.introText, run.aboutText and run.captionText pointing at them while the object lives.
class ConfigurationTexts {
 public:
  ConfigurationTexts() { Clear(); }
  ~ConfigurationTexts() { run.introText = run.aboutText = run.captionText = nullptr; }
  ConfigurationTexts(const ConfigurationTexts&) = delete;
  ConfigurationTexts& operator=(const ConfigurationTexts&) = delete;
  void Clear() {
    about_.assign(AboutTextBytes, 0);
    intro_.assign(IntroTextBytes, 0);
    caption_.assign(CaptionTextBytes, 0);
    run.aboutText = about_.data();
    run.introText = intro_.data();
    run.captionText = caption_.data();
  }

 private:
  std::vector<char> about_, intro_, caption_;
};

// An environment variable set for the object's lifetime, then restored (or removed again).
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (old_) setenv(name_, old_->c_str(), 1);
    else unsetenv(name_);
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// Runs body with the engine's AbortFrame armed; returns 0 when it returned, else the thrown
// code. The body must not keep objects with destructors alive across a throw.
template <typename Body>
int RunUnderAbortFrame(Engine& engine, Body body) {
  switch (Catch(engine.AbortFrame)) {  // setjmp's value may only be tested, not stored
    case 0:
      body();
      return 0;
    case 1:
      return 1;
    default:
      return 2;
  }
}

}  // namespace testing_support
