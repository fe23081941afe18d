#include "archive_walk.h"

#include "../package/messages.h"
#include "../package/startup.h"

char EntryPath[262];
char EntryPathAnsi[262];
int outputHandle;
bool extractionActive;

void ReportReadError() {
  plat::wsprintf(formatBuffer, FormatBufferBytes, MessageText(MsgReadError), packagePath);
  ShowFatal(formatBuffer);
}
