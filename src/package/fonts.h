// The window system's fonts at run time: the stub holds their tables packed and unpacks them
// once, before anything can be shown.
#pragma once

struct Engine;

// Decodes the packed tables into winsys::fontTables through the data path's memory mode
// (SlidingWindow must be allocated). The stream is the build's own, so its result is not
// needed: the destination's size bounds even a damaged one.
void UnpackFontTables(Engine& e);
