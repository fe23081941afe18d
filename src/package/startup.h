// Start-up: the checks of InitPackage, the command-line switches and the package's options.
#pragma once

#include <stdint.h>

#include "../core/abort_frame.h"
#include "../core/data_path.h"
#include "../platform/limits.h"
#include "../platform/platform.h"
#include "run_state.h"

// The start-up works on the stub's engine: its package handle, blocks and events.
void InitPackage(Engine& e);
// Gives back what InitPackage took, as far as it got, in the reverse order: the configuration's
// icon, the message table, the package file, OutputBuffer, InputBuffer, SlidingWindow.
void ReleasePackage(Engine& e);
void OpenPackage(Engine& e);
void AllocateBuffers(Engine& e);
void ParseSwitches(char* commandLine);
// Makes customIcon of `side` pixels when the configuration block gave none: on Linux from the
// resource block's icon of that size, else its 32-pixel one (none when neither can be had
// whole); on Windows from the program's own icon resources.
void LoadDialogIcon(Engine& e, int side);

// The package's own options, beside the two switches; the bits follow the words of
// MsgOptionWords.
enum : uint8_t {
  OptionList = 1,       // --list: the entries, nothing extracted
  OptionCheck = 2,      // --check: every entry's CRC-32, nothing written
  OptionExtractTo = 4,  // --extract-to DIR: into DIR, no command, nothing deleted
  OptionKeep = 8,       // --keep: the temporary folder stays after the command
  OptionHelp = 16,      // --help, -h, /?
  OptionOverwrite = 32, // --overwrite: --extract-to replaces the files there without asking
  OptionQuiet = 64,     // --quiet: no window, no dialog, nobody asked (ReadQuietOptions)
};
// --quiet, and on Windows --log FILE (or --log=FILE), read before anything can be shown, since
// they decide where every message goes: silent mode (plat::BeQuiet) and the log
// (plat::OpenLog); with them --threads N (or --threads=N) into run.threads. They are taken out of the words (null-terminated), so that ReadOptions never
// sees them; the words behind "--" are the command's, and the word behind a bare --extract-to
// is its folder. --log without a FILE stays, for ReadOptions to refuse. False when the log
// cannot be opened: the run then ends with status 1 and nothing else done.
bool ReadQuietOptions(char** words);
// Takes the package's own words (the program's arguments, null-terminated) apart: the
// options into run.options and run.extractFolder, the words behind "--" into
// plat::commandArguments, and every other word, joined with blanks, into the command line it
// returns for ParseSwitches. --extract-to takes its folder from the next word or behind '='
// in its own (--extract-to=DIR). A word that starts with "--" and is no option, or
// --extract-to without a folder, ends the reading and is kept in run.badOption.
char* ReadOptions(char** words);

// Package integrity (verify.cpp): returns only when the check passes.
void VerifyStub(Engine& e, uint32_t size, uint32_t expected, const volatile uint8_t* marker);
