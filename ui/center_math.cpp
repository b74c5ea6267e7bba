#include "center_math.h"

namespace {

// Each difference is halved on its own, truncating toward zero, before the
// sums are formed: halving the combined difference would be one pixel off
// for odd sizes.
int32_t Half(int32_t n) { return n / 2; }

// One axis: from the desktop's low and high edges and the window's size.
int32_t CenterOnAxis(int32_t low, int32_t high, int32_t size) {
  int32_t pos = low + Half(high - low) - Half(size);
  if (high - CENTER_EDGE_MARGIN < pos + size) pos = high - CENTER_EDGE_MARGIN - size;
  // Negative means the window does not fit: show its start, one pixel in.
  if (pos < 0) pos = 1;
  return pos;
}

}  // namespace

ScreenPoint CenteredPosition(const ScreenRect& desktop, const ScreenRect& window) {
  ScreenPoint p;
  p.y = CenterOnAxis(desktop.top, desktop.bottom, window.bottom - window.top);
  p.x = CenterOnAxis(desktop.left, desktop.right, window.right - window.left);
  return p;
}
