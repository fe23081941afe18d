// StubMain: the program from the start-up checks through the dialog to the release at the end.
#pragma once

// `words`: the package's own words (the program's arguments), null-terminated. They give the
// package's options, the command line of the two switches and the command's further
// arguments (ReadOptions).
int StubMain(unsigned instance, unsigned previousInstance, char** words, int showCommand);
void ReleaseResources();
