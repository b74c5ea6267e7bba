// The payload container's shared rules: checksum, matcher, target paths.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/payload_format.h"

namespace {

uint32_t ChecksumOf(const std::vector<unsigned char>& bytes, uint32_t* nextWeight = nullptr) {
  PayloadChecksum c;
  ChecksumReset(&c);
  for (unsigned char b : bytes) ChecksumAdd(&c, b);
  if (nextWeight) *nextWeight = c.weight;
  return c.total;
}

TEST(PayloadChecksum, FiveByteExampleAndNextWeight) {
  uint32_t weight = 0;
  EXPECT_EQ(ChecksumOf({10, 20, 30, 40, 50}, &weight), 30u);
  EXPECT_EQ(weight, 2u);
}

TEST(PayloadChecksum, WrapsAroundAsThirtyTwoBits) {
  // 2^31 / (255 * 2) groups of +255 +510 +765 -1020 add 510 each: run far
  // past 2^31 and compare with the same sum taken modulo 2^32.
  std::vector<unsigned char> bytes(40'000'000, 255);
  uint64_t expected = 0;
  for (size_t i = 0; i < bytes.size(); i++) {
    int w = static_cast<int>(i % 4) + 1;
    if (w < 4) expected += 255u * w;
    else expected -= 255u * 4;
  }
  EXPECT_EQ(ChecksumOf(bytes), static_cast<uint32_t>(expected));
  EXPECT_GT(expected, 0x80000000ull);  // the total did pass 2^31 - 1
}

TEST(PayloadChecksum, FallsBelowMinusTwoToTheThirtyFirst) {
  // Only the fourth byte of each group is large: the total falls steadily.
  std::vector<unsigned char> bytes;
  for (int i = 0; i < 3'000'000; i++) bytes.insert(bytes.end(), {0, 0, 0, 255});
  int64_t expected = -static_cast<int64_t>(1020) * 3'000'000;
  EXPECT_LT(expected, INT32_MIN);
  EXPECT_EQ(static_cast<int32_t>(ChecksumOf(bytes)), static_cast<int32_t>(static_cast<uint32_t>(expected)));
}

TEST(Marker, IsBuiltAtRunTime) {
  char marker[MARKER_BUFFER];
  BuildMarker(marker);
  EXPECT_EQ(std::string(marker), std::string("A") + "RNI");
}

// Runs the matcher over text: the member data it would write (held-back
// bytes put back in their place) and where markers were found.
struct MatchRun {
  std::string data;
  std::vector<size_t> markersAt;  // offset of each marker's last byte
  int pending;                    // held-back bytes at the end
};

MatchRun RunMatcher(const std::string& text) {
  char marker[MARKER_BUFFER];
  BuildMarker(marker);
  MatchRun run{{}, {}, 0};
  int32_t s = 0;
  for (size_t i = 0; i < text.size(); i++) {
    unsigned char b = static_cast<unsigned char>(text[i]);
    switch (MatchMarkerByte(marker, &s, b)) {
      case MATCH_MARKER:
        run.markersAt.push_back(i);
        break;
      case MATCH_BROKEN:
        run.data.append(marker, static_cast<size_t>(s));
        run.data.push_back(static_cast<char>(b));
        s = 0;
        break;
      case MATCH_HELD:
        break;
    }
  }
  run.pending = s;
  return run;
}

TEST(Marker, MatcherCases) {
  const std::string M = std::string("AR") + "NI";
  struct Case {
    const char* what;
    std::string input;
    std::string data;
    std::vector<size_t> markers;
    int pending;
  };
  const Case cases[] = {
      {"plain marker", M, "", {3}, 0},
      {"a second A breaks the match and is not re-examined", "A" + M, "AARNI", {}, 0},
      {"broken after A R: held bytes then the breaker, in order", "ARX", "ARX", {}, 0},
      {"broken after A R N", "ARNX", "ARNX", {}, 0},
      {"data around two markers", "xy" + M + "ab" + M, "xyab", {5, 11}, 0},
      {"marker directly after a marker", M + M, "", {3, 7}, 0},
      {"pending A at the end", "abA", "ab", {}, 1},
      {"pending A R N at the end", "abARN", "ab", {}, 3},
      {"lower case is data", "arni", "arni", {}, 0},
  };
  for (const Case& c : cases) {
    MatchRun run = RunMatcher(c.input);
    EXPECT_EQ(run.data, c.data) << c.what;
    EXPECT_EQ(run.markersAt, c.markers) << c.what;
    EXPECT_EQ(run.pending, c.pending) << c.what;
  }
}

TEST(Marker, RawBytesWhereverTheyStand) {
  // The producer's rule: the four bytes in a row, also where the matcher
  // above misses them.
  const std::string M = std::string("AR") + "NI";
  char marker[MARKER_BUFFER];
  BuildMarker(marker);
  struct Case {
    const char* what;
    std::string input;
    uint64_t at;  // first place, or the size when none
  };
  const Case cases[] = {
      {"at the start", M + "xy", 0},
      {"behind a second A, which the matcher misses", "A" + M, 1},
      {"behind a broken A R N", "ARN" + M, 3},
      {"the first of two", "xy" + M + M, 2},
      {"at the very end", "xyz" + M, 3},
      {"three of its bytes only", "xARN", 4},
      {"shorter than a marker", "ARN", 3},
      {"empty", "", 0},
      {"lower case", "arni", 4},
  };
  for (const Case& c : cases) {
    const unsigned char* data = reinterpret_cast<const unsigned char*>(c.input.data());
    EXPECT_EQ(FindMarkerBytes(marker, data, c.input.size()), c.at) << c.what;
    for (uint64_t i = 0; i + MARKER_LENGTH <= c.input.size(); i++)
      EXPECT_EQ(IsMarkerAt(marker, data + i), c.input.compare(i, MARKER_LENGTH, M) == 0) << c.what;
  }
}

TEST(FormatTargetPath, Table) {
  struct Case {
    const char* dir;
    int index;
    const char* expected;
  };
  const Case cases[] = {
      {"c:\\tovi", 0, "c:\\tovi\\tovi32.exe"},
      {"c:\\tovi", 10, "c:\\tovi\\urls.ini"},
      {"c:\\tovi", 11, ""},
      {"c:\\tovi", -1, ""},
      {"c:\\", 0, "c:\\\\tovi32.exe"},  // not trimmed
      {"d:\\my dir\\tovi", 5, "d:\\my dir\\tovi\\versions.txt"},
  };
  for (const Case& c : cases) {
    char out[PATH_BUFFER];
    std::fill(std::begin(out), std::end(out), 'x');
    EXPECT_EQ(FormatTargetPath(out, sizeof out, c.dir, c.index), 1);
    EXPECT_STREQ(out, c.expected) << c.dir << " #" << c.index;
  }
}

TEST(FormatTargetPath, TooLongIsRefusedNotCut) {
  char out[PATH_BUFFER];
  std::string dir(PATH_BUFFER - 12, 'd');  // room for "\urls.ini" but not "\tovilink32.exe"
  EXPECT_EQ(FormatTargetPath(out, sizeof out, dir.c_str(), 10), 1);
  EXPECT_EQ(std::string(out), dir + "\\urls.ini");
  EXPECT_EQ(FormatTargetPath(out, sizeof out, dir.c_str(), 1), 0);
  EXPECT_STREQ(out, "");
}

}  // namespace
