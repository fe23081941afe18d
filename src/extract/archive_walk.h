// The archive walk: every record of the appended ZIP archive, front to back.
#pragma once

extern int outputHandle;  // the current output file; 0 when none is open
