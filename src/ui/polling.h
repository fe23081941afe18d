// Input polling while work runs inside a dialog handler.
#pragma once

#include <stdint.h>

// Empties the queue between output blocks; 1 when the user confirmed "Abort unzip operation?"
// or the run was asked to end (plat::EndRequested).
uint16_t PollForCancel();
// Empties the queue while the job waits; stops at WM_QUIT.
void PumpMessages();
// Shows a system cursor (IDC_WAIT, IDC_ARROW).
void SetStandardCursor(unsigned cursorId);
// The job's busy state as the cursor: the hourglass while it extracts.
void ShowBusy(bool busy);
