#include <gtest/gtest.h>

#include <cstdint>

#include "shell/version_rule.h"

namespace {

// Values as GetVersion returns them: major in the low byte, minor above it,
// build and platform bits in the high word.
uint32_t Version(uint32_t major, uint32_t minor, uint32_t high = 0) {
  return (high << 16) | (minor << 8) | major;
}

TEST(VersionRule, NewShellIsMajorFourOrMinorFromNinetyFive) {
  struct Case {
    const char* what;
    uint32_t version;
    int32_t expected;
  } cases[] = {
      {"4.0 with its platform bits", 0xC0000004u, 1},
      {"4.0", Version(4, 0), 1},
      {"4.10", Version(4, 10), 1},
      {"4.90", Version(4, 90), 1},
      {"3.95", Version(3, 95), 1},
      {"3.94", Version(3, 94), 0},
      {"3.10", Version(3, 10), 0},
      {"3.51", Version(3, 51), 0},
      {"5.0: exactly 4, not 4 or more", Version(5, 0), 0},
      {"5.1", Version(5, 1), 0},
      {"6.1", Version(6, 1), 0},
      {"6.2", Version(6, 2), 0},
      {"minor 95 counts with any major", Version(6, 95), 1},
      {"build bits are ignored", Version(3, 10, 0x8000u), 0},
  };
  for (const auto& c : cases) EXPECT_EQ(IsNewShellVersion(c.version), c.expected) << c.what;
}

}  // namespace
