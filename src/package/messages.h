// Texts of the message table by slot number.
#pragma once

// The text of slot n (0..45). Slot numbers are constants of the callers.
const char* MessageText(unsigned slot);

enum : unsigned {
  MsgWait = 1,
  MsgAuto = 5,
  MsgZipDamaged = 40,
};
