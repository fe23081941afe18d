// The message table: every text the program shows or compares, and the main dialog's
// template, by slot number. The build compresses it into the stub (src/resources); start-up
// decodes it once into messageBuffer.
#pragma once

#include <stdint.h>

#include "../platform/limits.h"

struct Engine;

constexpr unsigned MessageSlotCount = 68;      // texts 0..44 and 46..67, the dialog template 45

// The text of slot n (0..60), in messageBuffer. Slot numbers are constants of the callers.
// The dialog rewrites the footer's marker characters in place, hence not const.
char* MessageText(unsigned slot);

// Allocates messageBuffer, decodes the stored table (bytes at `stored`: the resource block's
// item, or compressedMessageTable where it is built in) into it and converts the texts (not
// the template) from the OEM to the ANSI character set. A failed allocation, no table
// (`stored` null) or one that does not decode to exactly messageTableBytes does not return
// (ReportHeaderCorrupt).
void LoadMessageTable(Engine& e, const uint8_t* stored, uint16_t storedBytes);
extern char* messageBuffer;  // MessageBufferBytes, from the local heap, for the whole run
// Gives messageBuffer back, if it exists; MessageText must not be used afterwards.
void ReleaseMessageTable();

// The table as the build makes it: one raw Deflate stream of compressedMessageTableBytes bytes
// that decodes to messageTableBytes bytes, and the offset of each slot in the decoded table
// (generated from src/resources). The stub keeps the offsets and the length; the stream
// itself the builder writes into the package's resource block.
alignas(2) extern const uint16_t messageOffsets[MessageSlotCount];  // alignas: as its elements
extern const uint8_t compressedMessageTable[];
extern const uint16_t compressedMessageTableBytes;
extern const uint16_t messageTableBytes;

enum : unsigned {
  MsgSetup = 0,
  MsgWait = 1,
  MsgDone = 2,
  MsgConfirmDone = 3,
  MsgCancelWhileWaiting = 4,
  MsgAuto = 5,
  MsgUnattendedHint = 6,
  MsgNoTempFolder = 7,
  MsgCouldNotRun = 8,
  MsgStillRunning = 9,
  MsgNoCommand = 10,
  MsgDeletingTemp = 11,
  MsgAbortUnzip = 12,
  MsgInUse = 13,
  MsgUnzipAborted = 14,
  MsgChangeFolderFailed = 16,
  MsgEndedBySignal = 17,
  MsgDisplayLost = 18,
  MsgTempSuffix = 19,
  MsgNoDialog = 20,
  MsgCannotCreateFile = 29,
  MsgUnsupportedMethod = 30,
  MsgBadCrc = 31,
  MsgInvalidHeader = 32,
  MsgCannotCreateFolder = 33,
  MsgUnzipping = 35,
  MsgWriteError = 36,
  MsgReadError = 37,
  MsgIoError = 38,
  MsgZipDamaged = 40,
  MsgAboutBanner = 41,
  MsgFooterBanner = 44,
  MsgDialogTemplate = 45,
  MsgHelp = 46,
  MsgBadOption = 47,
  MsgOptionWords = 48,
  MsgFolderStays = 49,
  MsgReplaceFile = 50,
  MsgListLine = 51,
  MsgFilesKept = 52,
  MsgNoRoom = 53,
  MsgCheckSound = 54,
  MsgHelpWindows = 55,  // --help in the Windows stubs, in place of MsgHelp
  MsgPassedOver = 56,
  MsgOnePassedOver = 57,
  MsgPassedOverCount = 58,
  MsgReplaced = 59,
  MsgInvalidEntry = 60,
  MsgWaitingForPrograms = 61,
  MsgProgramsStillRun = 62,
  MsgX11LibraryMissing = 63,  // then one slot each in the order of plat::DisplayNotUsed
  MsgX11DisplayRefused = 64,
  MsgX11NoTrueColor = 65,
  MsgWaylandWithoutX11 = 66,
  MsgModesNotKept = 67,
};
