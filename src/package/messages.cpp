// Interim message texts until the compressed message table is built into the stub: the
// switch words and the end-record probe's message are all that start-up needs.
#include "messages.h"

const char* MessageText(unsigned slot) {
  switch (slot) {
    case MsgWait:
      return "WAIT";
    case MsgAuto:
      return "AUTO";
    case MsgZipDamaged:
      return "Zip file is damaged, truncated, or has been changed since it was created.   "
             "If you downloaded this file, try downloading again.";
    default:
      return "";
  }
}
