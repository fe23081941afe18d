// The state of the run and the fatal-failure exit: what start-up, the configuration, the
// message table and everything above share, in a unit of its own so that none of them needs
// another's header for it.
#pragma once

#include <stdint.h>

#include "../core/abort_frame.h"
#include "../platform/limits.h"
#include "../platform/platform.h"

// The state of the run that start-up sets up; one instance per process.
struct Engine;

struct RunState {
  unsigned instanceHandle;
  char packagePath[PathBufferBytes];  // the package (our own executable), ANSI, long form
  char* introText;     // 256 bytes
  char* aboutText;     // 516 bytes
  char* captionText;   // 65 bytes
  char* formatBuffer;  // 500 bytes of scratch text for formatted messages
  plat::HWND dialogWindow;
  bool waitMode;
  bool autoSwitch;
  uint8_t options;       // the package's own options (Option...), from ReadOptions
  char* extractFolder;   // --extract-to's folder, as given
  const char* badOption;  // the first word ReadOptions refused; null when none
  unsigned threads;      // --threads N: the entries written at once; 0 when not given
  // Exit status of the process: 0 when the run went to its end, 1 once a failure message was
  // shown (a failure must never look like success to a script that runs the package), 2 when
  // the person cancelled or aborted, and the command's own status when it failed.
  int exitStatus;
};
extern RunState run;

enum : int { ExitFailureShown = 1, ExitCancelled = 2 };
// Records the first reason the run did not simply succeed; later ones do not replace it.
void NoteExitStatus(int status);

// The two texts that are not in the message table: the table is read from the package file,
// so neither can come from it. (The decoder's "not enough memory" is its own:
// NotEnoughMemoryText.) Aligned as their characters (alignas: not the 16 bytes the compiler
// gives a long array).
alignas(1) extern const char HeaderCorruptText[];
alignas(1) extern const char OwnFileText[];  // the program's own file cannot be found or opened
alignas(1) extern const char ProductCaption[];  // every message box's caption

// Shows the text in a stop box, marks the run failed and unwinds the abort frame with 2.
[[noreturn]] void ShowFatal(Engine& e, const char* text);
[[noreturn]] void ReportHeaderCorrupt(Engine& e);
