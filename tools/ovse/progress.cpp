#include "progress.h"

#include <unistd.h>

#include <cstdio>

namespace ovse {

ProgressLine::ProgressLine(bool wanted) : enabled_(wanted && isatty(STDERR_FILENO)) {}

ProgressLine::~ProgressLine() { Clear(); }

void ProgressLine::Update(size_t itemsDone, size_t items, uint64_t bytesDone, uint64_t bytes) {
  if (!enabled_) return;
  auto now = std::chrono::steady_clock::now();
  if (!shown_ && now - start_ < std::chrono::milliseconds(300)) return;
  if (shown_ && itemsDone != items && now - last_ < std::chrono::milliseconds(100)) return;
  last_ = now;
  shown_ = true;
  unsigned percent = bytes ? static_cast<unsigned>(bytesDone * 100 / bytes) : 100;
  std::fprintf(stderr, "\r\033[Kovse: %zu/%zu entries, %3u%% (%.1f of %.1f MiB)", itemsDone, items,
               percent, bytesDone / 1048576.0, bytes / 1048576.0);
  std::fflush(stderr);
}

void ProgressLine::Clear() {
  if (!shown_) return;
  std::fputs("\r\033[K", stderr);
  std::fflush(stderr);
  shown_ = false;
}

}  // namespace ovse
