// ovse's table of the engine's events, filled when the engine is first prepared
// (engine_session.cpp); the tests, which link the stub's dialog, use the stub's table instead.
#include "core/events.h"

JobEvents jobEvents;
