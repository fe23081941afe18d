#include "progress.h"

#include <algorithm>
#include <cstdio>

#include "file_io.h"

namespace ovse {

std::string FormatProgressBar(const char* verb, unsigned columns, uint64_t bytesDone, uint64_t bytes,
                              std::optional<FileCount> files) {
  bytesDone = std::min(bytesDone, bytes);
  const unsigned percent = bytes ? static_cast<unsigned>(bytesDone * 100 / bytes) : 100;
  // The counts done are as wide as their totals, so that the line keeps its length (and the
  // bar its cells) from start to end.
  char total[32], figures[96];
  const int mib = std::snprintf(total, sizeof total, "%.1f", bytes / 1048576.0);
  int n = std::snprintf(figures, sizeof figures, " %3u%%  %*.1f/%s MiB", percent, mib,
                        bytesDone / 1048576.0, total);
  if (files) {
    const int count = std::snprintf(total, sizeof total, "%zu", files->total);
    std::snprintf(figures + n, sizeof figures - n, "  %*zu/%s files", count, files->done, total);
  }
  const std::string head = std::string("ovse: ") + verb + " ";
  // The bar takes what is left of the line (one column stays free, so that the cursor never
  // wraps), up to 40 cells; with fewer than 10 the figures are shown alone.
  const size_t fixed = head.size() + 2 + std::char_traits<char>::length(figures) + 1;
  const size_t cells = columns > fixed ? std::min<size_t>(columns - fixed, 40) : 0;
  std::string line = head;
  if (cells >= 10) {
    const size_t full = bytes ? static_cast<size_t>(bytesDone * cells / bytes) : cells;
    line += '[';
    line.append(full, '#');
    line.append(cells - full, '.');
    line += ']';
  }
  line += figures;
  if (line.size() >= columns && columns > 1) line.resize(columns - 1);
  return line;
}

ProgressBar::ProgressBar(const char* verb, bool wanted, int fd, std::chrono::milliseconds delay)
    : verb_(verb), fd_(fd), enabled_(wanted && IsTerminal(fd)), delay_(delay) {}

ProgressBar::~ProgressBar() { Clear(); }

void ProgressBar::Update(size_t filesDone, size_t files, uint64_t bytesDone, uint64_t bytes) {
  if (!enabled_) return;
  auto now = std::chrono::steady_clock::now();
  if (!shown_ && now - start_ < delay_) return;
  // At most ten redraws a second; the last step always shows.
  if (shown_ && filesDone != files && now - last_ < std::chrono::milliseconds(100)) return;
  last_ = now;
  shown_ = true;
  // Columns are asked each time: a resized terminal gets a line of its new width.
  Write("\r\033[K" + FormatProgressBar(verb_, TerminalColumns(fd_), bytesDone, bytes,
                                       FileCount{filesDone, files}));
}

void ProgressBar::Clear() {
  if (!shown_) return;
  Write("\r\033[K");
  shown_ = false;
}

void ProgressBar::Write(const std::string& text) {
  std::fflush(stderr);  // whatever stdio holds for the same terminal comes first
  WriteToTerminal(fd_, text);
}

}  // namespace ovse
