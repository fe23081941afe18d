// Texts of the message table by slot number.
#pragma once

// The text of slot n (0..45). Slot numbers are constants of the callers.
const char* MessageText(unsigned slot);

enum : unsigned {
  MsgSetup = 0,
  MsgWait = 1,
  MsgDone = 2,
  MsgConfirmDone = 3,
  MsgCancelWhileWaiting = 4,
  MsgAuto = 5,
  MsgNoTempFolder = 7,
  MsgCouldNotRun = 8,
  MsgStillRunning = 9,
  MsgNoCommand = 10,
  MsgDeletingTemp = 11,
  MsgAbortUnzip = 12,
  MsgInUse = 13,
  MsgUnzipAborted = 14,
  MsgChangeFolderFailed = 16,
  MsgTempSuffix = 19,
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
};
