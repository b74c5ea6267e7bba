// The installation run whole, for tests and fuzzers. A file of its own so
// that the installer, which runs the steps from its dialog's messages,
// links none of it.
#include "install_sequence.h"

ScanResult RunInstallation(void (*afterSlice)(void* context), void* context) {
  if (StartInstallation() != DESTINATION_READY) return SCAN_BACK_TO_SETUP;
  if (!OpenInstallerFile()) return SCAN_FAILED;
  ScanResult result;
  while ((result = ScanStep()) == SCAN_YIELD)
    if (afterSlice) afterSlice(context);
  FinishInstallation(result);
  return result;
}
