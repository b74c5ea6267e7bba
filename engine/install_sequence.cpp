// The start and the end of one installation, shared by the dialog and by
// everything that runs an installation without one.
#include "install_sequence.h"

#include "installer_texts.h"
#include "ui_seam.h"

DestinationResult StartInstallation() {
  ResetInstallState();
  UpdateScanStatus();
  UiPaintOverallProgress(nullptr);
  return EnsureDestinationDirectory();
}

InstallEnd FinishInstallation(ScanResult result) {
  if (result == SCAN_DONE && session.memberIndex > 0) return END_INSTALLED;
  CleanupInstall();
  if (result == SCAN_BACK_TO_SETUP) return END_BACK_TO_SETUP;
  if (result == SCAN_DONE) UiShowError(FAILURE_EMPTY_PAYLOAD, TEXT_CORRUPT);
  return END_FAILED;
}
