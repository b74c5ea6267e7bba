// Where CenterWindow puts a window: the arithmetic alone, without Windows,
// so that it can be checked natively.
#pragma once

#include <cstdint>

struct ScreenRect {
  int32_t left, top, right, bottom;
};

struct ScreenPoint {
  int32_t x, y;
};

enum {
  CENTER_EDGE_MARGIN = 10,  // pixels kept free at the desktop's right and bottom
};

// Top-left corner of window centred on desktop, kept CENTER_EDGE_MARGIN away
// from the desktop's right and bottom edges, and never at a negative position.
ScreenPoint CenteredPosition(const ScreenRect& desktop, const ScreenRect& window);
