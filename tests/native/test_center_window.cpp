#include <gtest/gtest.h>

#include "ui/center_math.h"

namespace {

struct CenterCase {
  const char* what;
  ScreenRect desktop;
  ScreenRect window;
  ScreenPoint expected;
};

const CenterCase CENTER_CASES[] = {
    // Each difference halved on its own: 512 - 150, not (1024 - 301) / 2 = 361.
    {"odd width halved separately", {0, 0, 1024, 768}, {0, 0, 301, 201}, {362, 284}},
    {"window position does not matter", {0, 0, 1024, 768}, {700, 500, 1001, 701}, {362, 284}},
    {"desktop not at the origin", {0, 100, 1024, 868}, {0, 0, 300, 200}, {362, 384}},
    // 384 - 375 = 9 leaves 9 pixels below: moved up to leave 10.
    {"bottom margin of 10 pixels", {0, 0, 1024, 768}, {0, 0, 300, 750}, {362, 8}},
    {"right margin of 10 pixels", {0, 0, 1024, 768}, {0, 0, 1010, 200}, {4, 284}},
    // -30, then 630 - 700 = -70, then 1.
    {"wider than the desktop", {0, 0, 640, 480}, {0, 0, 700, 100}, {1, 190}},
    {"taller than the desktop", {0, 0, 640, 480}, {0, 0, 100, 500}, {270, 1}},
    // A coordinate of exactly 0 is not moved; only a negative one becomes 1.
    {"zero stays zero", {-10, 0, 1010, 768}, {0, 0, 1000, 200}, {0, 284}},
    {"negative becomes one", {-1024, 0, 0, 768}, {0, 0, 300, 200}, {1, 284}},
};

TEST(CenterWindow, PlacesWindowAsInTable) {
  for (const CenterCase& c : CENTER_CASES) {
    ScreenPoint p = CenteredPosition(c.desktop, c.window);
    EXPECT_EQ(p.x, c.expected.x) << c.what;
    EXPECT_EQ(p.y, c.expected.y) << c.what;
  }
}

}  // namespace
