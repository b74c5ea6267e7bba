// One installation, in the order the dialog runs it: StartInstallation,
// OpenInstallerFile, ScanStep for as long as it yields, FinishInstallation.
// The dialog runs these from its messages and switches its mode in between;
// engine tests and fuzzers run the same procedures through RunInstallation,
// so what they check is what the dialog does.
#pragma once

#include "install_session.h"

// How an installation ended, which the dialog acts on.
enum InstallEnd {
  END_INSTALLED = 1,      // every member is in place: the dialog ends with 1
  END_BACK_TO_SETUP = 2,  // reported and rolled back; the user may try again
  END_FAILED = 3,         // reported and rolled back: the dialog ends with 0
};

// A fresh session for a new installation, the first status line, the empty
// overall bar, and the destination directory, created when it is missing.
DestinationResult StartInstallation();

// After the ScanStep that did not yield (result): what an unfinished
// installation wrote is rolled back, and a scan that completed without
// finding any member is reported as a corrupt file (message [14]).
InstallEnd FinishInstallation(ScanResult result);

// The whole sequence without a dialog; afterSlice, when not null, runs with
// context after each slice that yielded. Returns the last ScanStep's
// result, or SCAN_BACK_TO_SETUP when the destination could not be made and
// SCAN_FAILED when the installer file could not be opened (no rollback
// then, as in the dialog: nothing has been written).
ScanResult RunInstallation(void (*afterSlice)(void* context), void* context);
