// The builder decodes with the installer's own decoder, which reports its
// progress to the install dialog; here there is no dialog to report to.
#include "ui_seam.h"

void UiSetStatus(const char*) {}
void UiShowError(int, const char*) {}
int UiAskYesNo(const char*) { return 0; }
void UiPaintOverallProgress(FILE*) {}
uint32_t UiFileBarWidth() { return 0; }
void UiPaintFileProgress(uint32_t, uint32_t) {}
void UiEraseFileBar() {}
