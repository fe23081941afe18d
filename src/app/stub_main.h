// StubMain: the program from the start-up checks through the dialog to the release at the end.
#pragma once

int StubMain(unsigned instance, unsigned previousInstance, char* commandLine, int showCommand);
void ReleaseResources();
