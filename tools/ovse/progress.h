// A one-line progress display on standard error, only when it is a terminal and only once
// the work has taken a moment (a short build prints nothing but its summary).
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace ovse {

class ProgressLine {
 public:
  explicit ProgressLine(bool wanted);  // shown only if wanted and stderr is a terminal
  ~ProgressLine();
  void Update(size_t itemsDone, size_t items, uint64_t bytesDone, uint64_t bytes);
  void Clear();

 private:
  bool enabled_;
  bool shown_ = false;
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point last_{};
};

}  // namespace ovse
