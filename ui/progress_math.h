// The arithmetic of the two progress bars, without Windows: filled widths,
// the split of a bar's interior, the percentage and where its text goes.
#pragma once

#include <cstdint>

// Overall bar: position of width against installerSize, truncated. The
// product is formed in 64 bits so large files cannot wrap it; a result
// beyond 32 bits is clamped. installerSize must be above 0.
int32_t OverallFilledWidth(int32_t position, int32_t width, int32_t installerSize);

// Per-file bar: width × count / total, truncated; 0 when total is 0. Also
// formed in 64 bits and clamped.
uint32_t FileFilledWidth(uint32_t width, uint32_t count, uint32_t total);

// A bar's interior in client coordinates, right edges exclusive. The frame
// takes one pixel on each side of left..right.
struct BarSplit {
  int hasFilled;
  int32_t filledLeft, filledRight;
  int hasUnfilled;
  int32_t unfilledLeft, unfilledRight;
};

// v is the filled width; 0 or below means nothing is filled.
BarSplit SplitBar(int32_t left, int32_t right, int64_t v);

// The overall bar's number: v × 100 / (right − left), truncated, and 0 for
// v of 0 or below. Measured against the whole width, frame included.
int32_t BarPercent(int64_t v, int32_t left, int32_t right);

// Where the text goes inside the unfilled part and how it is clipped.
struct BarText {
  int32_t x, y;
  int32_t clipLeft, clipTop, clipRight, clipBottom;
};

// innerTop and innerBottom are the band inside the frame.
BarText PlaceBarText(int32_t unfilledLeft, int32_t unfilledRight, int32_t innerTop,
                     int32_t innerBottom);
