// The builder's encoder against the installer's decoder: round trips over a
// varied corpus, the greedy baseline, the ends of the optimal parse's
// segments, the producer guarantees about the marker (forced with made-up
// markers), the work marker fixes may take, the ring tail a member must
// never read, and faults of its own caught before they reach a stream.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine/member_decoder.h"
#include "engine/payload_format.h"
#include "scripted_ui.h"
#include "tools/encoder/encoder.h"
#include "tools/payload/payload.h"

namespace {

using Bytes = std::vector<unsigned char>;

Bytes RandomBytes(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  Bytes out(n);
  for (auto& b : out) b = static_cast<unsigned char>(rng());
  return out;
}

// Sentences from a small vocabulary: text with the repeats real text has.
Bytes Text(size_t n, unsigned seed) {
  static const char* const words[] = {
      "the", "installer", "reads", "its", "own", "file", "from", "first", "byte", "marker", "member",
      "decoder", "ring", "copy", "literal", "channel", "server", "nickname", "settings", "version",
      "changed", "fixed", "window", "dialog", "progress", "backup", "directory", "and", "of", "to"};
  std::mt19937 rng(seed);
  std::string s;
  while (s.size() < n) {
    size_t count = 4 + rng() % 9;
    for (size_t i = 0; i < count; i++) {
      s += words[rng() % (sizeof words / sizeof *words)];
      s += i + 1 < count ? " " : ".\r\n";
    }
    if (rng() % 5 == 0) s += "\r\n  - ";
  }
  s.resize(n);
  return Bytes(s.begin(), s.end());
}

// Copies of lengths 8 to 17 from random places of the bytes made so far,
// the rarer lengths taken in Fibonacci proportions (scaled to the ~300
// leaves of weight one), and now and then a fresh literal: the length
// weights form a Fibonacci chain over the unused leaves, as deep a tree as
// weights under the rebuild limit allow, and a fresh literal is sent with
// one of its deepest codes.
Bytes FibonacciSkewed(size_t n, unsigned seed) {
  std::vector<double> weights;
  double sum = 0;
  for (double a = 1, b = 1; weights.size() < 9; std::swap(a, b), b += a) {
    weights.push_back(300 * a / WEIGHT_LIMIT);
    sum += weights.back();
  }
  weights.push_back(1 - sum);  // the commonest length takes the rest
  std::discrete_distribution<int> pickRarity(weights.begin(), weights.end());
  std::mt19937 rng(seed);
  Bytes out = RandomBytes(RING_SIZE, seed);
  while (out.size() < n) {
    if (rng() % 500 == 0) out.push_back(static_cast<unsigned char>(rng()));
    size_t length = 17 - static_cast<size_t>(pickRarity(rng));
    size_t from = out.size() - length - rng() % (RING_SIZE - length);
    for (size_t i = 0; i < length; i++) out.push_back(out[from + i]);
  }
  return out;
}

Bytes Repeated(const Bytes& block, size_t times) {
  Bytes out;
  for (size_t i = 0; i < times; i++) out.insert(out.end(), block.begin(), block.end());
  return out;
}

Bytes Concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

Bytes Encode(const Bytes& input, ParseMode mode, EncodeStats* stats = nullptr,
             const unsigned char* marker = nullptr) {
  EncodeOptions options;
  options.parse = mode;
  options.marker = marker;
  Bytes member;
  EncodeResult r = EncodeMemberToVector(input.data(), input.size(), options, &member);
  EXPECT_TRUE(r.ok) << r.error;
  if (stats) *stats = r.stats;
  EXPECT_EQ(r.stats.memberBytes, member.size());
  return member;
}

// Straight through the installer's DecodeMember, from a stream of the
// member's bytes alone, into memory.
Bytes Decode(const Bytes& member) {
  FILE* source = fmemopen(const_cast<unsigned char*>(member.data()), member.size(), "rb");
  char* text = nullptr;
  size_t size = 0;
  FILE* target = open_memstream(&text, &size);
  EXPECT_EQ(DecodeMember(source, target), 1);
  std::fclose(target);
  std::fclose(source);
  Bytes out(text, text + size);
  std::free(text);
  return out;
}

// The reader's matcher over a member from state 0: markers found, and the
// state it ends in.
struct Scan {
  int markers;
  int32_t endState;
};

std::string MarkerText(const unsigned char* marker);

Scan ScanMember(const Bytes& member, const unsigned char* marker) {
  const std::string m = MarkerText(marker);
  Scan scan{0, 0};
  for (unsigned char b : member) {
    MatchEvent e = MatchMarkerByte(m.c_str(), &scan.endState, b);
    if (e == MATCH_MARKER) scan.markers++;
    if (e == MATCH_BROKEN) scan.endState = 0;
  }
  return scan;
}

std::string MarkerText(const unsigned char* marker) {
  char m[MARKER_BUFFER] = {};
  if (marker) {
    std::memcpy(m, marker, MARKER_LENGTH);
  } else {
    BuildMarker(m);
  }
  return std::string(m, MARKER_LENGTH);  // a made-up marker may hold a zero byte
}

// The member holds what it must: its length, not the marker's four bytes
// in a row anywhere, no pending match at its end, and it decodes with no
// bit from beyond its end.
void ExpectSound(const Bytes& member, const Bytes& input, const unsigned char* marker = nullptr) {
  ASSERT_GE(member.size(), 5u);
  uint32_t length = member[0] | member[1] << 8 | member[2] << 16 | uint32_t(member[3]) << 24;
  EXPECT_EQ(length, input.size());
  EXPECT_EQ(FindMarkerBytes(MarkerText(marker).c_str(), member.data(), member.size()), member.size());
  Scan scan = ScanMember(member, marker);
  EXPECT_EQ(scan.markers, 0);
  EXPECT_EQ(scan.endState, 0);
  Bytes decoded;
  std::string problem = DecodeMemberBytes(member.data(), member.size(), nullptr,
                                          [&](const unsigned char* p, size_t n) {
                                            decoded.insert(decoded.end(), p, p + n);
                                            return true;
                                          });
  EXPECT_EQ(problem, "");
  EXPECT_TRUE(decoded == input) << "decoded " << decoded.size() << " bytes of " << input.size();
}

struct CorpusCase {
  const char* name;
  Bytes input;
  bool needsRebuild;   // long enough for the tree to be rebuilt
  bool deepCodes;      // some code is 15 bits or longer
};

std::vector<CorpusCase> Corpus() {
  Bytes spacesThenText = Concat(Bytes(300, ' '), Text(5000, 3));
  return {
      {"one byte", Bytes{'x'}, false, false},
      {"one byte run", Bytes(100000, 0), false, false},
      {"random", RandomBytes(70000, 1), true, false},
      {"text", Text(300000, 2), true, false},
      {"period above 4096", Repeated(RandomBytes(5000, 4), 5), false, false},
      {"fibonacci skewed", FibonacciSkewed(300000, 5), true, true},
      {"spaces then text", spacesThenText, false, false},
      {"text and binary", Concat(Text(20000, 6), RandomBytes(20000, 7)), false, false},
  };
}

class EncoderCorpus : public ::testing::TestWithParam<size_t> {};

TEST_P(EncoderCorpus, RoundTripsThroughTheDecoderInBothParses) {
  const CorpusCase c = Corpus()[GetParam()];
  SCOPED_TRACE(c.name);
  ResetUi();
  EncodeStats greedyStats, optimalStats;
  Bytes greedy = Encode(c.input, ParseMode::Greedy, &greedyStats);
  Bytes optimal = Encode(c.input, ParseMode::Optimal, &optimalStats);
  ExpectSound(greedy, c.input);
  ExpectSound(optimal, c.input);
  EXPECT_TRUE(Decode(optimal) == c.input);
  EXPECT_LE(optimal.size(), greedy.size());
  EXPECT_EQ(optimalStats.rebuilds > 0, c.needsRebuild) << optimalStats.rebuilds << " rebuilds";
  if (c.deepCodes) {
    EXPECT_GE(optimalStats.maxCodeBits, 15u);
    EXPECT_GE(greedyStats.maxCodeBits, 15u);
  }
}

INSTANTIATE_TEST_SUITE_P(Encoder, EncoderCorpus, ::testing::Range<size_t>(0, Corpus().size()),
                         [](const ::testing::TestParamInfo<size_t>& param) {
                           std::string name = Corpus()[param.param].name;
                           for (char& ch : name)
                             if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return name;
                         });

// The optimal parse works through 4,352 positions at a time (a segment of
// 4,096 and a look-ahead of 256) and keeps the codes that start in the
// segment. It takes a 60-byte copy, the longest, without looking at the
// positions inside it. Each fixture has such a copy start two bytes before
// a look-ahead's end, where the parse once left that end without a price
// and walked back from it along whatever steps lay there.
struct ParseEndCase {
  const char* name;
  Bytes input;
};

std::vector<ParseEndCase> ParseEndCases() {
  // Random bytes, with 100 of them again at 4,350: the first look-ahead
  // ends at 4,352. Nothing lay there yet: the walk never ended.
  Bytes lone = RandomBytes(6000, 20);
  std::copy(lone.begin() + 1000, lone.begin() + 1100, lone.begin() + 4350);
  lone[4349] = static_cast<unsigned char>(lone[999] ^ 1);  // no copy from a byte earlier
  // Two runs whose copies line up with the segments: the first segment's
  // run has a copy every 60 bytes up to its end at 4,352, the last one kept
  // ends at 4,112, where the second segment starts; the second run has its
  // copies at 4,110, 4,170, ... 4,350 of that segment. The walk back from
  // its end once followed the first segment's copies, down into the part
  // kept, and sent a copy of the wrong bytes.
  Bytes stale = RandomBytes(9000, 21);
  std::fill(stale.begin() + 3931, stale.begin() + 4500, 'Z');
  std::fill(stale.begin() + 8221, stale.begin() + 8700, 'Y');
  return {{"lone long copy", lone}, {"runs in step with the segments", stale}};
}

TEST(Encoder, PricesTheEndOfEveryLookAhead) {
  for (const ParseEndCase& c : ParseEndCases()) {
    SCOPED_TRACE(c.name);
    for (ParseMode mode : {ParseMode::Optimal, ParseMode::Greedy}) ExpectSound(Encode(c.input, mode), c.input);
  }
}

TEST(Encoder, TurnsAFaultOfItsOwnIntoAnError) {
  using Plant = EncodeOptions::Plant;
  struct Case {
    Plant plant;
    ParseMode mode;
  };
  const Bytes input = Text(30000, 22);
  for (Case c : {Case{Plant::UnpricedParseEnd, ParseMode::Optimal}, Case{Plant::WrongCopySource, ParseMode::Optimal},
                 Case{Plant::WrongCopySource, ParseMode::Greedy}}) {
    EncodeOptions options;
    options.parse = c.mode;
    options.plant = c.plant;
    Bytes member;
    EncodeResult r = EncodeMemberToVector(input.data(), input.size(), options, &member);
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(r.internalFault);
    EXPECT_EQ(r.error.rfind("internal fault of the encoder near input byte ", 0), 0u) << r.error;
  }
}

TEST(Encoder, SameInputGivesTheSameBytes) {
  Bytes input = Concat(Text(30000, 8), RandomBytes(3000, 9));
  EXPECT_TRUE(Encode(input, ParseMode::Optimal) == Encode(input, ParseMode::Optimal));
}

TEST(Encoder, CopiesFromTheInitialSpaces) {
  // Three spaces: the only source for a copy is the ring's leading spaces,
  // and one copy is cheaper than three literals.
  EncodeStats stats;
  Bytes member = Encode(Bytes(3, ' '), ParseMode::Optimal, &stats);
  ExpectSound(member, Bytes(3, ' '));
  EXPECT_EQ(stats.copies, 1u);
  EXPECT_EQ(stats.literals, 0u);
}

TEST(Encoder, NeverReadsTheRingTailThePreviousMemberLeft) {
  // Spaces up front tempt an encoder to copy from ring 4036..4095 as if
  // they were spaces too; the decoder leaves the last member's bytes there.
  Bytes previous = RandomBytes(10000, 10);
  Bytes input = Concat(Bytes(200, ' '), Text(3000, 11));
  Bytes previousMember = Encode(previous, ParseMode::Optimal);
  Bytes member = Encode(input, ParseMode::Optimal);

  EXPECT_TRUE(Decode(previousMember) == previous);
  EXPECT_TRUE(Decode(member) == input);  // the tail holds previous's last bytes
  for (int fill : {0x00, 0xFF, int('X')}) {
    std::memset(decoder.ring + RING_START, fill, RING_SIZE - RING_START);
    EXPECT_TRUE(Decode(member) == input) << "tail filled with " << int(fill);
  }
}

TEST(Encoder, RefusesEmptyInput) {
  Bytes member;
  EncodeResult r = EncodeMemberToVector(nullptr, 0, EncodeOptions(), &member);
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.error.find("empty"), std::string::npos);
  EXPECT_TRUE(member.empty());
}

// Four bytes from the middle of a member's coded bytes: a marker the plain
// encoding certainly holds.
Bytes MarkerFromMiddle(const Bytes& member) {
  size_t at = 4 + (member.size() - 4) / 2;
  return Bytes(member.begin() + at, member.begin() + at + MARKER_LENGTH);
}

struct ForcedCase {
  const char* name;
  Bytes input;
};

class EncoderForcedMarker : public ::testing::TestWithParam<size_t> {};

std::vector<ForcedCase> ForcedCases() {
  return {
      {"text", Text(40000, 12)},
      {"long run", Bytes(30000, 0x5A)},  // periodic output: the marker recurs
      {"random", RandomBytes(60000, 13)},  // few tokens have another code
  };
}

TEST_P(EncoderForcedMarker, ParsesAroundAMarkerInTheCodedBytes) {
  const ForcedCase c = ForcedCases()[GetParam()];
  SCOPED_TRACE(c.name);
  for (ParseMode mode : {ParseMode::Greedy, ParseMode::Optimal}) {
    Bytes plain = Encode(c.input, mode);
    Bytes marker = MarkerFromMiddle(plain);
    ASSERT_GE(ScanMember(plain, marker.data()).markers, 1);
    EncodeStats stats;
    Bytes guarded = Encode(c.input, mode, &stats, marker.data());
    ExpectSound(guarded, c.input, marker.data());
    EXPECT_GE(stats.markerFixes, 1u);
  }
}

INSTANTIATE_TEST_SUITE_P(Encoder, EncoderForcedMarker, ::testing::Range<size_t>(0, ForcedCases().size()),
                         [](const ::testing::TestParamInfo<size_t>& param) {
                           std::string name = ForcedCases()[param.param].name;
                           for (char& ch : name)
                             if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return name;
                         });

TEST(Encoder, KeepsOutTheMarkersBytesWhereTheMatcherWouldMissThem) {
  // Four coded bytes right behind a byte equal to their first: the matcher
  // takes that byte as a marker's start, breaks on the next and never looks
  // at it again, so it misses the four ("AARNI"). They must go all the same.
  const Bytes input = Text(60000, 23);
  const Bytes plain = Encode(input, ParseMode::Optimal);
  for (size_t i = 4; i + 1 + MARKER_LENGTH < plain.size(); i++) {
    if (plain[i] != plain[i + 1] || plain[i + 1] == plain[i + 2]) continue;
    Bytes marker(plain.begin() + i + 1, plain.begin() + i + 1 + MARKER_LENGTH);
    if (ScanMember(plain, marker.data()).markers != 0) continue;
    ASSERT_LT(FindMarkerBytes(MarkerText(marker.data()).c_str(), plain.data(), plain.size()), plain.size());
    EncodeStats stats;
    Bytes guarded = Encode(input, ParseMode::Optimal, &stats, marker.data());
    ExpectSound(guarded, input, marker.data());
    EXPECT_GE(stats.markerFixes, 1u);
    return;
  }
  FAIL() << "no coded bytes behind a byte equal to their first";
}

TEST(Encoder, MarkerFixesStayWithinTheirWork) {
  // A run is coded as the same few bits over and over: a marker taken from
  // its coded bytes turns up again in every period.
  const Bytes input(30000, 0x5A);
  for (ParseMode mode : {ParseMode::Greedy, ParseMode::Optimal}) {
    Bytes marker = MarkerFromMiddle(Encode(input, mode));
    EncodeStats stats;
    Bytes guarded = Encode(input, mode, &stats, marker.data());
    ExpectSound(guarded, input, marker.data());
    EXPECT_GE(stats.markerFixes, 20u);
    EXPECT_LE(stats.work, EncodeWorkBound(input.size()));

    // Allowed a quarter of that work, it says why it gives up.
    EncodeOptions options;
    options.parse = mode;
    options.marker = marker.data();
    options.fixWorkBase = 0;
    options.fixWorkPerByte = stats.work / input.size() / 4;
    Bytes member;
    EncodeResult r = EncodeMemberToVector(input.data(), input.size(), options, &member);
    EXPECT_FALSE(r.ok);
    EXPECT_FALSE(r.internalFault);
    EXPECT_NE(r.error.find("the marker kept turning up in the coded bytes"), std::string::npos) << r.error;
    EXPECT_LE(r.stats.work, EncodeWorkBound(input.size(), options));
  }
}

TEST(Encoder, FixesAMarkerBehindATreeRebuild) {
  // Random bytes are sent as literals: the tree is rebuilt after 32,454 of
  // them, about 33,000 coded bytes in. A marker a little behind that point
  // is fixed by a rollback to before the rebuild, which must replay it.
  const Bytes input = RandomBytes(40000, 24);
  const Bytes plain = Encode(input, ParseMode::Optimal);
  const size_t at = 4 + (plain.size() - 4) * 33 / 40;
  const Bytes marker(plain.begin() + at, plain.begin() + at + MARKER_LENGTH);
  EncodeStats stats;
  ExpectSound(Encode(input, ParseMode::Optimal, &stats, marker.data()), input, marker.data());
  EXPECT_EQ(stats.rebuilds, 1u);
  EXPECT_GE(stats.markerFixes, 1u);
}

TEST(Encoder, HoldsNoMoreForALongerInputWhileMarkersKeepTurningUp) {
  // A marker in every period of a run keeps a fix under way at nearly every
  // segment's start; what the encoder holds must not grow with the input.
  const size_t sizes[2] = {100000, 400000};
  uint64_t held[2];
  for (int k = 0; k < 2; k++) {
    const Bytes input(sizes[k], 0x5A);
    const Bytes plain = Encode(input, ParseMode::Optimal);
    const size_t at = 4 + (plain.size() - 8) / 2;  // four bytes of the run's repeating coding
    const Bytes marker(plain.begin() + at, plain.begin() + at + MARKER_LENGTH);
    EncodeStats stats;
    ExpectSound(Encode(input, ParseMode::Optimal, &stats, marker.data()), input, marker.data());
    EXPECT_GE(stats.markerFixes, sizes[k] / 1000);
    held[k] = stats.peakHeldBytes;
  }
  EXPECT_LE(held[1], held[0] + 65536) << held[0] << " bytes held for the shorter input";
}

// A marker that starts with the member's last byte(s) leaves the matcher
// waiting at the end; the guarded encoder must end at rest.
Bytes MarkerStartingWithTail(const Bytes& member, size_t tail) {
  Bytes marker(member.end() - tail, member.end());
  while (marker.size() < MARKER_LENGTH) marker.push_back(static_cast<unsigned char>(marker.back() ^ 0x5A));
  return marker;
}

TEST(Encoder, BreaksATrailingPartialMatchWithPaddingBits) {
  // Find a text whose last byte has room to spare.
  for (size_t n = 100; n < 400; n++) {
    Bytes input = Text(n, 14);
    EncodeStats plainStats;
    Bytes plain = Encode(input, ParseMode::Optimal, &plainStats);
    if (plainStats.paddingBits < 3) continue;
    for (size_t tail = 1; tail <= 3; tail++) {
      Bytes marker = MarkerStartingWithTail(plain, tail);
      if (ScanMember(plain, marker.data()).endState == 0) continue;
      EncodeStats stats;
      Bytes guarded = Encode(input, ParseMode::Optimal, &stats, marker.data());
      ExpectSound(guarded, input, marker.data());
      EXPECT_EQ(stats.extraBytes, 0u);
      EXPECT_GE(stats.trailingFixes, 1u);
      EXPECT_EQ(guarded.size(), plain.size());
    }
    return;
  }
  FAIL() << "no text with three padding bits found";
}

TEST(Encoder, BreaksATrailingPartialMatchWithAnExtraByte) {
  // Find a text whose coded bits end on a byte boundary.
  for (size_t n = 100; n < 2000; n++) {
    Bytes input = Text(n, 15);
    EncodeStats plainStats;
    Bytes plain = Encode(input, ParseMode::Optimal, &plainStats);
    if (plainStats.paddingBits != 0) continue;
    Bytes marker = MarkerStartingWithTail(plain, 1);
    if (ScanMember(plain, marker.data()).endState == 0) continue;
    EncodeStats stats;
    Bytes guarded = Encode(input, ParseMode::Optimal, &stats, marker.data());
    ExpectSound(guarded, input, marker.data());
    EXPECT_EQ(stats.extraBytes, 1u);
    EXPECT_EQ(guarded.size(), plain.size() + 1);
    return;
  }
  FAIL() << "no text ending on a byte boundary found";
}

TEST(Encoder, GuardsTheLengthFieldToo) {
  // A marker made of the last length byte and the first coded bytes: the
  // first codes must change, since the length cannot. (The input starts
  // with spaces so that its first code, a copy, has others to choose from.)
  Bytes input = Concat(Bytes(100, ' '), Text(0x12345 - 100, 16));  // length bytes 45 23 01 00
  Bytes plain = Encode(input, ParseMode::Optimal);
  Bytes marker(plain.begin() + 3, plain.begin() + 7);
  ASSERT_EQ(ScanMember(plain, marker.data()).markers, 1);
  EncodeStats stats;
  Bytes guarded = Encode(input, ParseMode::Optimal, &stats, marker.data());
  ExpectSound(guarded, input, marker.data());
  EXPECT_GE(stats.markerFixes, 1u);
}

TEST(Encoder, RefusesALengthThatIsItselfTheMarker) {
  // The length field's four bytes would be the marker whatever the coding;
  // the check comes before any byte of the input is read.
  const unsigned char marker[MARKER_LENGTH] = {0x10, 0x20, 0x30, 0x00};
  const unsigned char one = 'x';
  EncodeOptions options;
  options.marker = marker;
  Bytes member;
  EncodeResult r = EncodeMemberToVector(&one, 0x00302010, options, &member);
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.error.find("is itself the marker"), std::string::npos) << r.error;
  EXPECT_TRUE(member.empty());
}

}  // namespace
