#include <gtest/gtest.h>

#include <cstdint>

#include "ui/progress_math.h"

namespace {

struct OverallCase {
  int32_t position, width, size, expected;
};

TEST(ProgressMath, OverallFilledWidthTruncatesAndDoesNotWrap) {
  const OverallCase cases[] = {
      {0, 194, 900000, 0},
      {450000, 194, 900000, 97},
      {899999, 194, 900000, 193},   // truncates, never rounds up
      {900000, 194, 900000, 194},   // at the end: the full width
      // 20,000,000 × 200 passes 2^31: a 32-bit product would wrap negative.
      {20000000, 200, 40000000, 100},
      {0, 194, 0, 0},               // no size measured: nothing to compute
  };
  for (const OverallCase& c : cases)
    EXPECT_EQ(OverallFilledWidth(c.position, c.width, c.size), c.expected)
        << c.position << " of " << c.size << " over " << c.width;
}

struct FileCase {
  uint32_t width, count, total, expected;
};

TEST(ProgressMath, FileFilledWidthTruncatesAndDoesNotWrap) {
  const FileCase cases[] = {
      {150, 0, 1099264, 0},
      {150, 7328, 1099264, 0},        // just below one pixel's worth
      {150, 7329, 1099264, 1},
      {150, 1099264, 1099264, 150},   // count equal to total: the full width
      {150, 5, 0, 0},                 // total 0: an empty bar
      {1000, 4294967295u, 4294967295u, 1000},  // width × count passes 2^32
  };
  for (const FileCase& c : cases)
    EXPECT_EQ(FileFilledWidth(c.width, c.count, c.total), c.expected)
        << c.count << " of " << c.total << " over " << c.width;
}

struct SplitCase {
  const char* what;
  int64_t v;
  int hasFilled, filledLeft, filledRight;
  int hasUnfilled, unfilledLeft, unfilledRight;
};

// A bar from left 10 to right 110: frame at 10 and 109, interior 11 to 109.
TEST(ProgressMath, SplitsInteriorIntoFilledAndWhiteParts) {
  const SplitCase cases[] = {
      {"empty", 0, 0, 0, 0, 1, 11, 109},
      {"negative counts as empty", -5, 0, 0, 0, 1, 11, 109},
      {"width 1 fills nothing", 1, 1, 11, 11, 1, 11, 109},
      {"half", 50, 1, 11, 60, 1, 60, 109},
      {"one short of the end", 98, 1, 11, 108, 1, 108, 109},
      {"reaches the inner right edge", 99, 1, 11, 109, 0, 0, 0},
      {"full width", 100, 1, 11, 109, 0, 0, 0},
      {"beyond the bar", 5000000000LL, 1, 11, 109, 0, 0, 0},
  };
  for (const SplitCase& c : cases) {
    BarSplit s = SplitBar(10, 110, c.v);
    EXPECT_EQ(s.hasFilled, c.hasFilled) << c.what;
    if (c.hasFilled) {
      EXPECT_EQ(s.filledLeft, c.filledLeft) << c.what;
      EXPECT_EQ(s.filledRight, c.filledRight) << c.what;
    }
    EXPECT_EQ(s.hasUnfilled, c.hasUnfilled) << c.what;
    if (c.hasUnfilled) {
      EXPECT_EQ(s.unfilledLeft, c.unfilledLeft) << c.what;
      EXPECT_EQ(s.unfilledRight, c.unfilledRight) << c.what;
    }
  }
}

TEST(ProgressMath, PercentIsMeasuredAgainstTheWholeWidth) {
  struct Case {
    int64_t v;
    int32_t left, right, expected;
  } cases[] = {
      {0, 10, 110, 0},
      {-3, 10, 110, 0},
      {50, 10, 110, 50},
      {64, 0, 129, 49},   // 6400 / 129 = 49.6, truncated
      {97, 10, 110, 97},  // the widest bar that still has a white part
  };
  for (const Case& c : cases)
    EXPECT_EQ(BarPercent(c.v, c.left, c.right), c.expected) << c.v << " of " << (c.right - c.left);
}

TEST(ProgressMath, HighestPercentShownStaysBelowHundred) {
  // Any width that leaves a white part gives a number below 100.
  for (int32_t width = 3; width < 400; width++) {
    for (int64_t v = 1; v < width; v++) {
      if (!SplitBar(0, width, v).hasUnfilled) break;
      ASSERT_LT(BarPercent(v, 0, width), 100) << v << " of " << width;
    }
  }
}

TEST(ProgressMath, TextStartsFourPixelsIntoTheWhitePartAFifthDown) {
  // Empty bar with its frame at left 10: text at L + 5, clipped at the white end.
  BarSplit s = SplitBar(10, 110, 0);
  BarText t = PlaceBarText(s.unfilledLeft, s.unfilledRight, 31, 49);
  EXPECT_EQ(t.x, 15);
  EXPECT_EQ(t.y, 31 + 18 / 5);
  EXPECT_EQ(t.clipLeft, 15);
  EXPECT_EQ(t.clipTop, 31);
  EXPECT_EQ(t.clipRight, 109);
  EXPECT_EQ(t.clipBottom, 49);

  // A white part of 4 pixels or less clips the text away entirely.
  s = SplitBar(10, 110, 95);
  t = PlaceBarText(s.unfilledLeft, s.unfilledRight, 31, 49);
  EXPECT_GE(t.clipLeft, t.clipRight);
}

}  // namespace
