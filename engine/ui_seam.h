// What the install engine needs from the user interface. The installer links
// the definitions in ui/; the builder links silent ones; engine tests link
// scripted ones that record what was shown and answer from a script.
// Plain declarations chosen at link time: no classes, no Windows header.
#pragma once

#include <cstdint>
#include <cstdio>

// The status line of the install dialog.
void UiSetStatus(const char* text);

// Error box with the error icon and OK, titled "Tovi Installation Error [n]".
void UiShowError(int number, const char* text);

// Question with Yes (the default) and No, titled "Tovi Installation Warning".
// Returns 0 for an explicit No, 1 otherwise: a question that could not be
// shown is taken as answered with the default.
int UiAskYesNo(const char* text);

// The overall bar, drawn into the dialog's own device context from the
// stream's position, or from the stored width when stream is null.
void UiPaintOverallProgress(FILE* stream);

// The per-file bar: its client width in pixels (0 when there is none),
// drawing it for count of total bytes, and erasing it.
uint32_t UiFileBarWidth();
void UiPaintFileProgress(uint32_t count, uint32_t total);
void UiEraseFileBar();
