// The extraction folder: picking its name, making it, and deleting the tree again.
#pragma once

#include <stdint.h>

#include "../extract/target_path.h"  // TargetFolder: picked when the dialog starts, made by "&Setup"

// Never delete TargetFolder (it is shared, or holds files the user still needs). Never cleared.
extern bool keepFolder;

// Names the folder after a new unique temporary file, which is deleted to free the name; when
// it cannot be deleted, the private folder's "\TEMP" is used and kept.
void PickTemporaryName();

// Makes TargetFolder, or else the first of the private folder's OVT00000..OVT00099 that can
// be made. False (after telling the user) when none can.
bool PrepareTargetFolder();

// Deletes the folder at `path` with everything in it; 1 when the folder itself was removed.
// A file that stays undeletable for one second abandons its folder level.
uint16_t DeleteTree(char* path);
