// Start-up: the checks of InitPackage, the command-line switches, the abort frame with
// ShowFatal, and the state of the run they set up.
#pragma once

#include <stdint.h>

#include "../core/abort_frame.h"
#include "../core/data_path.h"
#include "../core/limits.h"
#include "../platform/platform.h"

// The state of the run that start-up sets up; one instance per process.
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
  // Exit status of the process: 0 when the run went to its end, 1 once a failure message was
  // shown (a failure must never look like success to a script that runs the package), 2 when
  // the person cancelled or aborted, and the command's own status when it failed.
  int exitStatus;
};
extern RunState run;

enum : int { ExitFailureShown = 1, ExitCancelled = 2 };
// Records the first reason the run did not simply succeed; later ones do not replace it.
void NoteExitStatus(int status);

// The one text that is not in the message table: it is needed before the table is decoded.
// (The decoder's "not enough memory" is its own: NotEnoughMemoryText.)
extern const char HeaderCorruptText[];
extern const char ProductCaption[];  // every message box's caption

// The start-up works on the stub's engine: its package handle, blocks and events.
void InitPackage(Engine& e);
void OpenPackage(Engine& e);
void AllocateBuffers(Engine& e);
void ParseSwitches(char* commandLine);

// The package's own options, beside the two switches; the bits follow the words of
// MsgOptionWords.
enum : uint8_t {
  OptionList = 1,       // --list: the entries, nothing extracted
  OptionCheck = 2,      // --check: every entry's CRC-32, nothing written
  OptionExtractTo = 4,  // --extract-to DIR: into DIR, no command, nothing deleted
  OptionKeep = 8,       // --keep: the temporary folder stays after the command
  OptionHelp = 16,      // --help, -h, /?
};
// Takes the package's own words (the program's arguments, null-terminated) apart: the
// options into run.options and run.extractFolder, the words behind "--" into
// plat::commandArguments, and every other word, joined with blanks, into the command line it
// returns for ParseSwitches. A word that starts with "--" and is no option, or --extract-to
// without a folder, ends the reading and is kept in run.badOption.
char* ReadOptions(char** words);
// Tells `text` through the engine's events (tellFailure), notes the failure in the exit
// status and unwinds the engine's abort frame with code 2. The start-up's failures reach the
// person this way, and the stub's events table makes it the engine's `fail`.
[[noreturn]] void ShowFatal(Engine& e, const char* text);
[[noreturn]] void ReportHeaderCorrupt(Engine& e);

// Package integrity (verify.cpp): returns only when the check passes.
void VerifyStub(Engine& e, uint32_t size, uint32_t expected, const volatile uint8_t* marker);
