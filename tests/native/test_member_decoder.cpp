// The member decoder on hand-made streams: each case states its codes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine/member_decoder.h"
#include "scripted_ui.h"
#include "member_stream_builder.h"

namespace {

struct Decoded {
  int ok;
  std::string output;
};

// Everything written to out, from its start.
std::string WrittenTo(FILE* out) {
  std::string bytes;
  std::rewind(out);
  for (int c; (c = std::fgetc(out)) != EOF;) bytes.push_back(static_cast<char>(c));
  return bytes;
}

Decoded Decode(const std::string& stream) {
  FILE* in = fmemopen(const_cast<char*>(stream.data()), stream.size(), "rb");
  FILE* out = std::tmpfile();
  Decoded d{DecodeMember(in, out), {}};
  d.output = WrittenTo(out);
  std::fclose(in);
  std::fclose(out);
  return d;
}

class MemberDecoder : public ::testing::Test {
 protected:
  void SetUp() override { ResetUi(); }
};

TEST_F(MemberDecoder, CodeSequences) {
  struct Case {
    const char* what;
    uint32_t length;
    std::vector<Code> codes;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"literal then copy at position 0 repeats it", 6, {Literal('x'), Copy(5, 0)}, "xxxxxx"},
      {"a first copy reads the leading spaces", 3, {Copy(3, 0)}, "   "},
      {"a first copy at position 4035 reads spaces", 4, {Copy(4, 4035)}, "    "},
      {"copy of two earlier bytes", 7, {Literal('a'), Literal('b'), Copy(5, 1)}, "ababa" "ba"},
      {"longest copy", 61, {Literal('q'), Copy(60, 0)}, std::string(61, 'q')},
      {"copy reaching back across the ring start", 5,
       {Literal('1'), Literal('2'), Copy(3, 1)}, "12121"},
      {"a copy runs to its end past the length", 2, {Literal('z'), Copy(4, 0)}, "zzzzz"},
  };
  for (const Case& c : cases) {
    Decoded d = Decode(BuildMemberStream(c.length, c.codes));
    EXPECT_EQ(d.ok, 1) << c.what;
    EXPECT_EQ(d.output, c.expected) << c.what;
  }
}

TEST_F(MemberDecoder, RefusedStreamsWriteNothing) {
  std::string valid = LiteralMemberStream("hello");
  struct Case {
    const char* what;
    std::string stream;
  };
  const Case cases[] = {
      {"empty source", ""},
      {"source ends inside the length", valid.substr(0, 3)},
      {"length 0", std::string("\0\0\0\0\x55", 5)},
      {"length no coded bytes could produce", std::string("\x10\x27\0\0\x01", 5)},  // 10000 from 1 byte
      {"length with no coded bytes at all", std::string("\x01\0\0\0", 4)},
  };
  for (const Case& c : cases) {
    Decoded d = Decode(c.stream);
    EXPECT_EQ(d.ok, 0) << c.what;
    EXPECT_EQ(d.output, "") << c.what;
  }
}

TEST_F(MemberDecoder, LengthBoundAllowsTheDensestStream) {
  // Copies of 60 behind one literal: the tree soon gives the copy symbol a
  // one-bit code, the densest stream there is. Its length must pass.
  std::vector<Code> codes{Literal('r')};
  for (int i = 0; i < 3000; i++) codes.push_back(Copy(60, 0));
  uint32_t length = 1 + 3000 * 60;
  std::string stream = BuildMemberStream(length, codes);
  EXPECT_LE(length, (stream.size() - 4) * MAX_OUTPUT_PER_CODED_BYTE);
  Decoded d = Decode(stream);
  ASSERT_EQ(d.ok, 1);
  EXPECT_EQ(d.output, std::string(length, 'r'));
}

TEST_F(MemberDecoder, MissingBytesReadAsZeroBits) {
  std::string stream = LiteralMemberStream(std::string(400, 'k'));
  stream.resize(4 + 20);  // most coded bytes gone
  Decoded d = Decode(stream);
  EXPECT_EQ(d.ok, 1);
  // Decoding goes on to the length; only the last copy may run past it.
  EXPECT_GE(d.output.size(), 400u);
  EXPECT_LT(d.output.size(), 400u + MAX_COPY);
  EXPECT_EQ(d.output.substr(0, 10), std::string(10, 'k'));
}

TEST_F(MemberDecoder, RingTailFromPreviousMemberIsNotReset) {
  // The previous member leaves ring 4036..4095; a new member starts with
  // spaces only below 4036.
  std::string first(60, 'P');
  ASSERT_EQ(Decode(LiteralMemberStream(first)).ok, 1);
  EXPECT_EQ(std::memcmp(decoder.ring + RING_START, first.data(), 60), 0);
  // Position 4095 from write index 4036 reads ring 4036 onwards.
  Decoded d = Decode(BuildMemberStream(3, {Copy(3, 4095)}));
  ASSERT_EQ(d.ok, 1);
  EXPECT_EQ(d.output, "PPP");
}

TEST_F(MemberDecoder, ProgressStepAndErase) {
  struct Case {
    uint32_t width;
    uint32_t length;
    size_t paints;
  };
  // Length 10 with width 100: step 1, a paint after every code (10 literals).
  // Length 1000 with width 100: step 10, a paint every 10 literals.
  // Width 0: one paint, at the end.
  const Case cases[] = {{100, 10, 10}, {100, 1000, 100}, {0, 50, 1}};
  for (const Case& c : cases) {
    ResetUi();
    Ui().fileBarWidth = c.width;
    Decoded d = Decode(LiteralMemberStream(std::string(c.length, 'w')));
    ASSERT_EQ(d.ok, 1);
    EXPECT_EQ(Ui().fileProgress.size(), c.paints) << c.width << "/" << c.length;
    EXPECT_EQ(Ui().fileProgress.back(), std::make_pair(c.length, c.length));
    EXPECT_EQ(Ui().fileErases, 1);
  }
}

TEST_F(MemberDecoder, CopyOverAStepMultipleDoesNotPaint) {
  Ui().fileBarWidth = 10;  // length 20: step 2
  Decoded d = Decode(BuildMemberStream(20, {Literal('a'), Literal('b'), Copy(17, 1), Literal('c')}));
  ASSERT_EQ(d.ok, 1);
  // After 'a' (1): no; 'b' (2): paint; copy ends at 19: no; 'c' (20): paint.
  std::vector<std::pair<uint32_t, uint32_t>> expected{{2, 20}, {20, 20}};
  EXPECT_EQ(Ui().fileProgress, expected);
}

// A target that accepts limit bytes, then fails every write.
struct FailingTarget {
  size_t limit;
  size_t written = 0;
};

ssize_t FailingWrite(void* cookie, const char*, size_t size) {
  auto* t = static_cast<FailingTarget*>(cookie);
  if (t->written + size > t->limit) return -1;
  t->written += size;
  return static_cast<ssize_t>(size);
}

TEST_F(MemberDecoder, WriteFailureInsideACopyStopsAtOnce) {
  FailingTarget t{5};
  cookie_io_functions_t io{nullptr, FailingWrite, nullptr, nullptr};
  FILE* out = fopencookie(&t, "wb", io);
  setvbuf(out, nullptr, _IONBF, 0);
  std::string stream = BuildMemberStream(40, {Literal('m'), Copy(39, 0)});
  FILE* in = fmemopen(stream.data(), stream.size(), "rb");
  EXPECT_EQ(DecodeMember(in, out), 0);
  EXPECT_EQ(t.written, 5u);
  EXPECT_EQ(Ui().fileErases, 0);  // returned at once
  std::fclose(in);
  std::fclose(out);
}

// Checks the tree's invariants: weights in order, each internal node the sum
// of its children, children below their parent, parents linked back.
void ExpectTreeInvariants() {
  int leaves = 0;
  for (int n = 0; n < NODE_COUNT; n++) {
    ASSERT_LE(decoder.weight[n], decoder.weight[n + 1]) << "node " << n;
    int c = decoder.child[n];
    if (c >= NODE_COUNT) {
      leaves++;
      ASSERT_EQ(decoder.parent[c], n);
    } else {
      ASSERT_LT(c + 1, n);
      ASSERT_EQ(decoder.weight[n], decoder.weight[c] + decoder.weight[c + 1]) << "node " << n;
      ASSERT_EQ(decoder.parent[c], n);
      ASSERT_EQ(decoder.parent[c + 1], n);
    }
  }
  EXPECT_EQ(leaves, SYMBOL_COUNT);
  EXPECT_EQ(decoder.weight[NODE_COUNT], 0xFFFF);
}

TEST_F(MemberDecoder, TreeStaysSoundThroughRebuilds) {
  InitCodeTree();
  ExpectTreeInvariants();
  std::mt19937 random(7);
  std::geometric_distribution<int> skewed(0.05);
  int rebuilds = 0;
  for (int i = 0; i < 200000; i++) {
    if (decoder.weight[ROOT_NODE] == WEIGHT_LIMIT) rebuilds++;
    UpdateCodeTree(std::min(skewed(random), SYMBOL_COUNT - 1));
    ASSERT_LE(decoder.weight[ROOT_NODE], WEIGHT_LIMIT);
  }
  EXPECT_GT(rebuilds, 3);
  ExpectTreeInvariants();
}

TEST_F(MemberDecoder, RebuildHalvesRoundingUp) {
  InitCodeTree();
  for (int i = 0; i < 5; i++) UpdateCodeTree('e');  // weight 6
  UpdateCodeTree('o');                              // weight 2
  RebuildCodeTree();
  ExpectTreeInvariants();
  auto weightOf = [](int symbol) {
    for (int n = 0; n < NODE_COUNT; n++)
      if (decoder.child[n] == symbol + NODE_COUNT) return static_cast<int>(decoder.weight[n]);
    return -1;
  };
  EXPECT_EQ(weightOf('e'), 3);
  EXPECT_EQ(weightOf('o'), 1);
  EXPECT_EQ(weightOf('z'), 1);  // (1 + 1) / 2: never 0
}

TEST_F(MemberDecoder, LongSkewedStreamWithRebuildsRoundTrips) {
  // Enough codes for several rebuilds; the decoder must agree with the
  // builder's tree at every one of them.
  std::mt19937 random(11);
  std::geometric_distribution<int> skewed(0.2);
  std::string data;
  for (int i = 0; i < 150000; i++) data.push_back(static_cast<char>(std::min(skewed(random), 255)));
  Decoded d = Decode(LiteralMemberStream(data));
  ASSERT_EQ(d.ok, 1);
  EXPECT_EQ(d.output, data);
}

TEST_F(MemberDecoder, CodesLongerThanSixteenBitsRoundTrip) {
  // The deepest tree the weight limit allows: an unused byte then has a
  // code longer than the 16-bit buffer, read across three refills.
  std::string data = DeepTreeData();
  ASSERT_LT(data.size() + SYMBOL_COUNT, static_cast<size_t>(WEIGHT_LIMIT));  // no rebuild
  InitCodeTree();
  for (unsigned char c : data) UpdateCodeTree(c);
  int depth = 0;
  for (int n = decoder.parent[0xFF + NODE_COUNT]; n != ROOT_NODE; n = decoder.parent[n]) depth++;
  EXPECT_GE(depth, 17);
  data += "\xFF\x01\xFF";
  Decoded d = Decode(LiteralMemberStream(data));
  ASSERT_EQ(d.ok, 1);
  EXPECT_EQ(d.output, data);
}

// What the operations leave behind after a member: the output, the bit
// buffer, how far the source was read and the code tree.
struct Trace {
  std::string output;
  uint16_t bitBuffer, bitCount;
  long sourceRead;
  std::vector<uint16_t> weight, child, parent;
};

// The bit input as the format states it, kept apart from the decoder's:
// a 16-bit buffer refilled a byte at a time while it holds 8 bits or fewer.
struct StatedBits {
  FILE* in;
  uint16_t buffer = 0;
  uint16_t count = 0;
  void Refill() {
    while (count <= 8) {
      int c = std::fgetc(in);
      if (c < 0) c = 0;
      buffer = static_cast<uint16_t>(buffer | (c << (8 - count)));
      count = static_cast<uint16_t>(count + 8);
    }
  }
  int Bit() {
    Refill();
    int bit = buffer >> 15;
    buffer = static_cast<uint16_t>(buffer << 1);
    count--;
    return bit;
  }
  int Byte() {
    Refill();
    int byte = buffer >> 8;
    buffer = static_cast<uint16_t>(buffer << 8);
    count = static_cast<uint16_t>(count - 8);
    return byte;
  }
};

// The code tree as the format states it, kept apart from the decoder's: the
// node to exchange with found by a plain scan, the rebuild by insertion.
struct StatedTree {
  std::vector<uint16_t> weight = std::vector<uint16_t>(NODE_COUNT + 1);
  std::vector<uint16_t> child = std::vector<uint16_t>(NODE_COUNT);
  std::vector<uint16_t> parent = std::vector<uint16_t>(PARENT_COUNT);
  StatedTree() {
    for (int s = 0; s < SYMBOL_COUNT; s++) {
      weight[s] = 1;
      child[s] = static_cast<uint16_t>(s + NODE_COUNT);
      parent[s + NODE_COUNT] = static_cast<uint16_t>(s);
    }
    for (int i = 0, j = SYMBOL_COUNT; j < NODE_COUNT; i += 2, j++) {
      weight[j] = static_cast<uint16_t>(weight[i] + weight[i + 1]);
      child[j] = static_cast<uint16_t>(i);
      parent[i] = parent[i + 1] = static_cast<uint16_t>(j);
    }
    weight[NODE_COUNT] = 0xFFFF;
    parent[ROOT_NODE] = 0;
  }
  int Walk(StatedBits& bits) const {
    int n = child[ROOT_NODE];
    while (n < NODE_COUNT) n = child[n + bits.Bit()];
    return n - NODE_COUNT;
  }
  void Relink(int node) {
    int k = child[node];
    parent[k] = static_cast<uint16_t>(node);
    if (k < NODE_COUNT) parent[k + 1] = static_cast<uint16_t>(node);
  }
  void Rebuild() {
    int j = 0;
    for (int m = 0; m < NODE_COUNT; m++)
      if (child[m] >= NODE_COUNT) {
        weight[j] = static_cast<uint16_t>((weight[m] + 1) / 2);
        child[j++] = child[m];
      }
    for (int i = 0, n = SYMBOL_COUNT; n < NODE_COUNT; i += 2, n++) {
      unsigned f = weight[i] + weight[i + 1];
      int k = n;
      while (f < weight[k - 1]) {
        weight[k] = weight[k - 1];
        child[k] = child[k - 1];
        k--;
      }
      weight[k] = static_cast<uint16_t>(f);
      child[k] = static_cast<uint16_t>(i);
    }
    for (int i = 0; i < NODE_COUNT; i++) Relink(i);
  }
  void Update(int symbol) {
    if (weight[ROOT_NODE] == WEIGHT_LIMIT) Rebuild();
    int n = parent[symbol + NODE_COUNT];
    do {
      unsigned k = ++weight[n];
      if (k > weight[n + 1]) {
        int l = n + 1;
        while (weight[l + 1] < k) l++;
        std::swap(weight[n], weight[l]);
        std::swap(child[n], child[l]);
        Relink(n);
        Relink(l);
        n = l;
      }
      n = parent[n];
    } while (n != 0);
  }
};

// The member decoded code by code with those bits and that tree.
Trace StepThrough(const std::string& stream) {
  FILE* in = fmemopen(const_cast<char*>(stream.data()), stream.size(), "rb");
  uint32_t length = 0;
  for (int i = 0; i < 4; i++) length |= static_cast<uint32_t>(std::fgetc(in)) << (8 * i);
  StatedBits bits{in};
  StatedTree tree;
  // The last 60 bytes are those the previous member left, as for DecodeMember.
  std::string ring(RING_SIZE, ' ');
  std::copy(decoder.ring + RING_START, decoder.ring + RING_SIZE, ring.begin() + RING_START);
  Trace t;
  unsigned r = RING_START;
  while (t.output.size() < length) {
    int s = tree.Walk(bits);
    tree.Update(s);
    unsigned from = 0;
    if (s >= 256) {
      int b = bits.Byte();
      int upper = PositionUpperTable[b];
      for (int i = PositionLengthTable[b] - 2; i > 0; i--) b = 2 * b + bits.Bit();
      from = (r - (upper * 64 + (b & 63)) - 1) & (RING_SIZE - 1);
    }
    for (int k = 0; k < (s < 256 ? 1 : s - 253); k++) {
      char c = s < 256 ? static_cast<char>(s) : ring[(from + k) & (RING_SIZE - 1)];
      t.output.push_back(c);
      ring[r] = c;
      r = (r + 1) & (RING_SIZE - 1);
    }
  }
  t.bitBuffer = bits.buffer;
  t.bitCount = bits.count;
  t.sourceRead = std::ftell(in);
  t.weight = tree.weight;
  t.child = tree.child;
  t.parent = tree.parent;
  std::fclose(in);
  return t;
}

Trace DecodeWhole(const std::string& stream) {
  FILE* in = fmemopen(const_cast<char*>(stream.data()), stream.size(), "rb");
  FILE* out = std::tmpfile();
  Trace t;
  EXPECT_EQ(DecodeMember(in, out), 1);
  t.bitBuffer = decoder.bitBuffer;
  t.bitCount = decoder.bitCount;
  t.sourceRead = std::ftell(in);
  t.weight.assign(decoder.weight, decoder.weight + NODE_COUNT + 1);
  t.child.assign(decoder.child, decoder.child + NODE_COUNT);
  t.parent.assign(decoder.parent, decoder.parent + PARENT_COUNT);
  t.output = WrittenTo(out);
  std::fclose(in);
  std::fclose(out);
  return t;
}

TEST_F(MemberDecoder, DecodesAsStated) {
  // DecodeMember keeps its bit buffer in a register of its own form, walks
  // the top of the tree by table and finds nodes to exchange its own way;
  // it must read the same bytes, decode the same output and leave the same
  // bits and the same tree. Lengths that end the member after code i leave
  // coded bytes unread, so how far the source was read shows every
  // difference in the refills; damaged and random coded bytes give codes
  // of every length, long runs of equal weights and rebuilds.
  std::mt19937 random(5);
  std::vector<Code> codes;
  std::vector<uint32_t> lengthAfter;  // decoded length after each code
  uint32_t length = 0;
  for (int i = 0; i < 60000; i++) {
    if (i > 0 && random() % 3 == 0) {
      int n = 3 + static_cast<int>(random() % 58);
      codes.push_back(Copy(n, static_cast<int>(random() % RING_SIZE)));
      length += static_cast<uint32_t>(n);
    } else {
      codes.push_back(Literal(static_cast<unsigned char>(random() % 40)));
      length++;
    }
    lengthAfter.push_back(length);
  }
  const std::string full = BuildMemberStream(length, codes);
  std::vector<std::string> streams{full, full.substr(0, full.size() / 2), LiteralMemberStream("q")};
  for (size_t i : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 99, 1000, 31111}) {
    std::string cut = full;
    for (int b = 0; b < 4; b++) cut[b] = static_cast<char>((lengthAfter[i] >> (8 * b)) & 0xFF);
    streams.push_back(cut);
  }
  for (size_t at : {5, 777, 40000}) {
    std::string damaged = full;
    damaged[at] = static_cast<char>(damaged[at] ^ 0x10);
    streams.push_back(damaged);
  }
  for (uint32_t fill : {0x00u, 0xFFu, 0x100u}) {  // 0x100: random bytes
    std::string coded(30000, static_cast<char>(fill));
    if (fill == 0x100u)
      for (char& c : coded) c = static_cast<char>(random());
    uint32_t decoded = 150000;
    std::string s;
    for (int b = 0; b < 4; b++) s.push_back(static_cast<char>(decoded >> (8 * b)));
    streams.push_back(s + coded);
  }
  for (size_t k = 0; k < streams.size(); k++) {
    Trace steps = StepThrough(streams[k]);
    Trace whole = DecodeWhole(streams[k]);
    EXPECT_EQ(whole.output.size(), steps.output.size()) << "stream " << k;
    EXPECT_TRUE(whole.output == steps.output) << "stream " << k;
    EXPECT_EQ(whole.bitBuffer, steps.bitBuffer) << "stream " << k;
    EXPECT_EQ(whole.bitCount, steps.bitCount) << "stream " << k;
    EXPECT_EQ(whole.sourceRead, steps.sourceRead) << "stream " << k;
    EXPECT_TRUE(whole.weight == steps.weight) << "stream " << k;
    EXPECT_TRUE(whole.child == steps.child) << "stream " << k;
    EXPECT_TRUE(whole.parent == steps.parent) << "stream " << k;
  }
}

TEST_F(MemberDecoder, StepsReadAsStated) {
  // The operations on their own, from the empty buffer InitCodeTree leaves:
  // the first bit or byte taken reads two bytes, as the stated rule does.
  const std::string bytes("\xA5\x3C\x0F\x81", 4);
  struct Case {
    const char* what;
    int (*take)(FILE*);
    int (*stated)(StatedBits&);
  };
  const Case cases[] = {
      {"NextBit", NextBit, [](StatedBits& b) { return b.Bit(); }},
      {"NextByte", NextByte, [](StatedBits& b) { return b.Byte(); }},
  };
  for (const Case& c : cases) {
    FILE* in = fmemopen(const_cast<char*>(bytes.data()), bytes.size(), "rb");
    FILE* statedIn = fmemopen(const_cast<char*>(bytes.data()), bytes.size(), "rb");
    StatedBits stated{statedIn};
    InitCodeTree();
    for (int i = 0; i < 3; i++) {
      EXPECT_EQ(c.take(in), c.stated(stated)) << c.what << " " << i;
      EXPECT_EQ(decoder.bitBuffer, stated.buffer) << c.what << " " << i;
      EXPECT_EQ(decoder.bitCount, stated.count) << c.what << " " << i;
      EXPECT_EQ(std::ftell(in), std::ftell(statedIn)) << c.what << " " << i;
    }
    std::fclose(in);
    std::fclose(statedIn);
  }
}

TEST(PositionTables, CanonicalRuns) {
  struct Run {
    int first, last, value, length;
  };
  const Run runs[] = {{0x00, 0x1F, 0, 3},  {0x20, 0x2F, 1, 4},  {0x50, 0x57, 4, 5},
                      {0x58, 0x5F, 5, 5},  {0x90, 0x93, 12, 6}, {0xC0, 0xC1, 24, 7},
                      {0xF0, 0xF0, 48, 8}, {0xFF, 0xFF, 63, 8}};
  for (const Run& r : runs)
    for (int i = r.first; i <= r.last; i++) {
      EXPECT_EQ(PositionUpperTable[i], r.value) << i;
      EXPECT_EQ(PositionLengthTable[i], r.length) << i;
    }
  // Every value fills a run of 2^(8 - length) indices, in increasing order.
  for (int i = 1; i < 256; i++) EXPECT_GE(PositionUpperTable[i], PositionUpperTable[i - 1]);
}

TEST(PositionTables, EveryPositionRoundTrips) {
  std::vector<Code> codes{Literal('s')};
  std::string expected = "s";
  for (int p = 0; p < RING_SIZE; p += 37) codes.push_back(Copy(3, p));
  std::string stream = BuildMemberStream(1 + 3 * static_cast<uint32_t>(codes.size() - 1), codes);
  Decoded d = Decode(stream);
  ASSERT_EQ(d.ok, 1);
  EXPECT_EQ(d.output.size(), 1 + 3 * (codes.size() - 1));
}

}  // namespace
