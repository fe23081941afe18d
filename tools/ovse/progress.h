// A progress bar on a terminal: one line on standard error, redrawn in place, only when that
// is a terminal and only once the work has taken a moment (a short build prints nothing but
// its summary). It fits the terminal's width; the line is cleared when the work ends.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace ovse {

struct FileCount {
  size_t done, total;
};

// One line of `columns` columns at most, without a line end:
//   "ovse: building [##########..........]  50%  12.3/24.6 MiB  120/240 files"
// The bar shrinks with the width and goes when even a short one does not fit.
std::string FormatProgressBar(const char* verb, unsigned columns, uint64_t bytesDone, uint64_t bytes,
                              std::optional<FileCount> files);

class ProgressBar {
 public:
  // Shown only if wanted and fd is a terminal, and not before `delay` has passed.
  ProgressBar(const char* verb, bool wanted, int fd = 2,  // standard error
              std::chrono::milliseconds delay = std::chrono::milliseconds(300));
  ~ProgressBar();
  ProgressBar(const ProgressBar&) = delete;
  ProgressBar& operator=(const ProgressBar&) = delete;
  void Update(size_t filesDone, size_t files, uint64_t bytesDone, uint64_t bytes);
  void Clear();

 private:
  void Write(const std::string& text);

  const char* verb_;
  int fd_;
  bool enabled_;
  bool shown_ = false;
  std::chrono::milliseconds delay_;
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point last_{};
};

}  // namespace ovse
