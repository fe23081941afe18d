// The package's own jobs without the dialog: --list, --check and --extract-to.
#pragma once

// Lists the entries (--list), checks every CRC-32 writing nothing (--check), or extracts into
// the folder --extract-to names, made when missing, without a command and without deleting
// anything; --list with one of the other two lists while that job runs. Failures are told as
// in the dialog's job and set run.exitStatus.
void RunWithoutDialog();
