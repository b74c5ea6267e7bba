// The decoder reports its progress to the install dialog; the benchmark has
// none, but gives the decoder the file bar's width so that it takes the
// installer's progress step, and counts the calls.
#include "bench_ui.h"

#include "ui_seam.h"

uint32_t benchFileBarWidth = BENCH_FILE_BAR_WIDTH;
uint32_t benchFilePaints = 0;

void UiSetStatus(const char*) {}
void UiShowError(int, const char*) {}
int UiAskYesNo(const char*) { return 0; }
void UiPaintOverallProgress(FILE*) {}
uint32_t UiFileBarWidth() { return benchFileBarWidth; }
void UiPaintFileProgress(uint32_t, uint32_t) { benchFilePaints++; }
void UiEraseFileBar() {}
