// The package's command until the configuration loader defines it: weak, so that the
// loader's own definition takes its place without a change here.
#include "job.h"

__attribute__((weak)) char runCommand[200];
