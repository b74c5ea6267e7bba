#include "progress_math.h"

namespace {

enum {
  TEXT_INDENT = 4,          // pixels between the white part's left edge and the text
  TEXT_DROP_FRACTION = 5,   // the text starts a fifth of the band down
};

int32_t ClampToInt32(int64_t v) {
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(v);
}

}  // namespace

int32_t OverallFilledWidth(int32_t position, int32_t width, int32_t installerSize) {
  // Sizes of this installer keep the product within 32 bits; 64 bits keep
  // larger files from wrapping it into a nonsense width.
  if (installerSize <= 0) return 0;
  return ClampToInt32(static_cast<int64_t>(position) * width / installerSize);
}

uint32_t FileFilledWidth(uint32_t width, uint32_t count, uint32_t total) {
  if (total == 0) return 0;
  uint64_t v = static_cast<uint64_t>(width) * count / total;
  return v > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(v);
}

BarSplit SplitBar(int32_t left, int32_t right, int64_t v) {
  BarSplit s = {};
  int64_t innerRight = static_cast<int64_t>(right) - 1;
  if (v > 0) {
    int64_t filledEnd = left + v;
    s.hasFilled = 1;
    s.filledLeft = left + 1;
    if (filledEnd >= innerRight) {
      s.filledRight = ClampToInt32(innerRight);
      return s;
    }
    s.filledRight = ClampToInt32(filledEnd);
    s.hasUnfilled = 1;
    s.unfilledLeft = s.filledRight;
    s.unfilledRight = ClampToInt32(innerRight);
    return s;
  }
  s.hasUnfilled = 1;
  s.unfilledLeft = left + 1;
  s.unfilledRight = ClampToInt32(innerRight);
  return s;
}

int32_t BarPercent(int64_t v, int32_t left, int32_t right) {
  int64_t width = static_cast<int64_t>(right) - left;
  if (v <= 0 || width <= 0) return 0;
  return ClampToInt32(v * 100 / width);
}

BarText PlaceBarText(int32_t unfilledLeft, int32_t unfilledRight, int32_t innerTop,
                     int32_t innerBottom) {
  BarText t;
  t.x = unfilledLeft + TEXT_INDENT;
  t.y = innerTop + (innerBottom - innerTop) / TEXT_DROP_FRACTION;
  t.clipLeft = t.x;
  t.clipTop = innerTop;
  t.clipRight = unfilledRight;
  t.clipBottom = innerBottom;
  return t;
}
