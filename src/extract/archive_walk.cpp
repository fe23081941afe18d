#include "archive_walk.h"

int outputHandle;
