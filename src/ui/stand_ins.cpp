// Stand-ins for the dialog's polling while the dialog does not exist yet: nobody can answer,
// so a poll never asks and the queue stays untouched. Replaced by the dialog's own polling.
#include "../platform/window.h"
#include "main_dialog.h"
#include "polling.h"

bool meterVisible;

uint16_t PollForCancel() { return 0; }
void PumpMessages() {}
void SetStandardCursor(unsigned cursorId) { plat::SetCursor(plat::LoadCursor(0, cursorId)); }
