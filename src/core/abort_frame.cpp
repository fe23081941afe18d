#include "abort_frame.h"

plat::CatchBuf AbortFrame;
