// Dialog state read by the extraction engine, until the main dialog defines it.
#include "main_dialog.h"
#include "polling.h"

bool meterVisible;

// Without a window system every question takes its default answer: nobody can be asked.
bool PersonCanAnswer() { return false; }
