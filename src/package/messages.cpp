// Interim message texts, until the compressed message table is built into the stub. The texts
// are the table's own; only the storage changes when the table arrives.
#include "messages.h"

namespace {
struct Slot {
  unsigned number;
  const char* text;
};
const Slot kTexts[] = {
    {0, "Setup"},
    {1, "WAIT"},
    {2, "&Done"},
    {3, "Are you sure that the SETUP program has completed?  Click Yes exit, or Cancel to "
        "continue waiting."},
    {4, "If you Cancel now, temporary files will not be deleted.  Are you sure you want to "
        "Cancel now?"},
    {5, "AUTO"},
    {7, "Unable to create a temporary folder to extract to."},
    {8, "Could not run %s."},
    {9, "%s is still running; if you cancel now temporary files will not be deleted. Cancel "
        "Anyway?"},
    {10, "Error, no command has been defined."},
    {11, "Deleting temporary files"},
    {12, "Abort unzip operation?"},
    {13, "File %s is in use by the system.  Skipping ..."},
    {14, "Unzip Aborted"},
    {16, "Error changing to \"Unzip To\" folder"},
    {19, "\\TEMP"},
    {29, "Can't create output file: %s"},
    {30, "Unsupported compression method"},
    {31, "ZIP damaged: file %s: Bad CRC %08lx (should be %08lx).  Possible cause: file transfer "
         "error."},
    {32, "Invalid ZIP header.  Possible cause: file transfer error."},
    {33, "Could not create \"%s\" - aborting unzip operation"},
    {35, "Unzipping %s"},
    {36, "Error writing to %s.  Possible cause: disk full."},
    {37, "Error reading %s.  Possible cause: bad disk or file transfer error."},
    {38, "I/O error on file.  Possible cause: file transfer error."},
    {40, "Zip file is damaged, truncated, or has been changed since it was created.   If you "
         "downloaded this file, try downloading again."},
};
}  // namespace

const char* MessageText(unsigned slot) {
  for (const Slot& s : kTexts)
    if (s.number == slot) return s.text;
  return "";
}
