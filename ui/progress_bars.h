// The two progress bars of the install dialog, drawn with GDI over the
// rectangles of its hidden placeholder controls. Each takes a device
// context, or none: then it uses the dialog's own and releases it.
#pragma once

#include <windows.h>

#include <cstdint>
#include <cstdio>

// The overall bar. With a stream, measures the installer's size on the
// first call and takes the filled width from the stream's position; with
// none, redraws the stored width.
void PaintOverallProgress(HDC dc, FILE* stream);

// The per-file bar: count of total decoded bytes written, drawn from the
// arguments alone; only its placeholder's handle is kept between calls.
void PaintFileProgress(HDC dc, uint32_t count, uint32_t total);

// Marks the dialog's area under control id for repainting with erasing,
// which wipes a bar drawn there (the dialog's painting never draws the
// per-file bar).
void InvalidateControlArea(HWND dialog, int id);
